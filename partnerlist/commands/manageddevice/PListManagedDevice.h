#pragma once

#include <cstdint>

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "partnerlist/commands/manageddevice/IManagedDeviceConnectionHandler.h"
#include "partnerlist/commands/manageddevice/PListManagedDeviceData.h"
#include "partnerlist/commands/manageddevice/PListManagedDeviceDependency.h"
#include "partnerlist/core/IPListManagedDevice.h"
#include "partnerlist/core/IPListManagedDeviceBackend.h"
#include "partnerlist/core/IPListManagedDeviceCommandReceiver.h"

namespace qxpartnerlist
{
namespace Detail
{

class PListManagedDeviceFactory;

// The managed device a computer of the account carries. Its computer entry
// drives it on the backend dispatcher, the managed-device router delivers
// the server's changes to it there, and every change reaches the GUI copy,
// which the public getters read, through a posted copy of the record.
//
// Only the factory makes one, always owned by a shared pointer.
class PListManagedDevice : public IPListManagedDevice,
                           public IPListManagedDeviceBackend,
                           public IPListManagedDeviceCommandReceiver,
                           public IManagedDeviceConnectionHandler,
                           public boost::enable_shared_from_this<PListManagedDevice>
{
public:
    ~PListManagedDevice() override = default;

    // IPListManagedDevice
    boost::signals2::connection RegisterManagedDeviceChangedSlot(const ChangedHandler& handler) override;
    bool IsWakeOnLanActivated() const override;
    bool IsWakeOnLanRequestRunning() const override;
    void WakeupAsync(const boost::shared_ptr<ModuleCompletion>& completion) override;
    boost::shared_ptr<IPListMobileWakeView> GetMobileWake() const override;
    bool GetOptionsFlag() const override;
    void StartRemoteManagementInstallation(const boost::shared_ptr<ModuleCompletion>& completion) override;
    std::int32_t GetRemoteManagementState() const override;
    boost::shared_ptr<IPListRemoteManagement> GetRemoteManagement() const override;
    boost::signals2::connection RegisterRemoteManagementChangedSlot(const ModuleChangedHandler& handler) override;
    void DisconnectRemoteManagement() override;
    PListRemoteManagementStatus GetRemoteManagementStatus() const override;
    void StartAntiMalwareInstallationAsync(const boost::shared_ptr<ModuleCompletion>& completion) override;
    boost::shared_ptr<IPListAntiMalwareModule> GetAntiMalwareModule() const override;
    std::int32_t GetAntiMalwareModuleState() const override;
    void UninstallAntiMalware(const boost::shared_ptr<ModuleCompletion>& completion) override;
    PListAntiMalwareStatus GetAntiMalwareStatus() const override;
    boost::signals2::connection RegisterAntiMalwareChangedSlot(const ModuleChangedHandler& handler) override;
    void DisconnectAntiMalware() override;
    void StartBackupInstallationAsync(const boost::shared_ptr<ModuleCompletion>& completion) override;
    boost::shared_ptr<IPListBackupModule> GetBackupModule() const override;
    std::int32_t GetBackupModuleState() const override;
    void UninstallBackup(const boost::shared_ptr<ModuleCompletion>& completion) override;
    boost::signals2::connection RegisterBackupChangedSlot(const ModuleChangedHandler& handler) override;
    void DisconnectBackup() override;
    PListBackupStatus GetBackupStatus() const override;
    std::int32_t GetRights() const override;
    boost::uuids::uuid GetManagementID() const override;
    std::int32_t GetMoveRestrictions() const override;
    PListManagedDeviceOptions GetOptions() const override;
    boost::posix_time::ptime GetTimestamp() const override;

    // IManagedDeviceConnectionHandler
    Connection& GetConnection() override;
    void SetConnection(const Connection& connection) override;

    // IPListManagedDeviceBackend
    boost::shared_ptr<IPListManagedDevice> GetManagedDevice() override;
    void Dispose(DisposeReason reason) override;
    void OnDeviceMoved(MoveReason reason, const PListGroupID& oldGroup, const PListGroupID& newGroup,
                       boost::optional<unsigned int> newOwner) override;
    boost::uuids::uuid GetBackendManagementID() const override;
    std::uint32_t GetBackendRights() const override;
    void ForwardIfOwnDevice() override;
    void SetOnline(bool online) override;
    void OnRightsUpdate(std::int32_t rights) override;

    // IPListManagedDeviceCommandReceiver
    void OnOptionsChanged(std::int32_t options) override;
    void OnMoveRestrictionsChanged(std::int32_t moveRestrictions) override;

private:
    friend class PListManagedDeviceFactory;

    PListManagedDevice(const boost::shared_ptr<PListManagedDeviceDependency>& dependency,
                       const PListManagedDeviceData& data, bool online);

    void Init();
    // Posts a copy of the backend record to the GUI side, which takes it and
    // raises the change signal.
    void ForwardToGui();
    bool BelongsToSessionAccount() const;
    void UpdateMobileWake(const PListManagedDeviceOptions& oldOptions);
    boost::shared_ptr<IMobileWake> CreateMobileWake() const;

    const boost::shared_ptr<PListManagedDeviceDependency> m_dependency;
    PListManagedDeviceData m_backend;
    PListManagedDeviceData m_gui;
    bool m_online;
    boost::signals2::signal<void(const boost::shared_ptr<IPListManagedDevice>&)> m_changed;
    Connection m_connection;
    boost::signals2::signal<void()> m_antiMalwareChanged;
    boost::signals2::scoped_connection m_antiMalwareConnection;
    boost::signals2::scoped_connection m_backupConnection;
    boost::signals2::signal<void()> m_backupChanged;
    boost::signals2::signal<void()> m_remoteManagementChanged;
    boost::signals2::scoped_connection m_remoteManagementConnection;
};

} // namespace Detail
} // namespace qxpartnerlist
