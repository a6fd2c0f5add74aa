/*
 * Moves invitation commands from IPC to the dispatcher and emits them on one of two signals.
 * HandleIpcCommand posts a job, Handle splits by type, and a message to the client goes on to
 * HandleMessageToClientCommand, which unpacks the command inside it and puts the message's own
 * value into it before emitting. A message that fails a check on the way ends there without a
 * signal.
 */
#include "account/handlers/InvitationCommandHandler.h"

#include <boost/format.hpp>

#include "account/AccountWire.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"

namespace qxguibackend
{
namespace Detail
{

std::shared_ptr<InvitationCommandHandler> InvitationCommandHandler::Create(
    const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
{
    if (!dispatcher)
        return {};
    std::shared_ptr<InvitationCommandHandler> handler(new InvitationCommandHandler(dispatcher));
    RegisterForCommands(handler, ipc);
    return handler;
}

InvitationCommandHandler::InvitationCommandHandler(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher)
    : m_dispatcher(dispatcher)
{
}

InvitationCommandHandler::~InvitationCommandHandler() = default;

bool InvitationCommandHandler::HandleIpcCommand(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return true;
    // A waiting job does not prolong the handler's life. The strong reference taken inside the job
    // does so only while Handle runs, which keeps the signals valid during emission.
    std::weak_ptr<InvitationCommandHandler> weak = shared_from_this();
    m_dispatcher->Post(
        [weak, command]
        {
            if (const std::shared_ptr<InvitationCommandHandler> self = weak.lock())
                self->Handle(*command);
        });
    return true;
}

void InvitationCommandHandler::GetHandledCommands(qxinterprocessbase::HandledCommands& commands)
{
    // MessageLayerCommandHandler lists the message type under the same class and priority; each of
    // the two handlers checks the kind for itself.
    commands[AccountWire::AccountClass][qxinterprocessbase::DefaultHandlerPriority].insert(
        {AccountWire::TypeMessageToClient, AccountWire::TypeInvitation});
}

void InvitationCommandHandler::Handle(const qxhelper::BCommand& command)
{
    switch (command.GetCommandType())
    {
    case AccountWire::TypeInvitation:
        InvitationCommandReceived(command);
        break;
    case AccountWire::TypeMessageToClient:
        HandleMessageToClientCommand(command);
        break;
    default:
        break;
    }
}

void InvitationCommandHandler::HandleMessageToClientCommand(const qxhelper::BCommand& message)
{
    const auto kind = message.GetParamValue<std::int32_t>(AccountWire::Messages::ParamInvitationKind);
    // A zero first means that the parameter is absent, so a missing kind is never compared.
    if (kind.first == 0 || kind.second != KindBrackwellCommand)
        return;
    const std::int32_t value = message.GetParamValue<std::int32_t>(AccountWire::Messages::ParamInvitationValue).second;

    qxhelper::BCommand carried;
    try
    {
        // Bytes that cannot be read raise a CException, which is caught here so that it does not
        // escape into the dispatcher's job; the message is then dropped.
        carried.Deserialize(message.GetParam(AccountWire::Messages::ParamCarriedCommand));
    }
    catch (const qxstd::CException& e)
    {
        qxhelper::LogException(L"InvitationCommandHandler::HandleMessageToClientCommand(): deserialize Brackwell command",
                               e);
        return;
    }
    // The outer message's value wins: if the carried command holds 5 and the message says 7, it is
    // emitted with 7. The old parameter is removed first so that the two cannot stand side by
    // side.
    if (carried.HasParam(AccountWire::Messages::ParamCarriedValue))
    {
        qxhelper::LogFormat(boost::wformat(L"%1%: Received unexpected parameter, overriding!") %
                                L"HandleMessageToClientCommand",
                            qxhelper::LogLevelError);
        carried.RemoveParam(AccountWire::Messages::ParamCarriedValue);
    }
    carried.AddParamValue(AccountWire::Messages::ParamCarriedValue, value);
    // The slots get a reference to a local object; one that needs the command after returning has
    // to copy it.
    BrackwellCommandReceived(carried);
}

} // namespace Detail
} // namespace qxguibackend
