/*
 * Holds two timers as a pair: one waits, the other is only set and read as a clock. Acquire
 * creates both on demand and Release drops both, while m_armedFor remembers the moment waited for.
 */
#include "ipc/link/PendingRequestTimer.h"

#include <utility>

namespace qxinterprocessbase
{
namespace Detail
{

PendingRequestTimer::PendingRequestTimer(std::shared_ptr<qxhelper::IDeadlineTimerFactory> factory)
    : m_factory(std::move(factory))
{
}

PendingRequestTimer::~PendingRequestTimer() { Release(); }

bool PendingRequestTimer::Acquire()
{
    if (m_wait && m_clock)
        return true;
    if (!m_factory)
        return false;
    m_wait = m_factory->Create();
    m_clock = m_factory->Create();
    if (m_wait && m_clock)
        return true;
    // Only while the process shuts its io service down.
    m_wait.reset();
    m_clock.reset();
    return false;
}

bool PendingRequestTimer::DeadlineIn(const Duration& duration, Time& deadline)
{
    if (!Acquire())
        return false;
    // No wait starts here; a zero duration simply reads the current time.
    m_clock->ExpiresFromNow(duration);
    deadline = m_clock->ExpiresAt();
    return true;
}

void PendingRequestTimer::WakeAt(const Time& at, qxhelper::IDeadlineTimer::WaitHandler handler)
{
    // When the wait is kept, the new handler is dropped and the earlier one stays in place.
    if (!Acquire() || m_armedFor == at)
        return;
    m_armedFor = at;
    m_wait->ExpiresAt(at);
    m_wait->AsyncWait(std::move(handler));
}

void PendingRequestTimer::Woken() { m_armedFor = boost::posix_time::not_a_date_time; }

void PendingRequestTimer::Release()
{
    m_armedFor = boost::posix_time::not_a_date_time;
    if (m_wait)
        m_wait->Cancel();
    m_wait.reset();
    m_clock.reset();
}

} // namespace Detail
} // namespace qxinterprocessbase
