#pragma once

#include <cstdint>
#include <memory>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "account/AccountWire.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/CommandCallbacks.h"
#include "foundation/threads/IDispatcher.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/IpcCommandHandler.h"

namespace qxguibackend
{
namespace Detail
{

// Receives the master messages the device service forwards (class 3, type
// 31 of kind 6) and re-emits each on the signal of its mode, on the
// dispatcher. A message without a mode, or with one this program does not
// know, is only logged. Messages of other kinds are left to their own
// handlers.
class MessageLayerCommandHandler : public qxinterprocessbase::IpcCommandHandlerBase,
                                   public std::enable_shared_from_this<MessageLayerCommandHandler>
{
public:
    static constexpr std::int32_t KindMasterMessage = 6;

    using ResultSignal =
        boost::signals2::signal<void(const qxhelper::BCommand&, qxclientbase::BCommandCallback::CallbackResult)>;
    using Signal = boost::signals2::signal<void(const qxhelper::BCommand&)>;

    // Registers the handler (weakly) with the IPC object. Empty without a
    // dispatcher, which does all the work.
    static std::shared_ptr<MessageLayerCommandHandler> Create(
        const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
        const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc);

    ~MessageLayerCommandHandler() override;

    // Posts the checks and takes every command, before they run; a job that
    // runs after the handler has gone does nothing.
    bool HandleIpcCommand(const qxhelper::BCommandPtr& command) override;
    void GetHandledCommands(qxinterprocessbase::HandledCommands& commands) override;

    // Mode 2, with the result a received answer carries (0).
    ResultSignal MasterMessageWithResultReceived;
    // Mode 1.
    Signal MasterMessageReceived;

private:
    explicit MessageLayerCommandHandler(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher);
    void Handle(const qxhelper::BCommand& command);
    void HandleMasterMessage(const qxhelper::BCommand& message);

    const boost::shared_ptr<qxclientbase::IDispatcher> m_dispatcher;
};

} // namespace Detail
} // namespace qxguibackend
