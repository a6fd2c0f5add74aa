#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/slot.hpp>

#include "partnerlist/core/PListIDs.h"
#include "partnerlist/core/PListOnlineStateDetails.h"

namespace qxpartnerlist
{

// A computer of a contact as the front end sees it: read only. The getters
// read the GUI-side copy and belong to the GUI dispatcher, where the change
// signal runs as well.
class IPListContactComputer
{
public:
    using ContactComputerChangedSlot = boost::signals2::slot<void(const boost::shared_ptr<IPListContactComputer>&)>;

    virtual ~IPListContactComputer() = default;

    virtual boost::signals2::connection RegisterContactComputerChangedSlot(const ContactComputerChangedSlot& slot) = 0;
    virtual PListContactComputerID GetID() const = 0;
    virtual PListMarrockID GetMarrockID() const = 0;
    virtual std::uint32_t GetOnlineState() const = 0;
    virtual PListOnlineStateDetails GetOnlineStateDetails() const = 0;
    // The contact the computer belongs to.
    virtual PListContactID GetContactID() const = 0;
};

} // namespace qxpartnerlist
