/*
 * Packs and unpacks the integer lists of the sharing commands, builds public key requests, checks
 * their answers and stores the keys that arrive. For a key the order is KeyRequestCommand, then
 * KeyAnswerNamesAskedAccount on the answer, then ImportBuddyKey, which does not itself compare the
 * account in the answer with the one it stores under. The functions keep no state between calls.
 */
#include "partnerlist/commands/SharedCommandParams.h"

#include <tuple>

#include <boost/format.hpp>

#include "crypto/CEncryptionError.h"
#include "crypto/IBuddyDataEncryption.h"
#include "foundation/logging/Log.h"
#include "foundation/text/ByteArrayTuple.h"
#include "foundation/text/TextConversion.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxpartnerlist
{
namespace Detail
{

void AddParamPackedIntegers(qxhelper::BCommand& command, std::uint8_t id, const std::vector<std::uint32_t>& values)
{
    if (values.empty())
        return;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(values.size() * 4);
    for (const std::uint32_t value : values)
    {
        // Lowest byte first, whatever the byte order of the machine: 0x01020304 becomes 04 03 02
        // 01. ReadPackedIntegers relies on exactly this order.
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    command.AddParam(id, bytes.data(), bytes.size());
}

std::vector<std::uint32_t> ReadPackedIntegers(const qxhelper::BCommand& command, std::uint8_t id)
{
    // The tuple holds the length first and the buffer second. It stays in scope to the end,
    // because data points into its buffer.
    const qxhelper::ByteArrayTuple bytes = command.GetParam(id);
    const std::uint8_t* data = std::get<1>(bytes).get();
    std::vector<std::uint32_t> values;
    if (data == nullptr)
        return values;
    // Surplus bytes are ignored: a length of 10 gives a count of 2, so the last byte read is the
    // one at offset 7.
    const std::uint64_t count = std::get<0>(bytes) / 4;
    values.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const std::uint8_t* at = data + i * 4;
        // Each byte is widened before its shift; left as uint8_t it would be promoted to int, and
        // a byte of 0x80 or more shifted by 24 would reach the sign bit.
        values.push_back(static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24);
    }
    return values;
}

qxhelper::BCommand KeyRequestCommand(std::uint32_t account)
{
    qxhelper::BCommand request(PartnerListWire::TypeKeyRequest);
    request.AddParamValue(PartnerListWire::ParamKeyAccount, account);
    return request;
}

std::uint32_t KeyAnswerAccount(const qxhelper::BCommandPtr& answer)
{
    if (!answer)
        return 0;
    return answer->GetParamValue<std::uint32_t>(PartnerListWire::ParamKeyAccount).second;
}

bool KeyAnswerNamesAskedAccount(const qxhelper::BCommandPtr& answer, std::uint32_t asked, const std::wstring& where)
{
    // A missing answer reads as account 0 and so fails the comparison for every nonzero account.
    const std::uint32_t named = KeyAnswerAccount(answer);
    if (named == asked)
        return true;
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
        qxhelper::LogMessage(
            (boost::wformat(L"%1%: key answer names account %2%, asked for %3%") % where % named % asked).str(),
            qxhelper::LogLevelError);
    return false;
}

void ReadPermissionsAnswer(const qxhelper::BCommandPtr& answer, const PermissionsAnswerIds& at,
                           std::vector<std::uint32_t>& ids, std::vector<std::uint32_t>& permissions,
                           std::vector<bool>& flags, std::vector<std::wstring>& texts)
{
    ids.clear();
    permissions.clear();
    flags.clear();
    texts.clear();
    if (!answer)
        return;
    // Each list comes from its own parameter and their lengths are not matched up, so a caller
    // that walks them side by side has to check the sizes first.
    ids = ReadPackedIntegers(*answer, at.ids);
    permissions = ReadPackedIntegers(*answer, at.permissions);
    const qxhelper::ByteArrayTuple flagBytes = answer->GetParam(at.flags);
    // One byte per flag, with any nonzero value counting as true: 00 01 02 gives false, true,
    // true.
    for (std::uint64_t i = 0; i < std::get<0>(flagBytes); ++i)
        flags.push_back(std::get<1>(flagBytes)[i] != 0);
    texts = answer->GetParamVectorOfString(at.texts).second;
}

bool ImportBuddyKey(qxencrypt::IBuddyDataEncryption& encryption, std::uint32_t account,
                    const qxhelper::BCommand& answer, const std::wstring& where)
{
    // Only CEncryptionError is turned into false; an exception of another type passes through to
    // the caller.
    try
    {
        // A message is written only when the configured level is at or below its own; testing that
        // first also spares formatting a text nobody will see.
        if (encryption.HasBuddyKey(account) && qxhelper::GetLogLevel() <= qxhelper::LogLevelWarning)
            qxhelper::LogFormat(boost::wformat(L"%1%: replacing the public key of account %2%") % where % account,
                                qxhelper::LogLevelWarning);
        encryption.AddBuddyKey(account, answer.GetParam(PartnerListWire::ParamPublicKey));
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogMessage(where + L": import public key: " + qxstd::FromUtf8(e.what()), qxhelper::LogLevelError);
        return false;
    }
    return true;
}

qxguibackend::ErrorCode NotHandedToSenderError()
{
    return qxguibackend::ErrorCode(SharedErrorNotSent, qxguibackend::ErrorCode::CategoryBackend,
                                   L"could not be handed to the sender");
}

} // namespace Detail
} // namespace qxpartnerlist
