#include "ipc/link/CommandDispatcher.h"

#include <vector>

#include <boost/format.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"

namespace qxinterprocessbase
{

void CommandDispatcher::RegisterHandlerForCommand(const std::set<std::uint8_t>& commandTypes,
                                                  const PrioritizedHandler& handler)
{
    std::unique_lock<std::shared_mutex> exclusive(m_handlersLock, std::try_to_lock);
    if (exclusive.owns_lock())
    {
        Insert(commandTypes, handler);
        return;
    }
    // A dispatch holds the map: the registration waits for the next one.
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pending.emplace_back(commandTypes, handler);
}

void CommandDispatcher::Insert(const std::set<std::uint8_t>& commandTypes, const PrioritizedHandler& handler)
{
    for (std::uint8_t type : commandTypes)
    {
        if (!m_handlers[type].insert(handler).second)
            qxhelper::LogFormat(boost::wformat(L"IpcCommandDispatcher::RegisterHandlerForCommand: This Handler for "
                                               L"CommandType: %1% was already registered") %
                                    static_cast<int>(type),
                                qxhelper::LogLevelError);
    }
}

void CommandDispatcher::InsertPending()
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    if (m_pending.empty())
        return;
    // Without waiting: a dispatch nested in a handler (a command the handler
    // sent to its own process) would otherwise wait for itself. The pending
    // registrations then go in at a later dispatch.
    std::unique_lock<std::shared_mutex> exclusive(m_handlersLock, std::try_to_lock);
    if (!exclusive.owns_lock())
        return;
    for (const auto& registration : m_pending)
        Insert(registration.first, registration.second);
    m_pending.clear();
}

void CommandDispatcher::RemoveExpired(std::uint8_t commandType)
{
    // Deferred to a later dispatch when another one holds the map.
    std::unique_lock<std::shared_mutex> exclusive(m_handlersLock, std::try_to_lock);
    if (!exclusive.owns_lock())
        return;
    auto found = m_handlers.find(commandType);
    if (found == m_handlers.end())
        return;
    for (auto it = found->second.begin(); it != found->second.end();)
        it = it->handler.expired() ? found->second.erase(it) : std::next(it);
}

bool CommandDispatcher::DispatchCommandInternal(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return false;
    InsertPending();
    const std::uint8_t type = command->GetCommandType();
    bool called = false;
    bool sawExpired = false;
    {
        std::shared_lock<std::shared_mutex> shared(m_handlersLock);
        auto found = m_handlers.find(type);
        if (found == m_handlers.end())
            return false;
        bool taken = false;
        std::int32_t takenPriority = 0;
        for (const PrioritizedHandler& entry : found->second)
        {
            if (taken && entry.priority != takenPriority)
                break;
            std::shared_ptr<IIpcCommandHandler> handler = entry.handler.lock();
            if (!handler)
            {
                // Erased below under the exclusive lock: another dispatch may
                // be walking this set right now.
                sawExpired = true;
                qxhelper::LogFormat(boost::wformat(L"IpcCommandDispatcher::DispatchCommandInternal: Command %1% "
                                                   L"handler is null, command will be ignored") %
                                        static_cast<int>(type),
                                    qxhelper::LogLevelVerbose);
                continue;
            }
            called = true;
            if (handler->HandleIpcCommand(command) && !taken)
            {
                taken = true;
                takenPriority = entry.priority;
            }
        }
    }
    if (sawExpired)
        RemoveExpired(type);
    return called;
}

} // namespace qxinterprocessbase
