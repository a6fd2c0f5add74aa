/*
 * Answers small questions about the running process and the time since boot, mostly by narrowing
 * system values to fixed-width integers.
 */
#include "foundation/system/ProcessInfo.h"

#include <cerrno>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "foundation/version/Flavour.h"

namespace qxhelper
{

std::pair<std::uint64_t, std::uint64_t> GetMillisecondsSinceBoot()
{
    struct timespec ts = {};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    // 5 s and 7654321 ns make 7654 microseconds, so the result is {5007, 654}.
    const std::uint64_t micros = static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
    const std::uint64_t millis = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + micros / 1000u;
    return {millis, micros % 1000u};
}

std::int32_t GetTickCountMs()
{
    // Keeps the low 32 bits, so the value turns negative after about 24.9 days and wraps after
    // 49.7.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(GetMillisecondsSinceBoot().first));
}

std::int32_t GetLastSystemError()
{
    return errno;
}

std::int32_t GetCurrentProcessId()
{
    return static_cast<std::int32_t>(::getpid());
}

std::uint64_t GetCurrentThreadId()
{
    return static_cast<std::uint64_t>(::pthread_self());
}

std::int32_t GetOwnSessionId()
{
    return 1337;
}

std::int32_t GetActiveSessionId()
{
    return 1337;
}

bool IsRunningAsSystemService()
{
    return ::geteuid() == 0 && qxversion::IsFlavour1_4_12_24_26_28_29();
}

} // namespace qxhelper
