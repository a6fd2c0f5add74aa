#include "monitoragent/PushPacer.h"

#include <gtest/gtest.h>

using std::chrono::hours;

namespace
{
// So slow a refill that no token comes back while a test runs.
constexpr double kNoRefill = 1e-6;
} // namespace

// The burst goes out at once; after it every line is held, a newer one
// replacing it (the older counted as lost), until its token comes or the
// plug-in ends, when the newest is the one pushed.
TEST(PushPacer, BurstThenTheNewestHeldLineWithTheLostOnesCounted)
{
    PushPacer pacer(kNoRefill, 3, hours(1));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(pacer.MayPush()) << i;
    EXPECT_FALSE(pacer.MayPush());
    EXPECT_EQ(pacer.Deadline(), PushPacer::Clock::time_point::max()) << "no held line, no deadline";

    pacer.Hold("1");
    pacer.Hold("2");
    pacer.Hold("3");
    EXPECT_FALSE(pacer.MayPush()) << "a held line goes first";
    EXPECT_LT(pacer.Deadline(), PushPacer::Clock::now() + hours(24 * 365));
    std::string line;
    EXPECT_FALSE(pacer.TakeHeld(line)) << "no token for it";
    EXPECT_TRUE(pacer.TakeLast(line));
    EXPECT_EQ(line, "3");
    EXPECT_FALSE(pacer.TakeLast(line)) << "taken once";

    uint64_t dropped = 0;
    EXPECT_TRUE(pacer.DueToTell(false, dropped));
    EXPECT_EQ(dropped, 2u);
    EXPECT_FALSE(pacer.DueToTell(true, dropped)) << "nothing lost since";
    pacer.Hold("4");
    pacer.Hold("5");
    EXPECT_FALSE(pacer.DueToTell(false, dropped)) << "within the interval";
    EXPECT_TRUE(pacer.DueToTell(true, dropped)) << "the last word at the end";
    EXPECT_EQ(dropped, 3u);
}

// A token that has come back pushes the held line, and only one.
TEST(PushPacer, AHeldLineGoesWithTheNextToken)
{
    PushPacer pacer(1e9, 1, hours(1));
    EXPECT_TRUE(pacer.MayPush());
    pacer.Hold("a");
    std::string line;
    // A billion tokens a second: the next one is there once the clock has
    // moved on.
    const auto held = PushPacer::Clock::now();
    while (PushPacer::Clock::now() == held)
    {
    }
    ASSERT_TRUE(pacer.TakeHeld(line));
    EXPECT_EQ(line, "a");
    EXPECT_FALSE(pacer.TakeHeld(line));
}

// A token that has come back does not let a new line overtake the one held:
// the new line replaces it and goes with that token, so the last value the
// cloud gets is the newest.
TEST(PushPacer, ANewLineNeverOvertakesTheHeldOne)
{
    PushPacer pacer(1e9, 1, hours(1));
    EXPECT_TRUE(pacer.MayPush());
    pacer.Hold("older");
    const auto held = PushPacer::Clock::now();
    while (PushPacer::Clock::now() == held)
    {
    }
    EXPECT_FALSE(pacer.MayPush()) << "a token is there, but the held line goes first";
    pacer.Hold("newer");
    std::string line;
    ASSERT_TRUE(pacer.TakeHeld(line));
    EXPECT_EQ(line, "newer");
    EXPECT_FALSE(pacer.TakeLast(line)) << "nothing older is left to follow it";
}
