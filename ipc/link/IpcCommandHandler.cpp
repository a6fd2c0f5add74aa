/*
 * Asks a handler which commands it wants and passes the answer on to the IPC object as
 * registrations.
 */
#include "ipc/link/IpcCommandHandler.h"

#include "foundation/logging/Log.h"

namespace qxinterprocessbase
{

void IpcCommandHandlerBase::RegisterForCommands(const std::weak_ptr<IIpcCommandHandler>& handler,
                                                const std::shared_ptr<IInterProcessBase>& ipc)
{
    // Keeps the handler alive while it is asked; the registrations below get the weak pointer.
    std::shared_ptr<IIpcCommandHandler> self = handler.lock();
    if (!ipc || !self)
    {
        qxhelper::LogMessage(L"IpcCommandHandlerBase::RegisterForCommands: IPC was not initalized",
                             qxhelper::LogLevelError);
        return;
    }
    HandledCommands commands;
    self->GetHandledCommands(commands);
    // One call per class and priority: {5: {0: {1, 2}, 10: {3}}} gives two calls, for class 5 with
    // types {1, 2} and {3}.
    for (const auto& byClass : commands)
        for (const auto& byPriority : byClass.second)
            ipc->RegisterHandlerForCommand(byClass.first, byPriority.second,
                                           PrioritizedHandler(byPriority.first, handler));
}

} // namespace qxinterprocessbase
