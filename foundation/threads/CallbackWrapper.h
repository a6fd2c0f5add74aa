#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/logging/Log.h"
#include "foundation/threads/CallbackWrapperBehaviour.h"
#include "foundation/threads/IDispatcher.h"

namespace qxclientbase
{

// Binds a callback to the dispatcher it must run on and to the life of an
// owner object (the trackee): an answer that arrives after the owner is gone
// is logged and dropped instead of running on a dead object. The behaviour
// policy decides whether the callback is one-shot and whether dropping it
// uncalled is reported.
template <class Behaviour, class... Args>
class CallbackWrapper : public CallbackWrapperBehaviour::IBehaviourAccess, private boost::noncopyable
{
public:
    using Callback = std::function<void(Args...)>;

    // Keeps the dispatcher and the trackee weakly. An empty callback is
    // refused with a log line and an empty pointer; an empty dispatcher is
    // accepted, and the callback then never runs.
    static boost::shared_ptr<CallbackWrapper> Factory(const boost::weak_ptr<IDispatcher>& dispatcher,
                                                      const boost::weak_ptr<void>& trackee, Callback callback,
                                                      const std::wstring& context)
    {
        if (!callback)
        {
            if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
                qxhelper::LogFormat(boost::wformat(L"%1%: [Context: %2%] Invalid Parameters")
                                        % L"CallbackWrapper::Factory" % context,
                                    qxhelper::LogLevelError);
            return {};
        }
        return boost::make_shared<CallbackWrapper>(dispatcher, trackee, std::move(callback), context);
    }

    CallbackWrapper(const boost::weak_ptr<IDispatcher>& dispatcher, const boost::weak_ptr<void>& trackee,
                    Callback callback, const std::wstring& context)
        : m_dispatcher(dispatcher)
        , m_trackee(trackee)
        , m_callback(std::move(callback))
        , m_context(context)
    {
    }

    ~CallbackWrapper() override { m_behaviour.OnDestructor(*this); }

    // Hands a closure with copies of the callback and of the arguments (moved
    // when given as temporaries) to the behaviour. Not for concurrent calls:
    // an answer arrives once.
    template <class... CallArgs>
    void Call(CallArgs&&... args)
    {
        static_assert(sizeof...(CallArgs) == sizeof...(Args), "CallbackWrapper::Call: wrong number of arguments");
        std::function<void()> closure;
        if (m_callback)
        {
            closure = [callback = m_callback,
                       arguments = std::tuple<std::decay_t<Args>...>(std::forward<CallArgs>(args)...)]() mutable {
                std::apply(callback, arguments);
            };
        }
        CallbackWrapperBehaviour::Default::Call(m_behaviour, *this, std::move(closure));
    }

    void ResetCallback() override { m_callback = nullptr; }
    bool HasCallback() const override { return static_cast<bool>(m_callback); }
    boost::weak_ptr<IDispatcher> GetDispatcher() const override { return m_dispatcher; }
    boost::weak_ptr<void> GetTrackee() const override { return m_trackee; }
    std::wstring GetContextText() const override { return L"[Context: " + m_context + L"]"; }

private:
    Behaviour m_behaviour;
    boost::weak_ptr<IDispatcher> m_dispatcher;
    boost::weak_ptr<void> m_trackee;
    Callback m_callback;
    std::wstring m_context;
};

} // namespace qxclientbase
