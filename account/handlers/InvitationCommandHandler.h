#pragma once

#include <cstdint>
#include <memory>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "account/AccountWire.h"
#include "foundation/commands/BCommand.h"
#include "foundation/threads/IDispatcher.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/IpcCommandHandler.h"

namespace qxguibackend
{
namespace Detail
{

// Receives the invitation commands the device service forwards (class 3,
// type 72) and the messages to the client (type 31) of kind 16, which carry a
// whole command in parameter 34, and offers them on two signals: type 72 as
// received, the carried command unpacked. All reading and every emission run
// on the dispatcher, in arrival order. Messages of other kinds are left to
// their own handlers.
class InvitationCommandHandler : public qxinterprocessbase::IpcCommandHandlerBase,
                                 public std::enable_shared_from_this<InvitationCommandHandler>
{
public:
    static constexpr std::int32_t KindBrackwellCommand = 16;

    using Signal = boost::signals2::signal<void(const qxhelper::BCommand&)>;

    // Registers the handler (weakly) with the IPC object. Empty without a
    // dispatcher, which does all the work.
    static std::shared_ptr<InvitationCommandHandler> Create(
        const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
        const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc);

    ~InvitationCommandHandler() override;

    // Posts the handling and takes every command; a job that runs after the
    // handler has gone does nothing.
    bool HandleIpcCommand(const qxhelper::BCommandPtr& command) override;
    void GetHandledCommands(qxinterprocessbase::HandledCommands& commands) override;

    Signal InvitationCommandReceived;
    Signal BrackwellCommandReceived;

private:
    explicit InvitationCommandHandler(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher);
    void Handle(const qxhelper::BCommand& command);
    void HandleMessageToClientCommand(const qxhelper::BCommand& message);

    const boost::shared_ptr<qxclientbase::IDispatcher> m_dispatcher;
};

} // namespace Detail
} // namespace qxguibackend
