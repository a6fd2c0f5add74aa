#pragma once

#include <cstdint>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid.hpp>

#include "partnerlist/core/IPListManagedDevice.h"
#include "partnerlist/core/PListElementReasons.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
namespace Detail
{

// The managed device as its computer entry drives it. The entry owns the
// device through its backend record and calls all of this on the backend
// dispatcher.
class IPListManagedDeviceBackend
{
public:
    virtual ~IPListManagedDeviceBackend() = default;

    // The device itself; throws boost::bad_weak_ptr for a device that no
    // shared pointer owns.
    virtual boost::shared_ptr<IPListManagedDevice> GetManagedDevice() = 0;
    // Deregisters from the managed-device router; DisposeReasonRemovedByUs
    // also tells the device to resync.
    virtual void Dispose(DisposeReason reason) = 0;
    // The computer moved to newGroup. newOwner is set only for the user's own
    // move between groups of different owner accounts.
    virtual void OnDeviceMoved(MoveReason reason, const PListGroupID& oldGroup, const PListGroupID& newGroup,
                               boost::optional<unsigned int> newOwner) = 0;
    virtual boost::uuids::uuid GetBackendManagementID() const = 0;
    virtual std::uint32_t GetBackendRights() const = 0;
    // Publishes the record to the GUI side when the device belongs to the
    // session's account or company.
    virtual void ForwardIfOwnDevice() = 0;
    // Follows the online state of the computer.
    virtual void SetOnline(bool online) = 0;
    virtual void OnRightsUpdate(std::int32_t rights) = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
