#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

// The error lines of a foreground agent on its standard error (the journal
// under a service manager), as they are logged. A broker that refuses every
// second, or a plug-in that fails at every check, would otherwise fill the
// journal: a cause is shown once, and while it keeps coming back at most once
// per interval, with the number of times it came back meanwhile. Lines that
// differ only in their numbers (an attempt counter, a code) count as one
// cause.
//
// Offer is called by one thread at a time (the log's queue lock); Write by
// the log's writer thread alone.
class ErrorEcho
{
public:
    using Clock = std::chrono::steady_clock;

    explicit ErrorEcho(int fd, std::chrono::seconds interval = std::chrono::seconds(60));

    // The line to show for an error logged at `now`: the text itself, the
    // text with the count of its repeats held back since it was last shown,
    // or false while it repeats within the interval.
    bool Offer(const std::string& text, Clock::time_point now, std::string& shown);

    // Writes the lines, each with a line end. Once a write fails (nobody
    // reads standard error any more) nothing more is written: the call whose
    // write failed answers the system's error number, every other one 0.
    int Write(const std::vector<std::string>& lines);

    // How many causes are remembered; the one shown longest ago goes first.
    static constexpr size_t MaxCauses = 64;

private:
    struct Cause
    {
        std::string key;
        Clock::time_point shown;
        unsigned long heldBack = 0;
    };
    static std::string KeyOf(const std::string& text);

    const int m_fd;
    const std::chrono::seconds m_interval;
    std::vector<Cause> m_causes;
    std::atomic<bool> m_broken{false};
};
