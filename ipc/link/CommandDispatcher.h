#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "foundation/commands/BCommandPtr.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/SharedMutex.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/IpcCommandHandler.h"

namespace qxinterprocessbase
{

// The handlers of one command class, by command type and priority. Two
// dispatches may run at once (one per strand) and share the map; a
// registration never waits for a dispatch (it is kept and inserted at the
// start of the next one), and a registration made from inside
// HandleIpcCommand counts from the next dispatch on. Handlers that are gone
// are removed under the exclusive lock once the walk that found them is over,
// never while another dispatch may be walking the same set.
class CommandDispatcher
{
public:
    CommandDispatcher() = default;
    CommandDispatcher(const CommandDispatcher&) = delete;
    CommandDispatcher& operator=(const CommandDispatcher&) = delete;
    virtual ~CommandDispatcher() = default;

    void RegisterHandlerForCommand(const std::set<std::uint8_t>& commandTypes, const PrioritizedHandler& handler);

    // Calls the handlers of the command's type in order; once one took the
    // command, only those of the same priority follow. True when at least one
    // living handler was called.
    virtual bool DispatchCommandInternal(const qxhelper::BCommandPtr& command);

protected:
    void InsertPending();

private:
    using HandlerSet = std::set<PrioritizedHandler>;

    void Insert(const std::set<std::uint8_t>& commandTypes, const PrioritizedHandler& handler)
        QX_REQUIRES(m_handlersLock);
    void RemoveExpired(std::uint8_t commandType);

    // Dispatches hold it shared, insertions exclusive.
    qxhelper::SharedMutex m_handlersLock;
    std::map<std::uint8_t, HandlerSet> m_handlers QX_GUARDED_BY(m_handlersLock);
    qxhelper::Mutex m_pendingMutex;
    std::deque<std::pair<std::set<std::uint8_t>, PrioritizedHandler>> m_pending QX_GUARDED_BY(m_pendingMutex);
};

} // namespace qxinterprocessbase
