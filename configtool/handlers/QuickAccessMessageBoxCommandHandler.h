#pragma once

#include <cstdint>
#include <memory>

#include "ipc/link/IpcCommandHandler.h"

namespace qxhelper
{
class ISettings;
}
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
// out on the given link; the box's time-out comes from the settings. Neither
// is kept alive by the handler.
class QuickAccessMessageBoxCommandHandler : public qxinterprocessbase::IpcCommandHandlerBase
{
public:
    QuickAccessMessageBoxCommandHandler(const std::shared_ptr<qxmodellocator::IBackendRoot>& backendRoot,
                                        std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
                                        std::weak_ptr<qxhelper::ISettings> settings);

    bool HandleIpcCommand(const qxhelper::BCommandPtr& command) override;
    void GetHandledCommands(qxinterprocessbase::HandledCommands& commands) override;

    // Runs on the main thread: asks, then answers through the IPC object.
    static void HandleControlQuickAccessMsgBox(const qxhelper::BCommandPtr& request,
                                               const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
                                               const std::shared_ptr<qxhelper::ISettings>& settings);

    // Values of the answer's parameter 3.
    static constexpr std::uint32_t NotAsked = 0;
    static constexpr std::uint32_t Accepted = 1;
    static constexpr std::uint32_t Declined = 2;

private:
    // Kept for the handler's owner; no request needs it.
    std::shared_ptr<qxmodellocator::IBackendRoot> m_backendRoot;
    const std::weak_ptr<qxinterprocessbase::IInterProcessBase> m_ipc;
    const std::weak_ptr<qxhelper::ISettings> m_settings;
};

} // namespace qxgui
