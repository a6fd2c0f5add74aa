#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_duration.hpp>

#include "foundation/locks/CondVar.h"
#include "foundation/locks/Mutex.h"

namespace qxhelper
{

// A value that threads wait on: 0 means nothing happened yet, 2 that a wait
// timed out; the users choose the other values.
class WaitableState
{
public:
    enum : std::int32_t
    {
        StateNone = 0,
        StateTimedOut = 2,
    };

    explicit WaitableState(bool autoReset = false) : m_autoReset(autoReset) {}

    void Set(std::int32_t value, bool wakeAll = false);
    // Waits until the state is not 0 and answers it. not_a_date_time or
    // positive infinity wait without a deadline; the deadline is measured on
    // the monotonic clock, so a wall-clock step does not shorten or stretch it.
    std::int32_t Wait(const boost::posix_time::time_duration& timeout);
    std::int32_t Get();

private:
    Mutex m_lock;
    CondVar m_condition;
    std::int32_t m_state QX_GUARDED_BY(m_lock) = StateNone;
    const bool m_autoReset;
};

} // namespace qxhelper
