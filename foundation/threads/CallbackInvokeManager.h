#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <queue>
#include <set>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/commands/BCommandPtr.h"
#include "foundation/locks/Mutex.h"

namespace qxguibackend
{

// The account backend's error value; the manager only passes it through.
class ErrorCode;

// Runs a batch of asynchronous calls and calls the completion once, when
// Execute has run and every call has answered, whatever order the answers
// come in and whichever thread they come on. Hold it by a shared pointer.
class CallbackInvokeManager : private boost::noncopyable,
                              public boost::enable_shared_from_this<CallbackInvokeManager>
{
public:
    using ResultCallback = std::function<void(const qxhelper::BCommandPtr&, const std::wstring&)>;
    using ErrorCallback = std::function<void(const qxhelper::BCommandPtr&, const ErrorCode&)>;
    using StatusCallback = std::function<void(std::uint8_t)>;
    // Starts one asynchronous call that answers through one of the three.
    using StartCall = std::function<void(const ResultCallback&, const ErrorCallback&, const StatusCallback&)>;

    // Runs the user's callback on its first invocation only, then reports the
    // call as answered to the manager (if the manager still exists).
    template <class... Args>
    class CallbackWrapper
    {
    public:
        CallbackWrapper(std::function<void(Args...)> callback, std::int32_t id,
                        const boost::weak_ptr<CallbackInvokeManager>& manager)
            : m_callback(std::move(callback))
            , m_id(id)
            , m_manager(manager)
            , m_called(boost::make_shared<std::atomic<bool>>(false))
        {
        }

        void operator()(Args... args) const
        {
            if (m_called->exchange(true))
                return;
            if (m_callback)
                m_callback(args...);
            if (auto manager = m_manager.lock())
                manager->OnCallDone(m_id);
        }

    private:
        std::function<void(Args...)> m_callback;
        std::int32_t m_id;
        boost::weak_ptr<CallbackInvokeManager> m_manager;
        // Shared by the copies that std::function makes of the wrapper.
        boost::shared_ptr<std::atomic<bool>> m_called;
    };

    explicit CallbackInvokeManager(std::function<void()> completion);
    virtual ~CallbackInvokeManager();

    // Ignored once Execute has run.
    void AddCall(StartCall start, ResultCallback onResult, ErrorCallback onError, StatusCallback onStatus);
    // Starts the queued calls in the order they were added; with none, or
    // when all answered during Execute, calls the completion before returning.
    void Execute();
    void OnCallDone(std::int32_t id);

private:
    qxhelper::Mutex m_mutex;
    bool m_started QX_GUARDED_BY(m_mutex) = false;
    bool m_callsRun QX_GUARDED_BY(m_mutex) = false;
    std::int32_t m_nextId QX_GUARDED_BY(m_mutex) = 0;
    std::queue<std::function<void()>> m_queuedCalls QX_GUARDED_BY(m_mutex);
    std::set<std::int32_t> m_pending QX_GUARDED_BY(m_mutex);
    // Set once by the constructor; run outside the lock.
    const std::function<void()> m_completion;
};

} // namespace qxguibackend
