#pragma once

#include <cstdint>
#include <map>

#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/CommandCallbacks.h"

namespace qxencrypt
{

// One network command that the device service forwarded to a registered
// handler. Copies share the acknowledgement, so a handler may keep a copy and
// acknowledge later from any thread; the service gets exactly one answer,
// result 6 (not handled) when the last copy goes unacknowledged.
struct SecureNetworkData
{
    std::uint32_t firstRoutingValue = 0;
    std::uint32_t secondRoutingValue = 0;
    qxhelper::BCommand payload;
    std::uint32_t thirdRoutingValue = 0;
    // Not filled on the IPC path; kept so that other transports can hand
    // their own context along with the record.
    boost::shared_ptr<void> context;
    boost::shared_ptr<qxhelper::CRCmdAck> acknowledgement;
    boost::shared_ptr<void> origin;
    std::map<boost::uuids::uuid, boost::shared_ptr<void>> attachments;
};

} // namespace qxencrypt
