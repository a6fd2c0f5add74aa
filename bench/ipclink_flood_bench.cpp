// links: ipc
// Peak memory of a process running the IPC link while a hostile service
// floods it, at full scale, one flood per child process (this program run
// again with --flood=<name>), so that each peak is its own:
//   tiny       1,000,000 tiny class-3 frames while dispatch is not enabled yet
//   large      48 frames of 15 MiB while dispatch is not enabled yet
//   handler    1,000,000 frames to a handler that logs an error for each
//   unread     1,000,000 requests the handler answers, the peer reading none
//   slowstart  a service that never proves itself and, on each of the three
//              connections of the start, announces a 16 MiB frame and sends
//              15.9 MiB of it slowly, then holds
//   early      one 15 MiB frame before the answer to the tool's announcement
//   absurd     the tool's own IPC object up and dispatching: settings of
//              15 MiB, commands of 255 parameters, 15 MiB for the other
//              handlers of the service's commands
// The peer runs in a process of its own. Prints the peak resident set (VmHWM)
// of each and exits with 1 when one is above 48 MiB. Run by hand (about a
// minute; --scale divides the number of frames):
//   ipclink_flood_bench [--scale=<divisor>] [--flood=<name>]
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchLink.h"
#include "foundation/commands/IpcStructWriter.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/CEventHub.h"
#include "ipc/link/InterProcessBase.h"
#include "ipc/service/InterProcessGUI.h"
#include "settings/core/SettingsWire.h"
#include "settings/schemas/UserSettingsGUI.h"
#include "tests/ipc/link/FloodPeer.h"

using namespace qxinterprocessbase;

namespace
{
constexpr double BoundMegabytes = 48.0;
constexpr std::size_t MiB = 1024 * 1024;
constexpr auto Limit = std::chrono::seconds(300);

class FloodLink : public BenchLink
{
public:
    void ProcessCommandClass3(const qxhelper::BCommandPtr&) override { ++handled; }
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

// One frame of the command as the service sends it.
std::vector<std::uint8_t> FrameOf(qxhelper::BCommand command)
{
    command.AddParamValue(qxhelper::BCmdParamIpcLinkStamp, RouterProcessType);
    return qxhelper::IpcStructWriter::Frame(command);
}

void Append(std::vector<std::uint8_t>& all, const std::vector<std::uint8_t>& frame)
{
    all.insert(all.end(), frame.begin(), frame.end());
}

// Commands with absurd parameter sets for the tool's own handlers: settings
// of 15 MiB (a text and bytes), every parameter id filled, 15 MiB for the
// configuration hub, the name cache and a session's end; then a wake-up,
// whose answer says the tool has handled all of it.
std::vector<std::uint8_t> AbsurdCommands(std::size_t times)
{
    using qxhelper::PropertyValue;
    std::vector<std::uint8_t> all;
    const std::vector<std::uint8_t> large(15 * MiB, 'x');
    const std::vector<std::uint8_t> piece(60 * 1024, 'y');
    for (std::size_t i = 0; i < times; ++i)
    {
        Append(all, FrameOf(qxhelper::SettingsWire::MakeSettingChange(
                        L"Version", PropertyValue(std::wstring(15 * MiB / 2 - 1, L'v')))));
        Append(all, FrameOf(qxhelper::SettingsWire::MakeSettingChange(
                        L"SessionPasswordData",
                        PropertyValue(qxhelper::CreateByteArrayTupleCopy(large.data(), large.size())))));
        qxhelper::BCommand everyId(qxhelper::SettingsWire::TypeSettingChange, ControlCommandClass, nullptr);
        for (int id = 0; id < 240; ++id)
            everyId.AddParam(static_cast<std::uint8_t>(id), piece.data(), piece.size());
        Append(all, FrameOf(everyId));
        for (std::uint8_t type : {std::uint8_t(Control_ConfigurationHub), std::uint8_t(Control_NameCacheRequest),
                                  std::uint8_t(Control_NameCachePush)})
        {
            qxhelper::BCommand command(type, ControlCommandClass, nullptr);
            command.AddParam(1, large.data(), large.size());
            Append(all, FrameOf(command));
        }
        qxhelper::BCommand sessionEnd(LinkWire::TypeSessionTerminate, LinkWire::SessionClass, nullptr);
        sessionEnd.AddParam(1, large.data(), large.size());
        Append(all, FrameOf(sessionEnd));
    }
    qxhelper::BCommand wakeUp(LinkWire::TypeWakeUp, LinkWire::WakeUpClass, nullptr);
    wakeUp.AddParamValue(1, std::uint32_t(0x7001));
    Append(all, FrameOf(wakeUp));
    return all;
}

[[noreturn]] void Leave(int code) { std::_Exit(code); }

// The peer leaves once the link's process has closed the pipe.
[[noreturn]] void LeaveWithTheLink(int fromLink)
{
    char byte = 0;
    while (::read(fromLink, &byte, 1) > 0)
    {
    }
    Leave(0);
}

// The peer's side, in a process of its own so that its buffers are not
// counted: sends its port, floods on "go", reports 'd' when its writes have
// ended (and, for the absurd commands, the tool has answered them all), and
// leaves when the link's process closes the pipe.
[[noreturn]] void RunPeer(const std::string& flood, std::size_t divisor, int toLink, int fromLink)
{
    auto report = [toLink]
    {
        const char done = 'd';
        if (::write(toLink, &done, 1) != 1)
            Leave(2);
    };
    if (flood == "slowstart")
    {
        // Held at 15.9 MiB of an announced 16 MiB, in pieces of 256 KiB.
        linkflood::SlowFramePeer peer(16 * MiB, 16 * MiB - 100 * 1024, 256 * 1024, std::chrono::milliseconds(5));
        const std::uint16_t port = peer.Port();
        if (::write(toLink, &port, sizeof port) != sizeof port)
            Leave(2);
        WaitFor([&] { return peer.Held() >= 3; });
        report();
        LeaveWithTheLink(fromLink);
    }
    linkflood::FloodPeer peer;
    const std::uint16_t port = peer.Port();
    if (flood == "early")
        peer.WriteBeforeInitResponse(linkflood::Frames(3, 20, 1, 15 * MiB));
    if (::write(toLink, &port, sizeof port) != sizeof port)
        Leave(2);
    char go = 0;
    if (!WaitFor([&] { return peer.Up(); }) || ::read(fromLink, &go, 1) != 1)
        Leave(2);
    const std::size_t many = 1000000 / divisor;
    constexpr std::size_t FramesPerWrite = 1000;
    if (flood == "large")
    {
        peer.Write(linkflood::Frames(3, 20, 1, 15u * 1024u * 1024u), std::max<std::size_t>(2, 48 / divisor));
    }
    else if (flood == "absurd")
    {
        peer.Write(AbsurdCommands(std::max<std::size_t>(1, 4 / divisor)));
        WaitFor([&] { return peer.ControlReceived(Control_WakeUp) > 0 || peer.Closed(); });
    }
    else if (flood != "early")
    {
        if (flood == "unread")
            peer.StopReading();
        const std::uint8_t commandClass = flood == "tiny" ? 3 : 4;
        peer.Write(linkflood::Frames(commandClass, 31, FramesPerWrite, 0), std::max<std::size_t>(1, many / FramesPerWrite));
    }
    WaitFor([&] { return peer.WritesDone(); });
    report();
    LeaveWithTheLink(fromLink);
}

// The tool's own IPC object, made as its start-up makes it.
std::shared_ptr<qxgui::InterProcessGUI> ToolObject()
{
    auto settings = std::make_shared<qxgui::UserSettingsGUI>(L"14.1.75 Sandovar");
    auto ipc = qxgui::InterProcessGUI::Create(OwnProcessTypeOfTool, qxversion::BuildVersion(14, 1, 75));
    qxgui::InterProcessGUI::SetInstance(ipc);
    ipc->SetUserSettings(settings);
    ipc->SetEventHub(qxshared::CEventHub::GetInstance());
    return ipc;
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

    const std::shared_ptr<FloodLink> link = flood == "absurd" ? nullptr : std::make_shared<FloodLink>();
    const std::shared_ptr<qxgui::InterProcessGUI> tool = flood == "absurd" ? ToolObject() : nullptr;
    const std::shared_ptr<InterProcessBase> ipc = link ? std::static_pointer_cast<InterProcessBase>(link) : tool;
    std::atomic<bool> up{false};
    std::thread init([&up, ipc, port]
                     { up = ipc->InitIPC((static_cast<std::uint32_t>(port) << 16) + 1, 1, true, nullptr, 0); });
    init.detach();
    // The slow service never lets the link up: its three connections come
    // and go while the start waits.
    if (flood != "slowstart" && !WaitFor([&] { return up.load(); }))
        return 2;
    const std::uint64_t expected =
        flood == "handler" || flood == "unread" ? 1000000 / divisor : (flood == "early" ? 1 : 0);
    if (expected > 0 || tool)
    {
        if (link)
            link->answer = flood == "unread";
        ipc->EnableCommandProcessing(true);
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
    auto closed = [&]
    { return link ? link->readFailures.load() > 0 : ipc->GetState() != InterProcessBase::StateInitialized; };
    auto handled = [&]() -> std::uint64_t { return link ? link->handled.load() : 0; };
    const bool ended = WaitFor(
        [&]
        {
            if (flood == "slowstart")
            {
                // The third connection has taken what the service held back.
                const auto connector = ipc->GetNetworkConnector();
                return peerDone.load() && connector && connector->GetBytesReceived() >= 16 * MiB - 100 * 1024 + 8;
            }
            return closed() || (peerDone.load() && handled() >= expected);
        });
    std::printf("flood=%s peak_kb=%ld handled=%llu closed=%d ended=%d\n", flood.c_str(),
                linkflood::StatusKilobytes("VmHWM:"), static_cast<unsigned long long>(handled()),
                flood != "slowstart" && closed() ? 1 : 0, ended ? 1 : 0);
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
    std::printf("%-9s %9s %9s %7s\n", "flood", "peak MiB", "handled", "closed");
    for (const char* name : {"tiny", "large", "handler", "unread", "slowstart", "early", "absurd"})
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
            std::printf("%-9s failed\n", name);
            over = true;
            continue;
        }
        const double megabytes = static_cast<double>(peak) / 1024.0;
        std::printf("%-9s %9.1f %9llu %7s%s%s\n", name, megabytes, handled, closed ? "yes" : "no",
                    megabytes > BoundMegabytes ? "  over the bound" : "", ended ? "" : "  (did not end in time)");
        over = over || megabytes > BoundMegabytes || !ended;
    }
    std::printf("bound %.0f MiB\n", BoundMegabytes);
    return over ? 1 : 0;
}
