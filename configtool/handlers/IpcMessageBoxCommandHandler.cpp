/*
 * Turns message-box commands from the IPC link into calls on console boxes. HandleIpcCommand sends
 * the show-or-close type to ShowOrClose, which either asks the box handler to close a box by its
 * id or builds a new one from the request's parameters, shows it and lists it. Small reader
 * functions decide when a parameter counts as given. The other registered types are claimed
 * without any work. m_boxes is weak because the handler behind it owns this object in turn.
 */
#include "configtool/handlers/IpcMessageBoxCommandHandler.h"

#include <string>

#include "configtool/handlers/ConsoleMessageBox.h"
#include "configtool/handlers/MessageBoxWire.h"
#include "foundation/commands/BCommand.h"
#include "foundation/resources/StringTable.h"
#include "ipc/service/CQXMessageBoxHandler.h"

namespace qxgui
{
namespace
{
namespace Wire = MessageBoxWire;

// A 4-byte number counts only at exactly that length.
bool ReadInt(const qxhelper::BCommand& command, std::uint8_t id, std::int32_t& value)
{
    const auto read = command.GetParamValue<std::int32_t>(id);
    // Overwritten even when the read fails, so callers use the value only after true.
    value = read.second;
    return read.first != 0;
}

std::int32_t IntOrZero(const qxhelper::BCommand& command, std::uint8_t id)
{
    return command.GetParamValue<std::int32_t>(id).second;
}

bool FlagSet(const qxhelper::BCommand& command, std::uint8_t id)
{
    const auto read = command.GetParamValue<bool>(id);
    return read.first != 0 && read.second;
}

std::wstring Text(const qxhelper::BCommand& command, std::uint8_t id) { return command.GetParamString(id).second; }

// A label given as text wins over one given as a text id; neither: empty.
bool ButtonLabel(const qxhelper::BCommand& command, std::uint8_t textParam, std::uint8_t idParam, std::wstring& label)
{
    // Replaced first, so a caller that reuses one variable for several buttons does not carry over
    // the previous button's label.
    label = Text(command, textParam);
    if (!label.empty())
        return true;
    std::int32_t textId = 0;
    if (!ReadInt(command, idParam, textId))
        return false;
    // A text id that is present counts as a label even if its text turns out empty.
    label = qxhelper::GetLocalizedText(textId);
    return true;
}

} // namespace

IpcMessageBoxCommandHandler::IpcMessageBoxCommandHandler(
    const std::shared_ptr<qxmodellocator::IBackendRoot>& backendRoot,
    std::weak_ptr<qxshared::CQXMessageBoxHandler> boxes, MessageBoxLinks links)
    : m_backendRoot(backendRoot), m_boxes(std::move(boxes)), m_links(std::move(links))
{
}

void IpcMessageBoxCommandHandler::GetHandledCommands(qxinterprocessbase::HandledCommands& commands)
{
    auto& control = commands[qxhelper::CommandWire::ControlClass][qxinterprocessbase::DefaultHandlerPriority];
    control.insert({MessageBoxWire::TypeShowOrClose, MessageBoxWire::TypeOtherBox9, MessageBoxWire::TypeOtherBox67,
                    MessageBoxWire::TypeOtherBox69});
    commands[MessageBoxWire::SessionClass][qxinterprocessbase::DefaultHandlerPriority].insert(
        MessageBoxWire::TypeOtherSessionBox20);
}

bool IpcMessageBoxCommandHandler::HandleIpcCommand(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return false;
    const std::uint8_t type = command->GetCommandType();
    switch (command->GetCommandClass())
    {
    case qxhelper::CommandWire::ControlClass:
        if (type == MessageBoxWire::TypeShowOrClose)
        {
            ShowOrClose(*command);
            return true;
        }
        // The types claimed here must match the set in GetHandledCommands; one registered there
        // but not listed here would be reported as not handled.
        return type == MessageBoxWire::TypeOtherBox9 || type == MessageBoxWire::TypeOtherBox67 ||
               type == MessageBoxWire::TypeOtherBox69;
    case MessageBoxWire::SessionClass:
        return type == MessageBoxWire::TypeOtherSessionBox20;
    default:
        return false;
    }
}

void IpcMessageBoxCommandHandler::ShowOrClose(const qxhelper::BCommand& request)
{
    const std::int32_t id = IntOrZero(request, Wire::ParamBoxId);
    const std::shared_ptr<qxshared::CQXMessageBoxHandler> handler = m_boxes.lock();
    if (handler && FlagSet(request, Wire::ParamClose))
    {
        handler->CloseMessageBox(qxshared::IMessageBox::SourceIpc, id);
        return;
    }

    const std::shared_ptr<qxshared::IMessageBox> box = CreateMessageBox(m_links);
    if (!box)
        return;
    // The same source and id pair that the close branch passes to CloseMessageBox, so both are set
    // before the box is listed.
    box->m_source = qxshared::IMessageBox::SourceIpc;
    box->SetId(id);

    std::int32_t textId = 0;
    // For the caption and the text, the text id wins over the given string, the reverse of the
    // button labels.
    if (ReadInt(request, Wire::ParamCaptionTextId, textId))
        box->SetCaption(textId);
    else
        box->SetCaption(Text(request, Wire::ParamCaption));
    if (ReadInt(request, Wire::ParamTextTextId, textId))
        box->SetText(textId);
    else
        box->SetText(Text(request, Wire::ParamText));
    if (request.HasParam(Wire::ParamTextParameters))
        box->SetTextParameters(request.GetParamVectorOfString(Wire::ParamTextParameters).second);

    std::wstring label;
    // Button 1 is always set, with the default text if need be; the others only when a label is
    // given. A request with a label for button 3 alone sets positions 0 and 2 and leaves 1 and 3
    // as they were.
    if (!ButtonLabel(request, Wire::ParamButton1Label, Wire::ParamButton1TextId, label))
        label = qxhelper::GetLocalizedText(DefaultButtonTextId);
    box->SetButton1(label, {}, DefaultButtonKind);
    if (ButtonLabel(request, Wire::ParamButton2Label, Wire::ParamButton2TextId, label))
        box->SetButton2(label, {}, DefaultButtonKind);
    if (ButtonLabel(request, Wire::ParamButton3Label, Wire::ParamButton3TextId, label))
        box->SetButton3(label, {}, DefaultButtonKind);
    if (ButtonLabel(request, Wire::ParamButton4Label, Wire::ParamButton4TextId, label))
        box->SetButton4(label, {}, DefaultButtonKind);

    const std::uint32_t seconds = request.GetParamValue<std::uint32_t>(Wire::ParamTimerSeconds).second;
    if (seconds != 0)
        box->setExplicitTimer(seconds, IntOrZero(request, Wire::ParamTimerButton));

    // Optional numbers are passed on only when present, so the box keeps its own default, such as
    // -1 for the close button.
    std::int32_t value = 0;
    if (ReadInt(request, Wire::ParamReservedNumber3, value))
        box->SetReservedNumber3(value);
    if (ReadInt(request, Wire::ParamCloseButton, value))
        box->SetCloseButton(value);
    if (ReadInt(request, Wire::ParamReservedNumber1, value))
        box->SetReservedNumber1(value);
    if (ReadInt(request, Wire::ParamReservedNumber2, value))
        box->SetReservedNumber2(value);
    const std::string reserved = request.GetParamByteString(Wire::ParamReservedBytes).second;
    if (!reserved.empty())
        box->SetReservedBytes(reserved);

    const std::wstring key = Text(request, Wire::ParamDontShowAgainKey);
    if (!key.empty())
        box->SetDontShowAgainKey(key);
    const std::wstring checkBox = Text(request, Wire::ParamCheckBoxText);
    // The state is read only along with a text; a state without a text has no effect.
    if (!checkBox.empty())
        box->SetCheckBox(checkBox, FlagSet(request, Wire::ParamCheckBoxState));
    // Here presence alone decides; unlike with the flags, a value of false still blocks.
    if (request.HasParam(Wire::ParamBlockRemoteInput))
        box->BlockRemoteInput();

    // A console box never reports a button, so nothing would answer the
    // request: the callback is empty of work and the request stays unanswered.
    const qxshared::IMessageBox::ResultCallback onResult = [](qxshared::IMessageBox::MessageBoxButton, bool) {};
    if (FlagSet(request, Wire::ParamModal))
        box->ShowModal(onResult);
    else
        box->Show(onResult);

    // Listed last, when the box is complete. Without the handler nothing else holds the console
    // box, and it is destroyed on return.
    if (handler)
        handler->AddMessageBox(box);
}

} // namespace qxgui
