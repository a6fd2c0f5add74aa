/*
 * Queues calls with their callbacks wrapped, so that each answer comes back through OnCallDone and
 * removes the call's id from the pending set. Execute and OnCallDone both test for the end under
 * one mutex, so just one of them runs the completion.
 */
#include "foundation/threads/CallbackInvokeManager.h"

#include <boost/make_shared.hpp>

#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{

CallbackInvokeManager::CallbackInvokeManager(std::function<void()> completion)
    : m_completion(std::move(completion))
{
}

CallbackInvokeManager::~CallbackInvokeManager() = default;

void CallbackInvokeManager::AddCall(StartCall start, ResultCallback onResult, ErrorCallback onError,
                                    StatusCallback onStatus)
{
    qxhelper::MutexLock guard(m_mutex);
    if (m_started)
        return;
    const std::int32_t id = m_nextId++;
    m_pending.insert(id);

    // Weak, because the queue owned by the manager stores these wrappers; a strong pointer would
    // form a cycle.
    const boost::weak_ptr<CallbackInvokeManager> self = weak_from_this();
    ResultCallback result = CallbackWrapper<const qxhelper::BCommandPtr&, const std::wstring&>(
        std::move(onResult), id, self);
    ErrorCallback error = CallbackWrapper<const qxhelper::BCommandPtr&, const ErrorCode&>(
        std::move(onError), id, self);
    StatusCallback status = CallbackWrapper<std::uint8_t>(std::move(onStatus), id, self);
    m_queuedCalls.push([start = std::move(start), result, error, status] {
        if (start)
            start(result, error, status);
    });
}

void CallbackInvokeManager::Execute()
{
    std::queue<std::function<void()>> calls;
    {
        qxhelper::MutexLock guard(m_mutex);
        if (m_started)
            return;
        m_started = true;
        calls.swap(m_queuedCalls);
    }
    // Run without the mutex, since a call may answer at once and OnCallDone locks it.
    while (!calls.empty())
    {
        calls.front()();
        calls.pop();
    }

    std::function<void()> completion;
    {
        qxhelper::MutexLock guard(m_mutex);
        // If two calls both answer while being started, OnCallDone empties the set with this flag
        // still false, and the completion is left to this check.
        m_callsRun = true;
        if (m_pending.empty())
            completion = m_completion;
    }
    if (completion)
        completion();
}

void CallbackInvokeManager::OnCallDone(std::int32_t id)
{
    std::function<void()> completion;
    {
        qxhelper::MutexLock guard(m_mutex);
        // A call's three wrappers share one id, so an error following a result erases nothing and
        // stops here.
        if (m_pending.erase(id) == 0)
            return;
        if (m_started && m_callsRun && m_pending.empty())
            completion = m_completion;
    }
    if (completion)
        completion();
}

} // namespace qxguibackend
