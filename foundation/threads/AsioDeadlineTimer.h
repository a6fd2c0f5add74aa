#pragma once

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/noncopyable.hpp>

#include "foundation/threads/IDeadlineTimer.h"

namespace qxhelper
{

// A deadline timer on the UTC clock. Its expiry starts as not-a-date-time.
// The throwing operations throw boost::system::system_error.
class AsioDeadlineTimer : public IDeadlineTimer, private boost::noncopyable
{
public:
    explicit AsioDeadlineTimer(boost::asio::io_context& ioService);

    std::size_t ExpiresFromNow(const boost::posix_time::time_duration& duration) override;
    boost::posix_time::ptime ExpiresAt() const override;
    std::size_t ExpiresAt(const boost::posix_time::ptime& expiry) override;
    void AsyncWait(WaitHandler handler) override;
    std::size_t Cancel(boost::system::error_code& error) override;
    std::size_t Cancel() override;

private:
    boost::asio::deadline_timer m_timer;
};

} // namespace qxhelper
