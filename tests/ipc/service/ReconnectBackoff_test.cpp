// The pauses between the reconnects of a lost link, on a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "ipc/service/ReconnectBackoff.h"

namespace
{
using std::chrono::milliseconds;
using qxgui::ReconnectBackoff;

// A clock that stands still until the test moves it.
struct BackoffClock
{
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>();
    ReconnectBackoff::Clock Read() const
    {
        auto shared = now;
        return [shared] { return *shared; };
    }
    void Advance(milliseconds by) { *now += by; }
};

const ReconnectBackoff::Pauses kPauses{milliseconds(250), milliseconds(4000), milliseconds(10000)};

std::vector<long> TakePauses(ReconnectBackoff& backoff, int count)
{
    std::vector<long> pauses;
    for (int i = 0; i < count; ++i)
    {
        const auto pause = backoff.NextPause();
        pauses.push_back(pause ? static_cast<long>(pause->count()) : -1);
    }
    return pauses;
}
} // namespace

TEST(ReconnectBackoff, PausesDoubleUpToTheBoundAndOnlyAfterALoss)
{
    BackoffClock clock;
    ReconnectBackoff backoff(kPauses, clock.Read());
    // Before any loss the first connect's retries keep the link's own pace.
    EXPECT_FALSE(backoff.NextPause());
    backoff.OnLinkUp();
    EXPECT_FALSE(backoff.NextPause());

    ASSERT_TRUE(backoff.OnLinkLost());
    EXPECT_EQ((std::vector<long>{250, 500, 1000, 2000, 4000, 4000, 4000}), TakePauses(backoff, 7));

    // Up again: no pause is asked for until the next loss.
    backoff.OnLinkUp();
    EXPECT_FALSE(backoff.NextPause());
}

TEST(ReconnectBackoff, TheLinkComingUpSaysWhetherItWasRebuilt)
{
    // The first link is no rebuild, nor is a second report of one that is up;
    // the link back after a loss is, once.
    BackoffClock clock;
    ReconnectBackoff backoff(kPauses, clock.Read());
    EXPECT_FALSE(backoff.OnLinkUp());
    backoff.OnLinkLost();
    EXPECT_TRUE(backoff.OnLinkUp());
    EXPECT_FALSE(backoff.OnLinkUp());
    // A loss that continues an unsettled one is rebuilt all the same.
    backoff.OnLinkLost();
    EXPECT_TRUE(backoff.OnLinkUp());
}

TEST(ReconnectBackoff, ALossBeforeTheLinkSettledContinuesTheSameLoss)
{
    struct Case
    {
        const char* what;
        milliseconds upFor; // how long the link stayed up before it broke again
        bool newLoss;
        std::vector<long> pauses;
    };
    const std::vector<Case> cases = {
        {"dropped right after the handshake", milliseconds(0), false, {1000, 2000}},
        {"dropped just before it settled", milliseconds(9999), false, {1000, 2000}},
        {"dropped once it had settled", milliseconds(10000), true, {250, 500}},
        {"dropped long after", milliseconds(600000), true, {250, 500}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        BackoffClock clock;
        ReconnectBackoff backoff(kPauses, clock.Read());
        backoff.OnLinkUp();
        clock.Advance(milliseconds(60000));
        ASSERT_TRUE(backoff.OnLinkLost());
        TakePauses(backoff, 2); // 250, 500
        backoff.OnLinkUp();
        clock.Advance(c.upFor);
        EXPECT_EQ(c.newLoss, backoff.OnLinkLost());
        EXPECT_EQ(c.pauses, TakePauses(backoff, 2));
    }
}

TEST(ReconnectBackoff, ASecondReportOfTheSameBreakIsNoNewLoss)
{
    BackoffClock clock;
    ReconnectBackoff backoff(kPauses, clock.Read());
    backoff.OnLinkUp();
    EXPECT_TRUE(backoff.OnLinkLost());
    EXPECT_EQ((std::vector<long>{250}), TakePauses(backoff, 1));
    // Still down, however much later: the pauses go on where they were.
    clock.Advance(milliseconds(60000));
    EXPECT_FALSE(backoff.OnLinkLost());
    EXPECT_EQ((std::vector<long>{500}), TakePauses(backoff, 1));
}

TEST(ReconnectBackoff, ALongestPauseBelowTheFirstIsTheFirst)
{
    BackoffClock clock;
    ReconnectBackoff backoff({milliseconds(300), milliseconds(100), milliseconds(1000)}, clock.Read());
    backoff.OnLinkUp();
    ASSERT_TRUE(backoff.OnLinkLost());
    EXPECT_EQ((std::vector<long>{300, 300}), TakePauses(backoff, 2));
}

// A service that takes every handshake and drops the link 10 ms later, for two
// minutes: with the default pauses a few dozen handshakes instead of hundreds.
TEST(ReconnectBackoff, AServiceDroppingEveryLinkGetsFewHandshakesInTwoMinutes)
{
    BackoffClock clock;
    ReconnectBackoff backoff(ReconnectBackoff::Pauses(), clock.Read());
    const auto end = *clock.now + std::chrono::minutes(2);
    int handshakes = 0;
    int losses = 0;
    while (*clock.now < end)
    {
        backoff.OnLinkUp();
        ++handshakes;
        clock.Advance(milliseconds(10));
        losses += backoff.OnLinkLost() ? 1 : 0;
        const auto pause = backoff.NextPause();
        ASSERT_TRUE(pause);
        clock.Advance(*pause + milliseconds(5)); // the pause, then the connect and handshake
    }
    // 250 + 500 + 1000 + 2000 ms, then one every 4 s.
    EXPECT_LE(handshakes, 36);
    EXPECT_GE(handshakes, 30);
    EXPECT_EQ(1, losses);
}
