#pragma once

#include <cstddef>
#include <functional>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/error_code.hpp>

namespace qxhelper
{

// A deadline timer on an io service. Changing the expiry cancels every
// pending wait; cancelled waits complete with the operation-aborted error.
// Not safe for concurrent calls: its users call it from their own strand.
class IDeadlineTimer
{
public:
    using WaitHandler = std::function<void(const boost::system::error_code&)>;

    virtual ~IDeadlineTimer() = default;

    // Each returns the number of waits it cancelled.
    virtual std::size_t ExpiresFromNow(const boost::posix_time::time_duration& duration) = 0;
    virtual boost::posix_time::ptime ExpiresAt() const = 0;
    virtual std::size_t ExpiresAt(const boost::posix_time::ptime& expiry) = 0;
    // The handler runs on a worker of the io service, never inline.
    virtual void AsyncWait(WaitHandler handler) = 0;
    virtual std::size_t Cancel(boost::system::error_code& error) = 0;
    virtual std::size_t Cancel() = 0;
};

} // namespace qxhelper
