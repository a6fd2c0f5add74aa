#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/uuid/uuid.hpp>

#include "account/async/AsyncOperationCB.h"
#include "account/async/Success.h"
#include "partnerlist/core/IPListAntiMalwareModule.h"
#include "partnerlist/core/IPListBackupModule.h"
#include "partnerlist/core/IPListMobileWakeView.h"
#include "partnerlist/core/IPListRemoteManagement.h"
#include "partnerlist/core/PListAntiMalwareStatus.h"
#include "partnerlist/core/PListBackupStatus.h"
#include "partnerlist/core/PListManagedDeviceOptions.h"
#include "partnerlist/core/PListRemoteManagementStatus.h"

namespace qxpartnerlist
{

// The managed device of a computer as the front end sees it: the management
// information the server reported for it. The getters read the device's GUI
// copy and belong to the GUI dispatcher, where its change signal is raised.
//
// The module operations (wake, remote management, anti-malware, backup) are
// part of the view so that the front end need not know which modules a build
// carries; in this one they log that the feature is missing, answer a fixed
// value and never call the completion they are given.
class IPListManagedDevice
{
public:
    using ChangedHandler = boost::function<void(const boost::shared_ptr<IPListManagedDevice>&)>;
    using ModuleChangedHandler = boost::function<void()>;
    using ModuleCompletion = qxguibackend::AsyncOperationCB<qxguibackend::Success>;

    virtual ~IPListManagedDevice() = default;

    virtual boost::signals2::connection RegisterManagedDeviceChangedSlot(const ChangedHandler& handler) = 0;
    virtual bool IsWakeOnLanActivated() const = 0;
    virtual bool IsWakeOnLanRequestRunning() const = 0;
    virtual void WakeupAsync(const boost::shared_ptr<ModuleCompletion>& completion) = 0;
    virtual boost::shared_ptr<IPListMobileWakeView> GetMobileWake() const = 0;
    // Derived from the options word (see the device for the rule).
    virtual bool GetOptionsFlag() const = 0;
    virtual void StartRemoteManagementInstallation(const boost::shared_ptr<ModuleCompletion>& completion) = 0;
    virtual std::int32_t GetRemoteManagementState() const = 0;
    virtual boost::shared_ptr<IPListRemoteManagement> GetRemoteManagement() const = 0;
    virtual boost::signals2::connection RegisterRemoteManagementChangedSlot(const ModuleChangedHandler& handler) = 0;
    virtual void DisconnectRemoteManagement() = 0;
    virtual PListRemoteManagementStatus GetRemoteManagementStatus() const = 0;
    virtual void StartAntiMalwareInstallationAsync(const boost::shared_ptr<ModuleCompletion>& completion) = 0;
    virtual boost::shared_ptr<IPListAntiMalwareModule> GetAntiMalwareModule() const = 0;
    virtual std::int32_t GetAntiMalwareModuleState() const = 0;
    virtual void UninstallAntiMalware(const boost::shared_ptr<ModuleCompletion>& completion) = 0;
    virtual PListAntiMalwareStatus GetAntiMalwareStatus() const = 0;
    virtual boost::signals2::connection RegisterAntiMalwareChangedSlot(const ModuleChangedHandler& handler) = 0;
    virtual void DisconnectAntiMalware() = 0;
    virtual void StartBackupInstallationAsync(const boost::shared_ptr<ModuleCompletion>& completion) = 0;
    virtual boost::shared_ptr<IPListBackupModule> GetBackupModule() const = 0;
    virtual std::int32_t GetBackupModuleState() const = 0;
    virtual void UninstallBackup(const boost::shared_ptr<ModuleCompletion>& completion) = 0;
    virtual boost::signals2::connection RegisterBackupChangedSlot(const ModuleChangedHandler& handler) = 0;
    virtual void DisconnectBackup() = 0;
    virtual PListBackupStatus GetBackupStatus() const = 0;
    virtual std::int32_t GetRights() const = 0;
    virtual boost::uuids::uuid GetManagementID() const = 0;
    virtual std::int32_t GetMoveRestrictions() const = 0;
    virtual Detail::PListManagedDeviceOptions GetOptions() const = 0;
    virtual boost::posix_time::ptime GetTimestamp() const = 0;
};

} // namespace qxpartnerlist
