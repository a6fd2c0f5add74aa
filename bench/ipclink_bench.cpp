// links: ipc
// Round trips through the IPC link: SendCommand with an answer callback to an
// echo peer on loopback (the peer plays the service's side of the handshake
// first), with 1 and 256 commands in flight, beside a raw loopback echo of the
// same frames in the same run, so that the two rates share one machine state.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/IpcStructParser.h"
#include "foundation/streams/StreamDataBase.h"
#include "ipc/link/InterProcessBase.h"
#include "ipc/link/IpcAuthValues.h"

using namespace qxinterprocessbase;
using qxhelper::BCommand;

namespace
{
constexpr int RoundTripsPerIteration = 4096;

std::vector<std::uint8_t> Frame(const BCommand& command)
{
    const auto size = command.GetSerializedSize();
    std::vector<std::uint8_t> frame(8 + size);
    frame[0] = 8;
    frame[2] = 1;
    for (int i = 0; i < 4; ++i)
        frame[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    command.SerializeInto(frame.data() + 8, 0, size);
    return frame;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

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
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 1) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("echo peer: no listening socket");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~EchoPeer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        if (m_connection >= 0)
            ::shutdown(m_connection, SHUT_RDWR);
        m_thread.join();
        if (m_connection >= 0)
            ::close(m_connection);
    }
    std::uint16_t Port() const { return m_port; }

private:
    void Run()
    {
        m_connection = ::accept(m_listen, nullptr, nullptr);
        if (m_connection < 0)
            return;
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

    std::vector<BCommand> Answer(const BCommand& command, const qxhelper::ByteArrayTuple& ownChallenge)
    {
        std::vector<BCommand> replies;
        if (command.GetCommandClass() == ControlCommandClass)
        {
            if (command.GetCommandType() == Control_IPCAuth && command.HasParam(9))
            {
                BCommand reply(Control_IPCAuth, ControlCommandClass, nullptr);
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

class BenchLink : public InterProcessBase
{
public:
    BenchLink() : InterProcessBase(OwnProcessTypeOfTool, qxversion::BuildVersion(14, 1, 75)) {}
    std::shared_ptr<SecureNetwork> GetSecureNetwork() override { return nullptr; }
    void RequestExit() override {}
    void EventConnectFailed() override { SetInitDone(InitDoneFailed); }
    void EventReadFailed() override {}
    std::int32_t GetFixedCode() override { return 71; }
    void ProcessControlCommand(const qxhelper::BCommandPtr& command) override
    {
        if (command->GetCommandType() == Control_InitIPC_Response)
            ReceivedInitIpcResponse(command);
        else
            InterProcessBase::ProcessControlCommand(command);
    }
};

// The command every round trip carries.
BCommand Payload()
{
    BCommand command(50, 4, nullptr);
    command.AddParamValue(1, std::uint32_t(42));
    return command;
}

void LinkRoundTrips(benchmark::State& state)
{
    const int inFlight = static_cast<int>(state.range(0));
    EchoPeer peer(false);
    auto link = std::make_shared<BenchLink>();
    if (!link->InitIPC((static_cast<std::uint32_t>(peer.Port()) << 16) + 1, 1, true, nullptr, 0))
    {
        state.SkipWithError("the link did not come up");
        return;
    }
    link->EnableCommandProcessing(true);

    std::mutex mutex;
    std::condition_variable done;
    std::atomic<int> sent{0};
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::function<void()> sendOne;
    AnswerCallback callback = [&](const BCommand&, CallbackResult result) {
        if (result != qxclientbase::BCommandCallback::ResultAnswer)
            ++failed;
        if (sent.fetch_add(1) < RoundTripsPerIteration)
            sendOne();
        if (answered.fetch_add(1) + 1 == RoundTripsPerIteration)
        {
            std::lock_guard<std::mutex> lock(mutex);
            done.notify_all();
        }
    };
    sendOne = [&] {
        BCommand command = Payload();
        link->SendCommand(command, RouterProcessType, callback, 0, false);
    };
    for (auto _ : state)
    {
        sent.store(inFlight);
        answered.store(0);
        for (int i = 0; i < inFlight; ++i)
            sendOne();
        std::unique_lock<std::mutex> lock(mutex);
        if (!done.wait_for(lock, std::chrono::seconds(30),
                           [&] { return answered.load() >= RoundTripsPerIteration; }))
        {
            state.SkipWithError("answers did not come back in time");
            break;
        }
    }
    // The surplus sends of the last window are answered after the loop.
    link->StopCommunication(DisconnectReason_UserEnd);
    state.SetItemsProcessed(state.iterations() * RoundTripsPerIteration);
    state.counters["failed"] = failed.load();
}

void RawRoundTrips(benchmark::State& state)
{
    const int inFlight = static_cast<int>(state.range(0));
    EchoPeer peer(true);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(peer.Port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        state.SkipWithError("no connection");
        ::close(fd);
        return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The frame as the link sends it: request id, sender and destination stamped.
    BCommand command = Payload();
    command.AddParamValue(qxhelper::BCmdParamRequestId, std::uint32_t(1234567));
    command.AddParamValue(qxhelper::BCmdParamIpcLinkStamp, OwnProcessTypeOfTool);
    command.AddParamValue(qxhelper::BCmdParamDestinationMask, RouterProcessType);
    const auto frame = Frame(command);
    std::vector<std::uint8_t> back(frame.size());
    for (auto _ : state)
    {
        int sent = 0;
        for (; sent < inFlight; ++sent)
            WriteAll(fd, frame.data(), frame.size());
        for (int received = 0; received < RoundTripsPerIteration; ++received)
        {
            if (!ReadAll(fd, back.data(), back.size()))
            {
                state.SkipWithError("echo ended");
                break;
            }
            if (sent < RoundTripsPerIteration)
            {
                WriteAll(fd, frame.data(), frame.size());
                ++sent;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * RoundTripsPerIteration);
    ::close(fd);
}
} // namespace

BENCHMARK(RawRoundTrips)->Arg(1)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LinkRoundTrips)->Arg(1)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond);
