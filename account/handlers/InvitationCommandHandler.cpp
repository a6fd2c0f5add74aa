#include "account/handlers/InvitationCommandHandler.h"

#include <boost/format.hpp>

#include "account/AccountWire.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
constexpr std::uint8_t ParamKind = AccountWire::Messages::ParamInvitationKind;
constexpr std::uint8_t ParamValue = AccountWire::Messages::ParamInvitationValue;
constexpr std::uint8_t ParamCarriedCommand = AccountWire::Messages::ParamCarriedCommand;
// Where the carried command receives the message's value.
constexpr std::uint8_t ParamCarriedValue = AccountWire::Messages::ParamCarriedValue;
} // namespace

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
    commands[AccountCommandClass][qxinterprocessbase::DefaultHandlerPriority].insert(
        {TypeMessageToClient, TypeInvitation});
}

void InvitationCommandHandler::Handle(const qxhelper::BCommand& command)
{
    switch (command.GetCommandType())
    {
    case TypeInvitation:
        InvitationCommandReceived(command);
        break;
    case TypeMessageToClient:
        HandleMessageToClientCommand(command);
        break;
    default:
        break;
    }
}

void InvitationCommandHandler::HandleMessageToClientCommand(const qxhelper::BCommand& message)
{
    const auto kind = message.GetParamValue<std::int32_t>(ParamKind);
    if (kind.first == 0 || kind.second != KindBrackwellCommand)
        return;
    const std::int32_t value = message.GetParamValue<std::int32_t>(ParamValue).second;

    qxhelper::BCommand carried;
    try
    {
        carried.Deserialize(message.GetParam(ParamCarriedCommand));
    }
    catch (const qxstd::CException& e)
    {
        qxhelper::LogException(L"InvitationCommandHandler::HandleMessageToClientCommand(): deserialize Brackwell command",
                               e);
        return;
    }
    if (carried.HasParam(ParamCarriedValue))
    {
        qxhelper::LogFormat(boost::wformat(L"%1%: Received unexpected parameter, overriding!") %
                                L"HandleMessageToClientCommand",
                            qxhelper::LogLevelError);
        carried.RemoveParam(ParamCarriedValue);
    }
    carried.AddParamValue(ParamCarriedValue, value);
    BrackwellCommandReceived(carried);
}

} // namespace Detail
} // namespace qxguibackend
