/*
 * Builds the sharing commands for one group and many accounts by giving kGroupForm to a
 * short-lived SharedCommandBuilder, and fetches the public keys such a share needs.
 * RequestMissingKeys adds one call to a batch for each account without a key; the handlers collect
 * answers, errors and timeouts in a ResultType they share, and Evaluate turns it into a single
 * outcome for the callback. Keys are imported only there, so a batch with an error or a timeout
 * stores none. The keys should be in place before BuildShareCommand, which wraps the group key for
 * each account.
 */
#include "partnerlist/commands/SharedGroupCommand.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/threads/CallbackInvokeManager.h"
#include "foundation/locks/MutexLock.h"
#include "partnerlist/commands/SharedCommandBuilder.h"
#include "partnerlist/commands/SharedCommandParams.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
using qxguibackend::CallbackInvokeManager;
using qxguibackend::ErrorCode;

// One group and many accounts: the group in 17, the accounts in 75 with
// their permissions in 76, the group key wrapped for each in 92.
const SharedCommandForm kGroupForm{
    PartnerListWire::ParamGroupId,
    PartnerListWire::ParamSharedAccounts,
    PartnerListWire::ParamSharedPermissions,
    PartnerListWire::ParamSharedWrappedKeys,
    PartnerListWire::ParamGroupId,
    PartnerListWire::ParamSharedAccounts,
    PartnerListWire::ParamSharedPermissions,
    PartnerListWire::ParamGroupId,
    PartnerListWire::ParamSharedAccounts,
    PartnerListWire::TypeGroupPermissions,
    PartnerListWire::ParamGroupId,
    PermissionsAnswerIds{PartnerListWire::ParamSharedAccounts, PartnerListWire::ParamSharedPermissions,
                         PartnerListWire::ParamSharedFlags, PartnerListWire::ParamSharedNames},
    true,
};

// The batch's outcome, once every request has ended.
void Evaluate(SharedGroupCommand::ResultType& result,
              const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
              const boost::shared_ptr<ISharedCommand::KeysCallback>& callback)
{
    // Copied under the lock so that the import and the callback run without it; a callback that
    // takes long or starts another batch then blocks no handler.
    std::vector<std::pair<std::uint32_t, qxhelper::BCommandPtr>> answers;
    std::vector<ErrorCode> errors;
    bool timedOut = false;
    {
        qxhelper::MutexLock lock(result.mutex);
        answers = result.answers;
        errors = result.errors;
        timedOut = !result.timeouts.empty();
    }
    if (!callback)
        return;
    // An error hides a timeout: with one refused request and one timed out, the caller sees id 6
    // and not id 2. Either one also discards the answers that did arrive, so a later batch asks
    // for those accounts again.
    if (!errors.empty())
        return callback->OnError(errors.front());
    if (timedOut)
        return callback->OnError(ErrorCode(SharedErrorTimeout));
    // This is also the outcome when every account already had its key and no request was added, so
    // a caller should start a batch only after HasAllBuddyKeys returned false.
    if (answers.empty())
        return callback->OnError(ErrorCode(SharedErrorKeysMissing));
    // Without a key ring every account counts as lacking its key and is asked for; the absence is
    // reported only here, once answers are in.
    if (!encryption)
        return callback->OnError(ErrorCode(SharedErrorEncryption));
    for (const auto& answer : answers)
    {
        // Keys imported before a failing one stay stored: when the second of three fails, the
        // first is kept and the third is not tried.
        if (!ImportBuddyKey(*encryption, answer.first, *answer.second, L"SharedGroupCommand::RequestMissingKeys"))
            return callback->OnError(ErrorCode(SharedErrorEncryption));
    }
    callback->OnResult(qxguibackend::Success{});
}
} // namespace

SharedGroupCommand::SharedGroupCommand(bool notOwnGroup) : m_notOwnGroup(notOwnGroup) {}

qxhelper::BCommand SharedGroupCommand::BuildShareCommand(
    std::uint32_t groupId, const std::vector<std::uint32_t>& accounts, const std::vector<std::uint32_t>& permissions,
    const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption)
{
    // The builder keeps a reference to kGroupForm, which is a namespace-level constant and so
    // outlives this temporary.
    return SharedCommandBuilder(kGroupForm)
        .BuildShare(groupId, accounts, permissions, encryption, "SharedGroupCommand::BuildShareCommand");
}

qxhelper::BCommand SharedGroupCommand::BuildChangePermissionsCommand(std::uint32_t groupId,
                                                                     const std::vector<std::uint32_t>& accounts,
                                                                     const std::vector<std::uint32_t>& permissions)
{
    return SharedCommandBuilder(kGroupForm).BuildChangePermissions(groupId, accounts, permissions);
}

qxhelper::BCommand SharedGroupCommand::BuildUnshareCommand(std::uint32_t groupId,
                                                           const std::vector<std::uint32_t>& accounts)
{
    return SharedCommandBuilder(kGroupForm).BuildUnshare(groupId, accounts);
}

qxhelper::BCommand SharedGroupCommand::BuildGetPermissionsCommand(std::uint32_t groupId)
{
    qxhelper::BCommand command = SharedCommandBuilder(kGroupForm).BuildGetPermissions(groupId);
    // Added on top of what the form describes, because the account side has no such parameter. It
    // is sent for own groups too, as a single byte of 0.
    command.AddParamValue(PartnerListWire::ParamNotOwnGroup, static_cast<std::uint8_t>(m_notOwnGroup ? 1 : 0));
    return command;
}

void SharedGroupCommand::ParsePermissionsAnswer(const qxhelper::BCommandPtr& answer,
                                                std::vector<std::uint32_t>& accounts,
                                                std::vector<std::uint32_t>& permissions, std::vector<bool>& flags,
                                                std::vector<std::wstring>& texts)
{
    SharedCommandBuilder(kGroupForm).ParsePermissionsAnswer(answer, accounts, permissions, flags, texts);
}

bool SharedGroupCommand::HasAllBuddyKeys(std::uint32_t, const std::vector<std::uint32_t>& accounts,
                                         const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption)
{
    // The group id plays no part, since the keys looked up belong to accounts. An empty list gives
    // true even without a key ring; with any account in it, a null key ring gives false.
    for (const std::uint32_t account : accounts)
    {
        if (!encryption || !encryption->HasBuddyKey(account))
            return false;
    }
    return true;
}

void SharedGroupCommand::RequestMissingKeys(std::uint32_t, const std::vector<std::uint32_t>& accounts,
                                            const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                                            const std::shared_ptr<IPListCommandSender>& sender,
                                            const boost::shared_ptr<KeysCallback>& callback)
{
    // Owned jointly by the completion and the handlers, so it outlasts this call. The completion
    // captures the result and not the batch, because a batch held by its own completion would
    // never be freed.
    auto result = std::make_shared<ResultType>();
    auto batch = boost::make_shared<CallbackInvokeManager>([result, encryption, callback]
                                                           { Evaluate(*result, encryption, callback); });

    for (const std::uint32_t account : accounts)
    {
        // Repeated accounts are not filtered: one listed twice without a key is requested twice,
        // and its second answer is imported over the first.
        if (encryption && encryption->HasBuddyKey(account))
            continue;
        // The call is stored and may run after this iteration has ended, so the lambda shares
        // ownership of the request. The pointer also gives the const lambda a modifiable BCommand
        // to pass on.
        auto request = std::make_shared<qxhelper::BCommand>(KeyRequestCommand(account));
        // Each request's handlers hold the batch: it lives until its last
        // request has ended, whatever happens to this object or the field.
        batch->AddCall(
            [sender, request](const CallbackInvokeManager::ResultCallback& onAnswer,
                              const CallbackInvokeManager::ErrorCallback& onError,
                              const CallbackInvokeManager::StatusCallback& onTimeout)
            {
                // A refused command runs none of the sender's continuations, so the error is
                // raised by hand; without it this request would never end and the batch would have
                // no outcome.
                if (!sender || !sender->SendSessionBuddyCommand(*request, onAnswer, onError, onTimeout))
                    onError(nullptr, NotHandedToSenderError());
            },
            [result, account, batch](const qxhelper::BCommandPtr& answer, const std::wstring&)
            {
                // Checked before the mutex is taken, so that the log message is written outside
                // the lock. One wrong answer is recorded as an error and thereby fails the whole
                // batch.
                if (!KeyAnswerNamesAskedAccount(answer, account, L"SharedGroupCommand::RequestMissingKeys"))
                {
                    qxhelper::MutexLock lock(result->mutex);
                    result->errors.push_back(ErrorCode(SharedErrorKeysMissing));
                    return;
                }
                qxhelper::MutexLock lock(result->mutex);
                result->answers.emplace_back(account, answer);
            },
            [result, batch](const qxhelper::BCommandPtr&, const ErrorCode& error)
            {
                qxhelper::MutexLock lock(result->mutex);
                result->errors.push_back(error);
            },
            [result, batch](std::uint8_t type)
            {
                qxhelper::MutexLock lock(result->mutex);
                result->timeouts.push_back(type);
            });
    }
    // Called once after the loop, when all calls have been added, so that the outcome covers every
    // account and not just the first few.
    batch->Execute();
}

} // namespace Detail
} // namespace qxpartnerlist
