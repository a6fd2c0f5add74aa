#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/threads/IDeadlineTimer.h"
#include "foundation/threads/IDeadlineTimerFactory.h"
#include "foundation/locks/Mutex.h"

namespace qxinterprocessbase
{

// The three timers of the link's start: the init time-out of a handshake, the
// overall time-out of the start and the pause before a retry. They come from
// the factory the link was given (the io service's, or a test's own, which
// may run faster or by hand) and are made when first armed. Each arming has a
// generation: a handler whose timer was cancelled or armed again after it was
// queued learns that it is stale.
class LinkTimers
{
public:
    enum Kind
    {
        Init,
        Overall,
        Retry,
        KindCount,
    };

    // Runs when the timer fires (never when it is cancelled), with the
    // generation of the arming it belongs to.
    using Handler = std::function<void(std::uint64_t generation)>;

    explicit LinkTimers(std::shared_ptr<qxhelper::IDeadlineTimerFactory> factory);

    // Arms (or re-arms) the timer; false when the factory has no timer to
    // give (the io service is gone).
    bool Arm(Kind kind, const boost::posix_time::time_duration& duration, Handler handler);
    // As Arm, unless refused answers true; both decided under the timers'
    // lock. What refused reads, changed before a CancelAll, is therefore
    // either seen here or finds the timer armed and cancels it: nothing is
    // armed behind the cancel.
    bool ArmUnless(Kind kind, const boost::posix_time::time_duration& duration, Handler handler,
                   const std::function<bool()>& refused);
    // True while the generation is the timer's latest arming.
    bool IsCurrent(Kind kind, std::uint64_t generation);
    void Cancel(Kind kind);
    // Every timer; released lets them go (the link stops).
    void CancelAll(bool release);
    // Whether any timer is still held.
    bool AnyHeld();

    const std::shared_ptr<qxhelper::IDeadlineTimerFactory>& GetFactory() const { return m_factory; }

private:
    bool ArmLocked(Kind kind, const boost::posix_time::time_duration& duration, Handler handler) QX_REQUIRES(m_mutex);
    void CancelLocked(Kind kind) QX_REQUIRES(m_mutex);

    const std::shared_ptr<qxhelper::IDeadlineTimerFactory> m_factory;
    // The overall-timer mutex of the link: it guards that timer, and the two
    // others with it, since a timer is not safe for calls from two threads.
    qxhelper::Mutex m_mutex;
    boost::shared_ptr<qxhelper::IDeadlineTimer> m_timers[KindCount] QX_GUARDED_BY(m_mutex);
    std::uint64_t m_generation[KindCount] QX_GUARDED_BY(m_mutex) = {0, 0, 0};
};

} // namespace qxinterprocessbase
