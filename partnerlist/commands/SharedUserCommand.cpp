/*
 * Builds the sharing commands for one account and many groups from kUserForm, and fetches the one
 * public key this side needs, that of the account. Because a single key is enough,
 * RequestMissingKeys sends one request directly and its continuations report straight to the
 * callback, with no batch and no shared result. Outcomes go through Fail and Succeed, which accept
 * a null callback. The key should be stored before BuildShareCommand wraps the group keys for the
 * account.
 */
#include "partnerlist/commands/SharedUserCommand.h"

#include "partnerlist/commands/SharedCommandBuilder.h"
#include "partnerlist/commands/SharedCommandParams.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
using qxguibackend::ErrorCode;

// One account and many groups. Most parameter ids of this form depend on the
// command: the share and unshare commands put the account in 200 and the
// groups in 201, the permission change the account in 201 and the groups in
// 202.
const SharedCommandForm kUserForm{
    PartnerListWire::ParamShareAccount,
    PartnerListWire::ParamShareGroups,
    PartnerListWire::ParamSharePermissions,
    PartnerListWire::ParamShareWrappedKeys,
    PartnerListWire::ParamChangeAccount,
    PartnerListWire::ParamChangeGroups,
    PartnerListWire::ParamChangePermissions,
    PartnerListWire::ParamShareAccount,
    PartnerListWire::ParamShareGroups,
    PartnerListWire::TypeUserPermissions,
    PartnerListWire::ParamShareAccount,
    PermissionsAnswerIds{PartnerListWire::ParamUserGroups, PartnerListWire::ParamUserPermissions,
                         PartnerListWire::ParamUserFlags, PartnerListWire::ParamUserNames},
    false,
};

// Lets each path below report its outcome without testing the callback; when that is null the
// error is dropped.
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

qxhelper::BCommand SharedUserCommand::BuildShareCommand(
    std::uint32_t accountId, const std::vector<std::uint32_t>& groups, const std::vector<std::uint32_t>& permissions,
    const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption)
{
    // With oneIsGroup false the builder takes each entry of groups as the group and accountId as
    // the receiver, so it wraps one key per group, all for the same account.
    return SharedCommandBuilder(kUserForm).BuildShare(accountId, groups, permissions, encryption,
                                                      "SharedUserCommand::BuildShareCommand");
}

qxhelper::BCommand SharedUserCommand::BuildChangePermissionsCommand(std::uint32_t accountId,
                                                                    const std::vector<std::uint32_t>& groups,
                                                                    const std::vector<std::uint32_t>& permissions)
{
    return SharedCommandBuilder(kUserForm).BuildChangePermissions(accountId, groups, permissions);
}

qxhelper::BCommand SharedUserCommand::BuildUnshareCommand(std::uint32_t accountId,
                                                          const std::vector<std::uint32_t>& groups)
{
    return SharedCommandBuilder(kUserForm).BuildUnshare(accountId, groups);
}

qxhelper::BCommand SharedUserCommand::BuildGetPermissionsCommand(std::uint32_t accountId)
{
    return SharedCommandBuilder(kUserForm).BuildGetPermissions(accountId);
}

void SharedUserCommand::ParsePermissionsAnswer(const qxhelper::BCommandPtr& answer, std::vector<std::uint32_t>& groups,
                                               std::vector<std::uint32_t>& permissions, std::vector<bool>& flags,
                                               std::vector<std::wstring>& texts)
{
    // The ids filled in are those of groups, where the group side fills in accounts: an answer
    // lists the many side of its form.
    SharedCommandBuilder(kUserForm).ParsePermissionsAnswer(answer, groups, permissions, flags, texts);
}

bool SharedUserCommand::HasAllBuddyKeys(std::uint32_t accountId, const std::vector<std::uint32_t>&,
                                        const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption)
{
    // The groups are ignored because their keys are all wrapped for this one account: with groups
    // {3, 4, 5} there is still a single key to look for. A null key ring gives false even for an
    // empty list, unlike on the group side.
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

    // The continuations below capture the account, the key ring and the callback by value and not
    // this object, so the command may be destroyed before the answer arrives.
    qxhelper::BCommand request = KeyRequestCommand(accountId);
    const bool sent =
        sender &&
        sender->SendSessionBuddyCommand(
            request,
            [accountId, encryption, callback](const qxhelper::BCommandPtr& answer, const std::wstring&)
            {
                // The account is compared before anything is stored: an answer naming account 9
                // when 7 was asked ends with id 8 and leaves the key ring as it was.
                if (!KeyAnswerNamesAskedAccount(answer, accountId, L"SharedUserCommand::RequestMissingKeys"))
                    return Fail(callback, ErrorCode(SharedErrorKeysMissing));
                // A null key ring does not keep the request from being sent; it is reported only
                // now, with id 11.
                if (!encryption)
                    return Fail(callback, ErrorCode(SharedErrorEncryption));
                if (!ImportBuddyKey(*encryption, accountId, *answer, L"SharedUserCommand::RequestMissingKeys"))
                    return Fail(callback, ErrorCode(SharedErrorEncryption));
                Succeed(callback);
            },
            [callback](const qxhelper::BCommandPtr&, const ErrorCode& error) { Fail(callback, error); },
            [callback](std::uint8_t) { Fail(callback, ErrorCode(SharedErrorTimeout)); });
    // Without a sender, or when it refuses, no continuation runs, so the outcome is reported here.
    // As with the early success above, the callback then runs before this method returns, and
    // callers must be ready for that.
    if (!sent)
        Fail(callback, NotHandedToSenderError());
}

} // namespace Detail
} // namespace qxpartnerlist
