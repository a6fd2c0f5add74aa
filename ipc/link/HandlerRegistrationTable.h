#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/locks/Mutex.h"
#include "ipc/link/IInterProcessBase.h"

namespace qxinterprocessbase
{

class CommandDispatcher;

// Who handles what: the dispatcher of each command class (installed by the
// link's derived class), and every handler registration handed to one, kept
// so that the program can say at start-up which component answers which
// command.
class HandlerRegistrationTable
{
public:
    void SetDispatcher(std::uint8_t commandClass, const std::shared_ptr<CommandDispatcher>& dispatcher);
    // Empty for a class without one.
    std::shared_ptr<CommandDispatcher> GetDispatcher(std::uint8_t commandClass);

    // Hands the registration to the dispatcher of its class and records it;
    // a class without a dispatcher ignores it.
    void Register(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                  const PrioritizedHandler& handler);
    // One row per command type. The handler is named by its class, read while
    // it is alive; a registration repeated is one row.
    void Record(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                const PrioritizedHandler& handler);

    // "class 3 type 20 → CommandResponseHandler, priority 4", one per row,
    // by class, type, priority and name.
    std::vector<std::wstring> Lines() const;
    // Every line at that level, prefixed as the caller's log lines are.
    void Log(const std::wstring& prefix, std::int32_t level) const;
    // As Log, the first time only: the components have registered by then.
    void LogOnce(const std::wstring& prefix, std::int32_t level);

private:
    using Row = std::tuple<std::uint8_t, std::uint8_t, std::int32_t, std::wstring>;

    mutable qxhelper::Mutex m_mutex;
    std::map<std::uint8_t, std::shared_ptr<CommandDispatcher>> m_dispatchers QX_GUARDED_BY(m_mutex);
    std::set<Row> m_rows QX_GUARDED_BY(m_mutex);
    bool m_logged QX_GUARDED_BY(m_mutex) = false;
};

} // namespace qxinterprocessbase
