#pragma once

#include <functional>

#include <boost/shared_ptr.hpp>

namespace qxshared
{

class MainThreadCallPassive;

// Work handed to the main thread: posted (fire and forget), sent (the caller
// waits until the main thread has run it) or dispatched (run at once when
// already on the main thread). The static functions are the facade that
// reaches the one installed instance from anywhere; a call made while no
// instance is installed is logged at level 200 and dropped.
//
// The instance operations carry their own names: a static and a member
// function of one name could not both be called as MainThreadCall::Post(f).
class MainThreadCall
{
public:
    using Handler = std::function<void()>;
    using ValuedCall = std::function<long()>;

    virtual ~MainThreadCall() = default;

    // Queues a call for the main thread.
    virtual void PostCall(const Handler& handler) = 0;
    // Queues the call through the facade, i.e. on the installed instance.
    virtual void PostViaFacade(const Handler& handler);
    virtual void DispatchCall(const Handler& handler) = 0;
    virtual void SendCall(const Handler& handler) = 0;
    // Runs the call on the main thread and returns its value; 0 when the call
    // threw or was dropped unrun.
    virtual long SendValuedCall(const ValuedCall& call) = 0;
    virtual bool IsCallerMainThread() const = 0;
    // Called when the instance is released from the facade.
    virtual void Shutdown() = 0;

    static void Post(const Handler& handler);
    static void Send(const Handler& handler);
    static void Dispatch(const Handler& handler);
    static bool IsMainThreadCurrent();

    static boost::shared_ptr<MainThreadCallPassive> GetInstance();
    static void SetInstance(const boost::shared_ptr<MainThreadCallPassive>& instance);
    // Takes the installed instance out of the facade and shuts it down.
    static void DestroyInstance();
};

} // namespace qxshared
