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
        // Another number is another cause: another plug-in, another code.
        {5, "Adding error result for plugin 'disk1': (The plugin disk1 exited with status 1)",
         "Adding error result for plugin 'disk1': (The plugin disk1 exited with status 1)"},
        {5, "Adding error result for plugin 'disk2': (The plugin disk2 exited with status 1)",
         "Adding error result for plugin 'disk2': (The plugin disk2 exited with status 1)"},
        {10, "Adding error result for plugin 'disk1': (The plugin disk1 exited with status 1)", nullptr},
        {20, "Adding error result for plugin 'disk2': (The plugin disk2 exited with status 1)", nullptr},
        {21, "QXCMI_Connect failed: 28 (TLS error)", "QXCMI_Connect failed: 28 (TLS error)"},
        {59, "Connection attempt failed: Connection refused", nullptr},
        {60, "Connection attempt failed: Connection refused",
         "Connection attempt failed: Connection refused (and 2 more like it in the last 60 s)"},
        {65, "Adding error result for plugin 'disk1': (The plugin disk1 exited with status 1)",
         "Adding error result for plugin 'disk1': (The plugin disk1 exited with status 1) (and 1 more "
         "like it in the last 60 s)"},
        {70, "Adding error result for plugin 'disk1': (The plugin disk1 exited with status 1)", nullptr},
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
    // All within the interval: a cause that is still known is held back.
    for (size_t i = 0; i <= ErrorEcho::MaxCauses; ++i)
        ASSERT_TRUE(echo.Offer("cause " + std::string(i + 1, 'x'), start + std::chrono::milliseconds(100 * i), shown));
    // The first one was forgotten and counts as new; the latest are still known.
    EXPECT_TRUE(echo.Offer("cause x", start + seconds(10), shown));
    EXPECT_FALSE(echo.Offer("cause " + std::string(ErrorEcho::MaxCauses, 'x'), start + seconds(11), shown));
    EXPECT_FALSE(echo.Offer("cause " + std::string(ErrorEcho::MaxCauses + 1, 'x'), start + seconds(12), shown));
}

// Certificates, requests and keys stay off standard error, whatever the
// line that carries them; the rest of the line is kept.
TEST(ErrorEcho, PemTextIsLeftOut)
{
    struct Case
    {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"Publish on /checkExpireDate: -----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n done",
         "Publish on /checkExpireDate: [PEM text left out]\n done"},
        {"two -----BEGIN CERTIFICATE REQUEST-----\nMIIC\n-----END CERTIFICATE REQUEST----- and "
         "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----",
         "two [PEM text left out] and [PEM text left out]"},
        // Without its end line the rest may be the key itself.
        {"cut -----BEGIN RSA PRIVATE KEY-----\nMIIE secret", "cut [PEM text left out]"},
        {"no PEM here: -----", "no PEM here: -----"},
    };
    for (const auto& c : cases)
    {
        ErrorEcho echo(-1);
        std::string shown;
        ASSERT_TRUE(echo.Offer(c.text, ErrorEcho::Clock::now(), shown)) << c.text;
        EXPECT_EQ(shown, c.shown);
    }
}

} // namespace
