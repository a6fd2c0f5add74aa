#pragma once

#include <chrono>
#include <cstdint>

#include <boost/date_time/posix_time/posix_time_duration.hpp>

namespace qxinterprocessbase
{

// The clock of the link's own timers (init time-out, overall time-out, retry
// pause, link-down wait). Tests shrink every one of them by one factor so that
// the 180-second and 16-second steps of the handshake can be watched in a
// moment; the program never changes it. Answer time-outs that callers ask for
// are not scaled.
class IpcTimeBase
{
public:
    // Divides the link's timer durations by divisor (1 = real time).
    static void SetDivisor(std::uint32_t divisor);
    static std::uint32_t GetDivisor();

    static boost::posix_time::time_duration Scaled(std::chrono::milliseconds duration);
    static std::chrono::milliseconds ScaledMs(std::chrono::milliseconds duration);
};

} // namespace qxinterprocessbase
