// Plays the device service to the link over a real loopback connection: the
// link connects, sends its challenge, and the harness answers it (or, as the
// input chooses, leaves that to the input) before it writes the input's byte
// stream in pieces and closes its side. The link's own socket reads, frame
// cutting, handshake, early-receive queue and processing see exactly what a
// local process that connects could send; its timers never fire, so that
// only the bytes decide.
//
// Input: byte 0 holds flags (1: the harness proves the service first,
// 2: the program enables command processing once the link is up, 4: the
// first command of class 2 it processes holds processing back again, and
// processing is enabled once more when the stream has been written, 8: the
// stream is written 8,193 times over, at most 1 MiB in all, so that a peer
// can send more than the link holds back), byte 1 the piece size of the
// writes (0: all at once), the rest is the stream.
//
// Checked beyond the sanitizers: the link ends every connection it is handed
// (no hang), to a peer that never proved itself it sends nothing but its
// challenge, and it never holds back more commands or bytes than its bounds
// (fewer before the peer has proved itself). Each input ends the link and waits until its io threads have
// let go of all of it, so that libFuzzer's leak check sees every input whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/IpcStructParser.h"
#include "foundation/commands/IpcStructWriter.h"
#include "foundation/logging/Log.h"
#include "foundation/streams/StreamDataBase.h"
#include "foundation/threads/BasicIOService.h"
#include "foundation/threads/GlobalIOService.h"
#include "foundation/version/BuildVersion.h"
#include "ipc/link/CommandDispatcher.h"
#include "ipc/link/InterProcessBase.h"
#include "ipc/link/IpcAuthValues.h"

using namespace qxhelper;
using namespace qxinterprocessbase;

namespace
{
constexpr std::uint8_t FlagProve = 1;
constexpr std::uint8_t FlagEnableProcessing = 2;
constexpr std::uint8_t FlagHoldBackAgain = 4;
constexpr std::uint8_t FlagRepeat = 8;
// One more than the commands the link holds back for a proven peer.
constexpr std::size_t Repeats = 8193;
constexpr std::size_t MaxRepeatedBytes = 1u << 20;
// More pieces only repeat what the piece boundaries already reach.
constexpr std::size_t MaxPieces = 32;
const auto Bound = std::chrono::seconds(10);

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "link_handshake_fuzz: %s\n", what);
    std::abort();
}

// The link as the programs derive it: every class to a dispatcher, the
// router's answer to the handshake, failures to the waiter of InitIPC.
class FuzzLink : public InterProcessBase
{
public:
    FuzzLink(bool enableProcessing, bool holdBackAgain, std::shared_ptr<IDeadlineTimerFactory> timers)
        : InterProcessBase(OwnProcessTypeOfTool, qxversion::BuildVersion(14, 1, 75), std::move(timers)),
          m_enableProcessing(enableProcessing), m_holdBackAgain(holdBackAgain)
    {
        for (std::uint8_t commandClass : {1, 2, 3, 4, 6, 12, 13, 26})
            SetDispatcher(commandClass, std::make_shared<CommandDispatcher>());
    }

    void End()
    {
        StopCommunication(DisconnectReason_UserEnd);
        SetInitDone(InitDoneFailed);
    }

    std::shared_ptr<SecureNetwork> GetSecureNetwork() override { return nullptr; }
    void RequestExit() override {}
    void EventConnectFailed() override { SetInitDone(InitDoneFailed); }
    // As the tool does, the link is given up and retried; the retry never
    // comes without timers.
    void EventReadFailed() override
    {
        StartRetry();
        SetInitDone(InitDoneFailed);
    }
    std::int32_t GetFixedCode() override { return 71; }
    void OnIPCInitialized() override
    {
        if (m_enableProcessing)
            EnableCommandProcessing(true);
    }
    void ProcessControlCommand(const BCommandPtr& command) override
    {
        if (DispatchToHandlers(command))
            return;
        if (command->GetCommandType() == Control_InitIPC_Response)
            ReceivedInitIpcResponse(command);
        else
            InterProcessBase::ProcessControlCommand(command);
    }
    void ProcessCommandClass2(const BCommandPtr& c) override
    {
        DispatchToHandlers(c);
        if (m_holdBackAgain.exchange(false))
            EnableCommandProcessing(false);
    }
    void ProcessCommandClass3(const BCommandPtr& c) override { DispatchToHandlers(c); }
    void ProcessCommandClass4(const BCommandPtr& c) override { DispatchToHandlers(c); }
    void ProcessCommandClass6(const BCommandPtr& c) override { DispatchToHandlers(c); }
    void ProcessCommandClass13(const BCommandPtr& c) override { DispatchToHandlers(c); }
    void ProcessCommandClass26(const BCommandPtr& c) override { DispatchToHandlers(c); }

private:
    const bool m_enableProcessing;
    std::atomic<bool> m_holdBackAgain;
};

// Gives no timer: the link's time-outs never end a handshake the input drives.
class NoTimers : public IDeadlineTimerFactory
{
public:
    boost::shared_ptr<IDeadlineTimer> Create() override { return nullptr; }
};

template <typename Condition>
bool WaitFor(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + Bound;
    for (int round = 0; !condition(); ++round)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (round < 1000)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Returns once every worker of the process's io service has finished what it
// was doing and everything queued before: all of them meet in handlers
// posted here, which none leaves before the others have come. A link whose
// last reference went on an io thread is destroyed there, after a weak
// pointer already says it is gone; only then are its parts freed.
void Quiesce()
{
    boost::asio::io_context* io = qxhelper::GetGlobalIOService();
    if (io == nullptr)
        Fail("the io service is gone");
    const std::size_t workers = qxhelper::Detail::WorkerCountFromProcessors(sysconf(_SC_NPROCESSORS_ONLN));
    auto arrived = std::make_shared<std::atomic<std::size_t>>(0);
    auto left = std::make_shared<std::atomic<std::size_t>>(0);
    for (std::size_t i = 0; i < workers; ++i)
        boost::asio::post(*io,
                          [arrived, left, workers]
                          {
                              ++*arrived;
                              if (!WaitFor([&] { return arrived->load() == workers; }))
                                  Fail("the io service's workers did not all come free");
                              ++*left;
                          });
    if (!WaitFor([&] { return left->load() == workers; }))
        Fail("the io service's workers did not all come free");
}

// Whether fd became ready for events within the bound. libFuzzer's own
// timers interrupt the wait, which then goes on for the time that is left.
bool ReadyWithinBound(int fd, short events)
{
    const auto deadline = std::chrono::steady_clock::now() + Bound;
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, events, 0};
        const int result = poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (result >= 0 || errno != EINTR)
            return result == 1;
    }
}

// The service's listening socket, for the whole run.
struct Listener
{
    int fd = -1;
    std::uint16_t port = 0;

    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            Fail("no loopback listener");
        port = ntohs(address.sin_port);
    }

    int Accept() const
    {
        if (!ReadyWithinBound(fd, POLLIN))
            Fail("the link did not connect");
        int connection;
        while ((connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) < 0 && errno == EINTR)
        {
        }
        if (connection < 0)
            Fail("accept failed");
        const int on = 1;
        setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        return connection;
    }
};

// The service's end of one connection: what the link wrote, cut into commands.
class ServiceEnd
{
public:
    explicit ServiceEnd(int fd) : m_fd(fd) {}
    ~ServiceEnd() { close(m_fd); }
    ServiceEnd(const ServiceEnd&) = delete;
    ServiceEnd& operator=(const ServiceEnd&) = delete;

    // The next command the link sent; null once it closed.
    BCommandPtr Next()
    {
        for (;;)
        {
            const std::int32_t result = m_parser.ParseIpcStruct(m_buffer);
            if (result == IpcStructParser::CommandReady)
                return m_parser.TakeCommand();
            if (result == IpcStructParser::Malformed)
                Fail("the link sent a broken frame");
            if (!ReadSome())
                return nullptr;
        }
    }

    void Write(const std::uint8_t* data, std::size_t size)
    {
        // A link that closed first makes the rest go nowhere.
        while (size > 0)
        {
            const ssize_t n = send(m_fd, data, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    void Send(const BCommand& command)
    {
        const std::vector<std::uint8_t> bytes = IpcStructWriter::Frame(command);
        Write(bytes.data(), bytes.size());
    }

    void CloseSending() { shutdown(m_fd, SHUT_WR); }

    // The link has ended the connection (what it wrote before may be unread).
    bool EndedByLink() const
    {
        pollfd state{m_fd, POLLRDHUP, 0};
        return poll(&state, 1, 0) == 1 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

private:
    bool ReadSome()
    {
        if (!ReadyWithinBound(m_fd, POLLIN))
            Fail("the link neither wrote nor ended the connection");
        std::uint8_t chunk[4096];
        ssize_t n;
        while ((n = recv(m_fd, chunk, sizeof(chunk), 0)) < 0 && errno == EINTR)
        {
        }
        if (n <= 0)
            return false;
        m_buffer.AddData(chunk, static_cast<std::size_t>(n), false);
        return true;
    }

    const int m_fd;
    StreamDataBase m_buffer;
    IpcStructParser m_parser;
};

ByteArrayTuple Md5Of(const ByteArrayTuple& first, const CryptoPP::SecByteBlock& second)
{
    CryptoPP::Weak1::MD5 hash;
    hash.Update(std::get<1>(first).get(), std::get<0>(first));
    hash.Update(second.data(), second.size());
    ByteArrayTuple digest = CreateByteArrayTuple(CryptoPP::Weak1::MD5::DIGESTSIZE);
    hash.Final(std::get<1>(digest).get());
    return digest;
}

bool IsAuth(const BCommandPtr& command)
{
    return command && command->GetCommandClass() == ControlCommandClass && command->GetCommandType() == Control_IPCAuth;
}

// The service's reply to the link's challenge, with a challenge of its own.
void Prove(ServiceEnd& service, const BCommand& challenge)
{
    BCommand reply(Control_IPCAuth, ControlCommandClass, nullptr);
    reply.AddParamByteArray(LinkWire::ParamAuthAnswer, Md5Of(challenge.GetParam(LinkWire::ParamAuthChallenge),
                                                             IpcAuthValues::GetVerificationValue()));
    ByteArrayTuple own = CreateByteArrayTuple(IpcAuthValues::ValueLength);
    for (std::size_t i = 0; i < IpcAuthValues::ValueLength; ++i)
        std::get<1>(own)[i] = static_cast<std::uint8_t>(0xA0 + i);
    reply.AddParamByteArray(LinkWire::ParamAuthChallenge, own);
    service.Send(reply);
}

bool Setup()
{
    // Every call site formats its line, none reaches a file.
    SetLogLevel(0);
    SetLoggingEnabled(false);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = Setup();
    static const Listener listener;
    (void)ready;
    if (size < 2)
        return 0;
    const std::uint8_t flags = data[0];
    const std::uint8_t pieceByte = data[1];
    std::vector<std::uint8_t> stream(data + 2, data + size);
    if ((flags & FlagRepeat) != 0 && !stream.empty())
    {
        const std::size_t times = std::min(Repeats, std::max<std::size_t>(1, MaxRepeatedBytes / stream.size()));
        stream.reserve(stream.size() * times);
        for (std::size_t i = 1; i < times; ++i)
            stream.insert(stream.end(), data + 2, data + size);
    }
    data = stream.data();
    size = stream.size();
    std::size_t piece = pieceByte == 0 ? size : pieceByte;
    piece = std::max(piece, (size + MaxPieces - 1) / MaxPieces);

    const bool enable = (flags & FlagEnableProcessing) != 0;
    const bool holdBackAgain = enable && (flags & FlagHoldBackAgain) != 0;
    auto link = std::make_shared<FuzzLink>(enable, holdBackAgain, std::make_shared<NoTimers>());
    std::thread start([link]
                      { link->InitIPC((static_cast<std::uint32_t>(listener.port) << 16) | 1, 1, false, nullptr, 0); });
    std::weak_ptr<CProcessConnector> connector;
    {
        ServiceEnd service(listener.Accept());
        const BCommandPtr challenge = service.Next();
        if (!IsAuth(challenge))
            Fail("the link did not begin with its challenge");
        connector = link->GetNetworkConnector();
        const bool proven = (flags & FlagProve) != 0;
        if (proven)
            Prove(service, *challenge);

        const std::uint64_t before = connector.lock() ? connector.lock()->GetBytesReceived() : 0;
        std::uint64_t written = 0;
        for (std::size_t at = 0; at < size; at += piece)
        {
            const std::size_t n = std::min(piece, size - at);
            service.Write(data + at, n);
            written += n;
            // Each piece is read on its own unless the link ended the
            // connection or let it go.
            WaitFor(
                [&]
                {
                    const auto current = connector.lock();
                    return !current || current != link->GetNetworkConnector() || service.EndedByLink() ||
                           current->GetBytesReceived() >= before + written;
                });
        }
        // Held back again by the stream: the program is ready once more.
        if (holdBackAgain && connector.lock() && connector.lock() == link->GetNetworkConnector())
            link->EnableCommandProcessing(true);
        service.CloseSending();
        // Whatever the link makes of the stream, it ends the connection.
        while (const BCommandPtr sent = service.Next())
        {
            if (!proven)
                Fail("the link answered a peer that never proved itself");
        }
    }
    const LinkReceiver::HighWater held = link->GetReceiveHighWater();
    if (held.earlyCommands > LinkReceiver::MaxEarlyCommands || held.earlyBytes > LinkReceiver::MaxEarlyBytes ||
        ((flags & FlagProve) == 0 && held.earlyCommands > LinkReceiver::MaxCommandsBeforeAuthentication))
        Fail("the link held back more than its bounds");
    link->End();
    start.join();

    // Nothing of this connection may act on the next one.
    const std::weak_ptr<FuzzLink> gone = link;
    link.reset();
    if (!WaitFor([&] { return gone.expired() && connector.expired(); }))
        Fail("the link or its connector outlived the connection");
    Quiesce();
    return 0;
}
