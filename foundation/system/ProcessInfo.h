#pragma once

#include <cstdint>
#include <utility>

namespace qxhelper
{

// Milliseconds since the system started and the microseconds left over
// (0..999). Taken from the boot-time clock, so that setting the wall clock
// never stalls or fires the windows and retries that are measured with it.
std::pair<std::uint64_t, std::uint64_t> GetMillisecondsSinceBoot();

// The milliseconds above cut to 32 bits; callers compare differences only.
std::int32_t GetTickCountMs();

std::int32_t GetLastSystemError();
std::int32_t GetCurrentProcessId();
std::uint64_t GetCurrentThreadId();

// The session this process runs in as announced to the device service.
std::int32_t GetOwnSessionId();
std::int32_t GetActiveSessionId();

// Run by root in a product whose folders follow the installation layout; true
// for the configuration tool run as root.
bool IsRunningAsSystemService();

} // namespace qxhelper
