/*
 * Keeps one entry per process type under a mutex and hands out copies, so callers hold no
 * reference into the map.
 */
#include "ipc/link/ProcessTable.h"

#include "foundation/locks/MutexLock.h"

namespace qxinterprocessbase
{

void ProcessTable::Store(std::uint32_t processType, const Entry& entry)
{
    qxhelper::MutexLock lock(m_mutex);
    m_entries[processType] = entry;
}

ProcessTable::Entry ProcessTable::Get(std::uint32_t processType)
{
    qxhelper::MutexLock lock(m_mutex);
    const auto found = m_entries.find(processType);
    return found == m_entries.end() ? Entry() : found->second;
}

void ProcessTable::ClearProcessId(std::uint32_t processType)
{
    qxhelper::MutexLock lock(m_mutex);
    // Indexing creates an empty entry when the type was never stored.
    m_entries[processType].processId = 0;
}

std::uint32_t ProcessTable::GetRouterFlags(std::uint32_t routerType)
{
    qxhelper::MutexLock lock(m_mutex);
    const Entry& router = m_entries[routerType];
    if (router.processId == 0)
        return 0;
    // With elevated 1 and flag13 1 the result is 1 + 256 = 257.
    return static_cast<std::uint32_t>(router.elevated) | (static_cast<std::uint32_t>(router.flag13) << 8);
}

} // namespace qxinterprocessbase
