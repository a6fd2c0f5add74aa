#include "ipc/transport/TcpProcessConnector.h"

#include <cstring>
#include <stdexcept>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/AsioStrand.h"
#include "foundation/threads/GlobalIOService.h"

namespace qxhelper
{
namespace
{
constexpr int ErrorBrokenPipe = 32;
constexpr int ErrorNotConnected = 107;
constexpr int ErrorEndpointShutDown = 108;
constexpr int ErrorSemTimeout = 121;

std::wstring ErrorText(const boost::system::error_code& error)
{
    return qxstd::FromUtf8(error.message());
}
} // namespace

std::shared_ptr<CTcpProcessConnector> CTcpProcessConnector::Create(EventFunction eventFunction)
{
    boost::asio::io_context* ioService = GetGlobalIOService();
    if (ioService == nullptr)
        return nullptr;
    return std::shared_ptr<CTcpProcessConnector>(new CTcpProcessConnector(*ioService, std::move(eventFunction)));
}

CTcpProcessConnector::CTcpProcessConnector(boost::asio::io_context& ioService, EventFunction eventFunction)
    : CProcessConnector(std::move(eventFunction)),
      m_ioService(ioService),
      m_strand(AsioStrand::Create(ioService)),
      m_socket(ioService),
      m_parser(MaxPayloadSize)
{
}

CTcpProcessConnector::~CTcpProcessConnector()
{
    boost::system::error_code error;
    if (m_socket.is_open())
        m_socket.close(error);
    if (error)
        LogFormat(boost::wformat(L"CTcpProcessConnector::CTcpProcessConnector() close socket to process %1% "
                                 L"returned error %2%: %3%") %
                      GetPeerProcessId() % error.value() % ErrorText(error),
                  LogLevelError);
}

bool CTcpProcessConnector::StartClient(std::uint16_t port, bool refusedMeansBroken, const std::string& address)
{
    SetRefusedMeansBroken(refusedMeansBroken);
    LogFormat(boost::wformat(L"Opening local TCP connection to %1%:%2%%3%") % qxstd::FromUtf8(address) % port %
                  (refusedMeansBroken ? L"" : L", tcp?"),
              LogLevelInfo);
    boost::system::error_code parseError;
    const boost::asio::ip::address_v4 ip = boost::asio::ip::make_address_v4(address, parseError);
    if (parseError)
    {
        LogFormat(boost::wformat(L"TcpProcessConnector.StartClient: bad address %1%: %2%") %
                      qxstd::FromUtf8(address) % ErrorText(parseError),
                  LogLevelError);
        return false;
    }
    const boost::asio::ip::tcp::endpoint endpoint(ip, port);
    auto self = std::static_pointer_cast<CTcpProcessConnector>(shared_from_this());
    // Opening the socket writes its state, which a close on the strand reads:
    // the connect must start on the strand too.
    m_strand->Dispatch([self, endpoint] {
        if (self->m_closed)
            return;
        try
        {
            self->m_socket.async_connect(endpoint, [self](const boost::system::error_code& error) {
                self->m_strand->Dispatch([self, error] { self->HandleConnect(error); });
            });
        }
        catch (const boost::system::system_error& e)
        {
            LogFormat(boost::wformat(L"TcpProcessConnector.StartClient: async_connect failed with system error %1%. "
                                     L"Exception text: %2%") %
                          e.code().value() % qxstd::FromUtf8(e.what()),
                      LogLevelError);
            self->m_closed = true;
            self->ReportAsync(EventFuncError_ConnectFailed);
        }
    });
    return true;
}

void CTcpProcessConnector::HandleConnect(const boost::system::error_code& error)
{
    if (error)
    {
        LogFormat(boost::wformat(L"Local TCP connection failed with error %1%") % error.value(), LogLevelError);
        boost::system::error_code ignored;
        m_socket.close(ignored);
        m_closed = true;
        if (error == boost::asio::error::operation_aborted)
            return;
        const bool broken = GetClassifyBrokenConnections() && IsBrokenConnectionError(error.value());
        ReportAsync(broken ? EventFuncError_DoRetry : EventFuncError_ConnectFailed);
        return;
    }
    if (m_closed)
        return;
    LogMessage(L"Local TCP connection established", LogLevelInfo);
    // Frames are small and answers are awaited: no waiting for more bytes.
    boost::system::error_code ignored;
    m_socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    if (EventFunction function = GetEventFunction())
        function(weak_from_this(), EventFuncError_None);
    StartRead();
}

void CTcpProcessConnector::ReportAsync(EventFuncError event)
{
    EventFunction function = TakeEventFunction();
    if (!function)
        return;
    std::weak_ptr<CProcessConnector> weak = weak_from_this();
    boost::asio::post(m_ioService, [function, weak, event] { function(weak, event); });
}

void CTcpProcessConnector::StartRead()
{
    if (m_closed)
        return;
    m_readBuffer.resize(ReadChunkSize);
    auto self = std::static_pointer_cast<CTcpProcessConnector>(shared_from_this());
    m_socket.async_read_some(boost::asio::buffer(m_readBuffer),
                             [self](const boost::system::error_code& error, std::size_t bytes) {
                                 self->m_strand->Dispatch([self, error, bytes] { self->HandleRead(error, bytes); });
                             });
}

void CTcpProcessConnector::HandleRead(const boost::system::error_code& error, std::size_t bytes)
{
    if (!error)
    {
        AddBytesReceived(bytes);
        m_received.AddData(m_readBuffer.data(), bytes, false);
        if (EventFunction function = GetEventFunction())
            function(weak_from_this(), EventFuncError_None);
        StartRead();
        return;
    }
    if (m_closed)
        return; // the connector closed itself; the owner has heard of it
    EventFuncError reason = EventFuncError_ReadFailed;
    if (GetClassifyBrokenConnections() && IsBrokenConnectionError(error.value()))
    {
        LogFormat(boost::wformat(L"CTcpProcessConnector::HandleRead(): Connection broken (PID=%1%, Error=%2%)") %
                      GetPeerProcessId() % error.value(),
                  LogLevelInfo);
        reason = EventFuncError_DoRetry;
    }
    else if (error == boost::asio::error::eof)
    {
        LogFormat(boost::wformat(L"CTcpProcessConnector::HandleRead(): Socket gracefully closed (PID=%1%)") %
                      GetPeerProcessId(),
                  LogLevelInfo);
        if (!GetEventFunction())
            LogMessage(L"CTcpProcessConnector::HandleRead(): m_EventFunction is null", LogLevelError);
        reason = EventFuncError_Closed;
    }
    else if (error == boost::asio::error::operation_aborted)
    {
        return;
    }
    else if (error.value() == ErrorSemTimeout)
    {
        LogMessage(L"CTcpProcessConnector::HandleRead(): ERROR_SEM_TIMEOUT", LogLevelWarning);
        StartRead();
        return;
    }
    else
    {
        LogFormat(boost::wformat(L"CTcpProcessConnector::HandleRead error %1% reading from process %2%: %3%") %
                      error.value() % GetPeerProcessId() % ErrorText(error),
                  LogLevelError);
    }
    CloseConnection(reason);
}

BCommandPtr CTcpProcessConnector::GetNextCommand()
{
    std::lock_guard<std::mutex> lock(m_parserMutex);
    if (m_badFrame)
        return BCommandPtr();
    const std::int32_t result = m_parser.ParseIpcStruct(m_received);
    if (result == IpcStructParser::CommandReady)
        return m_parser.TakeCommand();
    if (result == IpcStructParser::Malformed)
    {
        // The stream cannot be resynchronised: everything after a bad frame
        // is refused and the connection ends.
        m_badFrame = true;
        CloseConnection(EventFuncError_ReadFailed);
    }
    return BCommandPtr();
}

bool CTcpProcessConnector::Send(const BCommand& command)
{
    std::shared_ptr<std::vector<std::uint8_t>> frame;
    try
    {
        const std::uint64_t size = command.GetSerializedSize();
        if (size > MaxPayloadSize)
            throw qxstd::CException(std::string("command too large for one frame"));
        frame = std::make_shared<std::vector<std::uint8_t>>(IpcStructParser::HeaderSize + size);
        std::uint8_t* out = frame->data();
        out[0] = IpcStructParser::HeaderSize;
        out[1] = 0;
        out[2] = 1;
        out[3] = 0;
        const auto length = static_cast<std::uint32_t>(size);
        out[4] = static_cast<std::uint8_t>(length);
        out[5] = static_cast<std::uint8_t>(length >> 8);
        out[6] = static_cast<std::uint8_t>(length >> 16);
        out[7] = static_cast<std::uint8_t>(length >> 24);
        command.SerializeInto(out + IpcStructParser::HeaderSize, 0, size);
    }
    catch (const std::exception& e)
    {
        LogException(L"CTcpProcessConnector::Send", e);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pendingFrames.push_back(frame);
        if (m_takeScheduled)
            return true;
        m_takeScheduled = true;
    }
    // Runs at once when the strand is free: an answer sent from a handler
    // does not wait for another thread to pick it up.
    auto self = std::static_pointer_cast<CTcpProcessConnector>(shared_from_this());
    m_strand->Dispatch([self] { self->TakePendingFrames(); });
    return true;
}

void CTcpProcessConnector::TakePendingFrames()
{
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_takeScheduled = false;
        if (!m_closed)
            m_writeQueue.insert(m_writeQueue.end(), m_pendingFrames.begin(), m_pendingFrames.end());
        m_pendingFrames.clear();
    }
    if (m_writing.empty() && !m_writeQueue.empty())
        StartWrite();
}

void CTcpProcessConnector::StartWrite()
{
    // Everything queued so far goes out in one gathered write, still frame
    // after frame in the order of the Send calls.
    m_writing.assign(m_writeQueue.begin(), m_writeQueue.end());
    m_writeQueue.clear();
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(m_writing.size());
    for (const auto& frame : m_writing)
        buffers.push_back(boost::asio::buffer(*frame));
    auto self = std::static_pointer_cast<CTcpProcessConnector>(shared_from_this());
    boost::asio::async_write(m_socket, buffers, [self](const boost::system::error_code& error, std::size_t bytes) {
        self->m_strand->Dispatch([self, error, bytes] { self->HandleWrite(error, bytes); });
    });
}

bool CTcpProcessConnector::IsQuietWriteError(int error)
{
    return error == ErrorBrokenPipe || error == ErrorNotConnected || error == ErrorEndpointShutDown;
}

void CTcpProcessConnector::HandleWrite(const boost::system::error_code& error, std::size_t bytes)
{
    m_writing.clear();
    if (!error)
    {
        AddBytesSent(bytes);
        if (!m_writeQueue.empty() && !m_closed)
            StartWrite();
        return;
    }
    m_writeQueue.clear();
    if (error == boost::asio::error::operation_aborted)
        return;
    const bool quiet = IsQuietWriteError(error.value());
    LogFormat(boost::wformat(L"CTcpProcessConnector::HandleWrite error sending to process %1%: %2%") %
                  GetPeerProcessId() % error.value(),
              quiet ? LogLevelInfo : LogLevelError);
    if (quiet)
        return; // the read side reports the end of the connection
    if (GetClassifyBrokenConnections() && IsBrokenConnectionError(error.value()))
    {
        LogFormat(boost::wformat(L"CTcpProcessConnector::HandleWrite(): Connection broken (PID=%1%, Error=%2%)") %
                      GetPeerProcessId() % error.value(),
                  LogLevelInfo);
        CloseConnection(EventFuncError_DoRetry);
    }
    else
    {
        CloseConnection(EventFuncError_ReadFailed);
    }
}

void CTcpProcessConnector::Stop()
{
    auto self = std::static_pointer_cast<CTcpProcessConnector>(shared_from_this());
    m_strand->Dispatch([self] {
        boost::system::error_code error;
        self->m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
        if (error)
        {
            LogFormat(boost::wformat(L"CTcpProcessConnector::Stop() Shutdown socket to process %1% returned error "
                                     L"%2%: %3%") %
                          self->GetPeerProcessId() % error.value() % ErrorText(error),
                      LogLevelError);
            boost::system::error_code ignored;
            self->m_socket.close(ignored);
        }
    });
}

void CTcpProcessConnector::CloseConnection(EventFuncError reason)
{
    auto self = std::static_pointer_cast<CTcpProcessConnector>(shared_from_this());
    m_strand->Dispatch([self, reason] { self->CloseOnStrand(reason); });
}

void CTcpProcessConnector::CloseOnStrand(EventFuncError reason)
{
    LogFormat(boost::wformat(L"CTcpProcessConnector::CloseConnection(): PID=%1%") % GetPeerProcessId(),
              LogLevelInfo);
    // Each connector reports at most one close-type event, and none after a
    // silent close.
    EventFunction function = TakeEventFunction();
    if (function && reason != EventFuncError_None)
    {
        std::weak_ptr<CProcessConnector> weak = weak_from_this();
        m_strand->Post([function, weak, reason] { function(weak, reason); });
    }
    m_closed = true;
    if (!m_socket.is_open())
        return;
    boost::system::error_code error;
    m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    if (error)
    {
        LogFormat(boost::wformat(L"CTcpProcessConnector::CloseConnection(): Shutdown socket returned error %1%: %2%") %
                      error.value() % ErrorText(error),
                  IsQuietWriteError(error.value()) ? LogLevelInfo : LogLevelError);
        boost::system::error_code ignored;
        m_socket.close(ignored);
    }
}

} // namespace qxhelper
