#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

// The handshake the device service speaks is MD5 challenge-response; MD5 is
// only in Crypto++'s namespace of weak algorithms.
#ifndef CRYPTOPP_ENABLE_NAMESPACE_WEAK
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#endif
#include <cryptopp/md5.h>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/threads/IStrand.h"
#include "foundation/locks/Mutex.h"

namespace qxhelper
{

// One byte connection of the IPC link to the device service: frames commands
// on the way out, cuts received bytes into commands on the way in, and tells
// its owner about the life of the connection through one event function. It
// knows nothing of the handshake; the link reads and writes the bookkeeping
// fields below. A connector is used for one connection only and always held
// by a shared pointer.
class CProcessConnector : private boost::noncopyable, public std::enable_shared_from_this<CProcessConnector>
{
public:
    enum EventFuncError : std::int32_t
    {
        EventFuncError_None = 0,          // connected, or bytes arrived
        EventFuncError_ConnectFailed = 1, // connect failed, not a broken connection
        EventFuncError_ReadFailed = 2,    // read or write failed, or a bad frame arrived
        EventFuncError_Closed = 3,        // the peer closed in order
        EventFuncError_DoRetry = 4,       // broken connection while classification is on
    };

    enum ProcessConnectorType : std::int32_t
    {
        ProcessConnectorType_Base = 0,
        ProcessConnectorType_Tcp = 1,
    };

    // Authentication stages, set by the link.
    enum AuthStage : std::uint32_t
    {
        AuthNotStarted = 0,
        AuthChallengeSent = 1,
        AuthPeerAuthenticated = 2,
    };

    using EventFunction = std::function<void(const std::weak_ptr<CProcessConnector>&, EventFuncError)>;

    explicit CProcessConnector(EventFunction eventFunction);
    virtual ~CProcessConnector();

    // Queues one frame; true at once, failures come later as events.
    virtual bool Send(const BCommand& command) = 0;
    // The next complete command, or empty when none is buffered or the bytes
    // do not start a valid frame (which also closes with ReadFailed).
    virtual BCommandPtr GetNextCommand() = 0;
    virtual void Stop() = 0;
    // Reason 0 closes without telling the owner.
    virtual void CloseConnection(EventFuncError reason) = 0;
    virtual ProcessConnectorType GetConnectorType() const;
    virtual boost::shared_ptr<IStrand> GetStrand() = 0;
    // 103, 104, 108 always; 111 (refused) only when refused-means-broken.
    virtual bool IsBrokenConnectionError(int error) const;
    // Back-pressure from the owner: once held, no further socket read starts
    // after the current one; resuming reports the bytes still buffered (one
    // EventFuncError_None) and reads on. Both may be called from any thread;
    // a connector without a socket ignores them.
    virtual void HoldReading();
    virtual void ResumeReading();
    // Bytes received and not yet taken as commands; a frame whose header has
    // arrived counts with its announced length from then on.
    virtual std::uint64_t GetBufferedBytes();

    std::uint32_t GetPeerProcessId() const { return m_peerProcessId.load(); }
    void SetPeerProcessId(std::uint32_t pid) { m_peerProcessId.store(pid); }
    std::uint32_t GetPeerProcessType() const { return m_peerProcessType.load(); }
    void SetPeerProcessType(std::uint32_t type) { m_peerProcessType.store(type); }
    std::uint32_t GetAuthenticationStage() const { return m_authStage.load(); }
    void SetAuthenticationStage(std::uint32_t stage) { m_authStage.store(stage); }
    // The peer proved itself: what it sends is acted on.
    bool IsPeerAuthenticated() const { return GetAuthenticationStage() == AuthPeerAuthenticated; }
    bool GetClassifyBrokenConnections() const { return m_classifyBroken.load(); }
    void SetClassifyBrokenConnections(bool on) { m_classifyBroken.store(on); }
    std::uint64_t GetBytesSent() const { return m_bytesSent.load(); }
    std::uint64_t GetBytesReceived() const { return m_bytesReceived.load(); }

    // The running hash of the own challenge; the link feeds it and checks the
    // peer's answer against a copy. Used by the link's handshake only.
    CryptoPP::Weak1::MD5& GetAuthenticationHash() { return m_authHash; }

protected:
    // The owner's event function, or empty once a close with a reason was
    // reported (or a silent close ran). Taken and cleared under a lock so
    // that at most one close-type event is ever reported.
    EventFunction GetEventFunction() const;
    EventFunction TakeEventFunction();
    void AddBytesSent(std::uint64_t n) { m_bytesSent.fetch_add(n); }
    void AddBytesReceived(std::uint64_t n) { m_bytesReceived.fetch_add(n); }
    bool RefusedMeansBroken() const { return m_refusedMeansBroken.load(); }
    void SetRefusedMeansBroken(bool value) { m_refusedMeansBroken.store(value); }

private:
    mutable qxhelper::Mutex m_eventMutex;
    EventFunction m_eventFunction QX_GUARDED_BY(m_eventMutex);
    std::atomic<std::uint32_t> m_peerProcessId{0};
    std::atomic<std::uint32_t> m_peerProcessType{0};
    std::atomic<std::uint32_t> m_authStage{AuthNotStarted};
    std::atomic<bool> m_classifyBroken{true};
    std::atomic<bool> m_refusedMeansBroken{false};
    std::atomic<std::uint64_t> m_bytesSent{0};
    std::atomic<std::uint64_t> m_bytesReceived{0};
    CryptoPP::Weak1::MD5 m_authHash;
};

} // namespace qxhelper
