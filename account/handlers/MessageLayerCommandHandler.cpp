/*
 * Picks the master messages out of the messages to the client and passes them on according to
 * their mode. HandleIpcCommand posts a job to the dispatcher; there Handle checks type and kind,
 * and HandleMasterMessage reads the mode and chooses between the two ways of reporting. A message
 * of another kind is left without a log line, whereas a master message with a missing or unknown
 * mode is logged and dropped.
 */
#include "account/handlers/MessageLayerCommandHandler.h"

#include <boost/format.hpp>

#include "account/AccountWire.h"
#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
// These are values of the mode parameter as it arrives in the message, so they cannot be
// renumbered on this side alone.
constexpr std::int32_t ModeNotify = 1;
constexpr std::int32_t ModeWithResult = 2;
} // namespace

std::shared_ptr<MessageLayerCommandHandler> MessageLayerCommandHandler::Create(
    const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
{
    if (!dispatcher)
        return {};
    std::shared_ptr<MessageLayerCommandHandler> handler(new MessageLayerCommandHandler(dispatcher));
    RegisterForCommands(handler, ipc);
    return handler;
}

MessageLayerCommandHandler::MessageLayerCommandHandler(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher)
    : m_dispatcher(dispatcher)
{
}

MessageLayerCommandHandler::~MessageLayerCommandHandler() = default;

bool MessageLayerCommandHandler::HandleIpcCommand(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return true;
    // The job holds only a weak reference, so commands still queued when the handler goes are
    // skipped and do not keep it alive.
    std::weak_ptr<MessageLayerCommandHandler> weak = shared_from_this();
    m_dispatcher->Post(
        [weak, command]
        {
            if (const std::shared_ptr<MessageLayerCommandHandler> self = weak.lock())
                self->Handle(*command);
        });
    return true;
}

void MessageLayerCommandHandler::GetHandledCommands(qxinterprocessbase::HandledCommands& commands)
{
    commands[AccountWire::AccountClass][qxinterprocessbase::DefaultHandlerPriority].insert(
        AccountWire::TypeMessageToClient);
}

void MessageLayerCommandHandler::Handle(const qxhelper::BCommand& command)
{
    if (command.GetCommandType() != AccountWire::TypeMessageToClient)
        return;
    const auto kind = command.GetParamValue<std::int32_t>(AccountWire::Messages::ParamMessageKind);
    // Other kinds are expected here, since InvitationCommandHandler takes the same command type;
    // that is why nothing is logged.
    if (kind.first == 0 || kind.second != KindMasterMessage)
        return;
    HandleMasterMessage(command);
}

void MessageLayerCommandHandler::HandleMasterMessage(const qxhelper::BCommand& message)
{
    const auto mode = message.GetParamValue<std::int32_t>(AccountWire::Messages::ParamMode);
    // Absence is kept apart from a bad value: without the parameter the log says there is no mode,
    // while a mode of 0 that was sent reaches the default branch and is logged as invalid.
    if (mode.first == 0)
    {
        qxhelper::LogMessage(L"MessageLayerCommandHandler::HandleMasterMessage(): No mode info in MasterMessage.",
                             qxhelper::LogLevelInfo);
        return;
    }
    switch (mode.second)
    {
    case ModeNotify:
        MasterMessageReceived(message);
        break;
    case ModeWithResult:
        // The result is the fixed ResultAnswer and is not read from the message.
        MasterMessageWithResultReceived(message, qxclientbase::BCommandCallback::ResultAnswer);
        break;
    default:
        qxhelper::LogFormat(
            boost::wformat(L"MessageLayerCommandHandler::HandleMasterMessage(): Invalid mode (%1%) in MasterMessage.") %
                mode.second,
            qxhelper::LogLevelInfo);
        break;
    }
}

} // namespace Detail
} // namespace qxguibackend
