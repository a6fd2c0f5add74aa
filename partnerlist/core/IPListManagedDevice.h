#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/uuid/uuid.hpp>

namespace qxpartnerlist
{

// The managed device of a computer as the front end sees it: the management
// information the server reported for it. The getters read the device's GUI
// copy and belong to the GUI dispatcher, where its change signal is raised.
// The optional device modules are added with the managed device itself.
class IPListManagedDevice
{
public:
    using ChangedHandler = boost::function<void(const boost::shared_ptr<IPListManagedDevice>&)>;

    virtual ~IPListManagedDevice() = default;

    virtual boost::signals2::connection RegisterManagedDeviceChangedSlot(const ChangedHandler& handler) = 0;
    virtual std::int32_t GetRights() const = 0;
    virtual boost::uuids::uuid GetManagementID() const = 0;
    virtual std::int32_t GetMoveRestrictions() const = 0;
    virtual boost::posix_time::ptime GetTimestamp() const = 0;
};

} // namespace qxpartnerlist
