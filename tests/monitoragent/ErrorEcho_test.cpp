// The error lines of a foreground agent on standard error: each cause once,
// then while it keeps coming at most once a minute with a count.
#include "monitoragent/ErrorEcho.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using std::chrono::seconds;

TEST(ErrorEcho, ACauseIsShownOnceThenOnceAnIntervalWithItsCount)
{
    struct Step
    {
        int at; // seconds from the start
        const char* text;
        const char* shown; // nullptr: held back
    };
    const Step steps[] = {
        {0, "Connection attempt failed: Connection refused", "Connection attempt failed: Connection refused"},
        {1, "Connection attempt failed: Connection refused", nullptr},
        {2, "QXCMI_Connect failed: 27 (TLS error)", "QXCMI_Connect failed: 27 (TLS error)"},
        // Only the numbers differ: the same cause.
        {5, "GWConnector: connection attempt 1 failed", "GWConnector: connection attempt 1 failed"},
        {10, "GWConnector: connection attempt 2 failed", nullptr},
        {20, "GWConnector: connection attempt 3 failed", nullptr},
        {59, "Connection attempt failed: Connection refused", nullptr},
        {60, "Connection attempt failed: Connection refused",
         "Connection attempt failed: Connection refused (and 2 more like it in the last 60 s)"},
        {65, "GWConnector: connection attempt 4 failed",
         "GWConnector: connection attempt 4 failed (and 2 more like it in the last 60 s)"},
        {70, "GWConnector: connection attempt 5 failed", nullptr},
        // A cause that did not come back within the interval is shown as new.
        {200, "QXCMI_Connect failed: 27 (TLS error)", "QXCMI_Connect failed: 27 (TLS error)"},
        {200, "Connection attempt failed: No route to host", "Connection attempt failed: No route to host"},
    };
    ErrorEcho echo(-1);
    const ErrorEcho::Clock::time_point start = ErrorEcho::Clock::now();
    for (const auto& step : steps)
    {
        SCOPED_TRACE(std::to_string(step.at) + " " + step.text);
        std::string shown;
        const bool said = echo.Offer(step.text, start + seconds(step.at), shown);
        EXPECT_EQ(said, step.shown != nullptr);
        if (step.shown != nullptr)
        {
            EXPECT_EQ(shown, step.shown);
        }
    }
}

TEST(ErrorEcho, ManyCausesForgetTheOneShownLongestAgo)
{
    ErrorEcho echo(-1);
    const ErrorEcho::Clock::time_point start = ErrorEcho::Clock::now();
    std::string shown;
    for (size_t i = 0; i <= ErrorEcho::MaxCauses; ++i)
        ASSERT_TRUE(echo.Offer("cause " + std::string(i + 1, 'x'), start + seconds(i), shown));
    // The first one was forgotten and counts as new; the second is still known.
    EXPECT_TRUE(echo.Offer("cause x", start + seconds(100), shown));
    EXPECT_FALSE(echo.Offer("cause " + std::string(ErrorEcho::MaxCauses + 1, 'x'), start + seconds(101), shown));
}

} // namespace
