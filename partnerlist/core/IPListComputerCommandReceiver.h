#pragma once

#include <boost/uuid/uuid.hpp>

namespace qxpartnerlist
{
namespace Detail
{

// What a computer entry hears about the managers of its device. The computer
// command router calls these on the backend dispatcher, addressed by the
// computer id under which the entry registered.
class IPListComputerCommandReceiver
{
public:
    virtual ~IPListComputerCommandReceiver() = default;

    // A manager was added to the device. The router reads the values as
    // unsigned 32-bit numbers from the packet; marrockId is the device's
    // client id, which the entry checks against its own.
    virtual void OnManagerAdded(const boost::uuids::uuid& managementId, unsigned int rights,
                                unsigned int marrockId) = 0;
    virtual void OnManagerRemoved(const boost::uuids::uuid& managementId) = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
