#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ipc/link/IInterProcessBase.h"

namespace qxinterprocessbase
{

// Who handles what: every handler registration the link handed to a
// dispatcher, kept so that the program can say at start-up which component
// answers which command.
class HandlerRegistrationTable
{
public:
    // One row per command type. The handler is named by its class, read while
    // it is alive; a registration repeated is one row.
    void Record(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                const PrioritizedHandler& handler);

    // "class 3 type 20 → CommandResponseHandler, priority 4", one per row,
    // by class, type, priority and name.
    std::vector<std::wstring> Lines() const;
    // Every line at that level, prefixed as the caller's log lines are.
    void Log(const std::wstring& prefix, std::int32_t level) const;

private:
    using Row = std::tuple<std::uint8_t, std::uint8_t, std::int32_t, std::wstring>;

    // Guards m_rows.
    mutable std::mutex m_mutex;
    std::set<Row> m_rows;
};

} // namespace qxinterprocessbase
