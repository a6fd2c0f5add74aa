// The managed-device half of the computer entry: assignment of the device to
// the account, its management information and its managers. Everything here
// runs on the backend dispatcher but for the few steps that say otherwise;
// every answer to a caller runs on the GUI dispatcher.

#include <cstdint>
#include <memory>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "crypto/CEncryptionError.h"
#include "foundation/ids/Uuid.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/commands/manageddevice/AddManagertoDeviceCommand.h"
#include "partnerlist/commands/manageddevice/AssignLocalManagedDeviceCommand.h"
#include "partnerlist/commands/manageddevice/AssignRemoteManagedDeviceCommand.h"
#include "partnerlist/commands/manageddevice/PListManagedDeviceDependency.h"
#include "partnerlist/commands/manageddevice/PListManagedDeviceFactory.h"
#include "partnerlist/commands/manageddevice/RequestManagementInfosCommand.h"
#include "partnerlist/commands/manageddevice/SyncDeviceCommand.h"
#include "partnerlist/commands/manageddevice/SyncWithSharesCommand.h"
#include "partnerlist/core/IPListManagedDeviceBackend.h"
#include "partnerlist/elements/GuiErrorStep.h"
#include "partnerlist/elements/PListAssignmentAnswer.h"
#include "partnerlist/elements/PListComputer.h"
#include "settings/core/ISettings.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{

using qxguibackend::ErrorCode;
using qxguibackend::Success;
using qxhelper::ManagedDeviceCommands::ManagementInfo;

// The three device features of the process flavour.
bool HasDeviceManager() { return qxversion::IsFlavour1_5_6_16_23_24_29(); }
// This gate covers remote assignments, the finishing of an assignment and the manager-added and
// manager-removed packets. HasManagedDevice is asked only when the device to assign is the local
// one.
bool HasDeviceManagement() { return qxversion::IsFlavourOutside2_3_10_11_20_28(); }
bool HasManagedDevice() { return qxversion::IsFlavourNot2_3_10_11_20_28(); }

// Carries no text of its own; the log line written beside each use names the missing feature.
ErrorCode NotAvailable() { return ErrorCode(7, ErrorCode::CategoryBackend); }

// The outcomes that would otherwise leave the caller of an assignment
// waiting.
ErrorCode Replaced()
{
    // Shares id 1 and the category with NoManagementInfo, so a caller can tell the two apart only
    // by the text.
    return ErrorCode(1, ErrorCode::CategoryBackend, L"The device assignment was replaced by a newer one.");
}
ErrorCode NoManagementInfo()
{
    return ErrorCode(1, ErrorCode::CategoryBackend, L"No management information for this device.");
}

// Used on two paths: the computer is disposed when the assignment is finished, or it no longer
// exists when the had-connection change reports back.
const wchar_t* const kFinalizeDisposed = L"FinalizeAssignAsManagedDevice on disposed object";
const wchar_t* const kRequestInfoDisposed = L"RequestManagementInfo on disposed object";

} // namespace

// ---- assignment ---------------------------------------------------------------

void PListComputer::AssignAsManagedDeviceAsync(const std::wstring& password, const boost::optional<int>& value,
                                               const Callback& callback)
{
    // The posted step holds the computer strongly, so it lives until the step has run. Nothing of
    // the backend copy is read on the caller's thread.
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    PostToBackend([self, password, value, callback] { self->AssignOnBackend(password, value, callback); });
}

void PListComputer::AssignOnBackend(const std::wstring& password, const boost::optional<int>& value,
                                    const Callback& callback)
{
    // Checked before the pending slot is touched: a disposed computer answers at once, with no
    // answer object made and no bound started.
    if (IsDisposed())
    {
        ForwardDisposedError(callback, L"AssignAsManagedDeviceAsync called on disposed object");
        return;
    }
    const auto dependency = GetPListDependency();
    // The answer wraps the caller's callback and stands in for it from here on, so replacement,
    // failure and success all end in one object. That object can say through IsAnswered whether
    // the caller has already heard.
    const auto answer = boost::make_shared<PListAssignmentAnswer>(callback, dependency->GetGuiInvoker());
    answer->StartBound(m_dependency->GetAssignmentTimers(), m_dependency->GetAssignmentBound());

    // One assignment at a time; the one it replaces hears so at once rather
    // than never.
    if (m_pendingAssignCallback)
        ForwardErrorToGui(m_pendingAssignCallback, Replaced());
    // The slot ties the later steps to this assignment: OnManagerAdded looks at it to choose its
    // path, AssignmentCommandFailed compares against it, and FinalizeAssignAsManagedDevice empties
    // it.
    m_pendingAssignCallback = answer;

    // Decided once and reused, so that the feature gate, the log text and the choice of command
    // below agree even if the settings change meanwhile.
    const bool local = IsLocalDevice();
    if (local ? !HasManagedDevice() : !HasDeviceManagement())
    {
        qxhelper::LogAtLevel(
            qxhelper::LogLevelCritical,
            local ? L"PListComputer::AssignAsManagedDeviceAsync: feature ManagedDevice is not available"
                  : L"PListComputer::AssignAsManagedDeviceAsync: feature DeviceManagement is not available");
        // Not kept pending: nothing could end it but the bound.
        m_pendingAssignCallback.reset();
        // The local pointer keeps the answer alive after the slot was cleared. The error goes
        // straight to the answer, which was given the GUI invoker when it was made.
        answer->OnError(NotAvailable());
        return;
    }

    // The command's success says only that the device service took the
    // request; the assignment goes on with the manager-added packet. Its
    // failure ends the assignment, on the backend dispatcher whatever thread
    // reports it.
    const boost::weak_ptr<PListComputer> weakSelf = shared_from_this();
    // The command may be held long by a channel that never answers: it
    // holds the answer weakly, so that a computer that goes still answers its
    // caller.
    const boost::weak_ptr<PListAssignmentAnswer> weakAnswer = answer;
    // Held weakly as well, so a command that is never answered does not keep the dispatcher alive.
    // Once the dispatcher is gone, the error is dropped.
    const boost::weak_ptr<qxclientbase::IDispatcher> backend = dependency->GetBackendDispatcher();
    const auto completion = boost::make_shared<qxguibackend::ResultAndErrorCallback<Success>>();
    completion->SetErrorHandler(
        [weakSelf, backend, weakAnswer](const ErrorCode& error)
        {
            // The reporting thread touches no member of the computer; both weak pointers are
            // locked only inside the posted step. If either object is gone by then, there is no
            // assignment left to end.
            if (const auto dispatcher = backend.lock())
                dispatcher->Post(
                    [weakSelf, weakAnswer, error]
                    {
                        const auto self = weakSelf.lock();
                        const auto answer = weakAnswer.lock();
                        if (self && answer)
                            self->AssignmentCommandFailed(answer, error);
                    });
        });

    // The local command takes this id signed and the remote one unsigned. The cast keeps the 32
    // bits, so 3000000000 is passed on as -1294967296.
    const std::uint32_t computerId = m_backend.GetID().GetValue();
    // The two commands use different parts of the request: the local one gets the optional value
    // and no password, the remote one gets the password and the Marrock id but not the value.
    if (local)
        boost::make_shared<AssignLocalManagedDeviceCommand>(dependency, static_cast<std::int32_t>(computerId), value,
                                                            completion)
            ->Start();
    else
        boost::make_shared<AssignRemoteManagedDeviceCommand>(dependency, computerId,
                                                             m_backend.GetMarrockID().GetValue(), password,
                                                             completion)
            ->Start();
}

// Compares the answer objects by identity. If assignment A was replaced by B, A's late failure
// finds B in the slot and is ignored; if A is already finished, the slot is empty and the failure
// is ignored too.
void PListComputer::AssignmentCommandFailed(const boost::shared_ptr<PListAssignmentAnswer>& answer,
                                            const ErrorCode& error)
{
    // A replaced assignment has had its answer; its command's failure must
    // not end the newer one.
    if (m_pendingAssignCallback != answer)
        return;
    FinalizeAssignAsManagedDevice(error);
}

// Compares the client id from the settings with the Marrock id of the backend copy. Missing
// settings or an exception while reading them count as not local, so the assignment then takes the
// remote command and its feature gate.
bool PListComputer::IsLocalDevice() const
{
    const auto dependency = GetPListDependency();
    const auto settings = dependency ? dependency->GetSettings() : nullptr;
    if (!settings)
        return false;
    try
    {
        // With multi-user support on, the id comes from a different setting; only the one that
        // applies is read.
        const std::int32_t clientId = settings->GetBool(L"MultiUserSupportActivated")
                                          ? settings->GetInt(L"ClientIDOfServer")
                                          : settings->GetInt(L"ClientIdOfSession");
        // The setting is signed and the Marrock id is compared unsigned, so a stored -1 would
        // match 4294967295.
        return static_cast<std::uint32_t>(clientId) == m_backend.GetMarrockID().GetValue();
    }
    catch (const std::exception& e)
    {
        qxhelper::LogException(L"PListComputer::IsLocalDevice: ", e);
        return false;
    }
}

// Ends the pending assignment. An outcome of boost::none means success, an error means failure; it
// comes from AssignmentCommandFailed or from the share synchronisation that OnManagerAdded starts.
void PListComputer::FinalizeAssignAsManagedDevice(const boost::optional<ErrorCode>& outcome)
{
    if (!HasDeviceManagement())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PListComputer::FinalizeAssignAsManagedDevice: DeviceManagement not found");
        return;
    }
    // Nothing is pending when the assignment was already finished or refused, so a repeated call
    // does no harm to the caller's answer.
    if (!m_pendingAssignCallback)
        return;
    // Taken out of the slot before the outcome is looked at. From here the local copy, and later
    // the handlers that capture it, keep the answer alive, and the slot is free for the next
    // assignment.
    const Callback callback = m_pendingAssignCallback;
    m_pendingAssignCallback.reset();

    if (IsDisposed())
    {
        ForwardDisposedError(callback, kFinalizeDisposed);
        return;
    }
    if (outcome)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             boost::wformat(L"PListComputer::FinalizeAssignAsManagedDevice: assignment failed: %1%") %
                                 outcome->GetMessage());
        ForwardErrorToGui(callback, *outcome);
        return;
    }

    qxhelper::LogAtLevel(qxhelper::LogLevelVerbose,
                         L"PListComputer::FinalizeAssignAsManagedDevice: assigned successfully");
    // Both handlers run on the GUI dispatcher, inside the had-connection
    // change's forward; the management information is asked for on the
    // backend dispatcher, where the backend copy may be read.
    const boost::weak_ptr<PListComputer> weakSelf = shared_from_this();
    // Success is not reported yet: the had-connection flag has to be changed first, and its result
    // decides how the caller is answered.
    const auto hadConnection = boost::make_shared<qxguibackend::ResultAndErrorCallback<Success>>();
    hadConnection->SetResultHandler(
        [weakSelf, callback](Success)
        {
            // The handler holds the computer weakly but the callback strongly. A computer that
            // went away in the meantime therefore still leads to an answer, given directly because
            // this already runs on the GUI dispatcher.
            const auto self = weakSelf.lock();
            if (!self)
            {
                callback->OnError(DisposedError(kFinalizeDisposed));
                return;
            }
            self->PostToBackend(
                [self, callback]
                {
                    const auto dependency = self->GetPListDependency();
                    // With device management enabled, the caller's answer now depends on the
                    // management information: it hears success only once a record has arrived, and
                    // an error if there is none. Otherwise the assignment alone counts as success.
                    if (dependency && dependency->IsDeviceManagementEnabled() && HasDeviceManager())
                        self->RequestManagementInfo(callback);
                    else
                        self->ForwardSuccessToGui(callback);
                });
        });
    hadConnection->SetErrorHandler(
        [callback](const ErrorCode& error)
        {
            qxhelper::LogAtLevel(
                qxhelper::LogLevelError,
                boost::wformat(L"PListComputer::FinalizeAssignAsManagedDevice: assignment failed within "
                               L"ChangeHadConnectionAsync(): %1%") %
                    error.GetMessage());
            callback->OnError(error);
        });
    // Started last, once both handlers are set, so that neither outcome can come back to a
    // callback without its handler.
    ChangeHadConnectionAsync(true, hadConnection);
}

// ---- GUI getters ----------------------------------------------------------------

std::int32_t PListComputer::GetManagedDeviceState() const
{
    OnFrontendAccess();
    // Without the feature the state reads as 0. The states written in this half are 3, when a
    // management record has arrived, and 2, when there is none or the manager was removed.
    if (!HasDeviceManager())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PListComputer::GetManagedDeviceState(): DeviceManager not found");
        return 0;
    }
    return static_cast<std::int32_t>(m_gui.GetManagedDeviceState());
}

boost::shared_ptr<IPListManagedDevice> PListComputer::GetManagedDevice() const
{
    OnFrontendAccess();
    // The GUI copy holds an inner device object, and callers get the interface that object hands
    // out. A computer whose device was refused or removed yields null here.
    const auto device = m_gui.GetManagedDevice();
    return device ? device->GetManagedDevice() : nullptr;
}

// ---- management information --------------------------------------------------

void PListComputer::RequestManagementInfo(const Callback& callback)
{
    // The callback may be empty, as it is when OnManagerAdded asks on its own account. Each answer
    // below is therefore guarded, while the log lines are written either way.
    if (!HasDeviceManager())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PListComputer::RequestManagementInfo(): DeviceManager not found");
        if (callback)
            ForwardErrorToGui(callback, NotAvailable());
        return;
    }
    const auto dependency = GetPListDependency();
    const boost::shared_ptr<PListComputer> self = shared_from_this();
    // The handlers hold the computer strongly, unlike those of the assignment command, so it stays
    // alive for as long as the completion keeps them.
    const auto completion =
        boost::make_shared<RequestManagementInfosCommand::Completion>(dependency->GetBackendDispatcher(), self);
    completion->SetResultHandler([self, callback](const std::vector<ManagementInfo>& infos)
                                 { self->ManagementInfoReceived(infos, callback); });
    completion->SetErrorHandler(
        [self, callback](const ErrorCode& error)
        {
            qxhelper::LogAtLevel(
                qxhelper::LogLevelError,
                boost::wformat(L"PListComputer::RequestManagementInfo(): Error occured, Error (%1%): %2%") %
                    error.GetId() % error.GetMessage());
            if (callback)
                self->ForwardErrorToGui(callback, error);
        });
    boost::make_shared<RequestManagementInfosCommand>(dependency, m_backend.GetID(), completion)->Start();
}

void PListComputer::ManagementInfoReceived(const std::vector<ManagementInfo>& infos, const Callback& callback)
{
    // The computer may have been disposed while the request was under way. The record is then
    // thrown away before a device is built from it.
    if (IsDisposed())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelInfo,
                             boost::wformat(L"RequestManagementInfo on disposed object: File: %1% @Line: %2% ") %
                                 qxstd::FromUtf8(__FILE__) % __LINE__);
        if (callback)
            ForwardDisposedError(callback, kRequestInfoDisposed);
        return;
    }
    // Exactly one record, and this computer's: anything else means the
    // server holds no management information for it.
    if (infos.size() == 1 && infos.front().GetValue(2) == m_backend.GetID().GetValue())
    {
        ManagedDeviceInfoArrived(infos.front(), callback);
        return;
    }
    // Sets the state even when nobody waits, so the GUI learns of the missing record through the
    // forward and not only through the error.
    ManagedDeviceInfoNotAvailable();
    if (callback)
        ForwardErrorToGui(callback, NoManagementInfo());
}

void PListComputer::ManagedDeviceInfoArrived(const ManagementInfo& info, const Callback& callback)
{
    if (!HasDeviceManager())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PListComputer::ManagedDeviceInfoArrived: DeviceManager not found");
        if (callback)
            ForwardErrorToGui(callback, NotAvailable());
        return;
    }
    // Bundles what the device needs beyond the general dependency. The router and the storage
    // connector are passed as null when the computer has no dependency of its own.
    const auto deviceDependency = boost::make_shared<PListManagedDeviceDependency>(
        GetPListDependency(), m_dependency ? m_dependency->GetManagedDeviceCommandRouter() : nullptr,
        m_dependency ? m_dependency->GetAccountStorageConnector() : nullptr);

    // The old device is disposed, cleared and forwarded before the new one is built, so the GUI
    // side is told to let go of a disposed device and does not wait for its successor.
    if (const auto old = m_backend.GetManagedDevice())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelWarning,
                             boost::wformat(L"%1%: Received a second managed device for the same computer!") %
                                 L"ManagedDeviceInfoArrived");
        old->Dispose(DisposeReasonReplaced);
        m_backend.SetManagedDevice(nullptr);
        ForwardToGui({}, false);
    }

    // A refused device (for instance in group 0) still counts as managed:
    // the state says what the server holds, the pointer what this side made.
    m_backend.SetManagedDevice(PListManagedDeviceFactory::CreateManagedDevice(deviceDependency, info,
                                                                              m_backend.GetGroupID(),
                                                                              m_backend.IsOnline()));
    // State and pointer can disagree after a refusal: state 3 with a null device. That is why
    // AddManagerToDevice and ResyncManagedDevice test both.
    m_backend.SetManagedDeviceState(3);
    // One forward is made either way; with a caller it is the one that also delivers the success.
    if (callback)
        ForwardSuccessToGui(callback);
    else
        ForwardToGui({}, false);
}

void PListComputer::ManagedDeviceInfoNotAvailable()
{
    if (!HasDeviceManager())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PListComputer::ManagedDeviceInfoNotAvailable(): DeviceManager not found");
        return;
    }
    // Changes only the state. Disposing and clearing a device that is held is the work of
    // OnManagerRemoved.
    m_backend.SetManagedDeviceState(2);
    ForwardToGui({}, false);
}

// ---- managers -------------------------------------------------------------------

void PListComputer::AddManagerToDevice(const PListAccountID& account)
{
    // Each precondition that fails is logged and ends the call; there is no callback through which
    // a caller could hear of it.
    if (!HasDeviceManager())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelCritical,
                             L"PListComputer::AddManagerToDevice: feature DeviceManager not available");
        return;
    }
    if (m_backend.GetManagedDeviceState() != 3)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelCritical, L"PListComputer::AddManagerToDevice: we are not manager");
        return;
    }
    const auto device = m_backend.GetManagedDevice();
    // Not covered by the state test above: state 3 is also set when the factory made no device.
    if (!device)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelCritical, L"PListComputer::AddManagerToDevice: managed device is null");
        return;
    }
    const auto dependency = GetPListDependency();
    const auto encryption = dependency ? dependency->GetBuddyDataEncryption() : nullptr;
    if (!encryption)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelCritical, L"PListComputer::AddManagerToDevice: encryption is null");
        return;
    }
    // The key ring holds public keys only of the accounts it was told
    // about; without one the account cannot be given the device.
    std::shared_ptr<qxencrypt::ICryptoKey> key;
    try
    {
        // Bridges two kinds of shared pointer. The deleter frees nothing; its capture of publicKey
        // holds the reference that keeps the key alive for as long as the command uses the
        // std::shared_ptr.
        if (const auto publicKey = encryption->GetBuddyPublicKey(account.GetValue()))
            key = std::shared_ptr<qxencrypt::ICryptoKey>(publicKey.get(), [publicKey](qxencrypt::ICryptoKey*) {});
    }
    catch (const qxhelper::CEncryptionError&)
    {
    }
    // Covers both ways of having no key: the key ring returned null, or it threw a
    // CEncryptionError that was swallowed above. Other exceptions are not caught here.
    if (!key)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelCritical, L"PListComputer::AddManagerToDevice: no key for account");
        return;
    }
    // Nobody waits for the outcome: the command logs its own failures.
    const auto completion = boost::make_shared<AddManagertoDeviceCommand::Completion>(
        dependency->GetBackendDispatcher(), shared_from_this());
    // The rights passed on are the ones this side holds on the device, read from the backend copy
    // at this moment.
    boost::make_shared<AddManagertoDeviceCommand>(dependency, device->GetBackendManagementID(),
                                                  m_backend.GetMarrockID().GetValue(), m_backend.GetID().GetValue(),
                                                  account.GetValue(), device->GetBackendRights(), key, completion)
        ->Start();
}

void PListComputer::ResyncManagedDevice()
{
    // The same gates as in AddManagerToDevice, without the key: a resync names only the device and
    // its management id.
    if (!HasDeviceManager())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelCritical,
                             L"PListComputer::ResyncManagedDevice: feature DeviceManager not available");
        return;
    }
    if (m_backend.GetManagedDeviceState() != 3)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelCritical, L"PListComputer::ResyncManagedDevice: we are not manager");
        return;
    }
    const auto device = m_backend.GetManagedDevice();
    if (!device)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelCritical, L"PListComputer::ResyncManagedDevice: managed device is null");
        return;
    }
    const auto dependency = GetPListDependency();
    // No handler is set on the completion, so nothing in the computer changes when the command
    // ends.
    const auto completion =
        boost::make_shared<SyncDeviceCommand::Completion>(dependency->GetBackendDispatcher(), shared_from_this());
    boost::make_shared<SyncDeviceCommand>(dependency, m_backend.GetMarrockID().GetValue(),
                                          device->GetBackendManagementID(), completion)
        ->Start();
}

void PListComputer::OnManagerAdded(const boost::uuids::uuid& managementId, unsigned int rights,
                                   unsigned int marrockId)
{
    // The packet has two meanings. With an assignment pending it is that assignment's next step;
    // without one it reports a manager for a device that may or may not be held already.
    if (!HasDeviceManagement())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"PListComputer::OnManagerAdded: DeviceManager not found");
        return;
    }
    // A packet for another Marrock id is dropped before it can advance the pending assignment or
    // touch the held device.
    if (marrockId != m_backend.GetMarrockID().GetValue())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             boost::wformat(L"PListComputer::OnManagerAdded(): Received inconsistent BuddyID: %1%") %
                                 m_backend.GetID().GetValue());
        return;
    }
    // An assignment whose caller has already heard (its bound passed) is
    // over; the packet then counts as one that nobody waits for.
    if (m_pendingAssignCallback && m_pendingAssignCallback->IsAnswered())
        m_pendingAssignCallback.reset();

    if (m_pendingAssignCallback)
    {
        // The slot stays filled while the shares are synchronised, because
        // FinalizeAssignAsManagedDevice takes the caller's answer from it.
        const auto dependency = GetPListDependency();
        const boost::weak_ptr<PListComputer> weakSelf = shared_from_this();
        const auto completion = boost::make_shared<SyncWithSharesCommand::Completion>(
            dependency->GetBackendDispatcher(), shared_from_this());
        completion->SetResultHandler(
            [weakSelf](const Success&)
            {
                if (const auto self = weakSelf.lock())
                    self->FinalizeAssignAsManagedDevice(boost::none);
            });
        completion->SetErrorHandler(
            [weakSelf](const ErrorCode& error)
            {
                if (const auto self = weakSelf.lock())
                    self->FinalizeAssignAsManagedDevice(error);
            });
        boost::make_shared<SyncWithSharesCommand>(dependency, marrockId, managementId, m_backend.GetID().GetValue(),
                                                  m_backend.GetGroupID().GetValue(), rights,
                                                  boost::optional<std::uint32_t>(), completion)
            ->Start();
        // No management information is requested on this path; FinalizeAssignAsManagedDevice does
        // so itself once the synchronisation has succeeded.
        return;
    }

    if (!HasDeviceManager())
        return;
    if (const auto device = m_backend.GetManagedDevice())
    {
        // The same management id means a repeated packet. If rights 3 are held and the packet says
        // 5, only OnRightsUpdate(5) runs; if it says 3 again, nothing happens.
        if (device->GetBackendManagementID() == managementId)
        {
            if (device->GetBackendRights() != rights)
            {
                qxhelper::LogAtLevel(
                    qxhelper::LogLevelInfo,
                    L"PListComputer::OnManagerAdded(): Received a second ManagerAdded-Command but with different "
                    L"rights! Trigger OnRightsUpdate.");
                device->OnRightsUpdate(static_cast<std::int32_t>(rights));
            }
            return;
        }
        // A different id means a new management of the same computer. Passing the held device's
        // own id makes the removal match: the state drops to 2 and the device is disposed, and the
        // request below brings the state back to 3 if a record arrives.
        OnManagerRemoved(device->GetBackendManagementID());
    }
    // Nobody waits for this request; its result reaches the GUI side through the forwards alone.
    RequestManagementInfo(Callback());
}

void PListComputer::OnManagerRemoved(const boost::uuids::uuid& managementId)
{
    if (!HasDeviceManagement())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"PListComputer::OnManagerRemoved: DeviceManagement not found");
        return;
    }
    // This local pointer keeps the device alive through Dispose and the clearing of the backend
    // copy below.
    const auto device = m_backend.GetManagedDevice();
    if (!device)
        return;
    // Only the device that is held may be removed. A late packet for an earlier management id is
    // logged and leaves the current device and its state alone.
    if (device->GetBackendManagementID() == managementId)
    {
        m_backend.SetManagedDeviceState(2);
        device->Dispose(DisposeReasonDeletedByServer);
        m_backend.SetManagedDevice(nullptr);
        ForwardToGui({}, false);
        return;
    }
    qxhelper::LogAtLevel(qxhelper::LogLevelError,
                         boost::wformat(L"PListComputer::OnManagerRemoved: Invalid ManagementID: %1%") %
                             qxhelper::UuidToString(managementId, 0));
}

} // namespace Detail
} // namespace qxpartnerlist
