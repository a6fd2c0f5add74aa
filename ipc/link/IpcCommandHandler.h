#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "foundation/commands/BCommandPtr.h"
#include "ipc/link/IInterProcessBase.h"

namespace qxinterprocessbase
{

// Command class -> priority -> command types.
using HandledCommands = std::map<std::uint8_t, std::map<std::int32_t, std::set<std::uint8_t>>>;

// A component that acts on received commands.
class IIpcCommandHandler
{
public:
    virtual ~IIpcCommandHandler() = default;
    // True when the handler took the command.
    virtual bool HandleIpcCommand(const qxhelper::BCommandPtr& command) = 0;
    // Adds what the handler wants to receive.
    virtual void GetHandledCommands(HandledCommands& commands) = 0;
};

// Base of the handlers: registration with the IPC object.
class IpcCommandHandlerBase : public IIpcCommandHandler
{
public:
    // Registers the handler, weakly, for everything GetHandledCommands names.
    // With no IPC object or a handler that is gone it logs and does nothing.
    static void RegisterForCommands(const std::weak_ptr<IIpcCommandHandler>& handler,
                                    const std::shared_ptr<IInterProcessBase>& ipc);
};

// Takes every command given to it and asks for none; the IPC object's creator
// keeps one registered with the link.
class DefaultIpcCommandHandler : public IpcCommandHandlerBase
{
public:
    bool HandleIpcCommand(const qxhelper::BCommandPtr&) override { return true; }
    void GetHandledCommands(HandledCommands&) override {}
};

} // namespace qxinterprocessbase
