#include "partnerlist/commands/SharedUserCommand.h"

#include <tuple>

#include <boost/format.hpp>

#include "crypto/CEncryptionError.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "partnerlist/commands/SharedCommandParams.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
using qxguibackend::ErrorCode;

constexpr std::uint8_t kShare = 83;
constexpr std::uint8_t kUnshare = 84;
constexpr std::uint8_t kChangePermissions = 87;
constexpr std::uint8_t kKeyRequest = 94;
constexpr std::uint8_t kGetPermissions = 120;
constexpr std::uint8_t kSessionClass = 3;

constexpr std::uint8_t kAccount = 200;
constexpr std::uint8_t kPublicKey = 201;

void LogError(const std::wstring& text)
{
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
        qxhelper::LogMessage(text, qxhelper::LogLevelError);
}

// The server's word is the only source of public keys, so a key it sends
// again replaces the stored one; the replacement is noted, never the key.
void NoteReplacedKey(const qxencrypt::IBuddyDataEncryption& encryption, std::uint32_t account)
{
    if (encryption.HasBuddyKey(account) && qxhelper::GetLogLevel() <= qxhelper::LogLevelWarning)
        qxhelper::LogFormat(
            boost::wformat(L"SharedUserCommand::RequestMissingKeys: replacing the public key of account %1%") % account,
            qxhelper::LogLevelWarning);
}

void Fail(const boost::shared_ptr<ISharedCommand::KeysCallback>& callback, const ErrorCode& error)
{
    if (callback)
        callback->OnError(error);
}

void Succeed(const boost::shared_ptr<ISharedCommand::KeysCallback>& callback)
{
    if (callback)
        callback->OnResult(qxguibackend::Success{});
}
} // namespace

// Most parameter ids of this form depend on the command: the share and
// unshare commands put the account in 200 and the groups in 201, the
// permission change the account in 201 and the groups in 202.

qxhelper::BCommand SharedUserCommand::BuildShareCommand(
    std::uint32_t accountId, const std::vector<std::uint32_t>& groups, const std::vector<std::uint32_t>& permissions,
    const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption)
{
    if (!encryption && !groups.empty())
        throw qxhelper::CEncryptionError("SharedUserCommand::BuildShareCommand: no key ring");
    std::vector<qxhelper::ByteArrayTuple> wrapped;
    wrapped.reserve(groups.size());
    for (const std::uint32_t group : groups)
        wrapped.push_back(encryption->ExportGroupKeyForBuddy(group, accountId));

    qxhelper::BCommand command(kShare);
    command.AddParamValue(200, accountId);
    AddParamPackedIntegers(command, 201, groups);
    AddParamPackedIntegers(command, 202, permissions);
    command.AddParamVectorOfByteArray(203, wrapped);
    return command;
}

qxhelper::BCommand SharedUserCommand::BuildChangePermissionsCommand(std::uint32_t accountId,
                                                                    const std::vector<std::uint32_t>& groups,
                                                                    const std::vector<std::uint32_t>& permissions)
{
    qxhelper::BCommand command(kChangePermissions);
    command.AddParamValue(201, accountId);
    AddParamPackedIntegers(command, 202, groups);
    command.AddParamVectorOfInteger(203, std::vector<std::int32_t>(permissions.begin(), permissions.end()));
    return command;
}

qxhelper::BCommand SharedUserCommand::BuildUnshareCommand(std::uint32_t accountId,
                                                          const std::vector<std::uint32_t>& groups)
{
    qxhelper::BCommand command(kUnshare);
    command.AddParamValue(200, accountId);
    AddParamPackedIntegers(command, 201, groups);
    return command;
}

qxhelper::BCommand SharedUserCommand::BuildGetPermissionsCommand(std::uint32_t accountId)
{
    qxhelper::BCommand command(kGetPermissions);
    command.AddParamValue(200, accountId);
    command.SetCommandClass(kSessionClass);
    return command;
}

void SharedUserCommand::ParsePermissionsAnswer(const qxhelper::BCommandPtr& answer, std::vector<std::uint32_t>& groups,
                                               std::vector<std::uint32_t>& permissions, std::vector<bool>& flags,
                                               std::vector<std::wstring>& texts)
{
    groups.clear();
    permissions.clear();
    flags.clear();
    texts.clear();
    if (!answer)
        return;
    groups = ReadPackedIntegers(*answer, 201);
    permissions = ReadPackedIntegers(*answer, 202);
    const qxhelper::ByteArrayTuple flagBytes = answer->GetParam(203);
    for (std::uint64_t i = 0; i < std::get<0>(flagBytes); ++i)
        flags.push_back(std::get<1>(flagBytes)[i] != 0);
    texts = answer->GetParamVectorOfString(204).second;
}

bool SharedUserCommand::HasAllBuddyKeys(std::uint32_t accountId, const std::vector<std::uint32_t>&,
                                        const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption)
{
    return encryption && encryption->HasBuddyKey(accountId);
}

void SharedUserCommand::RequestMissingKeys(std::uint32_t accountId, const std::vector<std::uint32_t>&,
                                           const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                                           const std::shared_ptr<IPListCommandSender>& sender,
                                           const boost::shared_ptr<KeysCallback>& callback)
{
    // Nothing to fetch is a success, not silence: the caller waits for an
    // outcome either way.
    if (encryption && encryption->HasBuddyKey(accountId))
        return Succeed(callback);

    qxhelper::BCommand request(kKeyRequest);
    request.AddParamValue(kAccount, accountId);
    const bool sent =
        sender &&
        sender->SendSessionBuddyCommand(
            request,
            [accountId, encryption, callback](const qxhelper::BCommandPtr& answer, const std::wstring&)
            {
                const std::uint32_t named = KeyAnswerAccount(answer);
                if (named != accountId)
                {
                    LogError((boost::wformat(L"SharedUserCommand::RequestMissingKeys: key answer names account "
                                             L"%1%, asked for %2%") %
                              named % accountId)
                                 .str());
                    return Fail(callback, ErrorCode(SharedErrorKeysMissing));
                }
                if (!encryption)
                    return Fail(callback, ErrorCode(SharedErrorEncryption));
                try
                {
                    NoteReplacedKey(*encryption, named);
                    encryption->AddBuddyKey(named, answer->GetParam(kPublicKey));
                }
                catch (const qxhelper::CEncryptionError& e)
                {
                    LogError(L"SharedUserCommand::RequestMissingKeys: import public key: " + qxstd::FromUtf8(e.what()));
                    return Fail(callback, ErrorCode(SharedErrorEncryption));
                }
                Succeed(callback);
            },
            [callback](const qxhelper::BCommandPtr&, const ErrorCode& error) { Fail(callback, error); },
            [callback](std::uint8_t) { Fail(callback, ErrorCode(SharedErrorTimeout)); });
    if (!sent)
        Fail(callback, NotHandedToSenderError());
}

} // namespace Detail
} // namespace qxpartnerlist
