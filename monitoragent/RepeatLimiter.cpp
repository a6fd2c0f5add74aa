/*
 * Remembers for each subject when it was last said and how many calls were held back since, in one
 * map under one mutex. Due hands that count out, and Since words it for the log line.
 */
#include "monitoragent/RepeatLimiter.h"

#include "foundation/locks/MutexLock.h"

#include <algorithm>

using qxhelper::MutexLock;

// At least one place is kept: with none, Due would erase from an empty map.
RepeatLimiter::RepeatLimiter(Clock::duration interval, size_t maxSubjects)
    : m_interval(interval), m_maxSubjects(std::max<size_t>(maxSubjects, 1))
{
}

bool RepeatLimiter::Due(const std::string& subject, uint64_t& quiet, Clock::time_point now)
{
    MutexLock lock(m_mutex);
    auto found = m_subjects.find(subject);
    if (found == m_subjects.end())
    {
        if (m_subjects.size() >= m_maxSubjects)
            m_subjects.erase(std::min_element(m_subjects.begin(), m_subjects.end(), [](const auto& a, const auto& b) {
                return a.second.said < b.second.said;
            }));
        m_subjects[subject].said = now;
        quiet = 0;
        return true;
    }
    State& state = found->second;
    // With a one-minute interval, calls at 0, 20, 40 and 65 seconds give true, false, false and
    // true with quiet 2.
    if (now - state.said < m_interval)
    {
        ++state.quiet;
        return false;
    }
    quiet = state.quiet;
    state.quiet = 0;
    state.said = now;
    return true;
}

std::string RepeatLimiter::Since(uint64_t quiet)
{
    return quiet == 0 ? std::string() : " (" + std::to_string(quiet) + " more times since)";
}

void RepeatLimiter::Forget(const std::string& subject)
{
    MutexLock lock(m_mutex);
    m_subjects.erase(subject);
}

bool RepeatLimiter::ForgetAll()
{
    MutexLock lock(m_mutex);
    const bool any = !m_subjects.empty();
    m_subjects.clear();
    return any;
}
