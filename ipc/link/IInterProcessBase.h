#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/CommandCallbacks.h"

namespace qxinterprocessbase
{

class IIpcCommandHandler;
class SecureNetwork;

// Outcome handed to an answer callback: 0 answered (with the answer), 1 timed
// out, 2 failed (no destination running, destination left, link stopped);
// the last two come with an empty command.
using CallbackResult = qxclientbase::BCommandCallback::CallbackResult;
// An empty callback means that no answer is wanted.
using AnswerCallback = qxclientbase::BCommandCallback::Function;

// A handler registered for received commands, with its priority. The IPC
// object keeps handlers weakly: dropping the handler ends its registration.
// Ordered by priority (lower first), then by the handler object's identity;
// the same handler object at the same priority is one entry.
struct PrioritizedHandler
{
    std::int32_t priority = 0;
    std::weak_ptr<IIpcCommandHandler> handler;

    PrioritizedHandler() = default;
    PrioritizedHandler(std::int32_t p, std::weak_ptr<IIpcCommandHandler> h) : priority(p), handler(std::move(h)) {}

    bool operator<(const PrioritizedHandler& other) const
    {
        if (priority != other.priority)
            return priority < other.priority;
        return handler.owner_before(other.handler);
    }
};

// The priority every handler of this program registers with.
constexpr std::int32_t DefaultHandlerPriority = 4;

// The command's request id (parameter 255), after a missing, malformed or
// zero one was replaced by the next id of the process-wide counter.
// SendCommand does so for every command; a sender that must know the id
// before the send, to wait for the answer that carries it, asks here first.
inline std::uint32_t EnsureRequestId(qxhelper::BCommand& command)
{
    const auto requestId = command.GetParamValue<std::uint32_t>(qxhelper::BCmdParamRequestId);
    if (requestId.first != 0 && requestId.second != 0)
        return requestId.second;
    const std::uint32_t fresh = qxhelper::GenerateCommandId();
    command.AddParamValue(qxhelper::BCmdParamRequestId, fresh);
    return fresh;
}

// The IPC link as its users see it: sending commands and registering handlers
// for received ones.
class IInterProcessBase
{
public:
    virtual ~IInterProcessBase() = default;

    // Sends the command to the processes of the destination mask; changes the
    // command in place (request id 255, sender 243, and when it leaves the
    // process 253 and 247). A non-empty callback is called exactly once: with
    // the answer, after timeoutSeconds (0 = no time-out), or with a failure.
    // Answers the request id, or 0 when onlyIfRunning refused the command
    // because none of the destinations is connected.
    virtual std::uint32_t SendCommand(qxhelper::BCommand& command, std::uint32_t destinationMask,
                                      const AnswerCallback& callback, std::uint32_t timeoutSeconds,
                                      bool onlyIfRunning) = 0;

    // Registers the handler for these command types of the class; a class
    // without a dispatcher ignores it.
    virtual void RegisterHandlerForCommand(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                                           const PrioritizedHandler& handler) = 0;

    // The secure network that travels over this link (Control 75 to 81), so
    // that its users need not know the object behind the interface. Empty
    // when the object carries none, or no longer does once the link stopped.
    virtual std::shared_ptr<SecureNetwork> GetSecureNetwork() { return {}; }
};

} // namespace qxinterprocessbase
