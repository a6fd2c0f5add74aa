#pragma once

#include <cstdint>
#include <memory>

#include "configtool/handlers/MessageBoxLinks.h"
#include "ipc/link/IpcCommandHandler.h"

namespace qxmodellocator
{
class IBackendRoot;
}

namespace qxgui
{

// The device service's quick-access confirmations (Control 26): a request
// that needs the user's yes is shown as a box with two buttons and answered
// with what the user chose. A console box reports no button, so every such
// request is declined; one that needs no confirmation gets 0. The answer goes
// out on the given link (not kept alive); the box is made on the links' main
// thread and its time-out comes from their settings.
class QuickAccessMessageBoxCommandHandler : public qxinterprocessbase::IpcCommandHandlerBase
{
public:
    QuickAccessMessageBoxCommandHandler(const std::shared_ptr<qxmodellocator::IBackendRoot>& backendRoot,
                                        std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
                                        MessageBoxLinks links);

    bool HandleIpcCommand(const qxhelper::BCommandPtr& command) override;
    void GetHandledCommands(qxinterprocessbase::HandledCommands& commands) override;

    // Runs on the main thread: asks, then answers through the IPC object.
    static void HandleControlQuickAccessMsgBox(const qxhelper::BCommandPtr& request,
                                               const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
                                               const MessageBoxLinks& links);

    // Values of the answer's parameter 3.
    static constexpr std::uint32_t NotAsked = 0;
    static constexpr std::uint32_t Accepted = 1;
    static constexpr std::uint32_t Declined = 2;

private:
    // Kept for the handler's owner; no request needs it.
    std::shared_ptr<qxmodellocator::IBackendRoot> m_backendRoot;
    const std::weak_ptr<qxinterprocessbase::IInterProcessBase> m_ipc;
    const MessageBoxLinks m_links;
};

} // namespace qxgui
