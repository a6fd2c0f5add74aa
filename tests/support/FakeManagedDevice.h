/*
 * One object stands behind two interfaces, the public device and the backend that drives it. Calls
 * to dispose, move, switch online or update rights append their arguments to public vectors, one
 * vector for each kind, and change nothing else. The management id and the rights come from public
 * fields that both interfaces read, so a test sets them once for both views. Other getters answer
 * with constants. The vectors have no common order: they tell the sequence within one kind of
 * call, not between a move and a dispose. No lock guards them, so calls and checks belong on one
 * thread.
 */
#pragma once

// A managed device that records what its computer entry asks of it. Made
// with boost::make_shared, as the entry reaches its public view through a
// shared pointer to itself.

#include <cstdint>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "partnerlist/core/IPListManagedDevice.h"
#include "partnerlist/core/IPListManagedDeviceBackend.h"

namespace qxpltest
{

class FakeManagedDevice : public qxpartnerlist::IPListManagedDevice,
                          public qxpartnerlist::Detail::IPListManagedDeviceBackend,
                          public boost::enable_shared_from_this<FakeManagedDevice>
{
public:
    struct Move
    {
        // The fields are filled by position in OnDeviceMoved, so their order here must match the
        // braces there; swapping the two groups would still compile.
        std::int32_t reason;
        std::uint32_t oldGroup;
        std::uint32_t newGroup;
        // Stays empty when the move names no new owner, which keeps that case apart from an owner
        // numbered 0.
        boost::optional<unsigned int> newOwner;
    };

    boost::uuids::uuid managementId = boost::uuids::nil_uuid();
    std::uint32_t rights = 0;
    // Repeated calls stay visible: two disposals with reason 1 give {1, 1}, so a test can check
    // the count as well as the value.
    std::vector<std::int32_t> disposeReasons;
    std::vector<Move> moves;
    std::vector<bool> onlineValues;
    // Holds the values passed to OnRightsUpdate only; the rights field keeps what the test put
    // there, and GetRights goes on returning that.
    std::vector<std::int32_t> rightsUpdates;

    // IPListManagedDevice
    boost::signals2::connection RegisterManagedDeviceChangedSlot(const ChangedHandler& handler) override
    {
        // The caller gets the real connection and can end it; what is still connected ends when
        // the device, and with it the signal, is destroyed.
        return m_changed.connect(handler);
    }
    // Same bits as GetBackendRights, read as signed: 0xFFFFFFFF there is -1 here.
    std::int32_t GetRights() const override { return static_cast<std::int32_t>(rights); }
    boost::uuids::uuid GetManagementID() const override { return managementId; }
    std::int32_t GetMoveRestrictions() const override { return 0; }
    // A default ptime is not_a_date_time, not the epoch.
    boost::posix_time::ptime GetTimestamp() const override { return {}; }
    qxpartnerlist::Detail::PListManagedDeviceOptions GetOptions() const override { return {}; }
    bool GetOptionsFlag() const override { return true; }
    // The device modules: absent, as in the real device.
    bool IsWakeOnLanActivated() const override { return false; }
    bool IsWakeOnLanRequestRunning() const override { return false; }
    // The completion is dropped without a call, here and in the other module operations that take
    // one, so nothing may wait for it.
    void WakeupAsync(const boost::shared_ptr<ModuleCompletion>&) override {}
    boost::shared_ptr<qxpartnerlist::IPListMobileWakeView> GetMobileWake() const override { return nullptr; }
    void StartRemoteManagementInstallation(const boost::shared_ptr<ModuleCompletion>&) override {}
    std::int32_t GetRemoteManagementState() const override { return 0; }
    boost::shared_ptr<qxpartnerlist::IPListRemoteManagement> GetRemoteManagement() const override { return nullptr; }
    // An empty connection: it reports itself as not connected, and disconnecting it does nothing.
    boost::signals2::connection RegisterRemoteManagementChangedSlot(const ModuleChangedHandler&) override { return {}; }
    void DisconnectRemoteManagement() override {}
    qxpartnerlist::PListRemoteManagementStatus GetRemoteManagementStatus() const override { return {}; }
    void StartAntiMalwareInstallationAsync(const boost::shared_ptr<ModuleCompletion>&) override {}
    boost::shared_ptr<qxpartnerlist::IPListAntiMalwareModule> GetAntiMalwareModule() const override { return nullptr; }
    std::int32_t GetAntiMalwareModuleState() const override { return 4; }
    void UninstallAntiMalware(const boost::shared_ptr<ModuleCompletion>&) override {}
    qxpartnerlist::PListAntiMalwareStatus GetAntiMalwareStatus() const override { return {}; }
    boost::signals2::connection RegisterAntiMalwareChangedSlot(const ModuleChangedHandler&) override { return {}; }
    void DisconnectAntiMalware() override {}
    void StartBackupInstallationAsync(const boost::shared_ptr<ModuleCompletion>&) override {}
    boost::shared_ptr<qxpartnerlist::IPListBackupModule> GetBackupModule() const override { return nullptr; }
    std::int32_t GetBackupModuleState() const override { return 5; }
    void UninstallBackup(const boost::shared_ptr<ModuleCompletion>&) override {}
    boost::signals2::connection RegisterBackupChangedSlot(const ModuleChangedHandler&) override { return {}; }
    void DisconnectBackup() override {}
    qxpartnerlist::PListBackupStatus GetBackupStatus() const override { return {}; }

    // IPListManagedDeviceBackend
    boost::shared_ptr<qxpartnerlist::IPListManagedDevice> GetManagedDevice() override { return shared_from_this(); }
    void Dispose(std::int32_t reason) override { disposeReasons.push_back(reason); }
    void OnDeviceMoved(std::int32_t reason, const qxpartnerlist::PListGroupID& oldGroup,
                       const qxpartnerlist::PListGroupID& newGroup, boost::optional<unsigned int> newOwner) override
    {
        // The group ids are reduced to their plain numbers, so a test compares integers.
        moves.push_back({reason, oldGroup.GetValue(), newGroup.GetValue(), newOwner});
    }
    boost::uuids::uuid GetBackendManagementID() const override { return managementId; }
    std::uint32_t GetBackendRights() const override { return rights; }
    void ForwardIfOwnDevice() override {}
    void SetOnline(bool online) override { onlineValues.push_back(online); }
    void OnRightsUpdate(std::int32_t value) override { rightsUpdates.push_back(value); }

private:
    boost::signals2::signal<void(const boost::shared_ptr<qxpartnerlist::IPListManagedDevice>&)> m_changed;
};

} // namespace qxpltest
