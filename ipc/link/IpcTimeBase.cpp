/*
 * Scales the link's timer durations by one process-wide divisor, kept in an atomic so threads can
 * set and read it without a lock.
 */
#include "ipc/link/IpcTimeBase.h"

#include <atomic>

namespace qxinterprocessbase
{
namespace
{
std::atomic<std::uint32_t> g_divisor{1};
}

void IpcTimeBase::SetDivisor(std::uint32_t divisor)
{
    // Zero is stored as 1, so the division in ScaledMs cannot divide by zero.
    g_divisor.store(divisor == 0 ? 1 : divisor);
}

std::uint32_t IpcTimeBase::GetDivisor()
{
    return g_divisor.load();
}

std::chrono::milliseconds IpcTimeBase::ScaledMs(std::chrono::milliseconds duration)
{
    const auto divided = duration / g_divisor.load();
    // Integer division truncates: 500 ms / 1000 gives 0, raised to 1 ms.
    return divided.count() > 0 ? divided : std::chrono::milliseconds(1);
}

boost::posix_time::time_duration IpcTimeBase::Scaled(std::chrono::milliseconds duration)
{
    return boost::posix_time::milliseconds(ScaledMs(duration).count());
}

} // namespace qxinterprocessbase
