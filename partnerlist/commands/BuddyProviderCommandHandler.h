#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/commands/BCommandPtr.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/IpcCommandHandler.h"

namespace qxpartnerlist
{
namespace Detail
{

// The buddy provider's notification (class 26, type 123). It asks the IPC
// object for nothing, so the link never hands it a command; the partner
// list keeps one all the same.
class BuddyProviderCommandHandler : public qxinterprocessbase::IpcCommandHandlerBase
{
public:
    static std::shared_ptr<BuddyProviderCommandHandler> Create(
        const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc);

    bool HandleCommand(const qxhelper::BCommandPtr& command);
    bool HandleIpcCommand(const qxhelper::BCommandPtr& command) override { return HandleCommand(command); }
    void GetHandledCommands(qxinterprocessbase::HandledCommands& commands) override;

    void SetNotification(std::function<void()> notification) { m_notification = std::move(notification); }

private:
    std::function<void()> m_notification;
};

} // namespace Detail
} // namespace qxpartnerlist
