/*
 * Runs a chain of asynchronous stages: sync the device, ask the provider for the shares of the
 * group, add the missing managers, then change the owner if wanted. The manager stage fans out
 * into one step per list entry, and the steps share a count and a success flag. Each step ends in
 * Done(bool), and the one that brings the count to zero calls Finish. A failure before the fan-out
 * ends the command at once, while a failed step only clears the flag and lets the others go on.
 * The command must be owned by a boost::shared_ptr before Start.
 */
#include "partnerlist/commands/manageddevice/SyncWithSharesCommand.h"

#include <utility>
#include <vector>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "crypto/CEncryptionError.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"
#include "foundation/text/TextConversion.h"
#include "partnerlist/commands/manageddevice/AddManagertoDeviceCommand.h"
#include "partnerlist/commands/manageddevice/ChangeDeviceOwnerCommandImpl.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceErrors.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceWire.h"
#include "partnerlist/commands/manageddevice/ManagementInfoList.h"
#include "partnerlist/commands/manageddevice/SyncDeviceCommand.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
using qxguibackend::ErrorCode;
using qxguibackend::Success;

// Passed to GetValue to read the account number out of a list entry.
constexpr int kAccountOfEntry = 5;

// Also used when there is no command sender for the shares request, before any step has begun.
constexpr std::int32_t kErrorStepsFailed = 1;
constexpr std::int32_t kErrorMissingEncryption = 7;
constexpr std::int32_t kErrorInvalidList = 8;

// The stored public key of the account; empty when there is none or it does
// not load.
std::shared_ptr<qxencrypt::ICryptoKey> StoredKey(qxencrypt::IBuddyDataEncryption& encryption, std::uint32_t account)
{
    // A key that fails to load looks the same to the caller as a missing one, so AddNewManagers
    // requests it again instead of failing the step.
    boost::shared_ptr<qxencrypt::CryptoKeyRSA> key;
    try
    {
        key = encryption.GetBuddyPublicKey(account);
    }
    catch (const qxhelper::CEncryptionError&)
    {
        return nullptr;
    }
    if (!key)
        return nullptr;
    // The manager command takes a std pointer; it keeps the boost one alive.
    return std::shared_ptr<qxencrypt::ICryptoKey>(key.get(), [key](qxencrypt::ICryptoKey*) {});
}
} // namespace

SyncWithSharesCommand::SyncWithSharesCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                             std::uint32_t deviceClientId, const boost::uuids::uuid& managementId,
                                             std::uint32_t buddyId, std::uint32_t groupId, std::uint32_t rights,
                                             const boost::optional<std::uint32_t>& newOwner,
                                             const boost::shared_ptr<Completion>& completion)
    : m_dependency(dependency), m_completion(completion), m_deviceClientId(deviceClientId),
      m_managementId(managementId), m_buddyId(buddyId), m_groupId(groupId), m_rights(rights), m_newOwner(newOwner)
{
}

// Uses shared_from_this, so it can't be called from the constructor.
boost::shared_ptr<SyncWithSharesCommand::Completion> SyncWithSharesCommand::MakeCompletion(
    std::function<void(const Success&)> onResult, std::function<void(const ErrorCode&)> onError)
{
    auto completion = boost::make_shared<Completion>(m_dependency->GetBackendDispatcher(), shared_from_this());
    completion->SetResultHandler(std::move(onResult));
    completion->SetErrorHandler(std::move(onError));
    return completion;
}

// The device is synced before the shares are requested; if the sync fails, the provider is not
// asked at all.
void SyncWithSharesCommand::Start()
{
    const auto self = shared_from_this();
    const auto completion = MakeCompletion([self](const Success& s) { self->OnSyncDeviceCommandSuccess(s); },
                                           [self](const ErrorCode& e) { self->OnSyncDeviceCommandError(e); });
    boost::make_shared<SyncDeviceCommand>(m_dependency, m_deviceClientId, m_managementId, completion)->Start();
}

void SyncWithSharesCommand::OnSyncDeviceCommandError(const ErrorCode& error)
{
    qxhelper::LogAtLevel(qxhelper::LogLevelError,
                         boost::wformat(L"SyncWithSharesCommand::OnSyncDeviceCommandError(): Error %1%") %
                             error.GetMessage());
    // The error of the sync command is passed on unchanged, as no step has been counted yet.
    if (m_completion)
        m_completion->OnError(error);
}

// The sync result carries no data; reaching this method is the signal to ask which accounts share
// the group.
void SyncWithSharesCommand::OnSyncDeviceCommandSuccess(Success)
{
    qxhelper::BCommand request(ManagedDeviceWire::ManagementInfoRequestType, ManagedDeviceWire::CommandClass, nullptr);
    request.AddParamValue(ManagedDeviceWire::ParamInfoMode, ManagedDeviceWire::SharesMode);
    request.AddParamValue(ManagedDeviceWire::ParamInfoBuddyId, m_buddyId);
    request.AddParamValue(ManagedDeviceWire::ParamInfoGroupId, m_groupId);
    const auto self = shared_from_this();
    const auto sender = m_dependency->GetCommandSender();
    // The sender is fetched anew for each stage, because the one used for the device sync may be
    // gone by now.
    if (!sender)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"SyncWithSharesCommand::OnSyncDeviceCommandSuccess(): no command sender");
        if (m_completion)
            m_completion->OnError(ErrorCode(kErrorStepsFailed, ErrorCode::CategoryBackend, L"Sync with shares failed."));
        return;
    }
    sender->SendToProvider(ManagedDeviceWire::ProviderId, request, m_managementId,
                           [self](const boost::system::error_code& error, const qxhelper::BCommand& answer)
                           { self->AddNewManagers(error, answer); });
}

// Checks all that can fail for the list as a whole before the count is set, so these exits call
// the completion directly and never go through Done or Finish.
void SyncWithSharesCommand::AddNewManagers(const boost::system::error_code& error, const qxhelper::BCommand& answer)
{
    if (error)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             boost::wformat(L"SyncWithSharesCommand::AddNewManagers(): Error %1%") %
                                 qxstd::FromUtf8(error.message()));
        if (m_completion)
            m_completion->OnError(ToErrorCode(error));
        return;
    }

    std::vector<ManagementInfo> entries;
    try
    {
        entries = ReadManagementInfoList(answer.GetParam(ManagedDeviceWire::ParamInfoList));
    }
    catch (const qxstd::CException& e)
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogException(L"SyncWithSharesFunction::AddNewManagers: invalid list received", e);
        if (m_completion)
            m_completion->OnError(
                ErrorCode(kErrorInvalidList, ErrorCode::CategoryBackend, qxstd::FromUtf8(e.what())));
        return;
    }

    // Needed up front because the loop looks up a stored key for each entry that has no management
    // id.
    const auto encryption = m_dependency->GetBuddyDataEncryption();
    if (!encryption)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"SyncWithSharesCommand::AddNewManagers(): missing encryption");
        if (m_completion)
            m_completion->OnError(ErrorCode(kErrorMissingEncryption, ErrorCode::CategoryBackend, L"Missing encryption."));
        return;
    }

    // A group that nobody shares has nothing to count down: it ends here as
    // after its last entry.
    m_pendingSteps = entries.size();
    if (entries.empty())
        return Finish();

    // The full count is set before the loop because a step may end inside it. With three entries,
    // one that has a management id, one with a stored key and one without, the count starts at 3,
    // drops to 2 at once, and reaches 0 when the other two have ended. Counting up inside the loop
    // could reach zero early and finish too soon.
    for (const ManagementInfo& entry : entries)
    {
        // An entry with a management id needs no new manager. It still has to report a step, since
        // the count includes it; if it is the last one open, Finish runs from here.
        if (!entry.GetManagementId().is_nil())
        {
            Done(true);
            continue;
        }
        const std::uint32_t account = entry.GetValue(kAccountOfEntry);
        if (const auto key = StoredKey(*encryption, account))
        {
            AddManager(account, m_rights, key);
            continue;
        }
        qxhelper::LogAtLevel(
            qxhelper::LogLevelVerbose,
            boost::wformat(L"SyncWithSharesCommand::AddNewManagers(): requesting public key for account %1%") %
                account);
        RequestPublicKey(account);
    }
}

// Each way out must end the step once: through a handler when the request was sent, or through
// Done(false) below when it was not.
void SyncWithSharesCommand::RequestPublicKey(std::uint32_t accountId)
{
    qxhelper::BCommand request(PartnerListWire::TypeKeyRequest);
    request.AddParamValue(PartnerListWire::ParamKeyAccount, accountId);

    const auto self = shared_from_this();
    // Held weakly so that handlers waiting for an answer do not keep the dispatcher alive.
    const boost::weak_ptr<qxclientbase::IDispatcher> backend = m_dependency->GetBackendDispatcher();
    // Runs the step on the backend dispatcher, which alone touches the count
    // and the flag. Without a dispatcher the process is shutting down and
    // nobody waits for the outcome any more.
    const auto onBackend = [backend](std::function<void()> step)
    {
        if (const auto dispatcher = backend.lock())
            dispatcher->Post(std::move(step));
    };

    const auto sender = m_dependency->GetCommandSender();
    // A null sender and a refused send both give false. The handlers cover an answer, an error and
    // a timeout, and each holds the command through self while it waits.
    const bool sent =
        sender &&
        sender->SendSessionBuddyCommand(
            request,
            [self, onBackend, accountId](const qxhelper::BCommandPtr& answer, const std::wstring& text)
            { onBackend([self, accountId, answer, text] { self->AccountRequestPublicKeySuccess(accountId, answer, text); }); },
            [self, onBackend, accountId](const qxhelper::BCommandPtr& answer, const ErrorCode& error)
            { onBackend([self, accountId, answer, error] { self->AccountRequestPublicKeyError(accountId, answer, error); }); },
            [self, onBackend, accountId](std::uint8_t type)
            { onBackend([self, accountId, type] { self->AccountRequestPublicKeyError(accountId, type); }); });
    if (!sent)
    {
        // No session to ask: the step ends here rather than never.
        qxhelper::LogAtLevel(
            qxhelper::LogLevelError,
            boost::wformat(L"SyncWithSharesCommand::RequestPublicKey(): public key request for account %1% not sent") %
                accountId);
        Done(false);
    }
}

void SyncWithSharesCommand::AccountRequestPublicKeySuccess(std::uint32_t requestedAccount,
                                                           const qxhelper::BCommandPtr& answer, const std::wstring&)
{
    const auto encryption = m_dependency->GetBuddyDataEncryption();
    if (!encryption)
        return Done(false);

    // Only the key of the account asked for is taken: a key stored under
    // another account would later be trusted for that account.
    const std::uint32_t named =
        answer ? answer->GetParamValue<std::uint32_t>(PartnerListWire::ParamKeyAccount).second : 0;
    // If account 42 was asked for and the answer names 43, the step fails and nothing is stored.
    if (named != requestedAccount)
    {
        qxhelper::LogAtLevel(
            qxhelper::LogLevelError,
            boost::wformat(L"SyncWithSharesCommand::AccountRequestPublicKeySuccess: answer names account %1%, asked "
                           L"for %2% (error %3%)") %
                named % requestedAccount % kErrorInvalidList);
        return Done(false);
    }

    try
    {
        // This request is made only after StoredKey found no usable key, so a key present now
        // either failed to load or was stored in the meantime.
        if (encryption->HasBuddyKey(requestedAccount))
            qxhelper::LogAtLevel(
                qxhelper::LogLevelWarning,
                boost::wformat(L"SyncWithSharesCommand::AccountRequestPublicKeySuccess: replacing the public key of "
                               L"account %1%") %
                    requestedAccount);
        encryption->AddBuddyKey(requestedAccount, answer->GetParam(PartnerListWire::ParamPublicKey));
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogException(L"SyncWithSharesCommand::AccountRequestPublicKeySuccess: import public key failed: ",
                                   e);
    }

    // The key is read back from the store instead of being taken from the answer, so the manager
    // is added only with a key that loads. A failed import is not an exit of its own: it ends here
    // too, as a failed step if no key can be loaded.
    if (const auto key = StoredKey(*encryption, requestedAccount))
        AddManager(requestedAccount, m_rights, key);
    else
        Done(false);
}

// The step fails but the command goes on; the error's text is only logged, and the caller later
// sees the general code 1.
void SyncWithSharesCommand::AccountRequestPublicKeyError(std::uint32_t, const qxhelper::BCommandPtr&,
                                                         const ErrorCode& error)
{
    qxhelper::LogAtLevel(
        qxhelper::LogLevelError,
        boost::wformat(L"SyncWithSharesCommand::AccountRequestPublicKeyError(): public key request failed:%1%.") %
            error.GetMessage());
    Done(false);
}

// A timeout counts like an error answer, so that the count still reaches zero.
void SyncWithSharesCommand::AccountRequestPublicKeyError(std::uint32_t, std::uint8_t)
{
    qxhelper::LogAtLevel(qxhelper::LogLevelError,
                         L"SyncWithSharesCommand::AccountRequestPublicKeyError(): public key request timeout.");
    Done(false);
}

// Ends its step through the completion's two handlers, so callers must not call Done for the same
// entry as well.
void SyncWithSharesCommand::AddManager(std::uint32_t accountId, std::uint32_t rights,
                                       const std::shared_ptr<qxencrypt::ICryptoKey>& key)
{
    const auto self = shared_from_this();
    const auto completion = MakeCompletion([self](const Success& s) { self->OnAddManagertoDeviceSuccess(s); },
                                           [self](const ErrorCode& e) { self->OnAddManagertoDeviceError(e); });
    boost::make_shared<AddManagertoDeviceCommand>(m_dependency, m_managementId, m_deviceClientId, m_buddyId,
                                                  accountId, rights, key, completion)
        ->Start();
}

void SyncWithSharesCommand::OnAddManagertoDeviceSuccess(Success)
{
    Done(true);
}

void SyncWithSharesCommand::OnAddManagertoDeviceError(const ErrorCode& error)
{
    qxhelper::LogAtLevel(qxhelper::LogLevelError,
                         boost::wformat(L"SyncWithSharesCommand::OnAddManagertoDeviceError(): Error %1%") %
                             error.GetMessage());
    Done(false);
}

// Example with two steps and no new owner: Done(false) clears the flag and leaves 1, then
// Done(true) leaves 0 and Finish reports code 1. The flag is never set back to true, so the order
// of the reports does not matter.
void SyncWithSharesCommand::Done(bool succeeded)
{
    if (!succeeded)
        m_allStepsSucceeded = false;
    // Without this check the unsigned count would wrap around from 0 to its largest value.
    if (m_pendingSteps == 0)
        return; // a late report after the end: already answered
    if (--m_pendingSteps == 0)
        Finish();
}

void SyncWithSharesCommand::Finish()
{
    // Both an unset owner and the value 0 mean that the owner stays. Failed steps do not stop the
    // change; they are reported once it has ended.
    if (m_newOwner && *m_newOwner != 0)
    {
        const auto self = shared_from_this();
        // Copied now, since a late failed step could still clear the member while the owner change
        // is running.
        const bool allSucceeded = m_allStepsSucceeded;
        const auto completion =
            MakeCompletion([self, allSucceeded](const Success& s) { self->Done(s, allSucceeded); },
                           [self, allSucceeded](const ErrorCode& e) { self->Done(e, allSucceeded); });
        ChangeDeviceOwner(m_dependency, *m_newOwner, m_deviceClientId, m_managementId, completion);
        return;
    }
    if (m_allStepsSucceeded)
    {
        if (m_completion)
            m_completion->OnResult(Success{});
        return;
    }
    ReportFailure();
}

void SyncWithSharesCommand::ReportFailure()
{
    qxhelper::LogAtLevel(qxhelper::LogLevelError, L"SyncWithSharesCommand::Done(): SyncWithSharesCommand failed.");
    if (m_completion)
        m_completion->OnError(ErrorCode(kErrorStepsFailed, ErrorCode::CategoryBackend, L"Sync with shares failed."));
}

// A successful owner change does not hide earlier failed steps: the caller then gets code 1,
// although the new owner is in place.
void SyncWithSharesCommand::Done(Success, bool allSucceeded)
{
    if (!allSucceeded)
        return ReportFailure();
    if (m_completion)
        m_completion->OnResult(Success{});
}

// When steps and owner change have both failed, the caller gets the error of the owner change; the
// failed steps appear only in the log.
void SyncWithSharesCommand::Done(const ErrorCode& error, bool allSucceeded)
{
    if (!allSucceeded)
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"SyncWithSharesCommand::Done(): SyncWithSharesCommand failed.");
    qxhelper::LogAtLevel(qxhelper::LogLevelError,
                         boost::wformat(L"Send change device owner to device failed [ErrorMsg: %1%].") %
                             error.GetMessage());
    if (m_completion)
        m_completion->OnError(error);
}

} // namespace Detail
} // namespace qxpartnerlist
