#pragma once

#include <cstdint>
#include <memory>

#include "configtool/handlers/MessageBoxLinks.h"
#include "ipc/link/IpcCommandHandler.h"

namespace qxmodellocator
{
class IBackendRoot;
}
namespace qxshared
{
class CQXMessageBoxHandler;
}

namespace qxgui
{

// The device service's requests to show or close a message box (Control 4).
// A show request becomes a console box on the given links that is listed
// with the given message-box handler (held weakly) until a close request of
// the same id; it is never answered, since
// a console box reports no button. Control 9, 67, 69 and class 2 type 20
// concern boxes of other front ends and are taken without effect.
class IpcMessageBoxCommandHandler : public qxinterprocessbase::IpcCommandHandlerBase,
                                    public std::enable_shared_from_this<IpcMessageBoxCommandHandler>
{
public:
    IpcMessageBoxCommandHandler(const std::shared_ptr<qxmodellocator::IBackendRoot>& backendRoot,
                                std::weak_ptr<qxshared::CQXMessageBoxHandler> boxes, MessageBoxLinks links);

    bool HandleIpcCommand(const qxhelper::BCommandPtr& command) override;
    void GetHandledCommands(qxinterprocessbase::HandledCommands& commands) override;

    // Label of a first button the request leaves without one.
    static constexpr std::int32_t DefaultButtonTextId = 1797;

private:
    void ShowOrClose(const qxhelper::BCommand& request);

    // Kept for the handler's owner; no request needs it.
    std::shared_ptr<qxmodellocator::IBackendRoot> m_backendRoot;
    const std::weak_ptr<qxshared::CQXMessageBoxHandler> m_boxes;
    const MessageBoxLinks m_links;
};

} // namespace qxgui
