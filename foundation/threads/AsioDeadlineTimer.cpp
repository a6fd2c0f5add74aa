/*
 * Forwards each operation to the wrapped Boost.Asio timer, which holds the expiry and the pending
 * waits.
 */
#include "foundation/threads/AsioDeadlineTimer.h"

namespace qxhelper
{

AsioDeadlineTimer::AsioDeadlineTimer(boost::asio::io_context& ioService)
    : m_timer(ioService)
{
}

std::size_t AsioDeadlineTimer::ExpiresFromNow(const boost::posix_time::time_duration& duration)
{
    // Setting a new expiry cancels pending waits, whose handlers then get operation_aborted; the
    // return value is how many were cancelled.
    return m_timer.expires_from_now(duration);
}

boost::posix_time::ptime AsioDeadlineTimer::ExpiresAt() const
{
    return m_timer.expires_at();
}

std::size_t AsioDeadlineTimer::ExpiresAt(const boost::posix_time::ptime& expiry)
{
    return m_timer.expires_at(expiry);
}

void AsioDeadlineTimer::AsyncWait(WaitHandler handler)
{
    // Returns at once; the handler is called later from a thread running the io_context.
    m_timer.async_wait(std::move(handler));
}

std::size_t AsioDeadlineTimer::Cancel(boost::system::error_code& error)
{
    return m_timer.cancel(error);
}

std::size_t AsioDeadlineTimer::Cancel()
{
    return m_timer.cancel();
}

} // namespace qxhelper
