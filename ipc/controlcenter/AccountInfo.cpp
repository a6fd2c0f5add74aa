#include "ipc/controlcenter/AccountInfo.h"

#include <cryptopp/misc.h>

#include "crypto/RandomSource.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"

namespace qxclientbase
{
namespace DeviceManagement
{

namespace
{

constexpr std::uint8_t AccountInfoType = 1;
constexpr std::uint8_t AccountInfoClass = 17;

// Overwrites a buffer that held key material before it is released.
void Wipe(const qxhelper::ByteArrayTuple& bytes)
{
    if (std::get<0>(bytes) != 0 && std::get<1>(bytes))
        CryptoPP::SecureWipeBuffer(std::get<1>(bytes).get(), static_cast<std::size_t>(std::get<0>(bytes)));
}

void AddIfNotEmpty(qxhelper::BCommand& command, std::uint8_t id, const qxhelper::ByteArrayTuple& bytes)
{
    if (std::get<0>(bytes) != 0)
        command.AddParamByteArray(id, bytes);
}

} // namespace

AccountInfo::AccountInfo(const qxhelper::ByteArrayTuple& bytes) { Deserialize(bytes); }

qxhelper::ByteArrayTuple AccountInfo::Serialize() const
{
    qxhelper::BCommand command(AccountInfoType);
    command.SetCommandClass(AccountInfoClass);
    command.AddParamValue(1, accountId);
    command.AddParamValue(2, sessionId);
    command.AddParamUUID(3, contextId);
    command.AddParamValue(6, number6);
    AddIfNotEmpty(command, 4, sessionData);
    AddIfNotEmpty(command, 8, tokenSignature);
    AddIfNotEmpty(command, 9, tokenData);
    if (macKey)
        command.AddParamByteArray(7, macKey->ExportKey());

    // The command shares the export's buffer; it is wiped however the
    // serialization ends, so the private key lives on only in the result.
    qxhelper::ByteArrayTuple privateBlob;
    if (signatureKey)
        privateBlob = signatureKey->ExportKey();
    try
    {
        if (signatureKey)
            command.AddParamByteArray(5, privateBlob);
        qxhelper::ByteArrayTuple result = command.Serialize();
        Wipe(privateBlob);
        return result;
    }
    catch (...)
    {
        Wipe(privateBlob);
        throw;
    }
}

void AccountInfo::Deserialize(const qxhelper::ByteArrayTuple& bytes)
{
    if (std::get<0>(bytes) == 0)
        return;
    try
    {
        qxhelper::BCommand command;
        command.Deserialize(bytes);
        accountId = command.GetParamValue<std::uint32_t>(1).second;
        sessionId = command.GetParamValue<std::uint32_t>(2).second;
        contextId = command.GetParamUUID(3).second;
        sessionData = command.GetParam(4);
        number6 = command.GetParamValue<std::uint32_t>(6).second;

        const qxhelper::ByteArrayTuple signatureBlob = command.GetParam(5);
        if (std::get<0>(signatureBlob) != 0)
        {
            try
            {
                signatureKey.reset(new qxencrypt::CryptoKeyRSA(signatureBlob, qxencrypt::RandomSource()));
            }
            catch (const std::exception& e)
            {
                // Any refusal of the blob (the crypto layer throws its own
                // exceptions, the library beneath it others) costs only the key.
                // The text names the refusal, never key material.
                qxhelper::LogException(L"ControlCenterImplementationInterface::AccountInfo::Deserialize : could not "
                                       L"deserialize signatureKey",
                                       e);
            }
        }
        // The parsed copy of the record dies with this function; the private
        // key in it is wiped first (the caller's own bytes are left alone).
        Wipe(signatureBlob);
        const qxhelper::ByteArrayTuple macBlob = command.GetParam(7);
        if (std::get<0>(macBlob) != 0)
        {
            try
            {
                macKey.reset(new qxencrypt::CryptoKeyMAC(macBlob));
            }
            catch (const std::exception& e)
            {
                qxhelper::LogException(
                    L"ControlCenterImplementationInterface::AccountInfo::Deserialize : could not deserialize MAC key",
                    e);
            }
        }
        tokenSignature = command.GetParam(8);
        tokenData = command.GetParam(9);
    }
    catch (const qxstd::CException& e)
    {
        qxhelper::LogException(L"ControlCenterImplementationInterface::AccountInfo::Deserialize: invalid BCommand", e);
    }
}

} // namespace DeviceManagement
} // namespace qxclientbase
