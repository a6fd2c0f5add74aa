#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "foundation/locks/Mutex.h"

namespace qxinterprocessbase
{

// The processes of the device service's star that the link knows: what each
// said of itself, which ones announced themselves on the current connection
// (the connected mask) and which ones the router says are running (the
// running mask). The masks are read on every send, without the table's lock.
class ProcessTable
{
public:
    struct Entry
    {
        std::int32_t processId = 0;
        std::uint8_t elevated = 0;
        std::uint8_t flag13 = 0;
    };

    void Store(std::uint32_t processType, const Entry& entry);
    // An empty entry for a type never stored.
    Entry Get(std::uint32_t processType);
    // The process left: its entry stays, without a process id.
    void ClearProcessId(std::uint32_t processType);
    // The router's elevated flag in the low byte and its parameter-13 flag in
    // the second; 0 while its process id is not known. Creates its entry.
    std::uint32_t GetRouterFlags(std::uint32_t routerType);

    void AddConnected(std::uint32_t processTypes) { m_connected.fetch_or(processTypes); }
    void RemoveConnected(std::uint32_t processTypes) { m_connected.fetch_and(~processTypes); }
    void ClearConnected() { m_connected.store(0); }
    std::uint32_t GetConnected() const { return m_connected.load(); }
    void SetRunning(std::uint32_t processTypes) { m_running.store(processTypes); }
    std::uint32_t GetRunning() const { return m_running.load(); }

private:
    qxhelper::Mutex m_mutex;
    std::map<std::uint32_t, Entry> m_entries QX_GUARDED_BY(m_mutex);
    std::atomic<std::uint32_t> m_connected{0};
    std::atomic<std::uint32_t> m_running{0};
};

} // namespace qxinterprocessbase
