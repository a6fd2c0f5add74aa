/*
 * Decides how far a command from the link gets. One that came on a connection is first checked
 * against the authentication state of that connection, and an unproven peer gets no further than
 * its proof. The rest have their routing header read, are offered to the registry of awaited
 * answers, and go to the owner's class routing unless a callback used them up. The owner is passed
 * into each call instead of being stored; the link state and the registry are shared with it.
 */
#include "ipc/link/LinkInbound.h"

#include <utility>

#include <boost/format.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/CommandWire.h"
#include "foundation/logging/Log.h"
#include "ipc/link/AnswerCallbackRegistry.h"
#include "ipc/link/LinkState.h"
#include "ipc/link/LinkWire.h"
#include "ipc/transport/ProcessConnector.h"

namespace qxinterprocessbase
{
using qxhelper::BCommandPtr;
using qxhelper::CProcessConnector;

LinkInbound::LinkInbound(LinkState& link, std::shared_ptr<AnswerCallbackRegistry> answers)
    : m_link(link), m_answers(std::move(answers))
{
}

void LinkInbound::ProcessReceived(Owner& owner, const BCommandPtr& command,
                                  const std::shared_ptr<CProcessConnector>& source)
{
    // All three conditions must hold for a drop: a command without a source, or one on the current
    // connector, goes on to Process, which checks authentication itself.
    if (source && source != m_link.Get().connector && !source->IsPeerAuthenticated())
    {
        // The connection it came on was dropped before its peer proved
        // itself (a refused handshake, a retry): not acted on. What an
        // authenticated peer sent before it closed is still handled.
        qxhelper::LogFormat(boost::wformat(L"LinkInbound::ProcessReceived: %1% from a closed connection dropped") %
                                command->GetClassAndTypeText(),
                            qxhelper::LogLevelInfo);
        return;
    }
    Process(owner, command, source);
}

void LinkInbound::Process(Owner& owner, const BCommandPtr& command, const std::shared_ptr<CProcessConnector>& connector)
{
    if (connector && !connector->IsPeerAuthenticated())
    {
        // Handed over before ReadIpcHeader and answer matching, which an unproven peer's command
        // never reaches.
        if (command->GetCommandClass() == ControlCommandClass && command->GetCommandType() == Control_IPCAuth)
        {
            // An authentication message over TCP is taken as a sign that the service runs, before
            // the owner has examined the message.
            if (connector->GetConnectorType() == CProcessConnector::ProcessConnectorType_Tcp)
                m_link.Update([](LinkState::Snapshot& link) { link.serviceRunning = true; });
            owner.Received_IPCAuth(command);
            return;
        }
        qxhelper::LogFormat(boost::wformat(L"InterProcessBase::ProcessCommand expected Control_IPCAuth, received "
                                           L"CC=%1% CT=%2%, state=%3%") %
                                static_cast<int>(command->GetCommandClass()) %
                                static_cast<int>(command->GetCommandType()) % connector->GetAuthenticationStage(),
                            qxhelper::LogLevelError);
        owner.RefuseUnproven();
        return;
    }
    ProcessAuthenticated(owner, command);
}

void LinkInbound::ProcessAuthenticated(Owner& owner, const BCommandPtr& command)
{
    // The header is read before matching and routing, so neither sees a command whose header
    // failed to parse.
    try
    {
        command->ReadIpcHeader();
    }
    catch (const std::exception& e)
    {
        // A malformed routing parameter from the peer: refused whole.
        qxhelper::LogException(L"LinkInbound::ProcessAuthenticated: dropped " + command->GetClassAndTypeText(), e);
        return;
    }
    if (MatchAnswer(*command))
        return;
    owner.RouteByClass(command);
}

bool LinkInbound::MatchAnswer(const qxhelper::BCommand& command)
{
    std::uint32_t answered = 0;
    // An explicit answered id takes precedence, even when it is 0; the command's own request id
    // stands in for it in the account class alone.
    if (command.HasParam(qxhelper::BCmdParamAnsweredRequestId))
        answered = command.GetParamValue<std::uint32_t>(qxhelper::BCmdParamAnsweredRequestId).second;
    else if (command.GetCommandClass() == qxhelper::CommandWire::AccountClass)
        answered = command.GetParamValue<std::uint32_t>(qxhelper::BCmdParamRequestId).second;
    // Zero stands for no request, so the registry is not asked and the command is routed normally.
    if (answered == 0)
        return false;
    if (!m_answers->Deliver(AnswerCallbackRegistry::LinkKind, answered, command))
        return false;
    // A delivered answer stops here unless the flag reads as first 1 and second true; then false
    // is returned and RouteByClass gets the command as well.
    const auto alsoDispatch = command.GetParamValue<bool>(LinkWire::ParamAlsoDispatch);
    return !(alsoDispatch.first == 1 && alsoDispatch.second);
}

} // namespace qxinterprocessbase
