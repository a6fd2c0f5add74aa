#include "foundation/system/ProcessShutdown.h"

#include <atomic>
#include <map>

#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"

namespace qxhelper
{
namespace
{
std::atomic<bool> g_shuttingDown{false};

struct Registry
{
    Mutex lock;
    std::map<std::uint64_t, std::function<void()>> stops QX_GUARDED_BY(lock);
    std::uint64_t next QX_GUARDED_BY(lock) = 1;
};

Registry& GetRegistry()
{
    // Never destroyed: a late unregistration from a static destructor must
    // still find it.
    static Registry* registry = new Registry();
    return *registry;
}
} // namespace

std::uint64_t RegisterShutdownStop(std::function<void()> stop)
{
    Registry& registry = GetRegistry();
    MutexLock guard(registry.lock);
    const std::uint64_t number = registry.next++;
    registry.stops.emplace(number, std::move(stop));
    return number;
}

void UnregisterShutdownStop(std::uint64_t registration)
{
    Registry& registry = GetRegistry();
    MutexLock guard(registry.lock);
    registry.stops.erase(registration);
}

void NotifyProcessShutdown()
{
    if (g_shuttingDown.exchange(true))
        return;
    Registry& registry = GetRegistry();
    // Held across the stops: once UnregisterShutdownStop has returned, its
    // stop no longer runs, so its owner may go.
    MutexLock guard(registry.lock);
    for (auto& entry : registry.stops)
    {
        if (entry.second)
            entry.second();
    }
}

bool IsProcessShuttingDown()
{
    return g_shuttingDown.load();
}

} // namespace qxhelper
