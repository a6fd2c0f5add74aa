#pragma once

#include <cstdint>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "partnerlist/core/PListConnectionData.h"
#include "partnerlist/core/PListGroupAdvancedPropertiesSignalArgs.h"
#include "partnerlist/core/PListGroupRenamedSignalArgs.h"
#include "partnerlist/core/PListGroupSharedFlagSignalArgs.h"
#include "partnerlist/core/PListGroupSharedPermissionsSignalArgs.h"
#include "partnerlist/core/PListIDs.h"
#include "partnerlist/core/RemoteSettingsPolicy.h"

namespace qxpartnerlist
{

// A group of the partner list as the front end sees it. The getters read the
// GUI-side copy of the group and belong to the GUI dispatcher; the handlers
// and the callbacks of the operations run there too.
class IPListGroup
{
public:
    using Callback = boost::shared_ptr<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>;
    using GroupChangedHandler = boost::function<void(const boost::shared_ptr<IPListGroup>&)>;
    using RenamedHandler = boost::function<void(const PListGroupRenamedSignalArgs&)>;
    using AdvancedPropertiesHandler = boost::function<void(const PListGroupAdvancedPropertiesSignalArgs&)>;
    using SharedFlagHandler = boost::function<void(const PListGroupSharedFlagSignalArgs&)>;
    using SharedPermissionsHandler = boost::function<void(const PListGroupSharedPermissionsSignalArgs&)>;

    virtual ~IPListGroup() = default;

    virtual boost::signals2::connection RegisterGroupChangedSlot(const GroupChangedHandler& handler) = 0;
    virtual boost::signals2::connection RegisterGroupRenamedSlot(const RenamedHandler& handler) = 0;
    virtual boost::signals2::connection RegisterGroupAdvancedPropertiesSlot(
        const AdvancedPropertiesHandler& handler) = 0;
    virtual boost::signals2::connection RegisterGroupSharedFlagSlot(const SharedFlagHandler& handler) = 0;
    virtual boost::signals2::connection RegisterGroupSharedPermissionsSlot(const SharedPermissionsHandler& handler) = 0;

    // Renames the group on the server.
    virtual void RenameAsync(const std::wstring& name, const Callback& callback) = 0;
    // Changes the group's advanced properties on the server.
    virtual void ChangePListConnectionDataAsync(const PListConnectionData& data, const Callback& callback) = 0;
    // Changes only the local flag; the partner list reports it to the server
    // when the session is interrupted.
    virtual void SetGroupExpandedAsync(bool expanded, const Callback& callback) = 0;

    virtual PListGroupID GetID() const = 0;
    virtual const std::wstring& GetName() const = 0;
    virtual PListConnectionData GetConnectionData() const = 0;
    virtual bool IsShared() const = 0;
    virtual bool IsOwnGroup() const = 0;
    virtual const std::wstring& GetValue82() const = 0;
    virtual PListAccountID GetValue111() const = 0;
    virtual std::uint32_t GetOwnerAccountID() const = 0;
    virtual std::uint32_t GetValue81() const = 0;
    virtual std::uint32_t GetSharedPermissions() const = 0;
    virtual bool IsExpanded() const = 0;

    // Policies are not offered: default values and a log line.
    virtual RemoteSettingsPolicy GetMonitoringRemoteSettingsPolicy() const = 0;
    virtual std::int32_t GettMonitoringPolicyState() const = 0;
    virtual RemoteSettingsPolicy GetAntiMalwareRemoteSettingsPolicy() const = 0;
    virtual std::int32_t GetAntiMalwarePolicyState() const = 0;
    virtual RemoteSettingsPolicy GetBackupRemoteSettingsPolicy() const = 0;
    virtual std::int32_t GetBackupPolicyState() const = 0;
    virtual RemoteSettingsPolicy GetQXClientRemoteSettingsPolicy() const = 0;
    virtual std::int32_t GetQXClientSettingsPolicyState() const = 0;
};

} // namespace qxpartnerlist
