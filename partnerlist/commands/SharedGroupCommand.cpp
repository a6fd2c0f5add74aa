#include "partnerlist/commands/SharedGroupCommand.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "crypto/CEncryptionError.h"
#include "foundation/threads/CallbackInvokeManager.h"
#include "foundation/threads/MutexLock.h"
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

// The batch's outcome, once every request has ended.
void Evaluate(SharedGroupCommand::ResultType& result,
              const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
              const boost::shared_ptr<ISharedCommand::KeysCallback>& callback)
{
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
    if (!errors.empty())
        return callback->OnError(errors.front());
    if (timedOut)
        return callback->OnError(ErrorCode(SharedErrorTimeout));
    if (answers.empty())
        return callback->OnError(ErrorCode(SharedErrorKeysMissing));
    if (!encryption)
        return callback->OnError(ErrorCode(SharedErrorEncryption));
    for (const auto& answer : answers)
    {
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
    if (!encryption && !accounts.empty())
        throw qxhelper::CEncryptionError("SharedGroupCommand::BuildShareCommand: no key ring");
    std::vector<qxhelper::ByteArrayTuple> wrapped;
    wrapped.reserve(accounts.size());
    for (const std::uint32_t account : accounts)
        wrapped.push_back(encryption->ExportGroupKeyForBuddy(groupId, account));

    qxhelper::BCommand command(PartnerListWire::TypeShare);
    command.AddParamValue(PartnerListWire::ParamGroupId, groupId);
    AddParamPackedIntegers(command, PartnerListWire::ParamSharedAccounts, accounts);
    AddParamPackedIntegers(command, PartnerListWire::ParamSharedPermissions, permissions);
    command.AddParamVectorOfByteArray(PartnerListWire::ParamSharedWrappedKeys, wrapped);
    return command;
}

qxhelper::BCommand SharedGroupCommand::BuildChangePermissionsCommand(std::uint32_t groupId,
                                                                     const std::vector<std::uint32_t>& accounts,
                                                                     const std::vector<std::uint32_t>& permissions)
{
    qxhelper::BCommand command(PartnerListWire::TypeChangePermissions);
    command.AddParamValue(PartnerListWire::ParamGroupId, groupId);
    AddParamPackedIntegers(command, PartnerListWire::ParamSharedAccounts, accounts);
    command.AddParamVectorOfInteger(PartnerListWire::ParamSharedPermissions,
                                    std::vector<std::int32_t>(permissions.begin(), permissions.end()));
    return command;
}

qxhelper::BCommand SharedGroupCommand::BuildUnshareCommand(std::uint32_t groupId,
                                                           const std::vector<std::uint32_t>& accounts)
{
    qxhelper::BCommand command(PartnerListWire::TypeUnshare);
    command.AddParamValue(PartnerListWire::ParamGroupId, groupId);
    AddParamPackedIntegers(command, PartnerListWire::ParamSharedAccounts, accounts);
    return command;
}

qxhelper::BCommand SharedGroupCommand::BuildGetPermissionsCommand(std::uint32_t groupId)
{
    qxhelper::BCommand command(PartnerListWire::TypeGroupPermissions);
    command.AddParamValue(PartnerListWire::ParamGroupId, groupId);
    command.AddParamValue(PartnerListWire::ParamNotOwnGroup, static_cast<std::uint8_t>(m_notOwnGroup ? 1 : 0));
    command.SetCommandClass(qxhelper::CommandWire::AccountClass);
    return command;
}

void SharedGroupCommand::ParsePermissionsAnswer(const qxhelper::BCommandPtr& answer,
                                                std::vector<std::uint32_t>& accounts,
                                                std::vector<std::uint32_t>& permissions, std::vector<bool>& flags,
                                                std::vector<std::wstring>& texts)
{
    ReadPermissionsAnswer(answer,
                          PermissionsAnswerIds{PartnerListWire::ParamSharedAccounts,
                                               PartnerListWire::ParamSharedPermissions,
                                               PartnerListWire::ParamSharedFlags, PartnerListWire::ParamSharedNames},
                          accounts, permissions, flags, texts);
}

bool SharedGroupCommand::HasAllBuddyKeys(std::uint32_t, const std::vector<std::uint32_t>& accounts,
                                         const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption)
{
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
    auto result = std::make_shared<ResultType>();
    auto batch = boost::make_shared<CallbackInvokeManager>([result, encryption, callback]
                                                           { Evaluate(*result, encryption, callback); });

    for (const std::uint32_t account : accounts)
    {
        if (encryption && encryption->HasBuddyKey(account))
            continue;
        auto request = std::make_shared<qxhelper::BCommand>(KeyRequestCommand(account));
        // Each request's handlers hold the batch: it lives until its last
        // request has ended, whatever happens to this object or the field.
        batch->AddCall(
            [sender, request](const CallbackInvokeManager::ResultCallback& onAnswer,
                              const CallbackInvokeManager::ErrorCallback& onError,
                              const CallbackInvokeManager::StatusCallback& onTimeout)
            {
                if (!sender || !sender->SendSessionBuddyCommand(*request, onAnswer, onError, onTimeout))
                    onError(nullptr, NotHandedToSenderError());
            },
            [result, account, batch](const qxhelper::BCommandPtr& answer, const std::wstring&)
            {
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
    batch->Execute();
}

} // namespace Detail
} // namespace qxpartnerlist
