/*
 * Represents one managed device of the partner list and keeps its data twice: m_backend takes the
 * changes, and m_gui answers most getters of the public view. Every change that the GUI should see
 * is written to m_backend first, then ForwardToGui posts a snapshot that replaces m_gui and fires
 * the changed signal. Init must run once a shared_ptr owns the device; it registers the device
 * with the command router under its buddy id, and Dispose takes that registration back. Moves and
 * removals made by this account also start a sync command. Operations of modules that are not
 * available log an error and return fixed values.
 */
#include "partnerlist/commands/manageddevice/PListManagedDevice.h"

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "account/company/ICompany.h"
#include "foundation/logging/Log.h"
#include "partnerlist/commands/manageddevice/PListManagedDeviceCommandRouter.h"
#include "partnerlist/commands/manageddevice/SyncDeviceCommand.h"
#include "partnerlist/commands/manageddevice/SyncWithSharesCommand.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
using qxguibackend::ErrorCode;
using qxguibackend::Success;
using Completion = qxguibackend::AsyncOperationCB<Success>;

// The answer of a module operation: this build has none of the modules.
void LogMissingModule(const wchar_t* text) { qxhelper::LogAtLevel(qxhelper::LogLevelError, text); }
} // namespace

// Both copies start from the same data, so the getters give valid answers before the first
// snapshot arrives.
PListManagedDevice::PListManagedDevice(const boost::shared_ptr<PListManagedDeviceDependency>& dependency,
                                       const PListManagedDeviceData& data, bool online)
    : m_dependency(dependency), m_backend(data), m_gui(data), m_online(online)
{
}

void PListManagedDevice::Init()
{
    // Without device management the list makes no router, and nothing would
    // route the server's changes to the device anyway.
    if (const auto router = m_dependency->GetManagedDeviceCommandRouter())
        router->RegisterCommandReceiver(m_backend.GetBuddyID(),
                                        boost::weak_ptr<IPListManagedDeviceCommandReceiver>(shared_from_this()));
    // The first snapshot is posted even though nothing has changed yet, so that slots connected by
    // then hear of the new device.
    ForwardToGui();
}

void PListManagedDevice::ForwardToGui()
{
    // A strong pointer is captured on purpose: the device stays alive until the GUI step has run.
    const boost::shared_ptr<PListManagedDevice> self = shared_from_this();
    const auto plist = m_dependency->GetPListDependency();
    const auto gui = plist ? plist->GetGuiInvoker() : nullptr;
    if (!gui)
        return;
    // The snapshot is copied when the step is posted, so the GUI step never reads m_backend while
    // the backend changes it. Two quick changes post two snapshots, each with its own signal.
    gui->Post(
        [self, data = m_backend]
        {
            // The copy is replaced before the signal fires, so a slot that calls the getters sees
            // the new values.
            self->m_gui = data;
            self->m_changed(self);
        });
}

bool PListManagedDevice::BelongsToSessionAccount() const
{
    const auto plist = m_dependency->GetPListDependency();
    const auto session = plist ? plist->GetAccountSessionData() : nullptr;
    if (!session)
        return false;
    if (session->GetAccountId() == m_backend.GetAccountID())
        return true;
    const auto company = session->GetCompany();
    const std::int32_t companyId = company ? company->GetCompanyId() : 0;
    // A company id of 0 stands for no company. Without this test, a session without a company
    // would match every device whose company id is 0.
    return companyId != 0 && static_cast<std::uint32_t>(companyId) == m_backend.GetCompanyID();
}

// ---- public view: the working operations (GUI copy) -----------------------

boost::signals2::connection PListManagedDevice::RegisterManagedDeviceChangedSlot(const ChangedHandler& handler)
{
    return m_changed.connect(handler, boost::signals2::at_back);
}

boost::shared_ptr<IPListMobileWakeView> PListManagedDevice::GetMobileWake() const
{
    const auto& mobileWake = m_gui.GetMobileWake();
    return mobileWake ? mobileWake->GetPublicView() : nullptr;
}

bool PListManagedDevice::GetOptionsFlag() const
{
    // Bit 2 together with bit 0 or bit 18 gives true whatever bit 1 says; otherwise the result is
    // the opposite of bit 1. No bits set gives true, bit 1 alone false, bits 1 and 2 false, and
    // bits 0, 1 and 2 true.
    const PListManagedDeviceOptions& options = m_gui.GetOptions();
    if (options.IsBitSet(2) && (options.IsBitSet(0) || options.IsBitSet(18)))
        return true;
    return !options.IsBitSet(1);
}

boost::signals2::connection PListManagedDevice::RegisterRemoteManagementChangedSlot(const ModuleChangedHandler& handler)
{
    return m_remoteManagementChanged.connect(handler, boost::signals2::at_back);
}

void PListManagedDevice::DisconnectRemoteManagement()
{
    // Only the connection kept in this member ends; slots added through
    // RegisterRemoteManagementChangedSlot stay connected to their signal.
    m_remoteManagementConnection.disconnect();
}

PListRemoteManagementStatus PListManagedDevice::GetRemoteManagementStatus() const
{
    return m_gui.GetRemoteManagementStatus();
}

PListAntiMalwareStatus PListManagedDevice::GetAntiMalwareStatus() const
{
    return m_gui.GetAntiMalwareStatus();
}

boost::signals2::connection PListManagedDevice::RegisterAntiMalwareChangedSlot(const ModuleChangedHandler& handler)
{
    return m_antiMalwareChanged.connect(handler, boost::signals2::at_back);
}

void PListManagedDevice::DisconnectAntiMalware()
{
    m_antiMalwareConnection.disconnect();
}

boost::signals2::connection PListManagedDevice::RegisterBackupChangedSlot(const ModuleChangedHandler& handler)
{
    return m_backupChanged.connect(handler, boost::signals2::at_back);
}

void PListManagedDevice::DisconnectBackup()
{
    m_backupConnection.disconnect();
}

PListBackupStatus PListManagedDevice::GetBackupStatus() const
{
    return m_gui.GetBackupStatus();
}

std::int32_t PListManagedDevice::GetRights() const
{
    // The cast keeps the bit pattern, so rights with the highest bit set come out negative:
    // 0xFFFFFFFF becomes -1. Test single bits rather than comparing sizes.
    return static_cast<std::int32_t>(m_gui.GetRights());
}

boost::uuids::uuid PListManagedDevice::GetManagementID() const
{
    return m_gui.GetManagementID();
}

std::int32_t PListManagedDevice::GetMoveRestrictions() const
{
    return static_cast<std::int32_t>(m_gui.GetMoveRestrictions());
}

PListManagedDeviceOptions PListManagedDevice::GetOptions() const
{
    return PListManagedDeviceOptions(m_gui.GetOptions().GetValue());
}

boost::posix_time::ptime PListManagedDevice::GetTimestamp() const
{
    return m_gui.GetTimestamp();
}

// ---- public view: the modules this build does not have --------------------

bool PListManagedDevice::IsWakeOnLanActivated() const
{
    LogMissingModule(L"PListManagedDevice::IsWakeOnLanActivated: Feature not available.");
    return false;
}

bool PListManagedDevice::IsWakeOnLanRequestRunning() const
{
    LogMissingModule(L"PListManagedDevice::IsWakeOnLanRequestRunning: Feature not available.");
    return false;
}

void PListManagedDevice::WakeupAsync(const boost::shared_ptr<ModuleCompletion>&)
{
    // The completion is not called, here or in the other install, wake and uninstall operations of
    // this group, so a caller must not wait for it.
    LogMissingModule(L"PListManagedDevice::WakeupAsync: Feature not available.");
}

void PListManagedDevice::StartRemoteManagementInstallation(const boost::shared_ptr<ModuleCompletion>&)
{
    LogMissingModule(L"PListManagedDevice::StartRemoteManagementInstallation: Feature not available.");
}

std::int32_t PListManagedDevice::GetRemoteManagementState() const
{
    LogMissingModule(L"PListManagedDevice::GetRemoteManagementState: Feature not available.");
    return 0;
}

boost::shared_ptr<IPListRemoteManagement> PListManagedDevice::GetRemoteManagement() const
{
    LogMissingModule(L"PListManagedDevice::GetRemoteManagement: Feature not available.");
    return nullptr;
}

void PListManagedDevice::StartAntiMalwareInstallationAsync(const boost::shared_ptr<ModuleCompletion>&)
{
    LogMissingModule(L"PListManagedDevice::StartAntiMalwareInstallationAsync(): invalid feature!");
}

boost::shared_ptr<IPListAntiMalwareModule> PListManagedDevice::GetAntiMalwareModule() const
{
    LogMissingModule(L"PListManagedDevice::GetAntiMalwareModule(): invalid feature!");
    return nullptr;
}

std::int32_t PListManagedDevice::GetAntiMalwareModuleState() const
{
    LogMissingModule(L"PListManagedDevice::GetAntiMalwareModuleState(): invalid feature!");
    // This value is fixed and does not come from the device's data, unlike GetAntiMalwareStatus,
    // which reads the GUI copy.
    return 4;
}

void PListManagedDevice::UninstallAntiMalware(const boost::shared_ptr<ModuleCompletion>&)
{
    LogMissingModule(L"PListManagedDevice::UninstallAntiMalware(): invalid feature!");
}

void PListManagedDevice::StartBackupInstallationAsync(const boost::shared_ptr<ModuleCompletion>&)
{
    LogMissingModule(L"PListManagedDevice::StartBackupInstallationAsync(): invalid feature!");
}

boost::shared_ptr<IPListBackupModule> PListManagedDevice::GetBackupModule() const
{
    LogMissingModule(L"PListManagedDevice::GetBackupModule(): invalid feature!");
    return nullptr;
}

std::int32_t PListManagedDevice::GetBackupModuleState() const
{
    LogMissingModule(L"PListManagedDevice::GetBackupModuleState(): invalid feature!");
    return 5;
}

void PListManagedDevice::UninstallBackup(const boost::shared_ptr<ModuleCompletion>&)
{
    LogMissingModule(L"PListManagedDevice::UninstallBackup(): invalid feature!");
}

// ---- connection handler ------------------------------------------------------

IManagedDeviceConnectionHandler::Connection& PListManagedDevice::GetConnection()
{
    // The caller gets a reference to the member itself and can replace the connection through it
    // without calling SetConnection.
    return m_connection;
}

void PListManagedDevice::SetConnection(const Connection& connection)
{
    // The previous connection object is released here and destroyed if this was its last owner.
    m_connection = connection;
}

// ---- backend view and command receiver (backend copy) ----------------------

boost::shared_ptr<IPListManagedDevice> PListManagedDevice::GetManagedDevice()
{
    return shared_from_this();
}

void PListManagedDevice::Dispose(DisposeReason reason)
{
    // The module is stopped for every reason of disposal, before the sync starts and the
    // registration ends.
    if (const auto& mobileWake = m_backend.GetMobileWake())
        mobileWake->Stop();

    const auto plist = m_dependency->GetPListDependency();
    // Only a removal by this account is told to the device; for other reasons the cleanup stays
    // local.
    if (reason == DisposeReasonRemovedByUs && plist)
    {
        // The device learns from the sync that this account let it go.
        const boost::shared_ptr<PListManagedDevice> self = shared_from_this();
        const auto completion = boost::make_shared<Completion>(plist->GetBackendDispatcher(), self);
        // Both handlers are set before Start so that no result can arrive without one. They
        // capture the device, which therefore lives as long as the completion keeps them.
        completion->SetResultHandler([self](const Success&) {});
        completion->SetErrorHandler(
            [self](const ErrorCode&) {
                qxhelper::LogAtLevel(qxhelper::LogLevelError,
                                     L"PListManagedDevice::Dispose: SyncDeviceCommand failed.");
            });
        boost::make_shared<SyncDeviceCommand>(plist, m_backend.GetDeviceClientID(), m_backend.GetManagementID(),
                                              completion)
            ->Start();
    }

    // The id must be the one Init registered under, or the router would keep a stale entry.
    if (const auto router = m_dependency->GetManagedDeviceCommandRouter())
        router->DeregisterCommandReceiver(m_backend.GetBuddyID());
}

void PListManagedDevice::OnDeviceMoved(MoveReason reason, const PListGroupID&, const PListGroupID& newGroup,
                                       boost::optional<unsigned int> newOwner)
{
    // The new group is stored for every move reason and before the snapshot below is taken; the
    // old group is not used.
    m_backend.SetGroupID(newGroup);

    const auto plist = m_dependency->GetPListDependency();
    if (reason == MoveReasonOwnMove && plist)
    {
        // The accounts that share the new group become the device's managers.
        const boost::shared_ptr<PListManagedDevice> self = shared_from_this();
        const auto completion = boost::make_shared<Completion>(plist->GetBackendDispatcher(), self);
        completion->SetResultHandler(
            [self](const Success&)
            {
                qxhelper::LogAtLevel(qxhelper::LogLevelVerbose,
                                     L"PListManagedDevice::OnMoveByOurself(): SyncWithSharesCommand success.");
            });
        completion->SetErrorHandler(
            [self](const ErrorCode& error)
            {
                // The level is tested first so that the message is formatted only when it will be
                // logged.
                if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
                    qxhelper::LogFormat(
                        boost::wformat(L"PListManagedDevice::OnMoveByOurself(): SyncWithSharesCommand failed: %1%") %
                            error.GetMessage(),
                        qxhelper::LogLevelError);
            });
        // An absent owner stays absent and does not turn into account 0, so the command can tell
        // the two apart.
        boost::optional<std::uint32_t> owner;
        if (newOwner)
            owner = static_cast<std::uint32_t>(*newOwner);
        boost::make_shared<SyncWithSharesCommand>(plist, m_backend.GetDeviceClientID(), m_backend.GetManagementID(),
                                                  m_backend.GetBuddyID(), newGroup.GetValue(), m_backend.GetRights(),
                                                  owner, completion)
            ->Start();
    }

    // The GUI hears of the move at once, not when the sync has ended.
    ForwardToGui();
}

boost::uuids::uuid PListManagedDevice::GetBackendManagementID() const
{
    // This reads the backend copy, so it can be ahead of GetManagementID until the posted snapshot
    // has reached the GUI.
    return m_backend.GetManagementID();
}

std::uint32_t PListManagedDevice::GetBackendRights() const
{
    return m_backend.GetRights();
}

void PListManagedDevice::ForwardIfOwnDevice()
{
    if (BelongsToSessionAccount())
        ForwardToGui();
}

void PListManagedDevice::SetOnline(bool online)
{
    // The online state is not part of the snapshot, and nothing is forwarded here, so this call
    // does not fire the changed signal.
    m_online = online;
    if (const auto& mobileWake = m_backend.GetMobileWake())
        mobileWake->SetOnline(online);
}

void PListManagedDevice::OnRightsUpdate(std::int32_t rights)
{
    m_backend.SetRights(static_cast<std::uint32_t>(rights));
    ForwardToGui();
}

void PListManagedDevice::OnMoveRestrictionsChanged(std::int32_t moveRestrictions)
{
    m_backend.SetMoveRestrictions(static_cast<std::uint32_t>(moveRestrictions));
    ForwardToGui();
}

void PListManagedDevice::OnOptionsChanged(std::int32_t options)
{
    // The old options must be copied before SetOptions overwrites them, because UpdateMobileWake
    // compares the two states.
    const PListManagedDeviceOptions oldOptions = m_backend.GetOptions();
    m_backend.SetOptions(static_cast<std::uint32_t>(options));
    // The options of a device outside the session's account and company are still stored and
    // forwarded; only the mobile-wake step is skipped. That step comes before ForwardToGui so that
    // the snapshot contains its result.
    if (BelongsToSessionAccount())
        UpdateMobileWake(oldOptions);
    ForwardToGui();
}

void PListManagedDevice::UpdateMobileWake(const PListManagedDeviceOptions& oldOptions)
{
    const bool now = m_backend.GetOptions().IsBitSet(PListManagedDeviceOptions::MobileWakeBit);
    const bool before = oldOptions.IsBitSet(PListManagedDeviceOptions::MobileWakeBit);
    // Only a change from clear to set creates a module. If the bit was already set, the present
    // one is kept and not restarted.
    if (now && !before)
    {
        m_backend.SetMobileWake(CreateMobileWake());
        return;
    }
    // The earlier state does not matter here: whenever the bit is clear, a module that still
    // exists is stopped.
    if (!now)
    {
        // This is a copy of the pointer, so the module outlives its removal from m_backend until
        // the block ends.
        if (const auto mobileWake = m_backend.GetMobileWake())
        {
            mobileWake->Stop();
            m_backend.SetMobileWake(nullptr);
        }
    }
}

boost::shared_ptr<IMobileWake> PListManagedDevice::CreateMobileWake() const
{
    // No build of this system carries the mobile-wake module.
    return nullptr;
}

} // namespace Detail
} // namespace qxpartnerlist
