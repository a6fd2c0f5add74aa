// The link against the stand-in device service (a python program written from
// the wire protocol): handshake, announcement, flush order, shutdown, and the
// ways a start fails - every wait bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "LinkTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualDeadlineTimer.h"

using namespace linktest;
using namespace qxinterprocessbase;
using qxclientbase::BCommandCallback;
using qxpeers::DeviceService;
using qxpeers::DeviceServiceRecord;
using qxpeers::HexU32;
using qxpeers::HexWide;
using qxpeers::IsEvent;
using qxpeers::IsFrame;

namespace
{
constexpr auto Bounded = std::chrono::seconds(30);

std::vector<DeviceServiceRecord> FramesOf(const DeviceService& service, int conn = 0)
{
    std::vector<DeviceServiceRecord> frames;
    for (const auto& r : service.Records())
        if (r.kind == "frame" && (conn == 0 || r.conn == conn))
            frames.push_back(r);
    return frames;
}

std::vector<double> ConnectTimes(const DeviceService& service)
{
    std::vector<double> times;
    for (const auto& r : service.Records())
        if (r.kind == "event" && r.name == "connect")
            times.push_back(r.t);
    return times;
}

// The times of day, in seconds, of the captured log lines holding text.
std::vector<double> LineTimes(const qxtestlog::LogCapture& log, const std::string& text)
{
    static const std::regex stamp(R"((\d{2}):(\d{2}):(\d{2})\.(\d{3}))");
    std::vector<double> times;
    for (const auto& line : log.Lines())
    {
        std::smatch match;
        if (line.find(text) != std::string::npos && std::regex_search(line, match, stamp))
            times.push_back(std::stoi(match[1]) * 3600.0 + std::stoi(match[2]) * 60.0 + std::stoi(match[3]) +
                            std::stoi(match[4]) / 1000.0);
    }
    return times;
}

// What the stand-in saw, for the message of a failed check.
std::string Dump(const DeviceService& service)
{
    std::string text;
    for (const auto& r : service.Records())
        text += r.kind + " " + r.name + " " + std::to_string(r.cls) + "/" + std::to_string(r.type) + " " + r.detail +
                "\n";
    return text;
}

qxhelper::BCommand LinkCommand(std::uint8_t commandClass, std::uint8_t type)
{
    return qxhelper::BCommand(type, commandClass, nullptr);
}
} // namespace

TEST(InterProcessBase, HandshakeFlushAndGoodbye)
{
    DeviceService service(Scenario());
    auto link = TestLink::Create();
    // Sent before the link is up: they wait and go out in this order.
    for (std::uint8_t type : {31, 32, 33})
    {
        auto c = LinkCommand(4, type);
        link->SendCommand(c, RouterProcessType, AnswerCallback(), 0, false);
    }
    auto init = StartInit(link, service.Port(), true);
    bool ok = false;
    if (!Finished(init, *link, std::chrono::seconds(20), &ok))
        FAIL() << Dump(service);
    ASSERT_TRUE(ok) << Dump(service);
    EXPECT_EQ(link->GetState(), InterProcessBase::StateInitialized);
    EXPECT_EQ(link->GetRunningMask(), 0x100001u);
    ASSERT_TRUE(service.WaitFor(IsEvent("ipc_connected"), Bounded));
    ASSERT_TRUE(service.WaitFor(IsEvent("auth_ok"), Bounded)) << "the stand-in checks MD5(challenge | answer value)";

    const auto frames = FramesOf(service);
    ASSERT_GE(frames.size(), 3u);
    // The first frame, byte for byte: header, type 45, two parameters: the
    // 16-byte challenge (9) and the class (254 = 1); no request id or sender.
    const std::string raw = frames[0].json["raw"].Str();
    ASSERT_EQ(raw.size(), 2 * 37u) << raw;
    EXPECT_EQ(raw.substr(0, 30), "080001001d0000002d020910000000");
    EXPECT_EQ(raw.substr(62), "fe0100000001");

    // The announcement carries the link's parameters; the derived object adds the rest.
    DeviceServiceRecord announce;
    ASSERT_TRUE(service.WaitFor(IsFrame(1, 1), Bounded, &announce));
    EXPECT_EQ(announce.Param(2), HexU32(0x100000));
    EXPECT_EQ(announce.Param(1).size(), 8u);
    EXPECT_EQ(announce.Param(3).size(), 2u);
    EXPECT_EQ(announce.Param(13), "00");
    EXPECT_EQ(announce.Param(9), HexWide("14"));
    EXPECT_EQ(announce.Param(10), HexWide("1"));
    EXPECT_EQ(announce.Param(11), HexWide("75"));
    EXPECT_EQ(announce.Param(17), HexU32(1337));
    EXPECT_EQ(announce.Param(253), HexU32(0x0FCFFF));
    EXPECT_EQ(announce.Param(243), HexU32(0x100000));

    // After the router's answer: the three queued commands in send order, then type 60.
    std::vector<int> afterAnswer;
    bool seenAnnounce = false;
    for (const auto& f : frames)
    {
        if (f.cls == 1 && f.type == 1)
            seenAnnounce = true;
        else if (seenAnnounce && f.cls != 1 && f.type != 45)
            afterAnswer.push_back(f.type);
        else if (seenAnnounce && f.cls == 1 && f.type == 60)
            afterAnswer.push_back(60);
    }
    EXPECT_EQ(afterAnswer, (std::vector<int>{31, 32, 33, 60}));

    link->ShutdownIPC(DisconnectReason_Logoff);
    DeviceServiceRecord goodbye;
    ASSERT_TRUE(service.WaitFor(IsFrame(1, 22), Bounded, &goodbye));
    EXPECT_EQ(goodbye.Param(1), HexU32(2));
    EXPECT_EQ(goodbye.Param(7), HexWide("Logoff"));
    EXPECT_EQ(goodbye.Param(2), HexU32(0x100000));
    EXPECT_EQ(goodbye.Param(253), HexU32(1));
}

TEST(InterProcessBase, TerminateProcessMakesTheGoodbyeReasonFour)
{
    DeviceService service(Scenario(R"("mode": "terminate")"));
    auto link = TestLink::Create();
    auto init = StartInit(link, service.Port(), true);
    bool ok = false;
    ASSERT_TRUE(Finished(init, *link, Bounded, &ok));
    ASSERT_TRUE(ok);
    ASSERT_TRUE(WaitUntil([&] { return link->exitRequests.load() == 1; }));
    EXPECT_EQ(link->GetDisconnectReason(), DisconnectReason_TerminatedByNetwork);

    // The first reason stays as the number; the name is this call's (kept as
    // the service has always received it).
    link->ShutdownIPC(DisconnectReason_Logoff);
    DeviceServiceRecord goodbye;
    ASSERT_TRUE(service.WaitFor(IsFrame(1, 22), Bounded, &goodbye));
    EXPECT_EQ(goodbye.Param(1), HexU32(4));
    EXPECT_EQ(goodbye.Param(7), HexWide("Logoff"));
}

TEST(InterProcessBase, StartsThatFail)
{
    // Each ends InitIPC with false within a bounded time. The link's timers
    // run on a test time base: a handshake that never completes ends with the
    // overall time-out, 1.8 s here (an authenticated service counts as
    // running, so the init time-out retries until then).
    struct Case
    {
        const char* scenario;
        bool serviceRunning;
    };
    const std::vector<Case> cases = {
        {R"("mode": "wrong_digest")", true},
        {R"("mode": "digest_15_bytes")", true},
        {R"("mode": "digest_17_bytes")", true},
        {R"("mode": "disconnect8")", true},
        {R"("mode": "no_running_mask")", false},
        {R"("running_mask": 1)", false},
    };
    for (const Case& c : cases)
    {
        DeviceService service(Scenario(c.scenario));
        auto link = TestLink::Create(FastTimers(100));
        auto init = StartInit(link, service.Port(), c.serviceRunning);
        bool ok = true;
        ASSERT_TRUE(Finished(init, *link, Bounded, &ok)) << c.scenario;
        EXPECT_FALSE(ok) << c.scenario;
        EXPECT_NE(link->GetState(), InterProcessBase::StateInitialized) << c.scenario;
        // Nothing goes on connecting behind a start that failed.
        EXPECT_EQ(link->GetState(), InterProcessBase::StateIdle) << c.scenario;
        EXPECT_FALSE(link->GetNetworkConnector()) << c.scenario;
        EXPECT_EQ(service.Count(IsEvent("ipc_connected")), 0u) << c.scenario;
    }
}

namespace
{
// Lets the test start a retry as a reset or a time-out of the link would.
class GoodbyeLink : public TestLink
{
public:
    using TestLink::TestLink;
    void Retry() { StartRetry(); }

    // The goodbye or the program's give-up comes while the retry is being
    // started, after the link last looked whether it was stopped (the pause is
    // asked for in between).
    std::function<void(GoodbyeLink&)> stopWhileRetrying;

protected:
    boost::posix_time::time_duration GetRetryPause() override
    {
        if (stopWhileRetrying)
            stopWhileRetrying(*this);
        return TestLink::GetRetryPause();
    }
};
} // namespace

// A link that said goodbye stays down: a reset or a time-out after the
// goodbye arms no retry. The link's timers run on a clock only the test moves.
TEST(InterProcessBase, ALinkThatSaidGoodbyeArmsNoRetry)
{
    auto timers = std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>();
    auto link = std::make_shared<GoodbyeLink>(OwnProcessTypeOfTool, qxversion::BuildVersion(14, 1, 75), timers);
    link->Retry();
    EXPECT_EQ(timers->PendingWaits(), 1u) << "before the goodbye a retry waits for its pause";
    link->StopCommunication(DisconnectReason_UserEnd);
    timers->RunReady();
    link->Retry();
    EXPECT_EQ(timers->PendingWaits(), 0u) << "a link that said goodbye arms no retry";
    EXPECT_EQ(link->GetState(), InterProcessBase::StateIdle);
}

TEST(InterProcessBase, AGoodbyeDuringTheStartOfARetryLeavesNoRetryArmed)
{
    struct Case
    {
        const char* what;
        std::function<void(GoodbyeLink&)> stop;
    };
    const Case cases[] = {
        {"goodbye", [](GoodbyeLink& link) { link.StopCommunication(DisconnectReason_UserEnd); }},
        {"start called off", [](GoodbyeLink& link) { link.CancelInitIPC(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto timers = std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>();
        auto link = std::make_shared<GoodbyeLink>(OwnProcessTypeOfTool, qxversion::BuildVersion(14, 1, 75), timers);
        link->stopWhileRetrying = c.stop;
        link->Retry();
        EXPECT_EQ(timers->PendingWaits(), 0u) << "the retry was armed behind the stop";
        EXPECT_EQ(timers->Advance(boost::posix_time::seconds(1)), 0);
        EXPECT_FALSE(link->GetNetworkConnector()) << "the link connected again after it was stopped";
        EXPECT_EQ(link->GetState(), InterProcessBase::StateIdle);
    }
}

// A retry whose pause ends while the link is being stopped (its answers are
// failed before its timers are cancelled) connects no more.
TEST(InterProcessBase, ARetryDueWhileTheLinkIsStoppedDoesNotConnect)
{
    qxtestlog::LogCapture log;
    auto timers = std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>();
    auto link = std::make_shared<GoodbyeLink>(OwnProcessTypeOfTool, qxversion::BuildVersion(14, 1, 75), timers);
    link->Retry();
    ASSERT_EQ(timers->PendingWaits(), 1u);
    auto command = LinkCommand(4, 31);
    link->SendCommand(
        command, RouterProcessType,
        [&](const qxhelper::BCommand&, qxclientbase::BCommandCallback::CallbackResult)
        { timers->Advance(boost::posix_time::seconds(1)); },
        0, false);
    link->StopCommunication(DisconnectReason_UserEnd);
    EXPECT_FALSE(log.Contains("Retrying TCP communication")) << log.Since();
    EXPECT_FALSE(link->GetNetworkConnector());
}

namespace
{
// A link whose timers only the test moves, started against a stand-in.
class HandTimedLink : public TestLink
{
public:
    using TestLink::TestLink;
    void SetStateTo(State state) { SetState(state); }

    // Runs inside the router's answer to the announcement, under the
    // handshake mutex; set before the start.
    std::function<void()> whileAnswering;

protected:
    void OnRouterInitialized(std::uint32_t routerType, std::int32_t routerProcessId) override
    {
        if (whileAnswering)
            whileAnswering();
        TestLink::OnRouterInitialized(routerType, routerProcessId);
    }
};

std::shared_ptr<HandTimedLink> MakeHandTimedLink(const std::shared_ptr<qxhelper::IDeadlineTimerFactory>& timers,
                                                 std::function<void()> whileAnswering)
{
    auto link = std::make_shared<HandTimedLink>(OwnProcessTypeOfTool, qxversion::BuildVersion(14, 1, 75), timers);
    link->whileAnswering = std::move(whileAnswering);
    return link;
}

struct HandTimedStart
{
    HandTimedStart(const std::string& scenario, bool serviceRunning, std::function<void()> whileAnswering = nullptr)
        : service(Scenario(scenario)), link(MakeHandTimedLink(timers, std::move(whileAnswering))),
          init(StartInit(link, service.Port(), serviceRunning))
    {
    }
    // The overall time-out and the handshake's init time-out wait.
    bool HandshakeTimed()
    {
        return WaitUntil([this] { return timers->PendingWaits() >= 2; });
    }
    // The clock moved a second at a time until the service sees the second
    // connect: the handshake was retried.
    bool RetriedAsTheClockMoves()
    {
        return WaitUntil(
            [this]
            {
                timers->Advance(boost::posix_time::seconds(1));
                return ConnectTimes(service).size() >= 2;
            });
    }
    ~HandTimedStart()
    {
        link->SetStateTo(InterProcessBase::StateAuthenticating);
        bool ok = false;
        link->Abandon();
        Finished(init, *link, Bounded, &ok);
        // The cancelled waits hand their hold on the link back.
        timers->RunReady();
    }
    const std::shared_ptr<qxtesttimer::ManualDeadlineTimerFactory> timers =
        std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>();
    DeviceService service;
    std::shared_ptr<HandTimedLink> link;
    std::future<bool> init;
};
} // namespace

// The init time-out gives a handshake up only while it is still open, and
// retries it while the service is known to run.
TEST(InterProcessBase, TheInitTimeOutLooksAtTheHandshakeAsItIsThen)
{
    {
        // The router's answer brought the link up just before the time-out's
        // handler looked: the link that was made stays.
        HandTimedStart start(R"("mode": "silent")", true);
        ASSERT_TRUE(start.HandshakeTimed()) << Dump(start.service);
        const auto connector = start.link->GetNetworkConnector();
        ASSERT_TRUE(connector);
        start.link->SetStateTo(InterProcessBase::StateInitialized);
        start.timers->Advance(boost::posix_time::seconds(4));
        EXPECT_EQ(start.link->GetState(), InterProcessBase::StateInitialized);
        EXPECT_EQ(start.link->GetNetworkConnector(), connector) << "the time-out dropped the link just made";
    }
    {
        // A service that proved itself runs, whatever the caller of InitIPC
        // knew: its slow announcement answer is retried, not given up.
        HandTimedStart start(R"("mode": "no_running_mask")", false);
        ASSERT_TRUE(start.service.WaitFor(IsFrame(1, 1), Bounded)) << Dump(start.service);
        ASSERT_TRUE(start.HandshakeTimed()) << Dump(start.service);
        EXPECT_TRUE(start.link->IsServiceRunning());
        start.timers->Advance(boost::posix_time::seconds(4));
        EXPECT_EQ(start.link->connectFailures.load(), 0) << "the handshake was given up";
        // Retried after its pause; a time-out that found the router's answer
        // being handled looks again one init time-out later.
        EXPECT_TRUE(start.RetriedAsTheClockMoves()) << Dump(start.service);
    }
}

// A time-out that finds the router's answer being handled gives the
// handshake one more init time-out: a handshake that then stalls is retried,
// not left to the overall time-out.
TEST(InterProcessBase, AnInitTimeOutDuringTheRoutersAnswerLooksAgainLater)
{
    struct Gate
    {
        void Open()
        {
            if (!opened.exchange(true))
                open.set_value();
        }
        std::promise<void> open;
        std::shared_future<void> wait = open.get_future().share();
        std::atomic<bool> opened{false};
    };
    std::promise<void> answering;
    Gate gate;
    std::atomic<bool> first{true};
    // The answer carries no running mask: the handshake stays open after it.
    HandTimedStart start(R"("mode": "no_running_mask")", true,
                         [&]
                         {
                             if (!first.exchange(false))
                                 return;
                             answering.set_value();
                             gate.wait.wait_for(Bounded);
                         });
    // The answer goes on however the test ends, before the start is ended.
    struct OpenOnExit
    {
        Gate& gate;
        ~OpenOnExit() { gate.Open(); }
    } openOnExit{gate};
    ASSERT_EQ(std::future_status::ready, answering.get_future().wait_for(Bounded)) << Dump(start.service);
    ASSERT_TRUE(start.HandshakeTimed()) << Dump(start.service);
    start.timers->Advance(boost::posix_time::seconds(4));
    EXPECT_EQ(start.timers->PendingWaits(), 2u) << "the init time-out was not armed again";
    EXPECT_EQ(start.link->connectFailures.load(), 0) << "the handshake was given up";
    EXPECT_EQ(ConnectTimes(start.service).size(), 1u) << "retried while the answer was being handled";
    gate.Open();
    EXPECT_TRUE(start.RetriedAsTheClockMoves()) << Dump(start.service);
}

// A connection whose completion reaches the link only after it was stopped
// (the stop cancelled the timers while the handshake was being started) arms
// no init time-out: that wait would hold the link past its stop, and fire on
// it. The stop keeps the connection here by finding the link up; the test
// then lets the connection report while the link reads as connecting, which
// is what its completion does.
TEST(InterProcessBase, AConnectionCompletingAfterTheStopArmsNoTimeOut)
{
    struct Case
    {
        const char* what;
        std::function<void(HandTimedLink&)> stop;
    };
    const Case cases[] = {
        {"goodbye", [](HandTimedLink& link) { link.Abandon(); }},
        {"start called off", [](HandTimedLink& link) { link.CancelInitIPC(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        HandTimedStart start(R"("mode": "silent")", true);
        ASSERT_TRUE(start.service.WaitFor(IsEvent("auth_ignored"), Bounded)) << Dump(start.service);
        ASSERT_TRUE(start.HandshakeTimed()) << Dump(start.service);
        start.link->SetStateTo(InterProcessBase::StateInitialized);
        c.stop(*start.link);
        ASSERT_EQ(std::future_status::ready, start.init.wait_for(Bounded)) << "InitIPC still waits";
        EXPECT_FALSE(start.init.get());
        start.init = std::async(std::launch::deferred, [] { return false; });
        start.timers->RunReady();
        ASSERT_EQ(start.timers->PendingWaits(), 0u);
        const auto connector = start.link->GetNetworkConnector();
        ASSERT_TRUE(connector);

        start.link->SetStateTo(InterProcessBase::StateConnecting);
        start.service.Send(4, 31);
        ASSERT_TRUE(WaitUntil([&] { return start.link->GetState() == InterProcessBase::StateAuthenticating; }))
            << Dump(start.service);
        // The handshake's start runs on the connection's strand: a job queued
        // behind it runs once it has returned.
        auto drained = std::make_shared<std::promise<void>>();
        connector->GetStrand()->Post([drained] { drained->set_value(); });
        ASSERT_EQ(std::future_status::ready, drained->get_future().wait_for(Bounded));
        EXPECT_EQ(start.timers->PendingWaits(), 0u) << "a wait was armed on the stopped link";
        EXPECT_EQ(start.timers->Advance(boost::posix_time::seconds(200)), 0) << "a time-out fired on the stopped link";
    }
}

// A program that gives up on the service calls the start off and joins the
// thread that runs InitIPC: whatever the handshake waits for, InitIPC returns
// false, the connection goes, and nothing connects again.
TEST(InterProcessBase, ACalledOffStartEndsInitIpcWhereverTheHandshakeWaits)
{
    struct Case
    {
        const char* mode;
        const char* waiting; // the stand-in's event once the tool waits in it
    };
    for (const Case& c : {Case{"silent", "auth_ignored"}, Case{"unanswered_announcement", "announcement_unanswered"},
                          Case{"half_frame_after_auth", "half_frame"}})
    {
        SCOPED_TRACE(c.mode);
        qxtestlog::LogCapture log;
        HandTimedStart start(std::string(R"("mode": ")") + c.mode + "\"", true);
        ASSERT_TRUE(start.service.WaitFor(IsEvent(c.waiting), Bounded)) << Dump(start.service);
        start.link->CancelInitIPC();
        ASSERT_EQ(std::future_status::ready, start.init.wait_for(Bounded)) << "InitIPC still waits";
        const bool result = start.init.get();
        // The start's end in the fixture finds one that has ended.
        start.init = std::async(std::launch::deferred, [] { return false; });
        EXPECT_FALSE(result);
        EXPECT_FALSE(start.link->GetNetworkConnector());
        EXPECT_EQ(start.link->GetState(), InterProcessBase::StateIdle);
        ASSERT_TRUE(start.service.WaitFor(IsEvent("closed", 1), Bounded)) << Dump(start.service) << log.Since();
        // No time-out or retry is left to connect again.
        start.timers->Advance(boost::posix_time::seconds(200));
        ASSERT_TRUE(start.service.Sync());
        EXPECT_EQ(ConnectTimes(start.service).size(), 1u) << Dump(start.service);
    }
}

TEST(InterProcessBase, AStartCalledOffBeforeItBeganDoesNotConnect)
{
    DeviceService service(Scenario());
    auto link = TestLink::Create();
    link->CancelInitIPC();
    auto init = StartInit(link, service.Port(), true);
    bool ok = true;
    ASSERT_TRUE(Finished(init, *link, Bounded, &ok));
    EXPECT_FALSE(ok);
    ASSERT_TRUE(service.Sync());
    EXPECT_TRUE(ConnectTimes(service).empty()) << Dump(service);
}

// The give-up can come just after the link came up: the link stays, so that
// the program's shutdown says goodbye on it rather than cutting it.
TEST(InterProcessBase, AStartCalledOffOnceTheLinkIsUpKeepsItForTheGoodbye)
{
    DeviceService service(Scenario());
    auto link = TestLink::Create();
    auto init = StartInit(link, service.Port(), true);
    bool ok = false;
    ASSERT_TRUE(Finished(init, *link, Bounded, &ok)) << Dump(service);
    ASSERT_TRUE(ok) << Dump(service);
    link->CancelInitIPC();
    EXPECT_EQ(link->GetState(), InterProcessBase::StateInitialized);
    EXPECT_TRUE(link->GetNetworkConnector());
    link->ShutdownIPC(DisconnectReason_Logoff);
    EXPECT_TRUE(service.WaitFor(IsFrame(1, 22), Bounded)) << Dump(service);
}

TEST(InterProcessBase, SilentServiceIsRetriedAfterFourThenEightSeconds)
{
    // Real time: the one test that waits for the link's own timers. The
    // pauses are read on the link's side, from the times it starts each
    // connect: the stand-in, starved on a loaded machine, may accept one
    // late and the next on time, which would look like an early retry.
    qxtestlog::LogCapture log;
    DeviceService service(Scenario(R"("mode": "silent")"));
    auto link = TestLink::Create();
    auto init = StartInit(link, service.Port(), true);
    const char* const connecting = "setting m_NetworkConnector to new TCP connector";
    const bool threeConnects = WaitUntil(
        [&] { return ConnectTimes(service).size() >= 3 && LineTimes(log, connecting).size() >= 3; },
        std::chrono::seconds(40));
    link->Abandon();
    bool ok = true;
    ASSERT_TRUE(Finished(init, *link, Bounded, &ok));
    EXPECT_FALSE(ok);
    ASSERT_TRUE(threeConnects) << Dump(service);
    const auto times = LineTimes(log, connecting);
    const double expected[] = {4.25, 8.25};
    for (std::size_t i = 0; i < 2; ++i)
    {
        double gap = times[i + 1] - times[i];
        if (gap < -43200)
            gap += 86400; // past midnight
        // Never early; late only by what the machine adds.
        EXPECT_GE(gap, expected[i] - 0.002) << "pause " << i + 1;
        EXPECT_LT(gap, expected[i] + 3.0) << "pause " << i + 1;
    }
}

TEST(InterProcessBase, RetriesGrowToSixteenSecondsAndTheOverallTimerEndsThem)
{
    // On a time base 100 times faster: init time-outs of 40, 80, 120, 160,
    // 160 ms, and the overall time-out after 1.8 s.
    qxtestlog::LogCapture log;
    DeviceService service(Scenario(R"("mode": "silent")"));
    auto link = TestLink::Create(FastTimers(100));
    const auto start = std::chrono::steady_clock::now();
    auto init = StartInit(link, service.Port(), true);
    bool ok = true;
    ASSERT_TRUE(Finished(init, *link, Bounded, &ok));
    EXPECT_FALSE(ok);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
    EXPECT_EQ(link->GetInitTimeoutSeconds(), 16);
    ASSERT_GE(ConnectTimes(service).size(), 6u);
    // The waits are read on the link's side, from the times of its retry
    // lines: a timer never fires early, while the stand-in, starved on a
    // loaded machine, may take two connects in one go.
    const auto retries = LineTimes(log, "Retrying TCP communication");
    ASSERT_GE(retries.size(), 5u);
    const double expected[] = {0.0825, 0.1225, 0.1625, 0.1625};
    for (std::size_t i = 0; i < 4; ++i)
    {
        double gap = retries[i + 1] - retries[i];
        if (gap < -43200)
            gap += 86400; // past midnight
        EXPECT_GE(gap, expected[i] - 0.002) << "gap " << i + 1;
    }
}

TEST(InterProcessBase, RefusedConnectsAreRetriedOnlyWhileTheServiceIsKnownToRun)
{
    qxtestlog::LogCapture log;
    {
        // Not known to run: a refused connect is a failed start at once.
        DeviceService service(Scenario(R"("mode": "refuse")"));
        auto link = TestLink::Create();
        auto init = StartInit(link, service.Port(), false);
        bool ok = true;
        ASSERT_TRUE(Finished(init, *link, Bounded, &ok));
        EXPECT_FALSE(ok);
        EXPECT_EQ(link->connectFailures.load(), 1);
    }
    {
        // Known to run: retried every 250 ms until the service listens again.
        DeviceService service(Scenario(R"("mode": "refuse")"));
        auto link = TestLink::Create();
        log.Mark();
        const auto start = std::chrono::steady_clock::now();
        auto init = StartInit(link, service.Port(), true);
        const std::string retry = "Retrying TCP communication (failed to connect to service)";
        EXPECT_TRUE(WaitUntil([&] { return log.Count(retry) >= 4; }));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4 * 250));
        service.Control(R"({"op":"mode","mode":"normal"})");
        bool ok = false;
        ASSERT_TRUE(Finished(init, *link, Bounded, &ok));
        EXPECT_TRUE(ok);
        EXPECT_EQ(link->connectFailures.load(), 0);
        EXPECT_FALSE(link->IsReconnecting()) << "a link that came back up is no longer reconnecting";
    }
}

TEST(InterProcessBase, ConnectionLossOnAnInitializedLink)
{
    struct Case
    {
        const char* close;
        int readFailures;
        int state;
    };
    // A reset is a read failure once initialized; an orderly close ends the link.
    const std::vector<Case> cases = {
        {R"({"op":"close","reset":true})", 1, InterProcessBase::StateInitialized},
        {R"({"op":"close"})", 0, InterProcessBase::StateIdle},
    };
    for (const Case& c : cases)
    {
        DeviceService service(Scenario());
        auto link = TestLink::Create();
        std::atomic<int> events{0};
        link->ConnectionEvent.connect([&] { ++events; });
        auto init = StartInit(link, service.Port(), true);
        bool ok = false;
        ASSERT_TRUE(Finished(init, *link, Bounded, &ok));
        ASSERT_TRUE(ok);
        // The link is up before its last frame has left; closing with that
        // frame unread would make even an orderly close a reset.
        ASSERT_TRUE(service.WaitFor(IsEvent("ipc_connected"), Bounded)) << service.RecordText();
        service.Control(c.close);
        ASSERT_TRUE(WaitUntil([&] { return events.load() == 1; })) << c.close;
        EXPECT_EQ(link->readFailures.load(), c.readFailures) << c.close;
        EXPECT_EQ(link->GetState(), c.state) << c.close;
    }
}

namespace
{
// A link that is up with the stand-in.
struct UpLink
{
    explicit UpLink(const std::string& extra = "") : service(Scenario(extra)), link(TestLink::Create())
    {
        auto init = StartInit(link, service.Port(), true);
        bool ok = false;
        up = Finished(init, *link, Bounded, &ok) && ok && service.WaitFor(IsEvent("ipc_connected"), Bounded);
    }
    DeviceService service;
    std::shared_ptr<TestLink> link;
    bool up = false;
};

std::uint32_t Send(TestLink& link, std::uint8_t commandClass, std::uint8_t type, const AnswerCallback& callback,
                   std::uint32_t timeout = 0, std::uint32_t destination = RouterProcessType, bool onlyIfRunning = false)
{
    auto command = LinkCommand(commandClass, type);
    return link.SendCommand(command, destination, callback, timeout, onlyIfRunning);
}
} // namespace

TEST(InterProcessBase, AnswersAndTheirOutcomes)
{
    Outcomes outcomes; // outlives the link, whose stop fails what still waits
    UpLink up;
    ASSERT_TRUE(up.up) << Dump(up.service);
    auto& service = up.service;
    auto& link = *up.link;
    service.Control(R"({"op":"answer","match":{"class":4,"type":50},"reply":{"type":70}})");
    service.Control(R"({"op":"answer","match":{"class":3,"type":4},"reply":{"class":3,"type":20},"by":"255"})");
    service.Control(R"({"op":"answer","match":{"class":4,"type":51},"reply":{"type":71},"also_dispatch":true})");
    service.Control(R"({"op":"answer","match":{"class":4,"type":52},"silent":true})");
    ASSERT_TRUE(service.Sync());
    auto alsoDispatched = std::make_shared<RecordingHandler>(4, std::set<std::uint8_t>{70, 71});
    IpcCommandHandlerBase::RegisterForCommands(alsoDispatched, up.link);
    link.EnableCommandProcessing(true);

    Send(link, 4, 50, outcomes.Make("by 250"));
    Send(link, 3, 4, outcomes.Make("class 3 by 255"));
    Send(link, 4, 51, outcomes.Make("240 also dispatches"));
    Send(link, 4, 52, outcomes.Make("time-out"), 1);
    Send(link, 4, 52, outcomes.Make("router leaves"));
    EXPECT_EQ(Send(link, 4, 52, outcomes.Make("nobody of 0x8 runs"), 0, 0x8, true), 0u);
    EXPECT_EQ(outcomes.Of("nobody of 0x8 runs"), std::vector<int>{BCommandCallback::ResultFailed});

    for (const char* answered : {"by 250", "class 3 by 255", "240 also dispatches"})
    {
        ASSERT_TRUE(outcomes.WaitFor(answered)) << answered;
        EXPECT_EQ(outcomes.Of(answered), std::vector<int>{BCommandCallback::ResultAnswer}) << answered;
    }
    EXPECT_EQ(outcomes.Answer("by 250").GetCommandType(), 70);
    EXPECT_EQ(outcomes.Answer("class 3 by 255").GetCommandType(), 20);
    ASSERT_TRUE(WaitUntil([&] { return alsoDispatched->Count() == 1; }));
    EXPECT_EQ(alsoDispatched->Received()[0]->GetCommandType(), 71) << "only the answer with 240 = 1 is dispatched";

    ASSERT_TRUE(outcomes.WaitFor("time-out", std::chrono::seconds(20)));
    EXPECT_EQ(outcomes.Of("time-out"), std::vector<int>{BCommandCallback::ResultTimeout});

    // The router says it left: its waiting callbacks fail.
    service.Send(1, 22, {{2, HexU32(1)}});
    ASSERT_TRUE(outcomes.WaitFor("router leaves")) << Dump(service);
    EXPECT_EQ(outcomes.Of("router leaves"), std::vector<int>{BCommandCallback::ResultFailed});
    EXPECT_EQ(link.GetConnectedMask() & RouterProcessType, 0u);

    // With the router gone, only-if-running refuses it too.
    EXPECT_EQ(Send(link, 4, 52, outcomes.Make("router gone"), 0, RouterProcessType, true), 0u);
    EXPECT_EQ(outcomes.Of("router gone"), std::vector<int>{BCommandCallback::ResultFailed});
}

TEST(InterProcessBase, RequestIdsAndTheAnswerThatCarriesBoth)
{
    Outcomes outcomes;
    UpLink up;
    ASSERT_TRUE(up.up) << Dump(up.service);
    auto& link = *up.link;
    up.service.Control(R"({"op":"answer","match":{"class":4,"type":52},"silent":true})");
    ASSERT_TRUE(up.service.Sync());
    link.EnableCommandProcessing(true);

    // A request id that is already set stays.
    auto kept = LinkCommand(4, 52);
    kept.AddParamValue(qxhelper::BCmdParamRequestId, std::uint32_t(7));
    EXPECT_EQ(link.SendCommand(kept, RouterProcessType, outcomes.Make("a"), 0, false), 7u);
    const std::uint32_t b = Send(link, 4, 52, outcomes.Make("b"));
    DeviceServiceRecord seen;
    ASSERT_TRUE(up.service.WaitFor([](const DeviceServiceRecord& r) { return r.kind == "frame" && r.Param(255) == HexU32(7); },
                                   Bounded, &seen));

    // A class-3 reply naming "a" in 250 and "b" in 255 answers "a" only.
    up.service.Send(3, 20, {{250, HexU32(7)}, {255, HexU32(b)}});
    ASSERT_TRUE(outcomes.WaitFor("a"));
    ASSERT_TRUE(up.service.Sync());
    EXPECT_TRUE(outcomes.Of("b").empty());
    // A class-3 reply with 255 alone answers by it.
    up.service.Send(3, 20, {{255, HexU32(b)}});
    ASSERT_TRUE(outcomes.WaitFor("b"));

    // Stopping the link fails what still waits and whatever comes later.
    Send(link, 4, 52, outcomes.Make("c"));
    link.StopCommunication(DisconnectReason_Logoff);
    EXPECT_EQ(outcomes.Of("c"), std::vector<int>{BCommandCallback::ResultFailed});
    Send(link, 4, 52, outcomes.Make("after stop"));
    EXPECT_EQ(outcomes.Of("after stop"), std::vector<int>{BCommandCallback::ResultFailed});
}

TEST(InterProcessBase, OnlyThePassListGetsThroughBeforeDispatchIsEnabled)
{
    // A class-3 command in the same write as the router's authentication
    // reply waits, as does one sent once the link is up, until dispatch is
    // enabled; the pass-list command sent after them is handled at once.
    UpLink up(R"("auth_reply_extra": [{"class": 3, "type": 20, "params": {"1": "01000000"}}])");
    ASSERT_TRUE(up.up) << Dump(up.service);
    auto& link = *up.link;
    auto classThree = std::make_shared<RecordingHandler>(3, std::set<std::uint8_t>{20});
    auto settings = std::make_shared<RecordingHandler>(1, std::set<std::uint8_t>{3});
    IpcCommandHandlerBase::RegisterForCommands(classThree, up.link);
    IpcCommandHandlerBase::RegisterForCommands(settings, up.link);

    up.service.Send(3, 20, {{1, HexU32(2)}});
    up.service.Send(1, 3, {{1, HexU32(3)}});
    ASSERT_TRUE(WaitUntil([&] { return settings->Count() == 1; }));
    // Both class-3 commands came before the pass-list one on the same strand:
    // had they been let through, they would have been handled already.
    EXPECT_EQ(classThree->Count(), 0u);

    link.EnableCommandProcessing(true);
    ASSERT_TRUE(WaitUntil([&] { return classThree->Count() == 2; }));
    const auto received = classThree->Received();
    EXPECT_EQ(received[0]->GetParamValue<std::uint32_t>(1).second, 1u);
    EXPECT_EQ(received[1]->GetParamValue<std::uint32_t>(1).second, 2u);

    // Switched off again, commands collect once more.
    link.EnableCommandProcessing(false);
    up.service.Send(3, 20, {{1, HexU32(4)}});
    up.service.Send(1, 3, {{1, HexU32(5)}});
    ASSERT_TRUE(WaitUntil([&] { return settings->Count() == 2; }));
    EXPECT_EQ(classThree->Count(), 2u);
    link.EnableCommandProcessing(true);
    ASSERT_TRUE(WaitUntil([&] { return classThree->Count() == 3; }));
}

TEST(InterProcessBase, HostilePeerBeforeAuthentication)
{
    // What a peer on the port may send instead of the router's answer: each
    // ends the connection and the start, with its log line, and no dump
    // shows more than 16 bytes.
    qxtestlog::LogCapture log;
    const std::string announce = "08000100" "11000000" "0102" "02" "04000000" "00001000" "fe" "01000000" "01";
    struct Case
    {
        const char* what;
        std::string hex;
        const char* line;
        const char* absent = "Received Control_InitIPC processtype";
    };
    const std::vector<Case> cases = {
        {"header size 9", "0900010000000000" + std::string(64, 'a'),
         "IpcStructParser::ParseIpcStruct() Received wrong data size=9, expected 8. Dump:"},
        {"length over the cap, no payload sent", "08000100" + HexU32(16u * 1024u * 1024u + 1u),
         "IpcStructParser::ParseIpcStruct() Body length 16777217 exceeds the limit of 16777216"},
        {"body that does not parse", "08000100" "28000000" "0501030500000001" + std::string(64, 'b'),
         "IpcStructParser::ParseIpcStruct() Malformed command in a body of 40 bytes. Dump:"},
        {"announcement before authentication", announce,
         "InterProcessBase::ProcessCommand expected Control_IPCAuth, received CC=1 CT=1, state=1"},
        // The second one, already on its way to processing when the first
        // ended the connection, is not acted on either.
        {"two announcements in one write before authentication", announce + announce,
         "InterProcessBase::ProcessCommand expected Control_IPCAuth, received CC=1 CT=1, state=1"},
    };
    for (const Case& c : cases)
    {
        DeviceService service(Scenario(R"("mode": "silent")"));
        auto link = TestLink::Create();
        log.Mark();
        auto init = StartInit(link, service.Port(), false);
        ASSERT_TRUE(service.WaitFor(IsEvent("connect"), Bounded)) << c.what;
        ASSERT_TRUE(service.WaitFor(IsFrame(1, 45), Bounded)) << c.what;
        service.Control(R"({"op":"send_raw","hex":")" + c.hex + R"("})");
        bool ok = true;
        if (!Finished(init, *link, Bounded, &ok))
            FAIL() << c.what;
        EXPECT_FALSE(ok) << c.what;
        EXPECT_TRUE(service.WaitFor(IsEvent("closed"), Bounded)) << c.what;
        EXPECT_EQ(log.Count(c.line), 1u) << c.what << "\n" << log.Since();
        EXPECT_FALSE(log.Contains(c.absent)) << c.what;
        EXPECT_FALSE(log.Contains("0010  ")) << c.what << ": a dump row beyond the first 16 bytes";
    }
    // The authentication values are in no log line.
    for (std::string value : {IpcAuthValues::GetVerificationValueHex(), IpcAuthValues::GetAnswerValueHex()})
    {
        EXPECT_FALSE(log.Contains(value));
        std::transform(value.begin(), value.end(), value.begin(), ::toupper);
        EXPECT_FALSE(log.Contains(value));
    }
}

TEST(InterProcessBase, CommandsSentDuringTheHandshakeWaitForTheLinkToComeUp)
{
    // The router names a second running process, type 2, that has not
    // answered yet: the link stays in its handshake with the connection
    // authenticated. A command sent now waits for the link; the early
    // control types alone go out at once.
    DeviceService service(Scenario(R"("running_mask": 1048579)"));
    auto link = TestLink::Create(SlowTimers(10));
    auto init = StartInit(link, service.Port(), true);
    ASSERT_TRUE(WaitUntil([&] { return link->GetRunningMask() == 0x100003u; })) << Dump(service);
    ASSERT_EQ(link->GetState(), InterProcessBase::StateAuthenticating);
    auto waiting = LinkCommand(4, 31);
    link->SendCommand(waiting, RouterProcessType, AnswerCallback(), 0, false);
    auto early = LinkCommand(ControlCommandClass, Control_Early97);
    link->SendCommand(early, RouterProcessType, AnswerCallback(), 0, false);
    ASSERT_TRUE(service.WaitFor(IsFrame(1, 97), Bounded)) << Dump(service);

    // Type 2 answers: the link is up and the waiting command follows.
    service.Send(1, 2, {{1, HexU32(2)}, {4, HexU32(4343)}, {243, HexU32(2)}});
    bool ok = false;
    ASSERT_TRUE(Finished(init, *link, Bounded, &ok));
    ASSERT_TRUE(ok) << Dump(service);
    ASSERT_TRUE(service.WaitFor(IsFrame(4, 31), Bounded)) << Dump(service);
    std::vector<int> order;
    for (const auto& f : FramesOf(service))
        if ((f.cls == 1 && f.type == 97) || (f.cls == 4 && f.type == 31))
            order.push_back(f.type);
    EXPECT_EQ(order, (std::vector<int>{97, 31})) << "a command went out before the link was up";
}

TEST(InterProcessBase, ALateAnswerOnAnInitializedLinkChangesNothing)
{
    UpLink up;
    ASSERT_TRUE(up.up) << Dump(up.service);
    auto& link = *up.link;
    int connectedAgain = 0;
    boost::signals2::scoped_connection counting = link.Connected.connect([&connectedAgain] { ++connectedAgain; });
    auto handler = std::make_shared<RecordingHandler>(4, std::set<std::uint8_t>{31});
    link.RegisterHandlerForCommand(4, {31}, PrioritizedHandler(DefaultHandlerPriority, handler));
    link.EnableCommandProcessing(true);

    // The router answers the announcement once more; the command behind it
    // on the same strand shows when it has been handled.
    up.service.Send(1, 2, {{1, HexU32(1)}, {3, HexU32(0x100001)}, {4, HexU32(4242)}});
    up.service.Send(4, 31);
    ASSERT_TRUE(WaitUntil([&] { return handler->Count() == 1; })) << Dump(up.service);
    EXPECT_EQ(connectedAgain, 0) << "the link reported itself connected a second time";
    EXPECT_EQ(link.GetState(), InterProcessBase::StateInitialized);
}

TEST(InterProcessBase, AnotherPeerIsAnsweredOnceTheLinkIsUp)
{
    // A type-4 process announces itself during the handshake: its answer waits
    // in the send queue (only announcements go out before the link is up) and
    // leaves with the flush, before type 60.
    UpLink up(R"("type4_peer": true)");
    ASSERT_TRUE(up.up) << Dump(up.service);
    EXPECT_EQ(up.link->type4Announcements.load(), 1);
    EXPECT_EQ(up.link->GetConnectedMask(), 0x5u);
    EXPECT_EQ(up.link->GetOtherProcesses(true), 0x4u);
    EXPECT_EQ(up.link->GetProcessEntry(4).processId, 4242);
    DeviceServiceRecord connected;
    ASSERT_TRUE(up.service.WaitFor(IsEvent("ipc_connected"), Bounded, &connected));
    EXPECT_EQ(connected.detail, "1/2") << "the flushed commands, in order";
    DeviceServiceRecord answer;
    ASSERT_TRUE(up.service.WaitFor(IsFrame(1, 2), Bounded, &answer));
    EXPECT_EQ(answer.Param(253), HexU32(4));
    EXPECT_EQ(answer.Param(6), HexU32(2));
    EXPECT_EQ(answer.Param(1), HexU32(0x100000));
    EXPECT_EQ(answer.Param(8), HexWide("14"));
}

TEST(InterProcessBase, ProcessWideShutdownRunsOnce)
{
    // The final shutdown is the process's last: a repeat of this test in
    // the same process would find it done and send nothing.
    static bool ran = false;
    if (ran)
        GTEST_SKIP() << "the final shutdown ran in this process already";
    ran = true;
    UpLink up;
    ASSERT_TRUE(up.up) << Dump(up.service);
    EXPECT_EQ(up.link->GetRouterFlags() & 0xFF, 1u) << "the stand-in answers elevated";
    InterProcessBase::SetProcessInstance(up.link);
    InterProcessBase::ShutdownProcessIPC(DisconnectReason_Logoff, true);
    InterProcessBase::ShutdownProcessIPC(DisconnectReason_UserEnd, true);
    InterProcessBase::SetProcessInstance(nullptr);
    ASSERT_TRUE(up.service.WaitFor(IsFrame(1, 22), Bounded));
    ASSERT_TRUE(up.service.Sync());
    EXPECT_EQ(up.service.Count(IsFrame(1, 22)), 1u);
}

TEST(InterProcessBase, CommandsWaitingForTheLinkAreBounded)
{
    // Before the link is up sent commands wait for it, within bounds: past
    // either the command is refused as a send is, 0 back and its callback
    // failed at once, with one log line for the whole run of refusals.
    struct Case
    {
        const char* what;
        std::size_t payload;
        std::size_t fit;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"many small commands", 1, LinkSendQueue::MaxCommands, "16384 commands"},
        {"large commands", 8 * 1024 * 1024, 2, "wait for the link, over its bound"},
    };
    for (const Case& c : cases)
    {
        qxtestlog::LogCapture log;
        auto link = TestLink::Create();
        const std::vector<std::uint8_t> payload(c.payload);
        auto send = [&](const AnswerCallback& callback)
        {
            auto command = LinkCommand(4, 31);
            command.AddParam(1, payload.data(), payload.size());
            return link->SendCommand(command, RouterProcessType, callback, 0, false);
        };
        for (std::size_t i = 0; i < c.fit; ++i)
            ASSERT_NE(0u, send(AnswerCallback())) << c.what << " " << i;
        Outcomes outcomes;
        EXPECT_EQ(0u, send(outcomes.Make("over"))) << c.what;
        EXPECT_EQ(outcomes.Of("over"), std::vector<int>{BCommandCallback::ResultFailed}) << c.what;
        EXPECT_EQ(0u, send(AnswerCallback())) << c.what;
        EXPECT_EQ(1u, log.Count(c.line)) << c.what << "\n" << log.Since();
    }
}

TEST(InterProcessBase, CommandToTheOwnProcessStaysInside)
{
    // Handled at once on the sending thread, never queued or stamped for the
    // wire; its callback waits like any other until an answer or the stop.
    Outcomes outcomes;
    auto link = TestLink::Create();
    auto handler = std::make_shared<RecordingHandler>(4, std::set<std::uint8_t>{77});
    IpcCommandHandlerBase::RegisterForCommands(handler, link);
    auto command = LinkCommand(4, 77);
    const std::uint32_t id = link->SendCommand(command, OwnProcessTypeOfTool, outcomes.Make("own"), 0, false);
    EXPECT_NE(id, 0u);
    ASSERT_EQ(handler->Count(), 1u);
    EXPECT_EQ(handler->Received()[0]->GetParamValue<std::uint32_t>(255).second, id);
    EXPECT_FALSE(command.HasParam(qxhelper::BCmdParamDestinationMask));
    EXPECT_FALSE(command.HasParam(qxhelper::BCmdParamIpcHeader));
    EXPECT_TRUE(outcomes.Of("own").empty());

    // Its answer, sent to the own process as well, is matched by 250.
    qxhelper::BCommand answer(78, 4, boost::make_shared<qxhelper::BCommand>(command));
    link->SendCommand(answer, OwnProcessTypeOfTool, AnswerCallback(), 0, false);
    EXPECT_EQ(outcomes.Of("own"), std::vector<int>{BCommandCallback::ResultAnswer});

    link->SendCommand(command = LinkCommand(4, 77), OwnProcessTypeOfTool, outcomes.Make("stopped"), 0, false);
    link->StopCommunication(DisconnectReason_UserEnd);
    EXPECT_EQ(outcomes.Of("stopped"), std::vector<int>{BCommandCallback::ResultFailed});
}

TEST(InterProcessBase, OverallTimerAlsoEndsRefusedRetries)
{
    // A service known to run that keeps refusing: the retries go on until the
    // overall time-out (1.8 s on this time base), which ends the start.
    DeviceService service(Scenario(R"("mode": "refuse")"));
    ASSERT_TRUE(service.WaitFor(IsEvent("refusing"), Bounded));
    auto link = TestLink::Create(FastTimers(100));
    const auto start = std::chrono::steady_clock::now();
    auto init = StartInit(link, service.Port(), true);
    bool ok = true;
    ASSERT_TRUE(Finished(init, *link, Bounded, &ok));
    EXPECT_FALSE(ok);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
    EXPECT_TRUE(link->IsReconnecting());
    EXPECT_EQ(link->GetState(), InterProcessBase::StateIdle);
    EXPECT_FALSE(link->GetNetworkConnector());
}

TEST(InterProcessBase, HandlerRegistrationsAreLoggedOnceWhenProcessingIsFirstEnabled)
{
    // The start-up log says which handler takes which command; a class
    // without a dispatcher takes no registration and gets no line.
    auto link = TestLink::Create();
    auto answers = std::make_shared<RecordingHandler>(3, std::set<std::uint8_t>{57, 20});
    auto stray = std::make_shared<RecordingHandler>(99, std::set<std::uint8_t>{1});
    IpcCommandHandlerBase::RegisterForCommands(answers, link);
    IpcCommandHandlerBase::RegisterForCommands(stray, link);
    const std::vector<std::wstring> expected = {L"class 3 type 20 \u2192 RecordingHandler, priority 4",
                                                L"class 3 type 57 \u2192 RecordingHandler, priority 4"};
    EXPECT_EQ(link->GetHandlerRegistrations().Lines(), expected);

    qxtestlog::LogCapture log;
    const std::string line = "class 3 type 57 \xe2\x86\x92 RecordingHandler, priority 4";
    link->EnableCommandProcessing(true);
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(line); }, Bounded)) << log.Since();
    link->EnableCommandProcessing(false);
    link->EnableCommandProcessing(true);
    const std::string unsafe = "Unsafe processing of queued commands.";
    ASSERT_TRUE(WaitUntil([&] { return log.Count(unsafe) == 2; }, Bounded)) << log.Since();
    EXPECT_EQ(log.Count(line), 1u);
    EXPECT_EQ(log.Count("class 99"), 0u);
}
