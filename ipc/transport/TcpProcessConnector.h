#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "foundation/commands/IpcStructParser.h"
#include "foundation/streams/StreamDataBase.h"
#include "ipc/transport/ProcessConnector.h"

namespace qxhelper
{

// The connector over loopback TCP on the process-wide io service. Every socket
// operation, write-queue change and close runs on the connector's own strand.
class CTcpProcessConnector : public CProcessConnector
{
public:
    // Largest payload a peer may announce. Checked on the header, before a
    // byte of the payload is buffered: a peer (any local user, while the
    // service is down) cannot make the root-run tool grow its buffers without
    // bound. Larger frames are refused as bad frames (ReadFailed).
    static constexpr std::uint32_t MaxPayloadSize = 16u * 1024u * 1024u;
    // One read takes at most this many bytes.
    static constexpr std::size_t ReadChunkSize = 65536;
    // Frames handed to Send and not yet written. A peer that stops reading
    // while the tool goes on answering would otherwise keep every answer in
    // memory; over either bound the connection is closed (ReadFailed) with a
    // log line naming the bound. The byte bound leaves room for the largest
    // frame beside ordinary traffic.
    static constexpr std::uint64_t MaxOutgoingBytes = MaxPayloadSize + 8u * 1024u * 1024u;
    static constexpr std::size_t MaxOutgoingFrames = 16384;

    // Uses the process-wide io service (made on first use).
    static std::shared_ptr<CTcpProcessConnector> Create(EventFunction eventFunction);
    ~CTcpProcessConnector() override;

    // Starts the connect; false when it could not be started.
    bool StartClient(std::uint16_t port, bool refusedMeansBroken, const std::string& address = "127.0.0.1");

    bool Send(const BCommand& command) override;
    BCommandPtr GetNextCommand() override;
    void Stop() override;
    void CloseConnection(EventFuncError reason) override;
    ProcessConnectorType GetConnectorType() const override { return ProcessConnectorType_Tcp; }
    boost::shared_ptr<IStrand> GetStrand() override { return m_strand; }
    void HoldReading() override;
    void ResumeReading() override;
    std::uint64_t GetBufferedBytes() override;

    // Bytes waiting to be written now, and the most bytes and frames that
    // ever waited at once.
    std::uint64_t GetOutgoingBytes() const { return m_outgoingBytes.load(); }
    std::uint64_t GetOutgoingBytesHighWater() const { return m_outgoingBytesHighWater.load(); }
    std::size_t GetOutgoingFramesHighWater() const { return m_outgoingFramesHighWater.load(); }

private:
    CTcpProcessConnector(boost::asio::io_context& ioService, EventFunction eventFunction);

    void HandleConnect(const boost::system::error_code& error);
    void StartRead();
    void HandleRead(const boost::system::error_code& error, std::size_t bytes);
    void ReportReceived();
    void TakePendingFrames();
    void StartWrite();
    void HandleWrite(const boost::system::error_code& error, std::size_t bytes);
    bool CountOutgoing(std::uint64_t bytes);
    void ReleaseOutgoing(const std::vector<std::shared_ptr<std::vector<std::uint8_t>>>& frames);
    void CloseOnStrand(EventFuncError reason);
    void ReportAsync(EventFuncError event);
    static bool IsQuietWriteError(int error);

    boost::asio::io_context& m_ioService;
    boost::shared_ptr<IStrand> m_strand;
    boost::asio::ip::tcp::socket m_socket;
    std::vector<std::uint8_t> m_readBuffer;
    // Frames go from Send (any thread) to the pending list, and from there,
    // on the strand, to the write queue; a write takes every frame queued so
    // far in one gathered write, in order. The write queue is the strand's
    // alone.
    qxhelper::Mutex m_pendingMutex;
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> m_pendingFrames QX_GUARDED_BY(m_pendingMutex);
    bool m_takeScheduled QX_GUARDED_BY(m_pendingMutex) = false;
    std::deque<std::shared_ptr<std::vector<std::uint8_t>>> m_writeQueue;
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> m_writing; // strand only
    // Bytes and frames from Send until written or dropped, and their peaks.
    std::atomic<std::uint64_t> m_outgoingBytes{0};
    std::atomic<std::size_t> m_outgoingFrames{0};
    std::atomic<std::uint64_t> m_outgoingBytesHighWater{0};
    std::atomic<std::size_t> m_outgoingFramesHighWater{0};
    std::atomic<bool> m_outgoingOverflow{false};
    StreamDataBase m_received;
    bool m_closed = false; // strand only
    std::atomic<bool> m_readHeld{false};
    bool m_readStopped = false; // strand only: a read was due but held back
    bool m_deferWrites = false; // strand only: the owner is taking received commands
    // GetNextCommand may be called off the strand.
    qxhelper::Mutex m_parserMutex;
    IpcStructParser m_parser QX_GUARDED_BY(m_parserMutex);
    bool m_badFrame QX_GUARDED_BY(m_parserMutex) = false;
};

} // namespace qxhelper
