#pragma once

#include <cstdint>
#include <memory>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "account/AccountWire.h"
#include "account/handlers/CommandResponseHandler.h"
#include "account/session/ISender.h"
#include "account/session/SessionIdentity.h"
#include "foundation/commands/BCommand.h"
#include "foundation/threads/IDeadlineTimerFactory.h"
#include "foundation/threads/IDispatcher.h"
#include "foundation/locks/Mutex.h"
#include "ipc/link/IInterProcessBase.h"

namespace qxguibackend
{
namespace Detail
{

// The account backend's sender over the tool's IPC link. Account commands go
// to the device service (process type 1) with an empty IPC answer callback:
// their answers come back as ordinary class-3 commands and are matched by the
// response handler this sender creates, which also runs every callback on the
// dispatcher given here. The IPC object is held weakly, so that the sender
// never keeps the link alive.
//
// Nothing here writes a command to a log line: session commands carry the
// session secret (93), which must never reach a log or a dump.
class Sender : public ISender, public std::enable_shared_from_this<Sender>
{
public:
    // Creates the response handler and registers it with the IPC object.
    // Without a timer factory the handler's timers come from the process-wide
    // io service; tests pass a manual clock.
    Sender(std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
           boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
           std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers = {});
    ~Sender() override;

    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    bool SendCommand(qxhelper::BCommand& command, AnswerCallback onAnswer, ErrorCallback onError,
                     FailureCallback onFailure) override;
    bool SendSessionBuddyCommand(qxhelper::BCommand& command, AnswerCallback onAnswer, ErrorCallback onError,
                                 FailureCallback onFailure) override;
    bool SendSecureCommand(qxhelper::BCommand& command, std::uint32_t destination, SecureAnswerCallback onAnswer,
                           SecureErrorCallback onError) override;
    boost::signals2::connection ConnectRequestTimeout(TimeoutHandler handler) override;
    void Shutdown() override;
    void SetSessionIdentity(const boost::optional<SessionIdentity>& identity) override;

private:
    // The IPC object and the response handler as one consistent pair; both
    // empty after Shutdown.
    struct Link
    {
        std::shared_ptr<qxinterprocessbase::IInterProcessBase> ipc;
        std::shared_ptr<CommandResponseHandler> handler;
    };
    Link LockLink() const;

    // Guards the two references, which Shutdown clears from any thread.
    mutable qxhelper::Mutex m_linkMutex;
    std::weak_ptr<qxinterprocessbase::IInterProcessBase> m_ipc QX_GUARDED_BY(m_linkMutex);
    std::shared_ptr<CommandResponseHandler> m_handler QX_GUARDED_BY(m_linkMutex);

    // Guards the session identity only; never held across a send.
    mutable qxhelper::Mutex m_sessionMutex;
    boost::optional<SessionIdentity> m_identity QX_GUARDED_BY(m_sessionMutex);
};

} // namespace Detail
} // namespace qxguibackend
