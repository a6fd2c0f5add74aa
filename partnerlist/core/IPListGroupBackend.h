#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "foundation/commands/BCommand.h"
#include "partnerlist/core/IPListGroup.h"
#include "partnerlist/core/PListGroupData.h"
#include "partnerlist/core/PListIDs.h"
#include "partnerlist/core/RemoteSettingsPolicy.h"

namespace qxpartnerlist
{
namespace Detail
{

// A group of the partner list as the list itself and the handler of pushed
// commands see it. Everything here runs on the backend dispatcher and reads
// or changes the backend copy of the group, except GetGuiData and
// EmitGroupChanged, which belong to the GUI dispatcher.
class IPListGroupBackend
{
public:
    virtual ~IPListGroupBackend() = default;

    virtual RemoteSettingsPolicy GetQXClientRemoteSettingsPolicy() const = 0;
    virtual std::int32_t GetQXClientSettingsPolicyState() const = 0;

    virtual PListGroupID GetBackendID() const = 0;
    // The local expanded flag differs from what the server last delivered.
    virtual bool HasExpandedFlagChanged() const = 0;
    virtual bool IsBackendExpanded() const = 0;

    // Pushed by the server (command types 12, 87, 70, 86 and 93).
    virtual void ReceivedRenameGroup(const qxhelper::BCommand& command) = 0;
    virtual void ReceivedSharedGroupPermissionChange(const qxhelper::BCommand& command) = 0;
    virtual void ReceivedChangeGroupProperties(const qxhelper::BCommand& command) = 0;
    virtual void ReceivedGroupShared(const qxhelper::BCommand& command) = 0;
    virtual void ReceivedSetGroupKey(const qxhelper::BCommand& command) = 0;

    // From now on the group's own operations answer with error 5; pushes and
    // refreshes still apply.
    virtual void Dispose() = 0;
    // Takes the record of a reloaded list.
    virtual void Refresh(const PListGroupData& data) = 0;
    virtual bool DiffersFrom(const PListGroupData& data) const = 0;
    virtual bool RefreshIfChanged(const PListGroupData& data) = 0;
    virtual void EmitGroupChanged() = 0;

    virtual PListAccountID GetBackendValue111() const = 0;
    virtual std::uint32_t GetBackendOwnerAccountID() const = 0;
    virtual const PListGroupData& GetBackendData() const = 0;
    virtual const PListGroupData& GetGuiData() const = 0;
    // Throws boost::bad_weak_ptr for a group that no shared pointer owns.
    virtual boost::shared_ptr<IPListGroup> GetGroup() = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
