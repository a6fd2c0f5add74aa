#include "ipc/controlcenter/AccountInfo.h"

#include <cryptopp/misc.h>

#include "crypto/RandomSource.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"
#include "ipc/controlcenter/ControlCenterWire.h"

namespace qxclientbase
{
namespace DeviceManagement
{

namespace
{

namespace Wire = qxinterprocessbase::ControlCenterWire;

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
    qxhelper::BCommand command(Wire::AccountInfoType);
    command.SetCommandClass(Wire::AccountInfoClass);
    command.AddParamValue(Wire::ParamInfoAccountId, accountId);
    command.AddParamValue(Wire::ParamInfoSessionId, sessionId);
    command.AddParamUUID(Wire::ParamInfoContextId, contextId);
    command.AddParamValue(Wire::ParamInfoNumber6, number6);
    AddIfNotEmpty(command, Wire::ParamInfoSessionData, sessionData);
    AddIfNotEmpty(command, Wire::ParamInfoTokenSignature, tokenSignature);
    AddIfNotEmpty(command, Wire::ParamInfoTokenData, tokenData);
    if (macKey)
        command.AddParamByteArray(Wire::ParamInfoMacKey, macKey->ExportKey());

    // The command shares the export's buffer; it is wiped however the
    // serialization ends, so the private key lives on only in the result.
    qxhelper::ByteArrayTuple privateBlob;
    if (signatureKey)
        privateBlob = signatureKey->ExportKey();
    try
    {
        if (signatureKey)
            command.AddParamByteArray(Wire::ParamInfoSignatureKey, privateBlob);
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
        accountId = command.GetParamValue<std::uint32_t>(Wire::ParamInfoAccountId).second;
        sessionId = command.GetParamValue<std::uint32_t>(Wire::ParamInfoSessionId).second;
        contextId = command.GetParamUUID(Wire::ParamInfoContextId).second;
        sessionData = command.GetParam(Wire::ParamInfoSessionData);
        number6 = command.GetParamValue<std::uint32_t>(Wire::ParamInfoNumber6).second;

        const qxhelper::ByteArrayTuple signatureBlob = command.GetParam(Wire::ParamInfoSignatureKey);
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
        const qxhelper::ByteArrayTuple macBlob = command.GetParam(Wire::ParamInfoMacKey);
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
        tokenSignature = command.GetParam(Wire::ParamInfoTokenSignature);
        tokenData = command.GetParam(Wire::ParamInfoTokenData);
    }
    catch (const qxstd::CException& e)
    {
        qxhelper::LogException(L"ControlCenterImplementationInterface::AccountInfo::Deserialize: invalid BCommand", e);
    }
}

} // namespace DeviceManagement
} // namespace qxclientbase
