/*
 * Shows one-button boxes and starts the two handlers of message-box commands from the IPC link. A
 * box is configured, shown and then listed through AddMessageBox; when none can be made, the call
 * does nothing. RegisterIpcCommandHandlers has to run on an object already owned by a shared_ptr,
 * because shared_from_this needs an owner.
 */
#include "configtool/handlers/CQXMessageBoxHandlerGUI.h"

#include <utility>

#include "configtool/handlers/ConsoleMessageBox.h"
#include "configtool/handlers/IpcMessageBoxCommandHandler.h"
#include "configtool/handlers/QuickAccessMessageBoxCommandHandler.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/IpcCommandHandler.h"

namespace qxgui
{

CQXMessageBoxHandlerGUI::CQXMessageBoxHandlerGUI(MessageBoxLinks links) : m_links(std::move(links)) {}

void CQXMessageBoxHandlerGUI::ShowMessageBox(const std::wstring& text, const std::wstring& caption, std::int32_t a,
                                             std::int32_t b, const std::wstring& buttonLabel)
{
    const std::shared_ptr<qxshared::IMessageBox> box = CreateMessageBox(m_links);
    if (!box)
        return;
    box->SetText(text);
    box->SetCaption(caption);
    box->SetReservedNumber4(a);
    box->SetReservedNumber1(b);
    box->SetButton1(buttonLabel, {}, DefaultButtonKind);
    box->Show();
    AddMessageBox(box);
}

void CQXMessageBoxHandlerGUI::RegisterIpcCommandHandlers(
    const std::shared_ptr<qxmodellocator::IBackendRoot>& backendRoot,
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
    const std::shared_ptr<qxhelper::ISettings>& settings)
{
    // The handler takes this object as a weak_ptr, so owning it in m_ipcHandler makes no ownership
    // cycle.
    m_ipcHandler = std::make_shared<IpcMessageBoxCommandHandler>(backendRoot, shared_from_this(), m_links);
    qxinterprocessbase::IpcCommandHandlerBase::RegisterForCommands(m_ipcHandler, ipc);
    // Only the main thread and the settings are filled in; anything else in the links stays at its
    // default.
    MessageBoxLinks quickAccess;
    quickAccess.mainThread = m_links.mainThread;
    quickAccess.settings = settings;
    m_quickAccessHandler = std::make_shared<QuickAccessMessageBoxCommandHandler>(backendRoot, ipc, quickAccess);
    qxinterprocessbase::IpcCommandHandlerBase::RegisterForCommands(m_quickAccessHandler, ipc);
}

} // namespace qxgui
