#include "partnerlist/commands/SharedUserCommand.h"


#include "crypto/CEncryptionError.h"
#include "partnerlist/commands/SharedCommandParams.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
using qxguibackend::ErrorCode;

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

    qxhelper::BCommand command(PartnerListWire::TypeShare);
    command.AddParamValue(PartnerListWire::ParamShareAccount, accountId);
    AddParamPackedIntegers(command, PartnerListWire::ParamShareGroups, groups);
    AddParamPackedIntegers(command, PartnerListWire::ParamSharePermissions, permissions);
    command.AddParamVectorOfByteArray(PartnerListWire::ParamShareWrappedKeys, wrapped);
    return command;
}

qxhelper::BCommand SharedUserCommand::BuildChangePermissionsCommand(std::uint32_t accountId,
                                                                    const std::vector<std::uint32_t>& groups,
                                                                    const std::vector<std::uint32_t>& permissions)
{
    qxhelper::BCommand command(PartnerListWire::TypeChangePermissions);
    command.AddParamValue(PartnerListWire::ParamChangeAccount, accountId);
    AddParamPackedIntegers(command, PartnerListWire::ParamChangeGroups, groups);
    command.AddParamVectorOfInteger(PartnerListWire::ParamChangePermissions,
                                    std::vector<std::int32_t>(permissions.begin(), permissions.end()));
    return command;
}

qxhelper::BCommand SharedUserCommand::BuildUnshareCommand(std::uint32_t accountId,
                                                          const std::vector<std::uint32_t>& groups)
{
    qxhelper::BCommand command(PartnerListWire::TypeUnshare);
    command.AddParamValue(PartnerListWire::ParamShareAccount, accountId);
    AddParamPackedIntegers(command, PartnerListWire::ParamShareGroups, groups);
    return command;
}

qxhelper::BCommand SharedUserCommand::BuildGetPermissionsCommand(std::uint32_t accountId)
{
    qxhelper::BCommand command(PartnerListWire::TypeUserPermissions);
    command.AddParamValue(PartnerListWire::ParamShareAccount, accountId);
    command.SetCommandClass(qxhelper::CommandWire::AccountClass);
    return command;
}

void SharedUserCommand::ParsePermissionsAnswer(const qxhelper::BCommandPtr& answer, std::vector<std::uint32_t>& groups,
                                               std::vector<std::uint32_t>& permissions, std::vector<bool>& flags,
                                               std::vector<std::wstring>& texts)
{
    ReadPermissionsAnswer(answer, PermissionsAnswerIds{201, 202, 203, 204}, groups, permissions, flags, texts);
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

    qxhelper::BCommand request = KeyRequestCommand(accountId);
    const bool sent =
        sender &&
        sender->SendSessionBuddyCommand(
            request,
            [accountId, encryption, callback](const qxhelper::BCommandPtr& answer, const std::wstring&)
            {
                if (!KeyAnswerNamesAskedAccount(answer, accountId, L"SharedUserCommand::RequestMissingKeys"))
                    return Fail(callback, ErrorCode(SharedErrorKeysMissing));
                if (!encryption)
                    return Fail(callback, ErrorCode(SharedErrorEncryption));
                if (!ImportBuddyKey(*encryption, accountId, *answer, L"SharedUserCommand::RequestMissingKeys"))
                    return Fail(callback, ErrorCode(SharedErrorEncryption));
                Succeed(callback);
            },
            [callback](const qxhelper::BCommandPtr&, const ErrorCode& error) { Fail(callback, error); },
            [callback](std::uint8_t) { Fail(callback, ErrorCode(SharedErrorTimeout)); });
    if (!sent)
        Fail(callback, NotHandedToSenderError());
}

} // namespace Detail
} // namespace qxpartnerlist
