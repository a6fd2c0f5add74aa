#pragma once

#include <functional>
#include <string>

#include <boost/weak_ptr.hpp>

#include "foundation/threads/IDispatcher.h"

namespace qxclientbase
{
namespace CallbackWrapperBehaviour
{

// What a callback wrapper offers to its behaviour policy.
class IBehaviourAccess
{
public:
    virtual ~IBehaviourAccess() = default;

    virtual void ResetCallback() = 0;
    virtual bool HasCallback() const = 0;
    virtual boost::weak_ptr<IDispatcher> GetDispatcher() const = 0;
    virtual boost::weak_ptr<void> GetTrackee() const = 0;
    // "[Context: <context>]", for log lines.
    virtual std::wstring GetContextText() const = 0;
};

// The plain policy: the callback may be called any number of times and
// dropping it uncalled goes unreported.
class Default
{
public:
    // No-ops here; the one-shot policies hide them with their own.
    void OnDestructor(IBehaviourAccess&) {}
    void AfterCall(IBehaviourAccess&) {}

    // Posts the closure to the wrapper's dispatcher while the trackee lives;
    // otherwise logs and drops it. The trackee is held until the post is
    // made, so it cannot die in between; the closure itself runs later
    // without that guarantee.
    template <class Behaviour>
    static void Call(Behaviour& behaviour, IBehaviourAccess& access, std::function<void()> closure)
    {
        CallThrough(access, std::move(closure), [&behaviour](IBehaviourAccess& a) { behaviour.AfterCall(a); });
    }

private:
    static void CallThrough(IBehaviourAccess& access, std::function<void()> closure,
                            const std::function<void(IBehaviourAccess&)>& afterCall);
};

// Called at most once: the callback is dropped when it is handed on.
class OneShot : public Default
{
public:
    virtual ~OneShot() = default;
    virtual void OnDestructor(IBehaviourAccess& access);
    virtual void AfterCall(IBehaviourAccess& access);
};

// A one-shot callback that must be called: dropping it uncalled is logged.
class MandatoryOneShot : public OneShot
{
public:
    void OnDestructor(IBehaviourAccess& access) override;
    void AfterCall(IBehaviourAccess& access) override;
};

} // namespace CallbackWrapperBehaviour
} // namespace qxclientbase
