// What a hostile service's large frames cost the tool in resident memory, at a
// smaller scale than the flood benchmark: slow large frames held on every
// connection of a start, one large frame before the link is up, and large
// commands once it is up. A large frame is held once, and a connection the
// link lets go gives its memory back. Peaks are read from the kernel (VmHWM,
// reset for each case), so these tests stay out of the ThreadSanitizer build,
// whose shadow memory would be counted too.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "FloodPeer.h"
#include "LinkTestSupport.h"
#include "foundation/commands/IpcStructWriter.h"

using linkflood::FloodPeer;
using linkflood::Frames;
using linkflood::SlowFramePeer;
using linkflood::StatusKilobytes;
using linktest::StartInit;
using linktest::TestLink;
using linktest::WaitUntil;

namespace linkmemory
{
constexpr std::size_t MiB = 1024 * 1024;
constexpr auto MemoryWait = std::chrono::seconds(60);

// The growth of the process's peak resident set from the moment it is made.
class PeakGrowth
{
public:
    // A link's code is paged in at its first use, a few MiB in this program:
    // one start against a peer that sends a large frame comes first, so that
    // the growth afterwards is the frames' own.
    PeakGrowth()
    {
        FloodPeer peer;
        peer.WriteBeforeInitResponse(Frames(3, 20, 1, 2 * MiB));
        auto link = TestLink::Create();
        auto init = StartInit(link, peer.Port(), true);
        if (init.wait_for(MemoryWait) == std::future_status::ready && init.get())
            link->EnableCommandProcessing(true);
        else
            link->Abandon();
    }
    // False where the kernel does not let the peak be reset.
    bool Start()
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        reset.flush();
        m_start = StatusKilobytes("VmRSS:");
        return reset.good() && m_start > 0 && StatusKilobytes("VmHWM:") <= m_start + 1024;
    }
    double MiBs() const { return static_cast<double>(StatusKilobytes("VmHWM:") - m_start) / 1024.0; }

private:
    long m_start = 0;
};

// Counts what it is given and keeps none of it.
class CountingHandler : public qxinterprocessbase::IpcCommandHandlerBase
{
public:
    explicit CountingHandler(std::set<std::uint8_t> types) : m_types(std::move(types)) {}
    bool HandleIpcCommand(const qxhelper::BCommandPtr&) override
    {
        ++m_count;
        return true;
    }
    void GetHandledCommands(qxinterprocessbase::HandledCommands& commands) override
    {
        commands[3][qxinterprocessbase::DefaultHandlerPriority] = m_types;
    }
    std::size_t Count() const { return m_count.load(); }

private:
    std::set<std::uint8_t> m_types;
    std::atomic<std::size_t> m_count{0};
};
} // namespace linkmemory

using namespace linkmemory;

TEST(LinkFloodMemory, SlowLargeFramesOnEveryConnectionOfTheStart)
{
    // The service never proves itself; each connection announces a 6 MiB
    // frame, gets all but 100 KiB of it and holds. The link drops each one
    // when the challenge times out and connects again: what a dropped
    // connection held goes back, so the peak is one frame, not three.
    constexpr std::size_t Frame = 6 * MiB;
    SlowFramePeer peer(Frame, Frame - 100 * 1024, 256 * 1024, std::chrono::milliseconds(1));
    auto link = TestLink::Create(linktest::FastTimers(10));
    PeakGrowth peak;
    if (!peak.Start())
        GTEST_SKIP() << "the kernel does not let the peak resident set be reset";
    auto init = StartInit(link, peer.Port(), true);
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            const auto connector = link->GetNetworkConnector();
            return peer.Held() >= 3 && connector && connector->GetBytesReceived() >= Frame - 100 * 1024 + 8;
        },
        MemoryWait))
        << "held " << peer.Held() << ", dropped " << peer.Dropped();
    const double grown = peak.MiBs();
    link->Abandon();
    init.wait();
    EXPECT_GE(peer.Dropped(), 2u);
    EXPECT_LT(grown, 2.0 * Frame / MiB) << "the peak grew by " << grown << " MiB";
}

TEST(LinkFloodMemory, LargeFramesBeforeAndAfterTheLinkIsUp)
{
    // One frame before the router's answer, held back until dispatch is
    // enabled; then large commands and one of 230 parameters to a handler
    // while the link runs. Each is held once, and the next large frame is not
    // taken in while one is still handled.
    constexpr std::size_t Frame = 6 * MiB;
    FloodPeer peer;
    peer.WriteBeforeInitResponse(Frames(3, 20, 1, Frame));
    auto link = TestLink::Create();
    auto handler = std::make_shared<CountingHandler>(std::set<std::uint8_t>{20, 21});
    qxinterprocessbase::IpcCommandHandlerBase::RegisterForCommands(handler, link);
    PeakGrowth peak;
    if (!peak.Start())
        GTEST_SKIP() << "the kernel does not let the peak resident set be reset";
    auto init = StartInit(link, peer.Port(), true);
    ASSERT_EQ(init.wait_for(MemoryWait), std::future_status::ready);
    ASSERT_TRUE(init.get());
    link->EnableCommandProcessing(true);
    ASSERT_TRUE(WaitUntil([&] { return handler->Count() == 1; }, MemoryWait));
    const double early = peak.MiBs();
    EXPECT_LT(early, 2.0 * Frame / MiB) << "one frame before the link was up: the peak grew by " << early << " MiB";

    // Made before the peak is taken: the peer runs in this process.
    qxhelper::BCommand manyParameters(21, 3, nullptr);
    {
        const std::vector<std::uint8_t> piece(Frame / 230);
        for (int id = 0; id < 230; ++id)
            manyParameters.AddParam(static_cast<std::uint8_t>(id), piece.data(), piece.size());
    }
    std::vector<std::uint8_t> flood = Frames(3, 20, 3, Frame);
    const std::vector<std::uint8_t> many = qxhelper::IpcStructWriter::Frame(manyParameters);
    flood.insert(flood.end(), many.begin(), many.end());
    ASSERT_TRUE(peak.Start());
    peer.Write(std::move(flood));
    ASSERT_TRUE(WaitUntil([&] { return handler->Count() == 5; }, MemoryWait)) << handler->Count();
    const double up = peak.MiBs();
    EXPECT_LT(up, 2.0 * Frame / MiB) << "four large commands on the link that is up: the peak grew by " << up << " MiB";
    EXPECT_EQ(link->readFailures.load(), 0);
}
