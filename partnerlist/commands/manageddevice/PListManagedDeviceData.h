#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid.hpp>

#include "foundation/commands/ManagementInfo.h"
#include "partnerlist/commands/manageddevice/IMobileWake.h"
#include "partnerlist/core/PListIDs.h"
#include "partnerlist/core/PListAntiMalwareStatus.h"
#include "partnerlist/core/PListBackupStatus.h"
#include "partnerlist/core/PListManagedDeviceOptions.h"
#include "partnerlist/core/PListRemoteManagementStatus.h"

namespace qxpartnerlist
{
namespace Detail
{

// What a managed device knows of itself: the management information the
// server reported, the group of its computer and the state of its modules
// (at their defaults in this system). A plain value; the device keeps one
// copy for the backend and one for the GUI.
class PListManagedDeviceData
{
public:
    using ManagementInfo = qxhelper::ManagedDeviceCommands::ManagementInfo;

    PListManagedDeviceData(const ManagementInfo& info, const PListGroupID& group);

    const ManagementInfo& GetManagementInfo() const { return m_info; }
    const boost::uuids::uuid& GetManagementID() const { return m_info.GetManagementId(); }
    std::uint32_t GetBuddyID() const { return m_info.GetValue(2); }
    std::uint32_t GetRights() const { return m_info.GetValue(3); }
    std::uint32_t GetDeviceClientID() const { return m_info.GetValue(4); }
    std::uint32_t GetAccountID() const { return m_info.GetValue(8); }
    std::uint32_t GetCompanyID() const { return m_info.GetValue(9); }
    std::uint32_t GetMoveRestrictions() const { return m_info.GetValue(10); }
    const PListManagedDeviceOptions& GetOptions() const { return m_options; }
    const PListGroupID& GetGroupID() const { return m_group; }
    const boost::shared_ptr<IMobileWake>& GetMobileWake() const { return m_mobileWake; }
    const PListRemoteManagementStatus& GetRemoteManagementStatus() const { return m_remoteManagement; }
    const PListAntiMalwareStatus& GetAntiMalwareStatus() const { return m_antiMalware; }
    const PListBackupStatus& GetBackupStatus() const { return m_backup; }
    const boost::posix_time::ptime& GetTimestamp() const { return m_timestamp; }

    void SetRights(std::uint32_t rights) { m_info.SetValue(3, rights); }
    void SetMoveRestrictions(std::uint32_t value) { m_info.SetValue(10, value); }
    // Keeps the word of the information and the options object equal.
    void SetOptions(std::uint32_t options);
    void SetGroupID(const PListGroupID& group) { m_group = group; }
    // The mobile-wake module is not part of this build: logged, not kept.
    void SetMobileWake(const boost::shared_ptr<IMobileWake>& mobileWake);

private:
    ManagementInfo m_info;
    PListManagedDeviceOptions m_options;
    PListGroupID m_group;
    boost::shared_ptr<IMobileWake> m_mobileWake;
    PListRemoteManagementStatus m_remoteManagement;
    PListAntiMalwareStatus m_antiMalware;
    PListBackupStatus m_backup;
    boost::posix_time::ptime m_timestamp;
};

} // namespace Detail
} // namespace qxpartnerlist
