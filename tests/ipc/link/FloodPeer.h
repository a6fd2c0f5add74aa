#pragma once

// A hostile device service on loopback for the link's flood tests: it plays
// the router's side of the handshake (or skips it), then writes whatever bytes
// a test hands it, as fast as the link takes them, and may stop reading what
// the link sends. Written in C++ rather than driven through the python
// stand-in, so that tens of megabytes go out without a control line each.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/IpcStructParser.h"
#include "foundation/commands/IpcStructWriter.h"
#include "foundation/streams/StreamDataBase.h"
#include "ipc/link/InterProcessBase.h"
#include "ipc/link/IpcAuthValues.h"
#include "tests/support/LoopbackListener.h"

namespace linkflood
{

// A field of this process's /proc/self/status in KiB ("VmHWM:" the peak
// resident set, "VmRSS:" the current one), -1 where it is missing: what a
// flood cost the link's process.
inline long StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// count frames of one command of this class and type whose parameter 1 holds
// payload zero bytes.
inline std::vector<std::uint8_t> Frames(std::uint8_t commandClass, std::uint8_t type, std::size_t count,
                                        std::size_t payload)
{
    qxhelper::BCommand command(type, commandClass, nullptr);
    std::vector<std::uint8_t> zeros(payload);
    command.AddParam(1, zeros.data(), zeros.size());
    const std::vector<std::uint8_t> frame = qxhelper::IpcStructWriter::Frame(command);
    std::vector<std::uint8_t> all;
    all.reserve(frame.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        all.insert(all.end(), frame.begin(), frame.end());
    return all;
}

class FloodPeer
{
public:
    // Without authentication the peer answers nothing and only floods.
    explicit FloodPeer(bool authenticate = true) : m_authenticate(authenticate)
    {
        m_listen = qxpeers::ListenOnLoopback(m_port, "flood peer");
        m_reader = std::thread([this] { Read(); });
    }
    ~FloodPeer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_stopping = true;
        if (m_connection >= 0)
            ::shutdown(m_connection, SHUT_RDWR);
        m_reader.join();
        for (auto& writer : m_writers)
            writer.join();
        if (m_connection >= 0)
            ::close(m_connection);
    }
    FloodPeer(const FloodPeer&) = delete;
    FloodPeer& operator=(const FloodPeer&) = delete;

    std::uint16_t Port() const { return m_port; }
    bool Connected() const { return m_connected.load(); }
    // The tool reported the link up (Control_IPC_Connected).
    bool Up() const { return m_up.load(); }
    // The tool closed its end, or the connection broke.
    bool Closed() const { return m_closed.load(); }
    std::uint64_t BytesWritten() const { return m_written.load(); }

    // Written (times over) on a thread of its own: a link that holds its
    // reads must not hold the test.
    void Write(std::vector<std::uint8_t> bytes, std::size_t times = 1)
    {
        std::lock_guard<std::mutex> lock(m_writersMutex);
        ++m_writing;
        m_writers.emplace_back([this, times, bytes = std::move(bytes)] {
            for (std::size_t i = 0; i < times && !m_stopping; ++i)
                if (!WriteAll(bytes))
                    break;
            --m_writing;
        });
    }
    // Every write has ended: all bytes went out, or the connection broke.
    bool WritesDone() const { return m_writing.load() == 0; }
    // From the next received chunk on, nothing more is read.
    void StopReading() { m_stopReading = true; }
    // Written right before the router's answer to the tool's announcement:
    // they arrive while the link is not up yet.
    void WriteBeforeInitResponse(std::vector<std::uint8_t> bytes)
    {
        std::lock_guard<std::mutex> lock(m_beforeInitMutex);
        m_beforeInitResponse = std::move(bytes);
    }
    // How many Control commands of this type the tool sent.
    std::size_t ControlReceived(std::uint8_t type) const { return m_controlSeen[type].load(); }

private:
    bool WriteAll(const std::vector<std::uint8_t>& bytes)
    {
        std::size_t at = 0;
        while (at < bytes.size() && !m_stopping)
        {
            const ssize_t n = ::send(m_connection, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<std::size_t>(n);
            m_written += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    void Read()
    {
        m_connection = ::accept(m_listen, nullptr, nullptr);
        if (m_connection < 0)
            return;
        const int on = 1;
        ::setsockopt(m_connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_connected = true;
        qxhelper::StreamDataBase stream;
        qxhelper::IpcStructParser parser;
        std::vector<std::uint8_t> buffer(65536);
        while (!m_stopReading)
        {
            const ssize_t n = ::recv(m_connection, buffer.data(), buffer.size(), 0);
            if (n <= 0)
            {
                m_closed = true;
                return;
            }
            if (!m_authenticate)
                continue;
            stream.AddData(buffer.data(), static_cast<std::size_t>(n), false);
            while (parser.ParseIpcStruct(stream) == qxhelper::IpcStructParser::CommandReady)
                Answer(*parser.TakeCommand());
        }
    }

    void Answer(const qxhelper::BCommand& command)
    {
        using namespace qxinterprocessbase;
        if (command.GetCommandClass() != ControlCommandClass)
            return;
        ++m_controlSeen[command.GetCommandType()];
        if (command.GetCommandType() == Control_IPCAuth && command.HasParam(9))
        {
            qxhelper::BCommand reply(Control_IPCAuth, ControlCommandClass, nullptr);
            const auto challenge = command.GetParam(9);
            const auto& value = IpcAuthValues::GetVerificationValue();
            CryptoPP::Weak1::MD5 md5;
            md5.Update(std::get<1>(challenge).get(), std::get<0>(challenge));
            md5.Update(value.data(), value.size());
            std::uint8_t digest[16];
            md5.Final(digest);
            reply.AddParam(10, digest, sizeof digest);
            reply.AddParam(9, reinterpret_cast<const std::uint8_t*>("0123456789abcdef"), 16);
            Send(reply);
        }
        else if (command.GetCommandType() == Control_InitIPC)
        {
            std::vector<std::uint8_t> before;
            {
                std::lock_guard<std::mutex> lock(m_beforeInitMutex);
                before.swap(m_beforeInitResponse);
            }
            if (!before.empty())
                WriteAll(before);
            qxhelper::BCommand reply(Control_InitIPC_Response, ControlCommandClass, nullptr);
            reply.AddParamValue(1, RouterProcessType);
            reply.AddParamValue(3, std::uint32_t(0x100001));
            reply.AddParamValue(4, std::int32_t(1));
            Send(reply);
        }
        else if (command.GetCommandType() == Control_IPC_Connected)
        {
            m_up = true;
        }
        else if (command.GetCommandType() == Control_DisconnectIPC)
        {
            // As the router does when a process says goodbye.
            ::shutdown(m_connection, SHUT_RDWR);
        }
    }

    void Send(const qxhelper::BCommand& command)
    {
        const std::vector<std::uint8_t> frame = qxhelper::IpcStructWriter::Frame(command);
        ::send(m_connection, frame.data(), frame.size(), MSG_NOSIGNAL);
    }

    const bool m_authenticate;
    int m_listen = -1;
    std::atomic<int> m_connection{-1};
    std::uint16_t m_port = 0;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_up{false};
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_stopReading{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<int> m_writing{0};
    std::thread m_reader;
    std::mutex m_writersMutex; // guards m_writers
    std::vector<std::thread> m_writers;
    std::mutex m_beforeInitMutex; // guards m_beforeInitResponse
    std::vector<std::uint8_t> m_beforeInitResponse;
    std::array<std::atomic<std::size_t>, 256> m_controlSeen{};
};

// A service that never proves itself and feeds each connection one large frame
// slowly: it accepts connection after connection (the link's retries), on
// each announces a frame of `announced` payload bytes, writes `held` of them
// in pieces a pause apart and then waits, connection open, until the link
// drops it.
class SlowFramePeer
{
public:
    SlowFramePeer(std::uint32_t announced, std::size_t held, std::size_t piece, std::chrono::milliseconds pause)
        : m_announced(announced), m_held(held), m_piece(piece), m_pause(pause)
    {
        m_listen = qxpeers::ListenOnLoopback(m_port, "slow frame peer");
        m_acceptor = std::thread([this] { Accept(); });
    }
    ~SlowFramePeer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            for (int connection : m_connections)
                ::shutdown(connection, SHUT_RDWR);
        }
        m_wake.notify_all();
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_acceptor.join();
        for (auto& feeder : m_feeders)
            feeder.join();
        for (int connection : m_connections)
            ::close(connection);
    }
    SlowFramePeer(const SlowFramePeer&) = delete;
    SlowFramePeer& operator=(const SlowFramePeer&) = delete;

    std::uint16_t Port() const { return m_port; }
    // Connections whose held bytes have all been written.
    std::size_t Held() const { return m_heldConnections.load(); }
    // Connections the link has closed.
    std::size_t Dropped() const { return m_dropped.load(); }

private:
    void Accept()
    {
        for (;;)
        {
            const int connection = ::accept(m_listen, nullptr, nullptr);
            if (connection < 0)
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
            {
                ::close(connection);
                return;
            }
            m_connections.push_back(connection);
            m_feeders.emplace_back([this, connection] { Feed(connection); });
        }
    }

    void Feed(int connection)
    {
        std::vector<std::uint8_t> header = {8, 0, 1, 0};
        for (int shift = 0; shift < 32; shift += 8)
            header.push_back(static_cast<std::uint8_t>(m_announced >> shift));
        const std::vector<std::uint8_t> piece(m_piece);
        bool open = ::send(connection, header.data(), header.size(), MSG_NOSIGNAL) == ssize_t(header.size());
        for (std::size_t sent = 0; open && sent < m_held;)
        {
            const std::size_t n = std::min(m_piece, m_held - sent);
            open = ::send(connection, piece.data(), n, MSG_NOSIGNAL) == ssize_t(n);
            sent += n;
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_wake.wait_for(lock, m_pause, [this] { return m_stopping; }))
                return;
        }
        if (open)
            ++m_heldConnections;
        // Whatever the link sends (its challenge) is read and ignored until it
        // lets the connection go.
        std::uint8_t buffer[4096];
        while (::recv(connection, buffer, sizeof buffer, 0) > 0)
        {
        }
        ++m_dropped;
    }

    const std::uint32_t m_announced;
    const std::size_t m_held;
    const std::size_t m_piece;
    const std::chrono::milliseconds m_pause;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex; // guards m_stopping, m_connections and m_feeders
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::vector<int> m_connections;
    std::vector<std::thread> m_feeders;
    std::atomic<std::size_t> m_heldConnections{0};
    std::atomic<std::size_t> m_dropped{0};
};

} // namespace linkflood
