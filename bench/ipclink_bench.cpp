// links: ipc
// Round trips through the IPC link: SendCommand with an answer callback to an
// echo peer on loopback (the peer plays the service's side of the handshake
// first), with 1 and 256 commands in flight, beside a raw loopback echo of the
// same frames in the same run, so that the two rates share one machine state.
// LinkToRawRatio times one command at a time through both in five
// interleaved rounds, prints the median round trip of each, their ratio and
// the context switches per round trip, and makes the program exit with 1 when
// the link takes more than twice the raw echo. Quick on its own:
//   ipclink_bench --benchmark_filter=LinkToRawRatio
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// Crypto++ keeps MD5 in its Weak1 namespace and warns on including md5.h unless this macro is
// defined first, so it has to stay above the include.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "bench/BenchLink.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/IpcStructParser.h"
#include "foundation/commands/IpcStructWriter.h"
#include "foundation/streams/StreamDataBase.h"
#include "ipc/link/InterProcessBase.h"
#include "ipc/link/IpcAuthValues.h"
#include "tests/support/LoopbackListener.h"

using namespace qxinterprocessbase;
using qxhelper::BCommand;

namespace
{
// One benchmark iteration is a batch of this many round trips, which spreads the cost of starting
// and awaiting a batch thinly over them.
constexpr int RoundTripsPerIteration = 4096;

std::vector<std::uint8_t> Frame(const BCommand& command) { return qxhelper::IpcStructWriter::Frame(command); }

// send may take only part of the buffer, so the loop advances until nothing is left. An error
// gives false, and a size of 0 gives true without a call.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the whole program.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// TCP keeps no frame boundaries, so one recv can return less than a frame. The loop collects
// exactly size bytes and gives false on an error or when the peer closes first.
bool ReadAll(int fd, std::uint8_t* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Hashes the bytes of first and then those of second, so swapping the arguments changes the
// digest. The tuple holds its length in element 0 and its data pointer in element 1.
std::vector<std::uint8_t> Md5(const qxhelper::ByteArrayTuple& first, const CryptoPP::SecByteBlock& second)
{
    CryptoPP::Weak1::MD5 md5;
    md5.Update(std::get<1>(first).get(), std::get<0>(first));
    md5.Update(second.data(), second.size());
    std::vector<std::uint8_t> digest(16);
    md5.Final(digest.data());
    return digest;
}

// A loopback peer on its own thread. In link mode it plays the service's side
// of the handshake and then answers every command with a copy that names its
// request id in 250; in raw mode it sends every byte back unchanged.
class EchoPeer
{
public:
    explicit EchoPeer(bool raw) : m_raw(raw)
    {
        // The socket listens before the thread starts, so Port() is valid once the constructor
        // returns, and a client can connect even if the thread has not yet reached accept.
        m_listen = qxpeers::ListenOnLoopback(m_port, "echo peer");
        m_thread = std::thread([this] { Run(); });
    }
    ~EchoPeer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        if (m_connection >= 0)
            ::shutdown(m_connection, SHUT_RDWR);
        m_thread.join();
        // Closed only after the join, because the thread may still be using the descriptor; the
        // shutdown above is what makes its blocked recv return.
        if (m_connection >= 0)
            ::close(m_connection);
    }
    std::uint16_t Port() const { return m_port; }

private:
    void Run()
    {
        // A peer serves a single connection. When accept fails, as it does once the destructor
        // shuts the listener down, the thread simply ends.
        m_connection = ::accept(m_listen, nullptr, nullptr);
        if (m_connection < 0)
            return;
        // Without TCP_NODELAY a small reply could be held back until earlier data is acknowledged,
        // and that delay would end up in the measured round trip.
        const int on = 1;
        ::setsockopt(m_connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::vector<std::uint8_t> buffer(65536);
        if (m_raw)
        {
            for (;;)
            {
                const ssize_t n = ::recv(m_connection, buffer.data(), buffer.size(), 0);
                if (n <= 0 || !WriteAll(m_connection, buffer.data(), static_cast<std::size_t>(n)))
                    return;
            }
        }
        // Stream and parser live outside the receive loop, so a frame split over two recv calls is
        // completed by the second one.
        qxhelper::StreamDataBase stream;
        qxhelper::IpcStructParser parser;
        std::vector<std::uint8_t> out;
        qxhelper::ByteArrayTuple ownChallenge = qxhelper::CreateByteArrayTupleCopy("0123456789abcdef", 16);
        for (;;)
        {
            const ssize_t n = ::recv(m_connection, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            stream.AddData(buffer.data(), static_cast<std::size_t>(n), false);
            out.clear();
            std::int32_t result;
            // Takes out every complete command received so far and gathers the replies in out, so
            // that ten commands arriving in one recv are answered with one WriteAll. Any result
            // other than CommandReady ends the loop; unless it is Malformed, the peer goes on to
            // receive more.
            while ((result = parser.ParseIpcStruct(stream)) == qxhelper::IpcStructParser::CommandReady)
            {
                const auto command = parser.TakeCommand();
                const auto reply = Answer(*command, ownChallenge);
                for (const BCommand& r : reply)
                {
                    const auto frame = Frame(r);
                    out.insert(out.end(), frame.begin(), frame.end());
                }
            }
            if (result == qxhelper::IpcStructParser::Malformed)
                return;
            if (!out.empty() && !WriteAll(m_connection, out.data(), out.size()))
                return;
        }
    }

    // Returns the replies to one command: none for a control command it has no answer to,
    // otherwise one. Run frames them in the order given.
    std::vector<BCommand> Answer(const BCommand& command, const qxhelper::ByteArrayTuple& ownChallenge)
    {
        std::vector<BCommand> replies;
        if (command.GetCommandClass() == ControlCommandClass)
        {
            if (command.GetCommandType() == Control_IPCAuth && command.HasParam(9))
            {
                BCommand reply(Control_IPCAuth, ControlCommandClass, nullptr);
                // The proof is the MD5 of the client's challenge from parameter 9 followed by the
                // shared verification value. It goes back in 10, while 9 of the reply carries the
                // peer's own challenge.
                const auto digest = Md5(command.GetParam(9), IpcAuthValues::GetVerificationValue());
                reply.AddParam(10, digest.data(), digest.size());
                reply.AddParamByteArray(9, ownChallenge);
                replies.push_back(reply);
            }
            else if (command.GetCommandType() == Control_InitIPC)
            {
                BCommand reply(Control_InitIPC_Response, ControlCommandClass, nullptr);
                reply.AddParamValue(1, RouterProcessType);
                reply.AddParamValue(3, std::uint32_t(0x100001));
                reply.AddParamValue(4, std::int32_t(1));
                replies.push_back(reply);
            }
            return replies;
        }
        // Copying keeps the payload and its stamps, so the reply is the command plus one
        // parameter. The raw echo, in contrast, returns exactly the size it received.
        BCommand reply(command);
        reply.AddParamValue(qxhelper::BCmdParamAnsweredRequestId,
                            command.GetParamValue<std::uint32_t>(qxhelper::BCmdParamRequestId).second);
        replies.push_back(reply);
        return replies;
    }

    bool m_raw;
    int m_listen = -1;
    int m_connection = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// The command every round trip carries.
BCommand Payload()
{
    BCommand command(50, 4, nullptr);
    command.AddParamValue(1, std::uint32_t(42));
    return command;
}

// A link that is up against a link-mode echo peer.
class LinkClient
{
public:
    LinkClient() : m_link(std::make_shared<BenchLink>())
    {
        // The port sits in the upper 16 bits: port 40000 (0x9C40) gives 0x9C400001. The cast comes
        // before the shift because a 16-bit value is promoted to signed int, which ports from
        // 32768 up would overflow.
        m_up = m_link->InitIPC((static_cast<std::uint32_t>(m_peer.Port()) << 16) + 1, 1, true, nullptr, 0);
        if (m_up)
            m_link->EnableCommandProcessing(true);
        // Runs once per answer and keeps the window full by sending the next command itself. With
        // 4096 round trips and 256 in flight, m_sent starts at 256, so the first 3840 answers each
        // send one more and the last 256 send none.
        m_callback = [this](const BCommand&, CallbackResult result) {
            // A command that ends in any other way still counts as answered below, so the batch
            // can finish; the failure shows only in Failed().
            if (result != qxclientbase::BCommandCallback::ResultAnswer)
                ++m_failed;
            if (m_sent.fetch_add(1) < m_total)
                SendOne();
            // fetch_add returns the old value, so exactly one callback sees the total reached and
            // wakes the waiter.
            if (m_answered.fetch_add(1) + 1 == m_total)
            {
                // Taking the mutex before notifying closes the gap between the waiter's check of
                // m_answered and its going to sleep, in which the wake-up would otherwise be lost.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_done.notify_all();
            }
        };
    }
    ~LinkClient()
    {
        // The surplus sends of the last window are answered afterwards.
        m_link->StopCommunication(DisconnectReason_UserEnd);
    }
    bool Up() const { return m_up; }
    int Failed() const { return m_failed.load(); }

    // n round trips with inFlight commands on their way at a time; false when
    // the answers did not come back in time.
    bool RoundTrips(int n, int inFlight)
    {
        // All three counters must be set before the first send, since answers can arrive while the
        // loop below is still sending. The first window is booked in m_sent up front. inFlight
        // must not exceed n, or more than n commands go out and late answers run into the next
        // batch.
        m_total = n;
        m_sent.store(inFlight);
        m_answered.store(0);
        for (int i = 0; i < inFlight; ++i)
            SendOne();
        std::unique_lock<std::mutex> lock(m_mutex);
        // The 30 seconds cover the whole batch, not one command. After a false return answers may
        // still be outstanding, so the callers stop using the client.
        return m_done.wait_for(lock, std::chrono::seconds(30), [&] { return m_answered.load() >= m_total; });
    }

private:
    void SendOne()
    {
        // Called from the thread in RoundTrips as well as from the answer callback, so each call
        // builds its own command rather than sharing one.
        BCommand command = Payload();
        m_link->SendCommand(command, RouterProcessType, m_callback, 0, false);
    }

    // Declared before m_link, so the peer is listening when the link is initialised and is
    // destroyed only after the link member.
    EchoPeer m_peer{false};
    std::shared_ptr<BenchLink> m_link;
    bool m_up = false;
    AnswerCallback m_callback;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::atomic<int> m_total{0};
    std::atomic<int> m_sent{0};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_failed{0};
};

// A plain socket against a raw echo peer, sending the frame the link sends.
class RawClient
{
public:
    RawClient()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_peer.Port());
        // Also covers a failed socket call: connect on descriptor -1 fails, and Up() reports
        // false.
        m_up = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // The frame as the link sends it: request id, sender and destination stamped.
        BCommand command = Payload();
        // The raw peer never parses the frame, so the id can be the same in every one; it is there
        // to give the frame its stamped form.
        command.AddParamValue(qxhelper::BCmdParamRequestId, std::uint32_t(1234567));
        command.AddParamValue(qxhelper::BCmdParamIpcLinkStamp, OwnProcessTypeOfTool);
        command.AddParamValue(qxhelper::BCmdParamDestinationMask, RouterProcessType);
        m_frame = Frame(command);
        m_back.resize(m_frame.size());
    }
    // Closing the socket makes the peer's recv return 0, so its thread can end before m_peer is
    // destroyed and joins it.
    ~RawClient() { ::close(m_fd); }
    bool Up() const { return m_up; }

    // Same window scheme as LinkClient, but on one thread: fill the window, then send one frame
    // for each echo read until n are sent. The window is written before anything is read, so it
    // must fit the socket buffers, and inFlight must not exceed n or unread echoes stay behind for
    // the next call.
    bool RoundTrips(int n, int inFlight)
    {
        int sent = 0;
        for (; sent < inFlight; ++sent)
            if (!WriteAll(m_fd, m_frame.data(), m_frame.size()))
                return false;
        for (int received = 0; received < n; ++received)
        {
            if (!ReadAll(m_fd, m_back.data(), m_back.size()))
                return false;
            if (sent < n)
            {
                if (!WriteAll(m_fd, m_frame.data(), m_frame.size()))
                    return false;
                ++sent;
            }
        }
        return true;
    }

private:
    EchoPeer m_peer{true};
    int m_fd = -1;
    bool m_up = false;
    std::vector<std::uint8_t> m_frame;
    std::vector<std::uint8_t> m_back;
};

void LinkRoundTrips(benchmark::State& state)
{
    // Built before the timed loop, so connecting and the handshake stay out of the measurement.
    LinkClient client;
    if (!client.Up())
    {
        state.SkipWithError("the link did not come up");
        return;
    }
    for (auto _ : state)
        if (!client.RoundTrips(RoundTripsPerIteration, static_cast<int>(state.range(0))))
        {
            state.SkipWithError("answers did not come back in time");
            break;
        }
    // Items are single round trips, which makes the rate comparable with RawRoundTrips whatever
    // the batch size.
    state.SetItemsProcessed(state.iterations() * RoundTripsPerIteration);
    state.counters["failed"] = client.Failed();
}

void RawRoundTrips(benchmark::State& state)
{
    RawClient client;
    if (!client.Up())
    {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state)
        if (!client.RoundTrips(RoundTripsPerIteration, static_cast<int>(state.range(0))))
        {
            state.SkipWithError("echo ended");
            break;
        }
    state.SetItemsProcessed(state.iterations() * RoundTripsPerIteration);
}

// Context switches of the whole process (every thread) so far.
long ContextSwitches()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Adds voluntary switches, where a thread blocks, to involuntary ones, where it is preempted.
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// CPU time of the whole process (every thread, the peers' too) so far.
double CpuMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

struct Timed
{
    double microseconds = 0; // per round trip
    double cpu = 0;          // microseconds per round trip
    double switches = 0;     // per round trip
};

// Runs n round trips one at a time and stores per-trip averages: 81.92 ms for 4096 trips gives 20
// us. The values are filled in even on failure, so the result must be checked first. CPU time and
// switches are process-wide and include the peer's thread.
template <typename Client>
bool TimeRound(Client& client, int n, Timed* timed)
{
    const long switchesBefore = ContextSwitches();
    const double cpuBefore = CpuMicroseconds();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = client.RoundTrips(n, 1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    timed->microseconds = std::chrono::duration<double, std::micro>(elapsed).count() / n;
    timed->cpu = (CpuMicroseconds() - cpuBefore) / n;
    timed->switches = static_cast<double>(ContextSwitches() - switchesBefore) / n;
    return ok;
}

// Takes a copy, so the caller's order survives the sort. The list must not be empty; 9, 5, 7, 30,
// 6 gives 7, and an even count gives the upper of the two middle values.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Being odd, it gives Median a true middle value, so one disturbed round cannot move the result
// far.
constexpr int Rounds = 5;
constexpr double MaxRatio = 2.0;
// Set when the bound is broken and also when nothing could be measured, so a failed connection
// does not pass as success. main reads it after the benchmarks have run.
bool g_ratioExceeded = false;

void LinkToRawRatio(benchmark::State& state)
{
    LinkClient link;
    RawClient raw;
    if (!link.Up() || !raw.Up())
    {
        state.SkipWithError("no connection");
        g_ratioExceeded = true;
        return;
    }
    std::vector<double> linkTimes, rawTimes, linkSwitches, rawSwitches, linkCpu, rawCpu;
    for (auto _ : state)
    {
        // Warm both paths, then alternate which goes first.
        Timed warm;
        // The warm-up figures are thrown away; only success matters here.
        if (!TimeRound(link, 256, &warm) || !TimeRound(raw, 256, &warm))
        {
            state.SkipWithError("round trips failed");
            g_ratioExceeded = true;
            return;
        }
        for (int round = 0; round < Rounds; ++round)
        {
            Timed l, r;
            // Rounds 0, 2 and 4 time the link first, 1 and 3 the raw echo, so a drift in machine
            // load does not always favour the same side.
            const bool ok = round % 2 == 0 ? TimeRound(link, RoundTripsPerIteration, &l) &&
                                                 TimeRound(raw, RoundTripsPerIteration, &r)
                                           : TimeRound(raw, RoundTripsPerIteration, &r) &&
                                                 TimeRound(link, RoundTripsPerIteration, &l);
            if (!ok)
            {
                state.SkipWithError("round trips failed");
                g_ratioExceeded = true;
                return;
            }
            linkTimes.push_back(l.microseconds);
            rawTimes.push_back(r.microseconds);
            linkSwitches.push_back(l.switches);
            rawSwitches.push_back(r.switches);
            linkCpu.push_back(l.cpu);
            rawCpu.push_back(r.cpu);
        }
    }
    // A ratio of the two medians, not a median of per-round ratios: 30 us against 20 us gives 1.5.
    // Exactly 2.0 still passes the check below.
    const double ratio = Median(linkTimes) / Median(rawTimes);
    state.counters["link_us"] = Median(linkTimes);
    state.counters["raw_us"] = Median(rawTimes);
    state.counters["ratio"] = ratio;
    state.counters["link_ctxsw"] = Median(linkSwitches);
    state.counters["raw_ctxsw"] = Median(rawSwitches);
    state.counters["link_cpu_us"] = Median(linkCpu);
    state.counters["raw_cpu_us"] = Median(rawCpu);
    std::printf("link round trip %.1f us, raw echo %.1f us, ratio %.2f (bound %.1f); per round trip: context "
                "switches link %.1f, raw %.1f; CPU link %.1f us, raw %.1f us\n",
                Median(linkTimes), Median(rawTimes), ratio, MaxRatio, Median(linkSwitches), Median(rawSwitches),
                Median(linkCpu), Median(rawCpu));
    if (ratio > MaxRatio)
    {
        g_ratioExceeded = true;
        state.SkipWithError("a link round trip takes more than twice the raw echo");
    }
}
} // namespace

// Real time is used because much of the work happens on other threads, which the benchmark
// thread's own CPU time would miss.
BENCHMARK(RawRoundTrips)->Arg(1)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LinkRoundTrips)->Arg(1)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);
// Fixed at one iteration because the function does its own warm-up and repeated rounds; more
// iterations would add further samples to the same lists.
BENCHMARK(LinkToRawRatio)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The library's main, plus the exit code of the ratio.
int main(int argc, char** argv)
{
    // Removes the flags the library knows from argv, so whatever remains is reported as
    // unrecognised and ends the program with 1 before anything runs.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // When a filter leaves LinkToRawRatio out, the flag stays false and the exit code is 0.
    return g_ratioExceeded ? 1 : 0;
}
