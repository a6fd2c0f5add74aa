#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/commands/BCommandPtr.h"
#include "foundation/threads/IStrand.h"
#include "foundation/locks/Mutex.h"
#include "ipc/transport/ProcessConnector.h"

namespace qxinterprocessbase
{

// The way from the connector to the link's processing of each command: the
// receive loop, the commands held back until the link is up and the program
// ready (the early-receive queue and the dispatch switches), the two strands
// that process what is handed on, and the bounds between the socket and the
// handlers. Past the bounds of what is held back the connection ends; past
// the bounds of what the strands have not worked off yet, the connector stops
// reading until they have caught up.
class LinkReceiver
{
public:
    // Handed to strands A and B and not yet processed: at either bound the
    // link stops reading the socket until the strands have worked the backlog
    // down to half of both. A frame whose header has arrived counts with them
    // at its announced length; with nothing being processed the next frame is
    // always taken, so the largest one passes.
    static constexpr std::size_t MaxProcessingCommands = 1024;
    static constexpr std::uint64_t MaxProcessingBytes = 16u * 1024u * 1024u;
    // Held back until the link is up and dispatch is enabled (with the bytes
    // received but not yet cut into commands, a frame whose header has
    // arrived at its announced length): the program may take its time, so
    // past these bounds the connection ends (ReadFailed, or the handshake is
    // given up before authentication) with a log line.
    static constexpr std::size_t MaxEarlyCommands = 8192;
    static constexpr std::uint64_t MaxEarlyBytes = 20u * 1024u * 1024u;
    // Commands a peer may send before it has proved itself; more end the
    // handshake, so that a peer that never authenticates cannot fill memory.
    static constexpr std::size_t MaxCommandsBeforeAuthentication = 1024;

    // The most received commands (and their serialized bytes) that ever
    // waited at once, and how often the socket's reads were held.
    struct HighWater
    {
        std::size_t processingCommands = 0;
        std::uint64_t processingBytes = 0;
        std::size_t earlyCommands = 0;
        std::uint64_t earlyBytes = 0;
        std::uint64_t readHolds = 0;
    };

    // What the receiver needs of the link it serves. Held strongly by the
    // work handed to the strands, so the link outlives it.
    class Owner
    {
    public:
        // The link is initialized (state 3).
        virtual bool IsUp() const = 0;
        virtual std::shared_ptr<qxhelper::CProcessConnector> GetCurrentConnector() const = 0;
        // Processes one command that came on source (on strand A or B).
        virtual void ProcessReceived(const qxhelper::BCommandPtr& command,
                                     const std::shared_ptr<qxhelper::CProcessConnector>& source) = 0;
        // The peer, not proved yet, sent what ends the handshake.
        virtual void RefuseUnproven() = 0;

    protected:
        ~Owner() = default;
    };

    explicit LinkReceiver(boost::asio::io_context& ioService);

    // Takes every complete command the connector holds and holds it back or
    // hands it on, in arrival order; runs on the connector's strand. Once the
    // peer has closed (closed), what it sent is taken whatever the backlog.
    void Receive(const std::shared_ptr<Owner>& owner, const std::shared_ptr<qxhelper::CProcessConnector>& connector,
                 bool closed);
    // Hands on the commands held back so far, in order, and lets later ones
    // through.
    void ReleaseHeldBack(const std::shared_ptr<Owner>& owner,
                         const std::shared_ptr<qxhelper::CProcessConnector>& source);
    // Holds commands back again: at once, or from the next command the
    // receive loop hands on when it runs right now.
    void HoldBack();
    bool IsDispatchEnabled();
    // A new connection begins: what was held back came on the one before.
    void Forget();
    HighWater GetHighWater();

private:
    using Work = std::function<void()>;

    bool HoldReadingWhenBehind(const std::shared_ptr<qxhelper::CProcessConnector>& connector) QX_REQUIRES(m_mutex);
    bool HeldBackOverflows(const std::shared_ptr<Owner>& owner,
                           const std::shared_ptr<qxhelper::CProcessConnector>& connector) QX_REQUIRES(m_mutex);
    bool Overflows(std::size_t count, std::uint64_t bytes,
                   const std::shared_ptr<qxhelper::CProcessConnector>& connector) QX_REQUIRES(m_mutex);
    bool KeepHeldBack(const qxhelper::BCommandPtr& command,
                      const std::shared_ptr<qxhelper::CProcessConnector>& connector) QX_REQUIRES(m_mutex);
    // Counts the command as being processed and makes the work that
    // processes it and then counts it done.
    Work HandOn(const std::shared_ptr<Owner>& owner, const qxhelper::BCommandPtr& command,
                const std::shared_ptr<qxhelper::CProcessConnector>& source) QX_REQUIRES(m_mutex);
    void ProcessingDone(std::uint64_t bytes, const std::shared_ptr<Owner>& owner) QX_EXCLUDES(m_mutex);
    const boost::shared_ptr<qxhelper::IStrand>& StrandOf(const qxhelper::BCommand& command) const;

    const boost::shared_ptr<qxhelper::IStrand> m_strandA;
    const boost::shared_ptr<qxhelper::IStrand> m_strandB;
    // The receive mutex. No path re-enters it: the link asks whether
    // dispatch is enabled and hands the held-back commands on outside it, and
    // the receive loop lets it go while a command it hands on runs inline.
    qxhelper::Mutex m_mutex;
    std::deque<qxhelper::BCommandPtr> m_early QX_GUARDED_BY(m_mutex);
    std::uint64_t m_earlyBytes QX_GUARDED_BY(m_mutex) = 0;
    bool m_dispatchEnabled QX_GUARDED_BY(m_mutex) = false;
    std::size_t m_processingCommands QX_GUARDED_BY(m_mutex) = 0;
    std::uint64_t m_processingBytes QX_GUARDED_BY(m_mutex) = 0;
    bool m_readingHeld QX_GUARDED_BY(m_mutex) = false;
    HighWater m_highWater QX_GUARDED_BY(m_mutex);
    // Set without the mutex by a HoldBack that found the loop holding it.
    std::atomic<bool> m_stopDispatchRequest{false};
};

} // namespace qxinterprocessbase
