#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid.hpp>

#include "foundation/commands/BCommandPtr.h"
#include "foundation/commands/CommandCallbacks.h"
#include "foundation/text/ByteArrayTuple.h"

namespace qxclientbase
{
namespace DeviceManagement
{

// A packet that the device service forwarded to this process, as packet
// handlers receive it. The control-center interface nests it as
// ControlCenterImplementationInterface::CallbackData.
//
// Copies share the commands and the acknowledgement: a handler may keep a copy
// and acknowledge later from any thread; the service then gets one answer.
struct CallbackData
{
    CallbackData() = default;
    // From the serialized record (a command with parameters 1 to 11). Damaged
    // bytes are logged and give an empty record (no commands, numbers 0): a
    // packet without a command reaches no handler.
    explicit CallbackData(const qxhelper::ByteArrayTuple& bytes);

    void Deserialize(const qxhelper::ByteArrayTuple& bytes);

    std::uint32_t number1 = 0;                 // 1, carried only
    qxhelper::BCommandPtr command;             // 2, the packet's command
    std::uint32_t senderMarrockId = 0;         // 3
    std::uint32_t number11 = 0;                // 11, carried only
    qxhelper::BCommandPtr secondCommand;       // 4, decides the routing when present
    boost::uuids::uuid extraId{};              // 5, carried only
    std::uint32_t number6 = 0;                 // 6, carried only
    std::uint32_t accountId = 0;               // 7
    std::uint32_t sessionId = 0;               // 8
    boost::shared_ptr<qxhelper::CRCmdAck> ack; // never serialized; set when the service wants an answer
    std::uint32_t number9 = 0;                 // 9, carried only
    std::uint32_t number10 = 0;                // 10, carried only
};

} // namespace DeviceManagement
} // namespace qxclientbase
