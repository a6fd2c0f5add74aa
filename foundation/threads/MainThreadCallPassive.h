#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
#include <queue>

#include <pthread.h>

#include "foundation/locks/CondVar.h"
#include "foundation/threads/MainThreadCall.h"
#include "foundation/locks/Mutex.h"

namespace qxshared
{

// A main-thread call queue without a thread of its own: the main loop pumps
// it with ProcessPendingCalls. Calls run one at a time in the order they
// were queued, across PostCall, SendCall and SendValuedCall.
class MainThreadCallPassive : public MainThreadCall
{
public:
    // Records the calling thread as the main thread: construct it there.
    MainThreadCallPassive();
    ~MainThreadCallPassive() override;

    void PostCall(const Handler& handler) override;
    void DispatchCall(const Handler& handler) override;
    void SendCall(const Handler& handler) override;
    long SendValuedCall(const ValuedCall& call) override;
    bool IsCallerMainThread() const override;
    // Drops the calls still queued, so that senders waiting for them return
    // instead of waiting for a pump that no longer runs; later calls on this
    // instance are logged and dropped.
    void Shutdown() override;

    // Wakes a ProcessPendingCalls that is waiting, e.g. on an exit request.
    void WakeUp();

    // Runs at most one queued call; with nothing queued waits up to timeoutMs
    // for one (or for WakeUp). Does nothing on any thread but the main thread.
    void ProcessPendingCalls(std::uint64_t timeoutMs);

    // Calls queued and not yet taken by the pump, for diagnostics.
    std::size_t GetQueuedCallCount() const;

private:
    enum Queue : std::int32_t
    {
        VoidQueue = 0,
        ValuedQueue = 1,
    };

    bool Enqueue(std::packaged_task<void()>&& task, const wchar_t* caller);
    bool Enqueue(std::packaged_task<long()>&& task, const wchar_t* caller);

    const pthread_t m_mainThread;
    mutable qxhelper::Mutex m_mutex;
    qxhelper::CondVar m_wakeUp;
    std::queue<std::packaged_task<void()>> m_voidCalls QX_GUARDED_BY(m_mutex);
    std::queue<std::packaged_task<long()>> m_valuedCalls QX_GUARDED_BY(m_mutex);
    std::queue<std::int32_t> m_order QX_GUARDED_BY(m_mutex);
    std::uint64_t m_wakeUps QX_GUARDED_BY(m_mutex) = 0;
    bool m_shutDown QX_GUARDED_BY(m_mutex) = false;
};

} // namespace qxshared
