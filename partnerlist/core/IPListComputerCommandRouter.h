#pragma once

#include <cstdint>

#include <boost/weak_ptr.hpp>

#include "partnerlist/core/IPListComputerCommandReceiver.h"

namespace qxpartnerlist
{
namespace Detail
{

// Delivers the manager-added and manager-removed packets of the device
// service to the computer entry registered under the packet's buddy id.
// One per partner list, made by the first factory of the dependency bundle.
// Registration, deregistration and delivery all happen on the backend
// dispatcher.
class IPListComputerCommandRouter
{
public:
    virtual ~IPListComputerCommandRouter() = default;

    // Held weakly: an entry that goes without deregistering leaves a dead
    // entry behind, which the router reports when a packet names it. A later
    // registration under the same id replaces the earlier one.
    virtual void RegisterCommandReceiver(std::uint32_t buddyId,
                                         const boost::weak_ptr<IPListComputerCommandReceiver>& receiver) = 0;
    // An unknown id changes nothing.
    virtual void DeregisterCommandReceiver(std::uint32_t buddyId) = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
