#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// A plug-in may print faster than values can be sent. Pushes go out at a
// bounded rate with a burst allowance (a token bucket); a line that finds no
// token is held, and a newer line replaces it: the sensor keeps its newest
// value, and the lines it lost are counted and told now and then.
class PushPacer
{
public:
    using Clock = std::chrono::steady_clock;

    PushPacer(double rate, uint32_t burst, Clock::duration tellInterval);

    // True when a new line may be pushed now; it then takes its token.
    bool MayPush();
    // Keeps the line for later; a held line it replaces is lost.
    void Hold(std::string line);
    // The held line once its token has come (taken), or at the end whatever
    // the rate.
    bool TakeHeld(std::string& line);
    bool TakeLast(std::string& line);
    // When a wait for output must end for the held line.
    Clock::time_point Deadline() const;
    // The count of lines lost so far, when there are some not yet told and
    // the interval since the last telling has passed (or at once, forced).
    bool DueToTell(bool force, uint64_t& dropped);

private:
    bool Refill();

    const double m_rate;
    const uint32_t m_burst;
    const Clock::duration m_tellInterval;
    double m_tokens;
    Clock::time_point m_refilled;
    Clock::time_point m_nextPush;
    std::string m_newest;
    bool m_held = false;
    uint64_t m_dropped = 0;
    uint64_t m_droppedTold = 0;
    Clock::time_point m_nextTell;
};
