#include "monitoragent/RepeatLimiter.h"

#include <gtest/gtest.h>

#include <vector>

using Clock = RepeatLimiter::Clock;
using std::chrono::seconds;

// Said at once, then at most once per interval with the number kept quiet;
// each subject on its own; a forgotten subject is said again at once.
TEST(RepeatLimiter, SaysOnceThenOncePerIntervalWithACount)
{
    RepeatLimiter limiter(seconds(60), 2);
    const Clock::time_point t0 = Clock::now();
    struct Step
    {
        const char* subject;
        int at; // seconds after t0
        bool due;
        uint64_t quiet; // when due
        bool forgetFirst = false;
    };
    const std::vector<Step> steps = {
        {"a", 0, true, 0},    {"a", 10, false, 0},  {"a", 59, false, 0}, {"b", 59, true, 0},
        {"a", 60, true, 2},   {"a", 61, false, 0},  {"a", 200, true, 1}, {"a", 201, true, 0, true},
        // A third subject pushes out the one said longest ago ("b"); the
        // one said last is still folded.
        {"c", 202, true, 0}, {"a", 203, false, 0}, {"b", 204, true, 0},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(std::string(step.subject) + " at " + std::to_string(step.at));
        if (step.forgetFirst)
            limiter.Forget(step.subject);
        uint64_t quiet = 99;
        EXPECT_EQ(limiter.Due(step.subject, quiet, t0 + seconds(step.at)), step.due);
        if (step.due)
        {
            EXPECT_EQ(quiet, step.quiet);
        }
    }
    EXPECT_EQ(RepeatLimiter::Since(0), "");
    EXPECT_EQ(RepeatLimiter::Since(3), " (3 more times since)");
}
