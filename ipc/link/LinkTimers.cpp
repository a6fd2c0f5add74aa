/*
 * Keeps one lazily created timer per kind and a counter beside it, all under one mutex. Arming and
 * cancelling both advance the counter, and each wait hands its own number to the handler. The
 * handler can pass that number to IsCurrent, because a completion already queued is out of a
 * cancel's reach.
 */
#include "ipc/link/LinkTimers.h"

#include <utility>

#include <boost/asio/error.hpp>

#include "foundation/locks/MutexLock.h"

namespace qxinterprocessbase
{

LinkTimers::LinkTimers(std::shared_ptr<qxhelper::IDeadlineTimerFactory> factory) : m_factory(std::move(factory)) {}

bool LinkTimers::Arm(Kind kind, const boost::posix_time::time_duration& duration, Handler handler)
{
    qxhelper::MutexLock lock(m_mutex);
    return ArmLocked(kind, duration, std::move(handler));
}

bool LinkTimers::ArmUnless(Kind kind, const boost::posix_time::time_duration& duration, Handler handler,
                           const std::function<bool()>& refused)
{
    qxhelper::MutexLock lock(m_mutex);
    // Asked before the generation moves, so a refusal leaves an earlier arming of this kind in
    // force.
    if (refused())
        return false;
    return ArmLocked(kind, duration, std::move(handler));
}

bool LinkTimers::ArmLocked(Kind kind, const boost::posix_time::time_duration& duration, Handler handler)
{
    auto& timer = m_timers[kind];
    if (!timer && m_factory)
        timer = m_factory->Create();
    if (!timer)
        return false;
    // With the counter at 4, this wait carries 5, and a queued handler still holding 4 fails
    // IsCurrent.
    const std::uint64_t generation = ++m_generation[kind];
    timer->ExpiresFromNow(duration);
    timer->AsyncWait(
        [handler = std::move(handler), generation](const boost::system::error_code& error)
        {
            // Errors other than an abort still run the handler.
            if (error != boost::asio::error::operation_aborted)
                handler(generation);
        });
    return true;
}

bool LinkTimers::IsCurrent(Kind kind, std::uint64_t generation)
{
    qxhelper::MutexLock lock(m_mutex);
    return generation == m_generation[kind];
}

void LinkTimers::Cancel(Kind kind)
{
    qxhelper::MutexLock lock(m_mutex);
    CancelLocked(kind);
}

void LinkTimers::CancelLocked(Kind kind)
{
    ++m_generation[kind];
    if (m_timers[kind])
        m_timers[kind]->Cancel();
}

void LinkTimers::CancelAll(bool release)
{
    qxhelper::MutexLock lock(m_mutex);
    for (int kind = 0; kind < KindCount; ++kind)
    {
        // Cancelling before the reset advances the generation too, so handlers of a released timer
        // become stale.
        CancelLocked(static_cast<Kind>(kind));
        if (release)
            m_timers[kind].reset();
    }
}

bool LinkTimers::AnyHeld()
{
    qxhelper::MutexLock lock(m_mutex);
    for (const auto& timer : m_timers)
        if (timer)
            return true;
    return false;
}

} // namespace qxinterprocessbase
