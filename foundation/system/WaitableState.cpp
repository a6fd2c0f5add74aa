#include "foundation/system/WaitableState.h"

#include <chrono>

namespace qxhelper
{

void WaitableState::Set(std::int32_t value, bool wakeAll)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_state = value;
    }
    if (wakeAll)
        m_condition.notify_all();
    else
        m_condition.notify_one();
}

std::int32_t WaitableState::Wait(const boost::posix_time::time_duration& timeout)
{
    const bool forever = timeout.is_not_a_date_time() || timeout.is_pos_infinity();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(
                                                                  forever ? 0 : timeout.total_microseconds());
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_state == StateNone)
    {
        if (forever)
        {
            m_condition.wait(lock);
        }
        else if (m_condition.wait_until(lock, deadline) == std::cv_status::timeout && m_state == StateNone)
        {
            m_state = StateTimedOut;
        }
    }
    const std::int32_t result = m_state;
    if (m_autoReset)
        m_state = StateNone;
    return result;
}

std::int32_t WaitableState::Get()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_state;
}

} // namespace qxhelper
