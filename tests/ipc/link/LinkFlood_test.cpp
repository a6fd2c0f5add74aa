// A peer that floods the link, at a smaller scale than a real attack: every
// queue between the socket and the handlers stays within its bound, in both
// directions, and the link either stops reading until it has caught up or
// ends the connection with a log line naming the bound.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FloodPeer.h"
#include "LinkTestSupport.h"
#include "ipc/transport/TcpProcessConnector.h"
#include "tests/support/LogCapture.h"

using linkflood::FloodPeer;
using linkflood::Frames;
using linktest::RecordingHandler;
using linktest::StartInit;
using linktest::TestLink;
using linktest::WaitUntil;
using qxhelper::CTcpProcessConnector;
using qxinterprocessbase::InterProcessBase;
using qxinterprocessbase::LinkReceiver;

namespace linkflood
{
constexpr auto FloodWait = std::chrono::seconds(60);
constexpr std::size_t MiB = 1024 * 1024;

// A link that is up against a flood peer; dispatch is not enabled yet.
struct FloodedLink
{
    explicit FloodedLink(bool authenticate = true, std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers = nullptr)
        : peer(authenticate), link(TestLink::Create(std::move(timers)))
    {
        init = StartInit(link, peer.Port(), true);
        up = authenticate && init.wait_for(FloodWait) == std::future_status::ready && init.get() &&
             WaitUntil([&] { return peer.Up(); }, FloodWait);
    }
    ~FloodedLink()
    {
        if (init.valid() && !StartEnded())
            link->Abandon();
    }
    bool StartEnded() const { return init.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    FloodPeer peer;
    std::shared_ptr<TestLink> link;
    std::future<bool> init;
    bool up = false;
};

// Lets a handler through once opened; a handler waits at most FloodWait.
class Gate
{
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.wait_for(lock, FloodWait, [&] { return m_open; });
    }
    bool Entered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_entered = false;
};

class GatedHandler : public RecordingHandler
{
public:
    GatedHandler(std::uint8_t type, Gate& gate) : RecordingHandler(4, {type}), m_gate(gate) {}
    bool HandleIpcCommand(const qxhelper::BCommandPtr& command) override
    {
        m_gate.Pass();
        return RecordingHandler::HandleIpcCommand(command);
    }

private:
    Gate& m_gate;
};

// A whole frame, then only the start of a second one as large: its header
// announces more than the bound leaves, and the rest never comes.
std::vector<std::uint8_t> FrameAndTheHeadOfAnother(std::size_t payload)
{
    std::vector<std::uint8_t> bytes = Frames(3, 20, 1, payload);
    bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + 64);
    return bytes;
}

// Sends a command whose parameter 1 holds payload zero bytes to the router.
void SendOf(TestLink& link, std::size_t payload)
{
    qxhelper::BCommand command(50, 4, nullptr);
    std::vector<std::uint8_t> zeros(payload);
    command.AddParam(1, zeros.data(), zeros.size());
    link.SendCommand(command, qxinterprocessbase::RouterProcessType, qxinterprocessbase::AnswerCallback(), 0, false);
}
} // namespace linkflood

using namespace linkflood;

TEST(LinkFlood, HeldBackCommandsOverTheirBoundEndTheConnection)
{
    // Dispatch is not enabled: what arrives waits for the program. Past the
    // bound the connection ends (a handshake not yet done is given up).
    qxtestlog::LogCapture log;
    struct Case
    {
        const char* what;
        bool authenticate;
        std::vector<std::uint8_t> flood;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"tiny frames", true, Frames(3, 20, LinkReceiver::MaxEarlyCommands + 64, 1),
         "early-receive queue over its bound of 8192 commands, closing the connection"},
        {"large frames", true, Frames(3, 20, 2, 11 * MiB),
         "early-receive queue over its bound of 20971520 bytes, closing the connection"},
        {"large frames before authentication", false, Frames(3, 20, 2, 11 * MiB),
         "early-receive queue over its bound of 20971520 bytes, closing the connection"},
        // Refused at the header: the link does not wait for a body it could
        // not keep.
        {"a frame announced beyond the bound", true, FrameAndTheHeadOfAnother(11 * MiB),
         "early-receive queue over its bound of 20971520 bytes, closing the connection"},
        {"a frame announced beyond the bound before authentication", false, FrameAndTheHeadOfAnother(11 * MiB),
         "early-receive queue over its bound of 20971520 bytes, closing the connection"},
    };
    // Before authentication the link also gives the service 4 s to answer
    // its challenge; a machine too busy to read the flood in that time would
    // retry the connection first. The link's timers run twenty times slower
    // here, so the flood is always read first.
    for (const Case& c : cases)
    {
        log.Mark();
        FloodedLink flooded(c.authenticate, linktest::SlowTimers(20));
        auto& link = *flooded.link;
        if (c.authenticate)
            ASSERT_TRUE(flooded.up) << c.what;
        else
            ASSERT_TRUE(WaitUntil([&] { return flooded.peer.Connected(); }, FloodWait)) << c.what;
        flooded.peer.Write(c.flood);
        if (c.authenticate)
        {
            ASSERT_TRUE(WaitUntil([&] { return link.readFailures.load() > 0; }, FloodWait)) << c.what;
        }
        else
        {
            ASSERT_EQ(flooded.init.wait_for(FloodWait), std::future_status::ready) << c.what;
            EXPECT_FALSE(flooded.init.get()) << c.what;
            EXPECT_FALSE(log.Contains("Init-IPC timed out")) << c.what;
        }
        EXPECT_TRUE(WaitUntil([&] { return flooded.peer.Closed(); }, FloodWait)) << c.what;
        EXPECT_EQ(log.Count(c.line), 1u) << c.what;
        const auto high = link.GetReceiveHighWater();
        EXPECT_LE(high.earlyCommands, LinkReceiver::MaxEarlyCommands) << c.what;
        EXPECT_LE(high.earlyBytes, LinkReceiver::MaxEarlyBytes) << c.what;
    }
}

TEST(LinkFlood, DispatchedCommandsStayWithinTheirBound)
{
    // Dispatch runs: however fast the peer writes, the link takes no more
    // than the handlers keep up with, and loses nothing.
    constexpr std::size_t Count = 20000;
    FloodedLink flooded;
    ASSERT_TRUE(flooded.up);
    auto& link = *flooded.link;
    auto handler = std::make_shared<RecordingHandler>(4, std::set<std::uint8_t>{31});
    qxinterprocessbase::IpcCommandHandlerBase::RegisterForCommands(handler, flooded.link);
    link.EnableCommandProcessing(true);
    flooded.peer.Write(Frames(4, 31, Count, 1));
    ASSERT_TRUE(WaitUntil([&] { return handler->Count() == Count; }, FloodWait)) << handler->Count();
    const auto high = link.GetReceiveHighWater();
    EXPECT_LE(high.processingCommands, LinkReceiver::MaxProcessingCommands);
    EXPECT_LE(high.processingBytes, LinkReceiver::MaxProcessingBytes);
    EXPECT_EQ(link.readFailures.load(), 0);
}

TEST(LinkFlood, ReadingStopsWhileTheStrandsWorkOffABacklog)
{
    // Commands held back until dispatch is enabled go to the strands all at
    // once; while they are over the bound, the link reads nothing more and
    // takes the rest, in order, once the handler has caught up.
    constexpr std::size_t Early = 4000;
    constexpr std::size_t Later = 3000;
    static_assert(Early > LinkReceiver::MaxProcessingCommands && Early < LinkReceiver::MaxEarlyCommands,
                  "the held-back commands alone exceed the processing bound");
    FloodedLink flooded;
    ASSERT_TRUE(flooded.up);
    auto& link = *flooded.link;
    Gate gate;
    auto handler = std::make_shared<GatedHandler>(32, gate);
    qxinterprocessbase::IpcCommandHandlerBase::RegisterForCommands(handler, flooded.link);
    flooded.peer.Write(Frames(4, 32, Early, 1));
    ASSERT_TRUE(WaitUntil([&] { return link.GetReceiveHighWater().earlyCommands == Early; }, FloodWait));
    link.EnableCommandProcessing(true);
    ASSERT_TRUE(WaitUntil([&] { return gate.Entered(); }, FloodWait));
    flooded.peer.Write(Frames(4, 32, Later, 2));
    ASSERT_TRUE(WaitUntil([&] { return link.GetReceiveHighWater().readHolds > 0; }, FloodWait));
    EXPECT_EQ(handler->Count(), 0u);
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return handler->Count() == Early + Later; }, FloodWait)) << handler->Count();
    // In arrival order: the held-back ones (payload 1), then the rest.
    const auto received = handler->Received();
    std::size_t firstLater = received.size();
    std::size_t outOfOrder = 0;
    for (std::size_t i = 0; i < received.size(); ++i)
    {
        const auto size = std::get<0>(received[i]->GetParam(1));
        if (size == 2 && firstLater == received.size())
            firstLater = i;
        if (size == 1 && firstLater < i)
            ++outOfOrder;
    }
    EXPECT_EQ(firstLater, Early);
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_LE(link.GetReceiveHighWater().processingCommands, Early);
    EXPECT_EQ(link.readFailures.load(), 0);
}

TEST(LinkFlood, PeerThatNeverReadsGetsTheConnectionClosed)
{
    // The peer stops reading what the tool sends; the tool goes on sending.
    // Past either bound of the frames waiting to be written the connection
    // ends, with the bound in the log line.
    qxtestlog::LogCapture log;
    struct Case
    {
        const char* what;
        std::size_t largeFirst; // 1 MiB commands before the small ones
        std::size_t small; // at most, until the connection ends
        const char* line;
    };
    const std::vector<Case> cases = {
        {"large commands", 64, 0, "over its bound of 25165824 bytes, closing"},
        // As many as the socket's buffers could still take after the bound.
        {"small commands behind a full socket", 0, 200000, "over its bound of 16384 commands, closing"},
    };
    for (const Case& c : cases)
    {
        log.Mark();
        FloodedLink flooded;
        ASSERT_TRUE(flooded.up) << c.what;
        auto& link = *flooded.link;
        auto connector = std::dynamic_pointer_cast<CTcpProcessConnector>(link.GetNetworkConnector());
        ASSERT_TRUE(connector) << c.what;
        flooded.peer.StopReading();
        for (std::size_t i = 0; i < c.largeFirst && link.readFailures.load() == 0; ++i)
            SendOf(link, MiB);
        if (c.small > 0)
        {
            // The socket's buffers are full once a frame stays waiting.
            for (int i = 0; i < 64 && connector->GetOutgoingBytes() == 0; ++i)
                SendOf(link, MiB);
            ASSERT_GT(connector->GetOutgoingBytes(), 0u) << c.what;
        }
        for (std::size_t i = 0; i < c.small && link.readFailures.load() == 0; ++i)
            SendOf(link, 1);
        ASSERT_TRUE(WaitUntil([&] { return link.readFailures.load() > 0; }, FloodWait)) << c.what;
        EXPECT_EQ(log.Count(c.line), 1u) << c.what << "\n" << log.Since();
        EXPECT_LE(connector->GetOutgoingBytesHighWater(), CTcpProcessConnector::MaxOutgoingBytes) << c.what;
        EXPECT_LE(connector->GetOutgoingFramesHighWater(), CTcpProcessConnector::MaxOutgoingFrames) << c.what;
    }
}
