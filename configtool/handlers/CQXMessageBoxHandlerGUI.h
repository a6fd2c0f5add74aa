#pragma once

#include <cstdint>
#include <memory>
#include <string>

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

// The configuration tool's message-box handler: console boxes, and the two
// handlers of the device service's message-box requests.
class CQXMessageBoxHandlerGUI : public qxshared::CQXMessageBoxHandler,
                                public std::enable_shared_from_this<CQXMessageBoxHandlerGUI>
{
public:
    void ShowMessageBox(const std::wstring& text, const std::wstring& caption, std::int32_t a, std::int32_t b,
                        const std::wstring& buttonLabel) override;

    // Makes the show/close and the quick-access handlers and registers them
    // with the IPC object; they live as long as this handler. The settings
    // give the quick-access box its time-out.
    void RegisterIpcCommandHandlers(const std::shared_ptr<qxmodellocator::IBackendRoot>& backendRoot,
                                    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
                                    const std::shared_ptr<qxhelper::ISettings>& settings);

private:
    std::shared_ptr<IpcMessageBoxCommandHandler> m_ipcHandler;
    std::shared_ptr<QuickAccessMessageBoxCommandHandler> m_quickAccessHandler;
};

} // namespace qxgui
