#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "account/async/ErrorCode.h"
#include "foundation/threads/IDispatcher.h"

namespace qxguibackend
{

// The caller's completion object: delivers the outcome on the caller's
// dispatcher, and only while the caller's tracked object (the trackee,
// usually the caller itself) still lives. Neither the dispatcher nor the
// trackee is kept alive by it, so a caller that goes away simply never hears
// of the outcome. Created with a shared pointer and handed on as
// boost::shared_ptr<AsyncOperationCB> const&.
//
// Each OnResult/OnError call posts one handler call; completing an operation
// once is the reporter's duty.
template <typename T, typename Error = ErrorCode>
class AsyncOperationCB
{
public:
    using ResultHandler = std::function<void(const T&)>;
    using ErrorHandler = std::function<void(const Error&)>;

    // The trackee may be held by a boost or a std shared pointer. An empty
    // dispatcher or trackee counts as gone: every outcome is dropped.
    template <typename Trackee>
    AsyncOperationCB(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                     const boost::shared_ptr<Trackee>& trackee)
        : m_dispatcher(dispatcher), m_boostTrackee(boost::shared_ptr<const void>(trackee))
    {
    }
    template <typename Trackee>
    AsyncOperationCB(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                     const std::shared_ptr<Trackee>& trackee)
        : m_dispatcher(dispatcher), m_stdTrackee(std::shared_ptr<const void>(trackee)), m_stdHeld(true)
    {
    }
    virtual ~AsyncOperationCB() = default;

    // Set right after construction, before the object is handed on: the
    // handlers are read without a lock from whatever thread completes.
    void SetResultHandler(ResultHandler onResult) { m_onResult = std::move(onResult); }
    void SetErrorHandler(ErrorHandler onError) { m_onError = std::move(onError); }

    // Callable from any thread; the handler gets a copy of the value.
    void OnResult(const T& value) const { Deliver(m_onResult, value); }
    void OnError(const Error& error) const { Deliver(m_onError, error); }

private:
    template <typename Handler, typename Value>
    void Deliver(const Handler& handler, const Value& value) const
    {
        // The strong references only bridge the check and the post: once a
        // handler is posted it runs, even if the trackee dies before.
        const boost::shared_ptr<const void> boostTrackee = m_boostTrackee.lock();
        const std::shared_ptr<const void> stdTrackee = m_stdTrackee.lock();
        const boost::shared_ptr<qxclientbase::IDispatcher> dispatcher = m_dispatcher.lock();
        Handler copy = handler;
        const bool trackeeAlive = m_stdHeld ? static_cast<bool>(stdTrackee) : static_cast<bool>(boostTrackee);
        if (!trackeeAlive || !dispatcher || !copy)
            return;
        dispatcher->Post([copy = std::move(copy), value]() { copy(value); });
    }

    boost::weak_ptr<qxclientbase::IDispatcher> m_dispatcher;
    boost::weak_ptr<const void> m_boostTrackee;
    std::weak_ptr<const void> m_stdTrackee;
    bool m_stdHeld = false;
    ResultHandler m_onResult;
    ErrorHandler m_onError;
};

} // namespace qxguibackend
