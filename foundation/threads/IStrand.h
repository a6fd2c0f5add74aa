#pragma once

#include <functional>

#include <boost/enable_shared_from_this.hpp>

namespace qxhelper
{

// Serialises handlers: those of one strand never run concurrently and run
// in the order they were posted. The forms taking an rvalue take the handler
// over; the others copy it.
class IStrand : public boost::enable_shared_from_this<IStrand>
{
public:
    virtual ~IStrand() = default;

    virtual void Post(std::function<void()>&& handler) = 0;
    virtual void Post(const std::function<void()>& handler) = 0;
    // Runs the handler before returning when that is allowed (see AsioStrand),
    // otherwise queues it as Post does.
    virtual void Dispatch(std::function<void()>&& handler) = 0;
    virtual void Dispatch(const std::function<void()>& handler) = 0;
    // True only while the calling thread runs a handler of this strand.
    virtual bool RunningInThisThread() const = 0;
};

} // namespace qxhelper
