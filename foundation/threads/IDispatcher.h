#pragma once

#include <functional>

#include <boost/noncopyable.hpp>

namespace qxclientbase
{

// The executor a component hands its callbacks to; the receiver of a result
// decides on which thread its callbacks run. Callers must not rely on the
// handler object they passed after the call.
class IDispatcher : private boost::noncopyable
{
public:
    using Handler = std::function<void()>;

    // Queues the handler; it runs later on the dispatcher's executor.
    virtual void Post(Handler handler) = 0;
    // Runs the handler before returning when the calling thread is already on
    // the executor; otherwise as Post.
    virtual void Dispatch(Handler handler) = 0;
    virtual bool IsCurrent() = 0;
    virtual ~IDispatcher() = default;
};

} // namespace qxclientbase
