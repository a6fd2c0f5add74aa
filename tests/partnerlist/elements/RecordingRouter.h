#pragma once

// The computer command router the computer tests hand their entries: it
// keeps the receiver a computer registers, and every register and deregister
// in order, so a test can show when an entry takes or gives up its commands.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/weak_ptr.hpp>

#include "partnerlist/core/IPListComputerCommandReceiver.h"
#include "partnerlist/core/IPListComputerCommandRouter.h"

namespace qxcomputertest
{

class RecordingRouter : public qxpartnerlist::Detail::IPListComputerCommandRouter
{
public:
    std::vector<std::string> calls;
    boost::weak_ptr<qxpartnerlist::Detail::IPListComputerCommandReceiver> receiver;

    void RegisterCommandReceiver(
        std::uint32_t buddyId, const boost::weak_ptr<qxpartnerlist::Detail::IPListComputerCommandReceiver>& r) override
    {
        calls.push_back("register " + std::to_string(buddyId));
        receiver = r;
    }
    void DeregisterCommandReceiver(std::uint32_t buddyId) override
    {
        calls.push_back("deregister " + std::to_string(buddyId));
    }
};

} // namespace qxcomputertest
