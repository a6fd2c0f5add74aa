/*
 * Races the outcome of an assignment against a timer, with the atomic m_answered deciding who
 * comes first. OnResult, OnError and the destructor set the flag by exchange, and only the one
 * that finds it false goes on to the caller. StartBound calls shared_from_this, so a shared_ptr
 * must already own the object.
 */
#include "partnerlist/elements/PListAssignmentAnswer.h"

#include <utility>

#include "foundation/locks/MutexLock.h"

namespace qxpartnerlist
{
namespace Detail
{

PListAssignmentAnswer::PListAssignmentAnswer(Caller caller, const boost::shared_ptr<qxclientbase::IDispatcher>& gui)
    : m_caller(std::move(caller)), m_gui(gui)
{
}

PListAssignmentAnswer::~PListAssignmentAnswer()
{
    if (m_answered.exchange(true) || !m_caller)
        return;
    if (const auto gui = m_gui.lock())
    {
        // The closure takes the caller alone, since this object may be gone by the time the
        // dispatcher runs it.
        const Caller caller = m_caller;
        gui->Post([caller] { caller->OnError(Dropped()); });
    }
}

qxguibackend::ErrorCode PListAssignmentAnswer::TimedOut()
{
    return qxguibackend::ErrorCode(2, qxguibackend::ErrorCode::CategoryBackend,
                                   L"The device assignment got no answer in time.");
}

qxguibackend::ErrorCode PListAssignmentAnswer::Dropped()
{
    return qxguibackend::ErrorCode(1, qxguibackend::ErrorCode::CategoryBackend,
                                   L"The device assignment ended without an outcome.");
}

void PListAssignmentAnswer::StartBound(const std::shared_ptr<qxhelper::IDeadlineTimerFactory>& timers,
                                       const boost::posix_time::time_duration& bound)
{
    const auto timer = timers ? timers->Create() : nullptr;
    if (!timer)
        return;
    // The wait holds the answer weakly: an answer nobody holds any more has
    // told its caller already.
    const boost::weak_ptr<PListAssignmentAnswer> weakSelf = shared_from_this();
    const boost::weak_ptr<qxclientbase::IDispatcher> weakGui = m_gui;
    qxhelper::MutexLock guard(m_timerMutex);
    // Claim sets the flag before it takes this mutex. Either the flag is seen here and no timer
    // starts, or Claim comes later and finds m_timer to cancel.
    if (m_answered.load())
        return;
    m_timer = timer;
    m_timer->ExpiresFromNow(bound);
    m_timer->AsyncWait(
        [weakSelf, weakGui](const boost::system::error_code& error)
        {
            // A wait that ends with an error, as a cancelled one does, is no time-out.
            if (error)
                return;
            const auto self = weakSelf.lock();
            const auto dispatcher = weakGui.lock();
            if (self && dispatcher)
                dispatcher->Post([self] { self->OnError(TimedOut()); });
        });
}

bool PListAssignmentAnswer::Claim()
{
    if (m_answered.exchange(true))
        return false;
    qxhelper::MutexLock guard(m_timerMutex);
    if (m_timer)
        m_timer->Cancel();
    return true;
}

void PListAssignmentAnswer::OnResult(qxguibackend::Success value)
{
    if (Claim() && m_caller)
        m_caller->OnResult(value);
}

void PListAssignmentAnswer::OnError(const qxguibackend::ErrorCode& error)
{
    if (Claim() && m_caller)
        m_caller->OnError(error);
}

} // namespace Detail
} // namespace qxpartnerlist
