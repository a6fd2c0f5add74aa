#include "foundation/system/ExitRequest.h"

#include <atomic>
#include <signal.h>

#include "foundation/system/SignalHandlers.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"

namespace qxhelper
{
namespace
{
std::atomic<bool> g_requested{false};
std::atomic<std::int32_t> g_exitCode{0};

struct ExitCallback
{
    Mutex lock;
    std::function<void()> callback QX_GUARDED_BY(lock) = [] {};
};

// Never destroyed: a thread may still request the exit while the process
// runs its static destructors.
ExitCallback& GetExitCallback()
{
    static ExitCallback* exitCallback = new ExitCallback();
    return *exitCallback;
}

// Termination requests end the program normally; any other signal that
// reaches here is a failure and must not look like success.
std::int32_t ExitCodeOfSignal(int signalNumber)
{
    switch (signalNumber)
    {
    case SIGINT:
    case SIGHUP:
    case SIGTERM:
    case SIGQUIT:
        return 0;
    default:
        return 128 + signalNumber;
    }
}
} // namespace

void RequestApplicationExit(std::int32_t code)
{
    bool expected = false;
    if (!g_requested.compare_exchange_strong(expected, true))
        return;
    g_exitCode.store(code);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::function<void()> callback;
    {
        ExitCallback& registered = GetExitCallback();
        MutexLock guard(registered.lock);
        callback = registered.callback;
    }
    if (callback)
        callback();
}

bool IsApplicationExitRequested()
{
    const int signalNumber = TakePendingSignal();
    if (signalNumber != 0 && IsExitSignal(signalNumber))
        RequestApplicationExit(ExitCodeOfSignal(signalNumber));
    return g_requested.load();
}

std::int32_t GetApplicationExitCode()
{
    return g_exitCode.load();
}

void SetExitRequestCallback(std::function<void()> callback)
{
    std::function<void()> replaced;
    {
        ExitCallback& registered = GetExitCallback();
        MutexLock guard(registered.lock);
        replaced = std::move(registered.callback);
        registered.callback = std::move(callback);
    }
}

namespace Detail
{
void ResetExitRequest()
{
    g_exitCode.store(0);
    g_requested.store(false);
}
} // namespace Detail

} // namespace qxhelper
