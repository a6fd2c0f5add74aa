#include "ipc/link/CommandDispatcher.h"

#include <vector>

#include <boost/format.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/locks/MutexLock.h"

namespace qxinterprocessbase
{

void CommandDispatcher::RegisterHandlerForCommand(const std::set<std::uint8_t>& commandTypes,
                                                  const PrioritizedHandler& handler)
{
    if (m_handlersLock.TryLock())
    {
        Insert(commandTypes, handler);
        m_handlersLock.Unlock();
        return;
    }
    // A dispatch holds the map: the registration waits for the next one.
    qxhelper::MutexLock lock(m_pendingMutex);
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
    qxhelper::MutexLock lock(m_pendingMutex);
    if (m_pending.empty())
        return;
    qxhelper::WriterLock exclusive(m_handlersLock);
    for (const auto& registration : m_pending)
        Insert(registration.first, registration.second);
    m_pending.clear();
}

void CommandDispatcher::RemoveExpired(std::uint8_t commandType)
{
    qxhelper::WriterLock exclusive(m_handlersLock);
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
    // The handlers are called on a copy taken under the shared lock, never
    // under the lock itself: a handler may register others, or deliver a
    // command to this dispatcher again on its own thread.
    std::vector<PrioritizedHandler> handlers;
    {
        qxhelper::ReaderLock shared(m_handlersLock);
        auto found = m_handlers.find(type);
        if (found == m_handlers.end())
            return false;
        handlers.assign(found->second.begin(), found->second.end());
    }
    bool called = false;
    bool sawExpired = false;
    bool taken = false;
    std::int32_t takenPriority = 0;
    for (const PrioritizedHandler& entry : handlers)
    {
        if (taken && entry.priority != takenPriority)
            break;
        std::shared_ptr<IIpcCommandHandler> handler = entry.handler.lock();
        if (!handler)
        {
            sawExpired = true;
            qxhelper::LogFormat(boost::wformat(L"IpcCommandDispatcher::DispatchCommandInternal: Command %1% handler "
                                               L"is null, command will be ignored") %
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
    // Entries of handlers that are gone leave under the exclusive lock, after
    // the walk: another dispatch may be reading the same set meanwhile.
    if (sawExpired)
        RemoveExpired(type);
    return called;
}

} // namespace qxinterprocessbase
