#pragma once

#include "foundation/locks/Mutex.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

// A cause that comes again and again (the cloud refusing a sensor's values at
// every push, a plug-in refused at every run) is said once, then at most once
// per interval with the number of times it came meanwhile: the log keeps the
// fact and its persistence without a line per occurrence. The subject is the
// cause itself, so that a different cause (another code, another text) is
// said at once: a limiter folds repeats, never news.
class RepeatLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    // Subjects beyond maxSubjects push out the one said longest ago.
    explicit RepeatLimiter(Clock::duration interval = std::chrono::minutes(1), size_t maxSubjects = 64);

    // True when the cause of this subject is to be said now; quiet is then
    // the number of times it came since it was last said.
    bool Due(const std::string& subject, uint64_t& quiet, Clock::time_point now = Clock::now());
    // The subject's cause has ended: the next one is said at once.
    void Forget(const std::string& subject);
    // Every cause has ended; true when one was remembered.
    bool ForgetAll();
    // What a line that is due adds: "" the first time, else how often the
    // cause came meanwhile (" (3 more times since)").
    static std::string Since(uint64_t quiet);

private:
    struct State
    {
        Clock::time_point said;
        uint64_t quiet = 0;
    };

    const Clock::duration m_interval;
    const size_t m_maxSubjects;
    qxhelper::Mutex m_mutex;
    std::map<std::string, State> m_subjects QX_GUARDED_BY(m_mutex);
};
