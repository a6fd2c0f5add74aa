#include "foundation/threads/MainThreadCallPassive.h"

#include <algorithm>
#include <chrono>

#include "foundation/logging/Log.h"
#include "foundation/locks/MutexLock.h"

namespace qxshared
{
namespace
{
constexpr std::uint64_t MaxWaitMs = 24ULL * 60 * 60 * 1000;

void LogShutDown(const wchar_t* caller)
{
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelWarning)
        qxhelper::LogFormat(boost::wformat(L"%1%: The instance is already shut down.") % caller,
                            qxhelper::LogLevelWarning);
}
} // namespace

MainThreadCallPassive::MainThreadCallPassive()
    : m_mainThread(pthread_self())
{
}

MainThreadCallPassive::~MainThreadCallPassive() = default;

bool MainThreadCallPassive::Enqueue(std::packaged_task<void()>&& task, const wchar_t* caller)
{
    {
        // Notified under the mutex: once the call is queued, the pump may run
        // it and its owner may drop this instance at any moment after we
        // unlock.
        qxhelper::MutexLock guard(m_mutex);
        if (!m_shutDown)
        {
            m_voidCalls.push(std::move(task));
            m_order.push(VoidQueue);
            m_wakeUp.SignalAll();
        }
    }
    if (task.valid())
    {
        LogShutDown(caller);
        return false;
    }
    return true;
}

bool MainThreadCallPassive::Enqueue(std::packaged_task<long()>&& task, const wchar_t* caller)
{
    {
        // Notified under the mutex: once the call is queued, the pump may run
        // it and its owner may drop this instance at any moment after we
        // unlock.
        qxhelper::MutexLock guard(m_mutex);
        if (!m_shutDown)
        {
            m_valuedCalls.push(std::move(task));
            m_order.push(ValuedQueue);
            m_wakeUp.SignalAll();
        }
    }
    if (task.valid())
    {
        LogShutDown(caller);
        return false;
    }
    return true;
}

void MainThreadCallPassive::PostCall(const Handler& handler)
{
    Enqueue(std::packaged_task<void()>(handler), L"MainThreadCallPassive::PostCall");
}

void MainThreadCallPassive::DispatchCall(const Handler& handler)
{
    if (MainThreadCall::IsMainThreadCurrent())
        handler();
    else
        MainThreadCall::Post(handler);
}

void MainThreadCallPassive::SendCall(const Handler& handler)
{
    std::packaged_task<void()> task(handler);
    // The handler's exception stays in the future: a sender is told only that
    // the call is over, on the main thread as from any other.
    if (MainThreadCall::IsMainThreadCurrent())
    {
        task();
        return;
    }
    std::future<void> done = task.get_future();
    if (Enqueue(std::move(task), L"MainThreadCallPassive::SendCall"))
        done.wait();
}

long MainThreadCallPassive::SendValuedCall(const ValuedCall& call)
{
    std::packaged_task<long()> task(call);
    std::future<long> result = task.get_future();
    if (MainThreadCall::IsMainThreadCurrent())
        task();
    else if (!Enqueue(std::move(task), L"MainThreadCallPassive::SendValuedCall"))
        return 0;
    try
    {
        // A call dropped unrun completes with a broken promise.
        return result.get();
    }
    catch (...)
    {
        return 0;
    }
}

bool MainThreadCallPassive::IsCallerMainThread() const
{
    return pthread_equal(pthread_self(), m_mainThread) != 0;
}

void MainThreadCallPassive::Shutdown()
{
    std::queue<std::packaged_task<void()>> voidCalls;
    std::queue<std::packaged_task<long()>> valuedCalls;
    {
        qxhelper::MutexLock guard(m_mutex);
        m_shutDown = true;
        voidCalls.swap(m_voidCalls);
        valuedCalls.swap(m_valuedCalls);
        m_order = {};
        ++m_wakeUps;
        m_wakeUp.SignalAll();
    }
    // The dropped tasks are destroyed here, outside the mutex: their broken
    // promises wake the senders still waiting for them.
}

void MainThreadCallPassive::WakeUp()
{
    {
        qxhelper::MutexLock guard(m_mutex);
        ++m_wakeUps;
        m_wakeUp.SignalAll();
    }
}

std::size_t MainThreadCallPassive::GetQueuedCallCount() const
{
    qxhelper::MutexLock guard(m_mutex);
    return m_order.size();
}

void MainThreadCallPassive::ProcessPendingCalls(std::uint64_t timeoutMs)
{
    if (!MainThreadCall::IsMainThreadCurrent())
        return;

    std::packaged_task<void()> voidCall;
    std::packaged_task<long()> valuedCall;
    {
        qxhelper::MutexLock lock(m_mutex);
        if (m_order.empty())
        {
            const std::uint64_t seen = m_wakeUps;
            // Bounded so that the deadline cannot overflow the clock.
            const std::uint64_t waitMs = std::min<std::uint64_t>(timeoutMs, MaxWaitMs);
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(waitMs));
            while (m_order.empty() && m_wakeUps == seen && m_wakeUp.WaitUntil(m_mutex, deadline))
            {
            }
            if (m_order.empty())
                return;
        }
        if (m_order.front() == VoidQueue)
        {
            voidCall = std::move(m_voidCalls.front());
            m_voidCalls.pop();
        }
        else
        {
            valuedCall = std::move(m_valuedCalls.front());
            m_valuedCalls.pop();
        }
        m_order.pop();
    }
    if (voidCall.valid())
        voidCall();
    else
        valuedCall();
}

} // namespace qxshared
