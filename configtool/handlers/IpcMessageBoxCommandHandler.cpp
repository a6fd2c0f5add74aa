#include "configtool/handlers/IpcMessageBoxCommandHandler.h"

#include <string>

#include "configtool/handlers/ConsoleMessageBox.h"
#include "foundation/commands/BCommand.h"
#include "foundation/resources/StringTable.h"
#include "ipc/service/CQXMessageBoxHandler.h"

namespace qxgui
{
namespace
{

// A 4-byte number counts only at exactly that length.
bool ReadInt(const qxhelper::BCommand& command, std::uint8_t id, std::int32_t& value)
{
    const auto read = command.GetParamValue<std::int32_t>(id);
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
    label = Text(command, textParam);
    if (!label.empty())
        return true;
    std::int32_t textId = 0;
    if (!ReadInt(command, idParam, textId))
        return false;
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
    auto& control = commands[1][qxinterprocessbase::DefaultHandlerPriority];
    control.insert({ShowOrCloseType, 9, 67, 69});
    commands[2][qxinterprocessbase::DefaultHandlerPriority].insert(20);
}

bool IpcMessageBoxCommandHandler::HandleIpcCommand(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return false;
    const std::uint8_t type = command->GetCommandType();
    switch (command->GetCommandClass())
    {
    case 1:
        if (type == ShowOrCloseType)
        {
            ShowOrClose(*command);
            return true;
        }
        return type == 9 || type == 67 || type == 69;
    case 2:
        return type == 20;
    default:
        return false;
    }
}

void IpcMessageBoxCommandHandler::ShowOrClose(const qxhelper::BCommand& request)
{
    const std::int32_t id = IntOrZero(request, 4);
    const std::shared_ptr<qxshared::CQXMessageBoxHandler> handler = m_boxes.lock();
    if (handler && FlagSet(request, 12))
    {
        handler->CloseMessageBox(qxshared::IMessageBox::SourceIpc, id);
        return;
    }

    const std::shared_ptr<qxshared::IMessageBox> box = CreateMessageBox(m_links);
    if (!box)
        return;
    box->m_source = qxshared::IMessageBox::SourceIpc;
    box->SetId(id);

    std::int32_t textId = 0;
    if (ReadInt(request, 18, textId))
        box->SetCaption(textId);
    else
        box->SetCaption(Text(request, 2));
    if (ReadInt(request, 19, textId))
        box->SetText(textId);
    else
        box->SetText(Text(request, 3));
    if (request.HasParam(20))
        box->SetTextParameters(request.GetParamVectorOfString(20).second);

    std::wstring label;
    if (!ButtonLabel(request, 6, 24, label))
        label = qxhelper::GetLocalizedText(DefaultButtonTextId);
    box->SetButton1(label, {}, DefaultButtonKind);
    if (ButtonLabel(request, 7, 25, label))
        box->SetButton2(label, {}, DefaultButtonKind);
    if (ButtonLabel(request, 8, 26, label))
        box->SetButton3(label, {}, DefaultButtonKind);
    if (ButtonLabel(request, 9, 27, label))
        box->SetButton4(label, {}, DefaultButtonKind);

    const std::uint32_t seconds = request.GetParamValue<std::uint32_t>(10).second;
    if (seconds != 0)
        box->setExplicitTimer(seconds, IntOrZero(request, 11));

    std::int32_t value = 0;
    if (ReadInt(request, 14, value))
        box->SetReservedNumber3(value);
    if (ReadInt(request, 23, value))
        box->SetCloseButton(value);
    if (ReadInt(request, 5, value))
        box->SetReservedNumber1(value);
    if (ReadInt(request, 29, value))
        box->SetReservedNumber2(value);
    const std::string reserved = request.GetParamByteString(30).second;
    if (!reserved.empty())
        box->SetReservedBytes(reserved);

    const std::wstring key = Text(request, 21);
    if (!key.empty())
        box->SetDontShowAgainKey(key);
    const std::wstring checkBox = Text(request, 15);
    if (!checkBox.empty())
        box->SetCheckBox(checkBox, FlagSet(request, 22));
    if (request.HasParam(16))
        box->BlockRemoteInput();

    // A console box never reports a button, so nothing would answer the
    // request: the callback is empty of work and the request stays unanswered.
    const qxshared::IMessageBox::ResultCallback onResult = [](qxshared::IMessageBox::MessageBoxButton, bool) {};
    if (FlagSet(request, 1))
        box->ShowModal(onResult);
    else
        box->Show(onResult);

    if (handler)
        handler->AddMessageBox(box);
}

} // namespace qxgui
