#pragma once

#include <memory>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/threads/IDeadlineTimer.h"
#include "foundation/threads/IDeadlineTimerFactory.h"

namespace qxinterprocessbase
{
namespace Detail
{

// The one timer of a pending-request table. It exists only while a deadline
// waits, so that an idle table holds nothing of the process-wide io service,
// which goes at shutdown. Deadlines are read from a second timer of the same
// factory that never waits, so that they and the wait agree on one clock
// (also a manual one in tests). Not thread-safe: the table calls it under its
// own lock.
class PendingRequestTimer
{
public:
    using Time = boost::posix_time::ptime;
    using Duration = boost::posix_time::time_duration;

    // Without a factory nothing ever falls due.
    explicit PendingRequestTimer(std::shared_ptr<qxhelper::IDeadlineTimerFactory> factory);
    ~PendingRequestTimer();

    PendingRequestTimer(const PendingRequestTimer&) = delete;
    PendingRequestTimer& operator=(const PendingRequestTimer&) = delete;

    // The clock's now plus the duration; false when no timer can be had.
    bool DeadlineIn(const Duration& duration, Time& deadline);
    // Makes the single wait fall due at `at`. A wait already set for that
    // moment is kept; any other is cancelled (it completes as aborted).
    void WakeAt(const Time& at, qxhelper::IDeadlineTimer::WaitHandler handler);
    // The wait has completed: the next WakeAt sets a new one.
    void Woken();
    // Cancels the wait and lets the timers go.
    void Release();

private:
    bool Acquire();

    const std::shared_ptr<qxhelper::IDeadlineTimerFactory> m_factory;
    boost::shared_ptr<qxhelper::IDeadlineTimer> m_wait;
    boost::shared_ptr<qxhelper::IDeadlineTimer> m_clock;
    Time m_armedFor{boost::posix_time::not_a_date_time};
};

} // namespace Detail
} // namespace qxinterprocessbase
