// The link against the stand-in device service (a python program written from
// the wire protocol): handshake, announcement, flush order, shutdown, and the
// ways a start fails - every wait bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace linktest;
using namespace qxinterprocessbase;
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

// What the stand-in saw, for the message of a failed check.
std::string Dump(const DeviceService& service)
{
    std::string text;
    for (const auto& r : service.Records())
        text += r.kind + " " + r.name + " " + std::to_string(r.cls) + "/" + std::to_string(r.type) + " " + r.detail +
                "\n";
    return text;
}

qxhelper::BCommand Command(std::uint8_t commandClass, std::uint8_t type)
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
        auto c = Command(4, type);
        link->SendCommand(c, RouterProcessType, AnswerCallback(), 0, false);
    }
    auto init = StartInit(link, service.Port(), true);
    bool ok = false;
    if (!Finished(init, std::chrono::seconds(20), &ok))
    {
        link->Abandon();
        FAIL() << Dump(service);
    }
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
    ASSERT_TRUE(Finished(init, Bounded, &ok));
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
    ScopedTimeDivisor fast(100);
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
        auto link = TestLink::Create();
        auto init = StartInit(link, service.Port(), c.serviceRunning);
        bool ok = true;
        ASSERT_TRUE(Finished(init, Bounded, &ok)) << c.scenario;
        EXPECT_FALSE(ok) << c.scenario;
        EXPECT_NE(link->GetState(), InterProcessBase::StateInitialized) << c.scenario;
        EXPECT_EQ(service.Count(IsEvent("ipc_connected")), 0u) << c.scenario;
    }
}

TEST(InterProcessBase, SilentServiceIsRetriedAfterFourThenEightSeconds)
{
    // Real time: the one test that waits for the link's own timers.
    DeviceService service(Scenario(R"("mode": "silent")"));
    auto link = TestLink::Create();
    auto init = StartInit(link, service.Port(), true);
    const bool threeConnects = service.WaitFor(
        [&](const DeviceServiceRecord&) { return ConnectTimes(service).size() >= 3; }, std::chrono::seconds(40));
    link->Abandon();
    bool ok = true;
    ASSERT_TRUE(Finished(init, Bounded, &ok));
    EXPECT_FALSE(ok);
    ASSERT_TRUE(threeConnects);
    const auto times = ConnectTimes(service);
    const double first = times[1] - times[0];
    const double second = times[2] - times[1];
    // Never early; late only by what the machine adds.
    EXPECT_GE(first, 4.25 - 0.02);
    EXPECT_LT(first, 4.25 + 3.0);
    EXPECT_GE(second, 8.25 - 0.02);
    EXPECT_LT(second, 8.25 + 3.0);
}

TEST(InterProcessBase, RetriesGrowToSixteenSecondsAndTheOverallTimerEndsThem)
{
    // On a time base 100 times faster: init time-outs of 40, 80, 120, 160,
    // 160 ms, and the overall time-out after 1.8 s.
    ScopedTimeDivisor fast(100);
    DeviceService service(Scenario(R"("mode": "silent")"));
    auto link = TestLink::Create();
    const auto start = std::chrono::steady_clock::now();
    auto init = StartInit(link, service.Port(), true);
    bool ok = true;
    ASSERT_TRUE(Finished(init, Bounded, &ok));
    EXPECT_FALSE(ok);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
    EXPECT_EQ(link->GetInitTimeoutSeconds(), 16);
    const auto times = ConnectTimes(service);
    ASSERT_GE(times.size(), 6u);
    const double expected[] = {0.0425, 0.0825, 0.1225, 0.1625, 0.1625};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_GE(times[i + 1] - times[i], expected[i] - 0.005) << "gap " << i;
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
        ASSERT_TRUE(Finished(init, Bounded, &ok));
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
        ASSERT_TRUE(WaitUntil([&] { return log.Count(retry) >= 4; }));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4 * 250));
        service.Control(R"({"op":"mode","mode":"normal"})");
        bool ok = false;
        ASSERT_TRUE(Finished(init, Bounded, &ok));
        EXPECT_TRUE(ok);
        EXPECT_EQ(link->connectFailures.load(), 0);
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
        ASSERT_TRUE(Finished(init, Bounded, &ok));
        ASSERT_TRUE(ok);
        service.Control(c.close);
        ASSERT_TRUE(WaitUntil([&] { return events.load() == 1; })) << c.close;
        EXPECT_EQ(link->readFailures.load(), c.readFailures) << c.close;
        EXPECT_EQ(link->GetState(), c.state) << c.close;
    }
}
