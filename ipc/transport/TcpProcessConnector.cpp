/*
 * Carries framed commands over one TCP socket. After the connect a read loop runs: StartRead fills
 * a buffer, HandleRead adds it to the received data, and ReportReceived calls the owner, who
 * fetches commands through GetNextCommand. Outgoing frames wait in a locked pending list until
 * TakePendingFrames moves them to the strand's write queue, from which StartWrite and HandleWrite
 * send them in order. Socket handlers return to the strand, so state such as m_closed needs no
 * lock. Pending operations hold a shared pointer to the connector, so it outlives them.
 */
#include "ipc/transport/TcpProcessConnector.h"

#include <cstring>
#include <stdexcept>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>

#include "foundation/commands/IpcStructWriter.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/AsioStrand.h"
#include "foundation/threads/GlobalIOService.h"
#include "foundation/locks/MutexLock.h"

namespace qxhelper
{
namespace
{
// These are raw system numbers, compared with error.value() alone; the error category is not
// looked at.
constexpr int ErrorBrokenPipe = 32;
constexpr int ErrorNotConnected = 107;
constexpr int ErrorEndpointShutDown = 108;
constexpr int ErrorSemTimeout = 121;

std::wstring ErrorText(const boost::system::error_code& error)
{
    return qxstd::FromUtf8(error.message());
}
} // namespace

// The constructor is private, so this is how a connector is made; it must be owned by a shared_ptr
// because later methods call shared_from_this. The result is null when there is no io service.
std::shared_ptr<CTcpProcessConnector> CTcpProcessConnector::Create(EventFunction eventFunction)
{
    boost::asio::io_context* ioService = GetGlobalIOService();
    if (ioService == nullptr)
        return nullptr;
    return std::shared_ptr<CTcpProcessConnector>(new CTcpProcessConnector(*ioService, std::move(eventFunction)));
}

// The parser gets the limit that Send also checks, so both directions refuse a payload above the
// same size.
CTcpProcessConnector::CTcpProcessConnector(boost::asio::io_context& ioService, EventFunction eventFunction)
    : CProcessConnector(std::move(eventFunction)),
      m_ioService(ioService),
      m_strand(AsioStrand::Create(ioService)),
      m_socket(ioService),
      m_parser(MaxPayloadSize)
{
}

// Socket handlers hold a shared pointer, so none can be outstanding here and the socket may be
// touched without the strand. The error_code overload keeps close from throwing out of a
// destructor.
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

// False is returned for an address that is not dotted IPv4, so a host name such as "localhost" is
// refused. Later failures, including a connect that cannot start, reach the owner through the
// event function.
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
        // A close may have run on the strand first. async_connect opens a closed socket by itself,
        // so going on would undo that close.
        if (self->m_closed)
            return;
        try
        {
            self->m_socket.async_connect(endpoint, [self](const boost::system::error_code& error) {
                // The completion may arrive on any thread that runs the io service, hence the hop
                // back to the strand.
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
        // Closing the socket during a connect, as CloseOnStrand does when its shutdown fails, ends
        // the connect with this error. No failure event is due then.
        if (error == boost::asio::error::operation_aborted)
            return;
        // A retry is suggested when classification is switched on and the code counts as broken;
        // with either missing the connect has simply failed.
        const bool broken = GetClassifyBrokenConnections() && IsBrokenConnectionError(error.value());
        ReportAsync(broken ? EventFuncError_DoRetry : EventFuncError_ConnectFailed);
        return;
    }
    // A close can slip in between the successful connect and this handler.
    if (m_closed)
        return;
    LogMessage(L"Local TCP connection established", LogLevelInfo);
    // Frames are small and answers are awaited: no waiting for more bytes.
    boost::system::error_code ignored;
    m_socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    // Writes are first tried at once on the strand (StartWrite): they must
    // never block it.
    m_socket.non_blocking(true, ignored);
    // The same event value announces the connection here and received bytes in ReportReceived, so
    // the owner must accept finding no command yet. Reading starts afterwards, which lets the
    // owner hear of the connection before any data.
    if (EventFunction function = GetEventFunction())
        function(weak_from_this(), EventFuncError_None);
    StartRead();
}

void CTcpProcessConnector::ReportAsync(EventFuncError event)
{
    // Taking the function, rather than just getting it, makes this the last event the owner hears.
    EventFunction function = TakeEventFunction();
    if (!function)
        return;
    std::weak_ptr<CProcessConnector> weak = weak_from_this();
    // Posted so that the owner is not called from inside the failing step. The weak pointer lets
    // the connector go away before the event is delivered.
    boost::asio::post(m_ioService, [function, weak, event] { function(weak, event); });
}

void CTcpProcessConnector::StartRead()
{
    if (m_closed)
        return;
    // The socket writes into this member after the function has returned, so it must not change
    // during a read. One read runs at a time: the next starts from a read's handler or from
    // ResumeReading once a stop was recorded.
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
        ReportReceived();
        // Tested after the owner's call because the owner may hold reading from inside it. The
        // mark records that no read is in flight; without it ResumeReading could not tell whether
        // to start one.
        if (m_readHeld.load())
        {
            m_readStopped = true;
            return;
        }
        StartRead();
        return;
    }
    if (m_closed)
        return; // the connector closed itself; the owner has heard of it
    // Kept for errors that no branch below recognises. The broken test comes first, so a code it
    // accepts leads to a retry whatever the later branches would make of it.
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
        // Stop can close the socket without setting m_closed, and the read then ends here with no
        // event.
        return;
    }
    else if (error.value() == ErrorSemTimeout)
    {
        LogMessage(L"CTcpProcessConnector::HandleRead(): ERROR_SEM_TIMEOUT", LogLevelWarning);
        // A timeout leaves the connection up, so the read is simply issued again.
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

void CTcpProcessConnector::ReportReceived()
{
    EventFunction function = GetEventFunction();
    if (!function)
        return;
    // The owner usually answers what it takes right here, on the strand:
    // its answers are gathered and written together once it returns.
    m_deferWrites = true;
    try
    {
        function(weak_from_this(), EventFuncError_None);
    }
    catch (...)
    {
        // Both steps are needed on a throw too. A Send made during the call left m_takeScheduled
        // true, and while it is true further Sends queue without scheduling anything, so leaving
        // out TakePendingFrames would strand them all.
        m_deferWrites = false;
        TakePendingFrames();
        throw;
    }
    m_deferWrites = false;
    TakePendingFrames();
}

void CTcpProcessConnector::HoldReading()
{
    // A read already in flight is not cancelled: its bytes are still delivered, and the hold takes
    // effect after that.
    m_readHeld.store(true);
}

void CTcpProcessConnector::ResumeReading()
{
    // Posted: the owner resumes from its own handlers, which must not find
    // their next commands handed to them from inside themselves.
    auto self = std::static_pointer_cast<CTcpProcessConnector>(shared_from_this());
    m_strand->Post([self] {
        self->m_readHeld.store(false);
        // With no stop recorded, a read is still in flight and will carry on by itself; starting
        // another would put two reads on the same buffer.
        if (!self->m_readStopped || self->m_closed)
            return;
        self->m_readStopped = false;
        // The owner stopped taking commands when it held the reads: what is
        // still buffered is offered again before the socket is read.
        self->ReportReceived();
        if (self->m_readHeld.load())
        {
            // The owner held again while taking the buffered commands. The mark is restored so
            // that the next resume continues from here.
            self->m_readStopped = true;
            return;
        }
        self->StartRead();
    });
}

// Yields one command per call, so the owner calls until it gets null. Null stands both for an
// incomplete frame and for a refused stream; the close event tells the second case.
BCommandPtr CTcpProcessConnector::GetNextCommand()
{
    qxhelper::MutexLock lock(m_parserMutex);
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
        // On the strand this may run CloseOnStrand at once, with m_parserMutex still held. That
        // works because the close event is posted: the owner, who may call GetNextCommand again,
        // is not entered under the lock.
        CloseConnection(EventFuncError_ReadFailed);
    }
    return BCommandPtr();
}

std::uint64_t CTcpProcessConnector::GetBufferedBytes()
{
    qxhelper::MutexLock lock(m_parserMutex);
    return m_parser.GetHeldBytes(m_received);
}

// True means the frame was queued, not written: after a close it is still accepted and later
// dropped by TakePendingFrames. False means it could not be framed, was too large, or went over an
// outgoing bound.
bool CTcpProcessConnector::Send(const BCommand& command)
{
    std::shared_ptr<std::vector<std::uint8_t>> frame;
    try
    {
        const std::uint64_t size = command.GetSerializedSize();
        if (size > MaxPayloadSize)
            throw qxstd::CException(std::string("command too large for one frame"));
        frame = std::make_shared<std::vector<std::uint8_t>>(IpcStructWriter::Frame(command));
    }
    catch (const std::exception& e)
    {
        LogException(L"CTcpProcessConnector::Send", e);
        return false;
    }
    // Counted before it is queued, so ReleaseOutgoing cannot subtract a frame that was not yet
    // added.
    if (!CountOutgoing(frame->size()))
        return false;
    {
        qxhelper::MutexLock lock(m_pendingMutex);
        m_pendingFrames.push_back(frame);
        // A TakePendingFrames is already due and will pick this frame up too, so a burst of Sends
        // costs one dispatch.
        if (m_takeScheduled)
            return true;
        // The test below asks for the strand first because m_deferWrites belongs to it and other
        // threads must not read it.
        m_takeScheduled = true;
    }
    // Sent from the owner's handling of received bytes: written when that
    // returns (ReportReceived).
    if (m_strand->RunningInThisThread() && m_deferWrites)
        return true;
    // Runs at once when the strand is free: an answer sent from a handler
    // does not wait for another thread to pick it up.
    auto self = std::static_pointer_cast<CTcpProcessConnector>(shared_from_this());
    m_strand->Dispatch([self] { self->TakePendingFrames(); });
    return true;
}

bool CTcpProcessConnector::CountOutgoing(std::uint64_t bytes)
{
    // Adding before checking gives concurrent Sends distinct totals, so they cannot pass the bound
    // together on one stale value. With 20 MiB waiting and a bound of 24 MiB, a 5 MiB frame makes
    // 25 MiB, is refused, and the subtraction below restores 20.
    const std::uint64_t totalBytes = m_outgoingBytes.fetch_add(bytes) + bytes;
    const std::size_t totalFrames = m_outgoingFrames.fetch_add(1) + 1;
    if (totalBytes <= MaxOutgoingBytes && totalFrames <= MaxOutgoingFrames)
    {
        std::uint64_t peakBytes = m_outgoingBytesHighWater.load();
        // A failed exchange reloads peakBytes, so the loop ends once this total is stored or a
        // higher one is found. With a peak of 100 and a total of 150, another thread storing 200
        // first ends it.
        while (totalBytes > peakBytes && !m_outgoingBytesHighWater.compare_exchange_weak(peakBytes, totalBytes))
        {
        }
        std::size_t peakFrames = m_outgoingFramesHighWater.load();
        while (totalFrames > peakFrames && !m_outgoingFramesHighWater.compare_exchange_weak(peakFrames, totalFrames))
        {
        }
        return true;
    }
    m_outgoingBytes.fetch_sub(bytes);
    m_outgoingFrames.fetch_sub(1);
    // The flag is not reset, so the first overflow alone logs and closes; later ones just return
    // false.
    if (!m_outgoingOverflow.exchange(true))
    {
        if (totalBytes > MaxOutgoingBytes)
            LogFormat(boost::wformat(L"CTcpProcessConnector::CountOutgoing(): outgoing queue to process %1% over its "
                                     L"bound of %2% bytes, closing") %
                          GetPeerProcessId() % MaxOutgoingBytes,
                      LogLevelError);
        else
            LogFormat(boost::wformat(L"CTcpProcessConnector::CountOutgoing(): outgoing queue to process %1% over its "
                                     L"bound of %2% commands, closing") %
                          GetPeerProcessId() % MaxOutgoingFrames,
                      LogLevelError);
        CloseConnection(EventFuncError_ReadFailed);
    }
    return false;
}

// Undoes CountOutgoing, once per frame, when the frame's write has ended or the frame is dropped.
// An empty list changes nothing.
void CTcpProcessConnector::ReleaseOutgoing(const std::vector<std::shared_ptr<std::vector<std::uint8_t>>>& frames)
{
    std::uint64_t bytes = 0;
    for (const auto& frame : frames)
        bytes += frame->size();
    m_outgoingBytes.fetch_sub(bytes);
    m_outgoingFrames.fetch_sub(frames.size());
}

void CTcpProcessConnector::TakePendingFrames()
{
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> dropped;
    {
        qxhelper::MutexLock lock(m_pendingMutex);
        // Cleared under the same lock that empties the list: a later Send sees false and schedules
        // a new take, so no frame is left behind.
        m_takeScheduled = false;
        if (!m_closed)
            m_writeQueue.insert(m_writeQueue.end(), m_pendingFrames.begin(), m_pendingFrames.end());
        else
            dropped.swap(m_pendingFrames);
        m_pendingFrames.clear();
    }
    ReleaseOutgoing(dropped);
    // While a write is in flight the frames stay queued, and HandleWrite starts the next write.
    if (m_writing.empty() && !m_writeQueue.empty())
        StartWrite();
}

// Needs m_writing to be empty. The buffers merely point into the frames, so m_writing must keep
// them alive until HandleWrite clears it.
void CTcpProcessConnector::StartWrite()
{
    // Everything queued so far goes out in one gathered write, still frame
    // after frame in the order of the Send calls.
    m_writing.assign(m_writeQueue.begin(), m_writeQueue.end());
    m_writeQueue.clear();
    std::vector<boost::asio::const_buffer> buffers;
    buffers.reserve(m_writing.size());
    std::size_t total = 0;
    for (const auto& frame : m_writing)
    {
        buffers.push_back(boost::asio::buffer(*frame));
        total += frame->size();
    }
    // Nothing is in flight: the socket (non-blocking) usually takes the
    // frames at once, and no completion has to come back through another
    // thread. Only what it did not take is written asynchronously.
    boost::system::error_code error;
    const std::size_t written = m_socket.write_some(buffers, error);
    if (error != boost::asio::error::would_block && (error || written == total))
    {
        // Everything was taken, or the socket failed. The direct call does not recurse further,
        // since m_writeQueue was emptied above and HandleWrite finds nothing more to start.
        HandleWrite(error, written);
        return;
    }
    // Finds where the socket stopped. For frames of 100, 50 and 70 bytes with 120 written, the
    // first is passed over, leaving a skip of 20; the second contributes its last 30 bytes and the
    // third all 70. When the socket would block, nothing is skipped.
    std::size_t skip = error ? 0 : written;
    std::vector<boost::asio::const_buffer> rest;
    for (const auto& buffer : buffers)
    {
        if (skip >= buffer.size())
        {
            skip -= buffer.size();
            continue;
        }
        rest.push_back(buffer + skip);
        skip = 0;
    }
    // Added to the asynchronous count so that HandleWrite sees the whole write: 120 + 100 = 220 in
    // the example above.
    const std::size_t before = error ? 0 : written;
    auto self = std::static_pointer_cast<CTcpProcessConnector>(shared_from_this());
    boost::asio::async_write(m_socket, rest, [self, before](const boost::system::error_code& e, std::size_t bytes) {
        self->m_strand->Dispatch([self, e, bytes, before] { self->HandleWrite(e, before + bytes); });
    });
}

// These codes merely say that the connection has ended, so they are logged as information rather
// than as errors.
bool CTcpProcessConnector::IsQuietWriteError(int error)
{
    return error == ErrorBrokenPipe || error == ErrorNotConnected || error == ErrorEndpointShutDown;
}

void CTcpProcessConnector::HandleWrite(const boost::system::error_code& error, std::size_t bytes)
{
    // Released on failure as well, because a failed write is not tried again.
    ReleaseOutgoing(m_writing);
    m_writing.clear();
    if (!error)
    {
        AddBytesSent(bytes);
        // Frames that queued up during the write go out together in the next one.
        if (!m_writeQueue.empty() && !m_closed)
            StartWrite();
        return;
    }
    // A frame may have been cut off midway, so nothing can usefully follow it on this stream and
    // the queue is dropped.
    ReleaseOutgoing(std::vector<std::shared_ptr<std::vector<std::uint8_t>>>(m_writeQueue.begin(), m_writeQueue.end()));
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
        // Ends the sending direction alone: the peer sees the end of the stream while reading goes
        // on, until its own close arrives in HandleRead as eof. Queued frames are not waited for,
        // and a write begun after this fails.
        self->m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, error);
        if (error)
        {
            LogFormat(boost::wformat(L"CTcpProcessConnector::Stop() Shutdown socket to process %1% returned error "
                                     L"%2%: %3%") %
                          self->GetPeerProcessId() % error.value() % ErrorText(error),
                      LogLevelError);
            boost::system::error_code ignored;
            // Closing aborts the outstanding operations, whose handlers then return without an
            // event.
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
        // Posted rather than called, so the owner hears of the close after m_closed is set and
        // outside any lock the caller holds.
        m_strand->Post([function, weak, reason] { function(weak, reason); });
    }
    m_closed = true;
    if (!m_socket.is_open())
        return;
    boost::system::error_code error;
    // The socket stays open after a successful shutdown. An outstanding read completes, its
    // handler sees m_closed and lets go of the connector, and the destructor closes the socket.
    m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    if (error)
    {
        LogFormat(boost::wformat(L"CTcpProcessConnector::CloseConnection(): Shutdown socket returned error %1%: %2%") %
                      error.value() % ErrorText(error),
                  IsQuietWriteError(error.value()) ? LogLevelInfo : LogLevelError);
        boost::system::error_code ignored;
        // A socket that is still connecting cannot be shut down; closing it cancels the connect,
        // which HandleConnect receives as operation_aborted.
        m_socket.close(ignored);
    }
}

} // namespace qxhelper
