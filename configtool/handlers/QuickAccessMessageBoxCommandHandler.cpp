/*
 * Puts a quick-access request to the user and sends the result back to the service.
 * HandleIpcCommand takes the command and hands the work to the main thread, where
 * HandleControlQuickAccessMsgBox decides whether to ask, unpacks the embedded request and lets
 * AskUser show a modal box. The work carries the command, the links and a weak pointer to the IPC
 * object, so it needs nothing from the handler itself.
 */
#include "configtool/handlers/QuickAccessMessageBoxCommandHandler.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "configtool/handlers/ConsoleMessageBox.h"
#include "configtool/handlers/MessageBoxWire.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/threads/MainThreadCall.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/service/InterProcessShared.h"
#include "settings/core/ISettings.h"

namespace qxgui
{
namespace
{

// The second button grants the access, the first refuses it.
constexpr std::int32_t AllowButton = 1;
constexpr std::int32_t DenyButtonType = 2;
constexpr std::int32_t AllowButtonType = 3;

// The setting replaces the 30 seconds when there are settings. Either way the result lies between
// 10 and 300: 0 gives 10 and 900 gives 300. The clamp comes before the cast, so a negative value
// gives 10 and not a huge unsigned number.
std::uint32_t BoxTimeoutSeconds(const std::shared_ptr<qxhelper::ISettings>& settings)
{
    std::int32_t seconds = 30;
    if (settings)
        seconds = settings->GetInt(L"MsgBoxDefaultTimeout");
    return static_cast<std::uint32_t>(std::clamp(seconds, 10, 300));
}

// True when the user said yes to the request.
bool AskUser(const qxshared::QuickAccessMsgBoxData& request, const MessageBoxLinks& links)
{
    const std::shared_ptr<qxshared::IMessageBox> box =
        CreateMessageBox(links, request.GetText5(), request.GetText4(), DenyButtonType, AllowButtonType, 0, 0,
                         BoxTimeoutSeconds(links.settings.lock()), 0);
    // Without a box nobody can be asked, which counts as a refusal.
    if (!box)
        return false;
    box->SetCloseButton(0);
    box->SetReservedNumber3(-1);
    box->SetReservedNumber2(static_cast<std::int32_t>(request.GetNumber9()));
    box->SetReservedBytes(request.GetRawText());
    box->SetReservedNumber1(4);
    box->SetReservedNumber4(static_cast<std::int32_t>(request.GetNumber7()));
    box->AddTextParameter(std::to_wstring(request.GetNumber9()));
    box->AddTextParameter(request.GetText3());
    // Only the value 1 counts as a yes; whatever else the box returns is a refusal.
    return box->ShowModal() == AllowButton;
}

} // namespace

QuickAccessMessageBoxCommandHandler::QuickAccessMessageBoxCommandHandler(
    const std::shared_ptr<qxmodellocator::IBackendRoot>& backendRoot,
    std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc, MessageBoxLinks links)
    : m_backendRoot(backendRoot), m_ipc(std::move(ipc)), m_links(std::move(links))
{
}

// The control class is fixed by this registration; HandleIpcCommand itself compares just the type.
void QuickAccessMessageBoxCommandHandler::GetHandledCommands(qxinterprocessbase::HandledCommands& commands)
{
    commands[qxhelper::CommandWire::ControlClass][qxinterprocessbase::DefaultHandlerPriority].insert(
        MessageBoxWire::TypeQuickAccess);
}

bool QuickAccessMessageBoxCommandHandler::HandleIpcCommand(const qxhelper::BCommandPtr& command)
{
    if (!command || command->GetCommandType() != MessageBoxWire::TypeQuickAccess)
        return false;
    // Copied into locals so that the lambda does not capture this: the handler may be gone when
    // the main thread runs it.
    const std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc = m_ipc;
    const MessageBoxLinks links = m_links;
    qxshared::MainThreadCall::Dispatch([command, ipc, links]
                                       { HandleControlQuickAccessMsgBox(command, ipc.lock(), links); });
    // True means the command was taken, not that it was answered; the answer is sent by the
    // dispatched call.
    return true;
}

void QuickAccessMessageBoxCommandHandler::HandleControlQuickAccessMsgBox(
    const qxhelper::BCommandPtr& request, const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
    const MessageBoxLinks& links)
{
    // The link is checked before asking, so the user sees no box whose answer could not be sent.
    if (!ipc || !request)
        return;
    std::uint32_t result = NotAsked;
    if (request->GetParamValue<std::uint32_t>(MessageBoxWire::ParamQuickAccessSkip).second == 0)
    {
        // The request to confirm travels as a serialized command; one that
        // does not parse is declined rather than asked about.
        try
        {
            qxhelper::BCommand inner;
            inner.Deserialize(request->GetParam(MessageBoxWire::ParamQuickAccessRequest));
            // The try block covers the box as well as the parsing: a standard exception from
            // either ends as Declined, and the answer still goes out.
            result = AskUser(qxshared::QuickAccessMsgBoxData(inner), links) ? Accepted : Declined;
        }
        catch (const std::exception& e)
        {
            qxhelper::LogException(L"QuickAccessMessageBoxCommandHandler: declined a quick-access request whose "
                                   L"command does not parse",
                                   e);
            result = Declined;
        }
    }
    // Built from the request, so that the service can match the answer to it.
    qxhelper::BCommand answer(MessageBoxWire::TypeQuickAccess, qxhelper::CommandWire::ControlClass, request);
    answer.AddParamValue(MessageBoxWire::ParamQuickAccessResult, result);
    ipc->SendCommand(answer, MessageBoxWire::QuickAccessAnswerDestination, {}, 0, false);
}

} // namespace qxgui
