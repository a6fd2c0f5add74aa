#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "configtool/handlers/MessageBoxLinks.h"
#include "ipc/service/CQXMessageBoxHandler.h"

namespace qxhelper
{
class ISettings;
}
namespace qxinterprocessbase
{
class IInterProcessBase;
}
namespace qxmodellocator
{
class IBackendRoot;
}

namespace qxgui
{

class IpcMessageBoxCommandHandler;
class QuickAccessMessageBoxCommandHandler;

// The configuration tool's message-box handler: console boxes on the given
// links, and the two handlers of the device service's message-box requests.
class CQXMessageBoxHandlerGUI : public qxshared::CQXMessageBoxHandler,
                                public std::enable_shared_from_this<CQXMessageBoxHandlerGUI>
{
public:
    explicit CQXMessageBoxHandlerGUI(MessageBoxLinks links);

    void ShowMessageBox(const std::wstring& text, const std::wstring& caption, std::int32_t a, std::int32_t b,
                        const std::wstring& buttonLabel) override;

    // Makes the show/close and the quick-access handlers and registers them
    // with the IPC object; they live as long as this handler. The show
    // requests' boxes are listed with this handler; the settings give the
    // quick-access box its time-out.
    void RegisterIpcCommandHandlers(const std::shared_ptr<qxmodellocator::IBackendRoot>& backendRoot,
                                    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
                                    const std::shared_ptr<qxhelper::ISettings>& settings);

private:
    const MessageBoxLinks m_links;
    std::shared_ptr<IpcMessageBoxCommandHandler> m_ipcHandler;
    std::shared_ptr<QuickAccessMessageBoxCommandHandler> m_quickAccessHandler;
};

} // namespace qxgui
