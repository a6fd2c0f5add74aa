// links: ipc
// Peak memory of a process running the IPC link while a hostile service
// floods it, at full scale, one flood per child process (this program run
// again with --flood=<name>), so that each peak is its own:
//   tiny       1,000,000 tiny class-3 frames while dispatch is not enabled yet
//   large      48 frames of 15 MiB while dispatch is not enabled yet
//   handler    1,000,000 frames to a handler that logs an error for each
//   unread     1,000,000 requests the handler answers, the peer reading none
// The peer runs in a process of its own. Prints the peak resident set (VmHWM)
// of each and exits with 1 when one is above 64 MB. Run by hand (about a
// minute; --scale divides the number of frames):
//   ipclink_flood_bench [--scale=<divisor>]
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchLink.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "ipc/link/InterProcessBase.h"
#include "tests/ipc/link/FloodPeer.h"

using namespace qxinterprocessbase;

namespace
{
constexpr double BoundMegabytes = 64.0;
constexpr auto Limit = std::chrono::seconds(300);

class FloodLink : public BenchLink
{
public:
    void ProcessCommandClass4(const qxhelper::BCommandPtr& command) override
    {
        ++handled;
        if (answer)
        {
            qxhelper::BCommand reply(*command);
            reply.AddParamValue(qxhelper::BCmdParamAnsweredRequestId, std::uint32_t(handled.load()));
            SendCommand(reply, RouterProcessType, AnswerCallback(), 0, false);
        }
        else
        {
            qxhelper::LogFormat(boost::wformat(L"FloodLink::ProcessCommandClass4(): command %1% not handled") %
                                    static_cast<int>(command->GetCommandType()),
                                qxhelper::LogLevelError);
        }
    }

    std::atomic<bool> answer{false};
    std::atomic<std::uint64_t> handled{0};
};

long PeakKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

template <typename Condition>
bool WaitFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + Limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The peer's side, in a process of its own so that its buffers are not
// counted: sends its port, floods on "go", reports 'd' when its writes have
// ended, and leaves when the link's process closes the pipe.
[[noreturn]] void RunPeer(const std::string& flood, std::size_t divisor, int toLink, int fromLink)
{
    linkflood::FloodPeer peer;
    const std::uint16_t port = peer.Port();
    if (::write(toLink, &port, sizeof port) != sizeof port)
        std::_Exit(2);
    char go = 0;
    if (!WaitFor([&] { return peer.Up(); }) || ::read(fromLink, &go, 1) != 1)
        std::_Exit(2);
    const std::size_t many = 1000000 / divisor;
    constexpr std::size_t FramesPerWrite = 1000;
    if (flood == "large")
    {
        peer.Write(linkflood::Frames(3, 20, 1, 15u * 1024u * 1024u), std::max<std::size_t>(2, 48 / divisor));
    }
    else
    {
        if (flood == "unread")
            peer.StopReading();
        const std::uint8_t commandClass = flood == "tiny" ? 3 : 4;
        peer.Write(linkflood::Frames(commandClass, 31, FramesPerWrite, 0), std::max<std::size_t>(1, many / FramesPerWrite));
    }
    WaitFor([&] { return peer.WritesDone(); });
    const char done = 'd';
    if (::write(toLink, &done, 1) != 1)
        std::_Exit(2);
    while (::read(fromLink, &go, 1) > 0)
    {
    }
    std::_Exit(0);
}

int RunFlood(const std::string& flood, std::size_t divisor)
{
    int toLink[2], fromLink[2];
    if (::pipe(toLink) != 0 || ::pipe(fromLink) != 0)
        return 2;
    const pid_t peerProcess = ::fork();
    if (peerProcess < 0)
        return 2;
    if (peerProcess == 0)
    {
        ::close(toLink[0]);
        ::close(fromLink[1]);
        RunPeer(flood, divisor, toLink[1], fromLink[0]);
    }
    ::close(toLink[1]);
    ::close(fromLink[0]);
    std::uint16_t port = 0;
    if (::read(toLink[0], &port, sizeof port) != sizeof port)
        return 2;

    char folder[] = "/tmp/ipcflood.XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 2;
    qxhelper::SetLogDirectory(qxstd::FromUtf8(std::string(folder) + "/"));
    qxhelper::SetLoggingEnabled(true);

    auto link = std::make_shared<FloodLink>();
    std::atomic<bool> up{false};
    std::thread init([&] { up = link->InitIPC((static_cast<std::uint32_t>(port) << 16) + 1, 1, true, nullptr, 0); });
    init.detach();
    if (!WaitFor([&] { return up.load(); }))
        return 2;
    const std::uint64_t expected = flood == "handler" || flood == "unread" ? 1000000 / divisor : 0;
    if (expected > 0)
    {
        link->answer = flood == "unread";
        link->EnableCommandProcessing(true);
    }
    const char go = 'g';
    if (::write(fromLink[1], &go, 1) != 1)
        return 2;
    // Done when the link has taken (or refused) the whole flood.
    std::atomic<bool> peerDone{false};
    std::thread([&peerDone, fd = toLink[0]] {
        char done = 0;
        if (::read(fd, &done, 1) == 1)
            peerDone = true;
    }).detach();
    const bool ended = WaitFor([&] {
        return link->readFailures.load() > 0 || (peerDone.load() && link->handled.load() >= expected);
    });
    std::printf("flood=%s peak_kb=%ld handled=%llu closed=%d ended=%d\n", flood.c_str(), PeakKilobytes(),
                static_cast<unsigned long long>(link->handled.load()), link->readFailures.load() > 0 ? 1 : 0,
                ended ? 1 : 0);
    std::fflush(stdout);
    // Leaves without tearing the link down (a peer that never reads would
    // hold the goodbye); the peer ends with the pipe.
    std::_Exit(0);
}
} // namespace

int main(int argc, char** argv)
{
    std::size_t divisor = 1;
    std::string flood;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp(argv[i], "--flood=", 8) == 0)
            flood = argv[i] + 8;
        else if (std::strncmp(argv[i], "--scale=", 8) == 0)
            divisor = std::max(1, std::atoi(argv[i] + 8));
    }
    if (!flood.empty())
        return RunFlood(flood, divisor);

    bool over = false;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 2;
    std::printf("%-8s %9s %9s %7s\n", "flood", "peak MB", "handled", "closed");
    for (const char* name : {"tiny", "large", "handler", "unread"})
    {
        const std::string line =
            std::string(self) + " --flood=" + name + " --scale=" + std::to_string(divisor);
        FILE* child = ::popen(line.c_str(), "r");
        if (child == nullptr)
            return 2;
        char output[512] = {};
        const bool read = std::fgets(output, sizeof output, child) != nullptr;
        ::pclose(child);
        long peak = -1;
        unsigned long long handled = 0;
        int closed = 0, ended = 0;
        if (!read || std::sscanf(output, "flood=%*s peak_kb=%ld handled=%llu closed=%d ended=%d", &peak, &handled,
                                 &closed, &ended) != 4)
        {
            std::printf("%-8s failed\n", name);
            over = true;
            continue;
        }
        const double megabytes = static_cast<double>(peak) / 1024.0;
        std::printf("%-8s %9.1f %9llu %7s%s%s\n", name, megabytes, handled, closed ? "yes" : "no",
                    megabytes > BoundMegabytes ? "  over the bound" : "", ended ? "" : "  (did not end in time)");
        over = over || megabytes > BoundMegabytes || !ended;
    }
    std::printf("bound %.0f MB\n", BoundMegabytes);
    return over ? 1 : 0;
}
