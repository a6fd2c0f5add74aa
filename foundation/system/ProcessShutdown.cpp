#include "foundation/system/ProcessShutdown.h"

#include <atomic>
#include <map>
#include <mutex>

namespace qxhelper
{
namespace
{
std::atomic<bool> g_shuttingDown{false};

struct Registry
{
    std::mutex lock;
    std::map<std::uint64_t, std::function<void()>> stops;
    std::uint64_t next = 1;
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
    std::lock_guard<std::mutex> guard(registry.lock);
    const std::uint64_t number = registry.next++;
    registry.stops.emplace(number, std::move(stop));
    return number;
}

void UnregisterShutdownStop(std::uint64_t registration)
{
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.stops.erase(registration);
}

void NotifyProcessShutdown()
{
    if (g_shuttingDown.exchange(true))
        return;
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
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
