/*
 * Set stores a value under m_lock and wakes waiters; Wait sleeps until the value is no longer
 * StateNone or the deadline passes.
 */
#include "foundation/system/WaitableState.h"

#include <chrono>

#include "foundation/locks/MutexLock.h"

namespace qxhelper
{

void WaitableState::Set(std::int32_t value, bool wakeAll)
{
    {
        MutexLock guard(m_lock);
        m_state = value;
    }
    if (wakeAll)
        m_condition.SignalAll();
    else
        m_condition.Signal();
}

std::int32_t WaitableState::Wait(const boost::posix_time::time_duration& timeout)
{
    const bool forever = timeout.is_not_a_date_time() || timeout.is_pos_infinity();
    // Fixed once, so spurious wake-ups do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(
                                                                  forever ? 0 : timeout.total_microseconds());
    MutexLock lock(m_lock);
    while (m_state == StateNone)
    {
        if (forever)
        {
            m_condition.Wait(m_lock);
        }
        else if (!m_condition.WaitUntil(m_lock, deadline) && m_state == StateNone)
        {
            // Reached only if the state is still 0 after the timeout, so a value set at the last
            // moment wins.
            m_state = StateTimedOut;
        }
    }
    const std::int32_t result = m_state;
    // With auto-reset one waiter consumes the value; otherwise it stays, a timeout's 2 included,
    // until the next Set.
    if (m_autoReset)
        m_state = StateNone;
    return result;
}

std::int32_t WaitableState::Get()
{
    MutexLock guard(m_lock);
    return m_state;
}

} // namespace qxhelper
