/*
 * Gives each complete four-code identity a process-wide number and a fixed state, live or retired.
 * Constructing an event registers its key as live, burning registers it as retired, and both go
 * through one locked registry. Whichever comes first decides: the opposite request for that key
 * throws from then on.
 */
#include "foundation/statistics/StatisticsEvent.h"

#include <unordered_map>

#include "foundation/statistics/StatisticsEventBurnedException.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"

namespace qxhelper
{
namespace
{

struct IdentityEntry
{
    bool live;
    std::uint64_t number;
};

class IdentityRegistry
{
public:
    // The all-empty key takes number 0, so real identities count from 1 and 0 can mean "not
    // registered".
    IdentityRegistry() { m_entries.emplace(StatisticsEvent::MakeKey("", "", "", ""), IdentityEntry{true, 0}); }

    std::uint64_t Register(const std::string& key, bool live)
    {
        MutexLock guard(m_lock);
        auto found = m_entries.find(key);
        if (found != m_entries.end())
        {
            // Repeating a request in the same state is harmless and returns the first number.
            if (found->second.live != live)
                throw StatisticsEventBurnedException(key);
            return found->second.number;
        }
        // Entries are never removed, so the size before insertion is unused as a number: with two
        // entries present, the next gets 2.
        const std::uint64_t number = m_entries.size();
        m_entries.emplace(key, IdentityEntry{live, number});
        return number;
    }

private:
    Mutex m_lock;
    std::unordered_map<std::string, IdentityEntry> m_entries QX_GUARDED_BY(m_lock);
};

IdentityRegistry& Registry()
{
    static IdentityRegistry* registry = new IdentityRegistry(); // lives until the process ends
    return *registry;
}

} // namespace

StatisticsEvent::StatisticsEvent(const std::string& n, const std::string& l, const std::string& g,
                                 const std::string& e)
    : m_properties{{"N", n}, {"L", l}, {"G", g}, {"E", e}}
{
    // An event with any empty code skips the registry and keeps number 0.
    if (!n.empty() && !l.empty() && !g.empty() && !e.empty())
        m_number = Registry().Register(MakeKey(n, l, g, e), true);
}

StatisticsEvent::~StatisticsEvent() = default;

std::string StatisticsEvent::MakeKey(const std::string& n, const std::string& l, const std::string& g,
                                     const std::string& e)
{
    const char separator = '\x1F';
    return n + separator + l + separator + g + separator + e;
}

void BurnStatisticsEvent(const std::string& n, const std::string& l, const std::string& g, const std::string& e)
{
    Registry().Register(StatisticsEvent::MakeKey(n, l, g, e), false);
}

} // namespace qxhelper
