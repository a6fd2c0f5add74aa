// The tool's IPC object when the link to the stand-in device service breaks
// after it was up: the reconnects' pauses, and the one report of the loss.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "foundation/system/ExitRequest.h"
#include "ipc/service/ReconnectBackoff.h"
#include "tests/support/ToolIpcSession.h"

using qxpeers::DeviceServiceRecord;
using qxpeers::IsEvent;
using qxpeers::ToolIpcSession;

namespace
{
using std::chrono::milliseconds;

constexpr auto kReconnectWait = std::chrono::seconds(20);

// Pauses short enough to watch several reconnects; a loss settles only after
// a minute, so every drop of a test is part of its first loss.
const qxgui::ReconnectBackoff::Pauses kShortPauses{milliseconds(20), milliseconds(160), milliseconds(60000)};

// The pauses the tool chose, in order, from its log.
std::vector<long> ChosenPauses(const std::string& log)
{
    static const std::regex line("InterProcessGUI::GetRetryPause\\(\\): reconnecting in ([0-9]+) ms");
    std::vector<long> pauses;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        pauses.push_back(std::stol((*it)[1].str()));
    return pauses;
}

// How often the tool gave freed memory back: once per link rebuilt after a
// loss, never at the first connect.
std::size_t MemoryReturns(const std::string& log)
{
    std::size_t count = 0;
    for (std::size_t at = log.find("link rebuilt, freed memory returned"); at != std::string::npos;
         at = log.find("link rebuilt, freed memory returned", at + 1))
        ++count;
    return count;
}

// A steady clock that keeps what it answered.
class ClockReadings
{
public:
    std::chrono::steady_clock::time_point Read()
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_taken.push_back(now);
        return now;
    }
    std::vector<std::chrono::steady_clock::time_point> Taken()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_taken;
    }

private:
    std::mutex m_mutex;
    std::vector<std::chrono::steady_clock::time_point> m_taken;
};

// A session whose link is up, with the losses it reports counted.
struct LostLinkSession
{
    explicit LostLinkSession(const std::shared_ptr<qxgui::ReconnectBackoff>& backoff)
    {
        session.Ipc()->SetReconnectBackoff(backoff);
        counted = session.Ipc()->LinkLost.connect([this] { ++losses; });
    }
    bool Up()
    {
        return session.Connect() && session.Service().WaitFor(IsEvent("ipc_connected"), kReconnectWait) &&
               qxpeers::WaitForCondition([&] { return session.Ipc()->GetState() == 3; }, kReconnectWait);
    }
    // Breaks the current connection abortively: the tool reads a reset.
    void Reset() { session.Service().Control(R"({"op":"close","reset":true})"); }
    std::size_t Handshakes() { return session.Service().Count(IsEvent("ipc_connected")); }
    bool WaitForHandshakes(std::size_t count)
    {
        return qxpeers::WaitForCondition([&] { return Handshakes() >= count; }, kReconnectWait);
    }
    bool WaitUntilUp()
    {
        return qxpeers::WaitForCondition([&] { return session.Ipc()->GetState() == 3; }, kReconnectWait);
    }

    ToolIpcSession session{qxpeers::MakeToolSettings()};
    std::atomic<int> losses{0};
    boost::signals2::scoped_connection counted;
};
} // namespace

// A service that takes every handshake and drops the link right after it: the
// reconnects come at growing pauses up to the bound instead of four times a
// second, and the user hears of it once.
TEST(InterProcessGUIReconnect, AServiceThatKeepsDroppingTheLinkIsReconnectedAtGrowingPauses)
{
    // The back-off reads its clock when the link comes up and when it breaks,
    // in turn: the tool's own times, which a busy machine can only stretch.
    auto readings = std::make_shared<ClockReadings>();
    LostLinkSession lost(std::make_shared<qxgui::ReconnectBackoff>(kShortPauses, [readings] { return readings->Read(); }));
    ASSERT_TRUE(lost.Up()) << lost.session.Diagnostics();
    auto& service = lost.session.Service();
    ASSERT_TRUE(service.Script({R"({"op":"mode","mode":"drop_after_connected"})"}));
    lost.Reset();

    // The first link and six reconnects, each dropped once up.
    ASSERT_TRUE(lost.WaitForHandshakes(7)) << lost.session.Diagnostics();
    ASSERT_TRUE(service.Script({R"({"op":"mode","mode":"normal"})"}));
    ASSERT_TRUE(lost.WaitUntilUp()) << lost.session.Diagnostics();

    const std::vector<long> pauses = ChosenPauses(lost.session.Log());
    ASSERT_GE(pauses.size(), 6u) << lost.session.Log();
    EXPECT_EQ((std::vector<long>{20, 40, 80, 160, 160, 160}), std::vector<long>(pauses.begin(), pauses.begin() + 6));

    // Every link after a drop came up at least its pause later, and no connect
    // came in between: the handshakes in any window are bounded by the pauses.
    const std::vector<std::chrono::steady_clock::time_point> times = readings->Taken();
    ASSERT_GE(times.size(), 13u); // up, then lost and up again six times
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_GE(times[2 * i + 2] - times[2 * i + 1], milliseconds(pauses[i])) << "reconnect " << i + 1;
    // The stand-in writes its record on its own time: its last close may
    // come after the tool saw the link up again.
    const auto drops = [&]
    { return service.Count([](const DeviceServiceRecord& r) { return r.kind == "event" && r.name == "closed"; }); };
    EXPECT_TRUE(qxpeers::WaitForCondition([&] { return drops() + 1 == service.Count(IsEvent("connect")); },
                                          kReconnectWait))
        << drops() << " drops, " << service.Count(IsEvent("connect")) << " connects\n"
        << lost.session.Diagnostics();

    EXPECT_EQ(1, lost.losses.load());
    EXPECT_FALSE(qxhelper::IsApplicationExitRequested());
}

// A link that has stayed up until it settled and breaks again is a new loss:
// told again, and reconnected from the first pause. One that breaks before is
// still the old loss.
TEST(InterProcessGUIReconnect, ALossIsToldOnceUntilTheLinkHasSettled)
{
    auto now = std::make_shared<std::atomic<std::int64_t>>(0); // milliseconds on the test's clock
    const auto backoff = std::make_shared<qxgui::ReconnectBackoff>(
        qxgui::ReconnectBackoff::Pauses{milliseconds(20), milliseconds(160), milliseconds(10000)},
        [now] { return std::chrono::steady_clock::time_point(milliseconds(now->load())); });
    LostLinkSession lost(backoff);
    ASSERT_TRUE(lost.Up()) << lost.session.Diagnostics();

    struct Step
    {
        const char* what;
        std::int64_t upFor; // ms on the test's clock before the break
        int losses;         // told so far
        long pause;         // the first pause of the reconnect
    };
    const Step steps[] = {
        {"first loss", 0, 1, 20},
        {"broken again before it settled", 9999, 1, 40},
        {"broken again once settled", 10000, 2, 20},
    };
    std::size_t handshakes = 1;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        now->fetch_add(step.upFor);
        const std::size_t pausesBefore = ChosenPauses(lost.session.Log()).size();
        lost.Reset();
        ASSERT_TRUE(lost.WaitForHandshakes(++handshakes)) << lost.session.Diagnostics();
        ASSERT_TRUE(lost.WaitUntilUp()) << lost.session.Diagnostics();
        EXPECT_EQ(step.losses, lost.losses.load());
        const std::vector<long> pauses = ChosenPauses(lost.session.Log());
        ASSERT_EQ(pausesBefore + 1, pauses.size());
        EXPECT_EQ(step.pause, pauses.back());
        EXPECT_TRUE(qxpeers::WaitForCondition([&] { return MemoryReturns(lost.session.Log()) == handshakes - 1; },
                                              kReconnectWait))
            << MemoryReturns(lost.session.Log()) << " returns after " << handshakes << " handshakes";
    }
}

// A service that restarts closes the link in order. After the link was up
// that is a loss as a reset is: told once, reconnected with the pauses, and
// the licence accepted while the service is away is written on the new link.
TEST(InterProcessGUIReconnect, AnOrderlyCloseIsALossLikeAReset)
{
    LostLinkSession lost(std::make_shared<qxgui::ReconnectBackoff>(kShortPauses, &std::chrono::steady_clock::now));
    ASSERT_TRUE(lost.Up()) << lost.session.Diagnostics();
    auto& service = lost.session.Service();
    ASSERT_TRUE(service.Script({R"({"op":"mode","mode":"refuse"})"}));
    service.Control(R"({"op":"close"})");
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return ChosenPauses(lost.session.Log()).size() >= 2; }, kReconnectWait))
        << lost.session.Diagnostics();
    EXPECT_EQ(1, lost.losses.load());

    lost.session.Settings()->SetValue(L"EulaAccepted", qxhelper::PropertyValue(true), 0, qxhelper::PropertyChangedBy{});
    ASSERT_TRUE(service.Script({R"({"op":"mode","mode":"normal"})"}));
    ASSERT_TRUE(lost.WaitForHandshakes(2)) << lost.session.Diagnostics();
    DeviceServiceRecord licence;
    ASSERT_TRUE(
        service.WaitFor([](const DeviceServiceRecord& r)
                        { return qxpeers::IsFrame(1, 3)(r) && r.json["decoded"]["name"].Str() == "EulaAccepted"; },
                        kReconnectWait, &licence))
        << lost.session.Diagnostics();
    DeviceServiceRecord first;
    ASSERT_TRUE(service.WaitFor(IsEvent("ipc_connected"), kReconnectWait, &first));
    EXPECT_NE(first.conn, licence.conn) << "the licence went out on the link that was closed";
    EXPECT_EQ(1u, service.Count([&](const DeviceServiceRecord& r)
                                { return qxpeers::IsEvent("ipc_connected")(r) && r.conn == licence.conn; }));
    const std::vector<long> pauses = ChosenPauses(lost.session.Log());
    EXPECT_EQ(20, pauses.front());
    EXPECT_EQ(1, lost.losses.load());
    EXPECT_FALSE(qxhelper::IsApplicationExitRequested());
}

// The tool's own goodbye ends in the service's close too: that one stays the
// end of the link, with no loss told and no reconnect.
TEST(InterProcessGUIReconnect, TheCloseThatAnswersTheGoodbyeIsNoLoss)
{
    LostLinkSession lost(std::make_shared<qxgui::ReconnectBackoff>(kShortPauses, &std::chrono::steady_clock::now));
    ASSERT_TRUE(lost.Up()) << lost.session.Diagnostics();
    auto& service = lost.session.Service();
    lost.session.Shutdown();
    ASSERT_TRUE(service.WaitFor([](const DeviceServiceRecord& r) { return r.kind == "event" && r.name == "closed"; },
                                kReconnectWait))
        << lost.session.Diagnostics();
    // Once the close is handled the link is idle; a loss would have been
    // told before that.
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&] { return lost.session.LogContains("IPC-Connection Closed") && lost.session.Ipc()->GetState() == 0; },
        kReconnectWait))
        << lost.session.Diagnostics();
    EXPECT_EQ(0, lost.losses.load());
}

// The first connect's retries keep the link's own pace: no loss is told before
// the link was ever up.
TEST(InterProcessGUIReconnect, TheFirstConnectIsNoLoss)
{
    LostLinkSession lost(std::make_shared<qxgui::ReconnectBackoff>(kShortPauses, &std::chrono::steady_clock::now));
    ASSERT_TRUE(lost.session.Service().Script({R"({"op":"mode","mode":"refuse"})"}));
    auto up = std::async(std::launch::async, [&] { return lost.Up(); });
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&] { return lost.session.LogContains("Retrying TCP communication (failed to connect to service)"); },
        kReconnectWait))
        << lost.session.Diagnostics();
    ASSERT_TRUE(lost.session.Service().Script({R"({"op":"mode","mode":"normal"})"}));
    ASSERT_TRUE(up.get()) << lost.session.Diagnostics();
    EXPECT_EQ(0, lost.losses.load());
    EXPECT_TRUE(ChosenPauses(lost.session.Log()).empty());
}
