/*
 * Carries account commands to the servers by two routes. Account and session commands are recorded
 * with the response handler under their request id and then sent over IPC; secure commands go
 * through the secure network, whose completion calls the handler directly. Each send works on its
 * own strong copies of the IPC object and the handler, which Shutdown takes away for later sends.
 * The session identity has a separate mutex, and neither mutex is held during a send.
 */
#include "account/session/Sender.h"

#include <utility>

#include "foundation/logging/Log.h"
#include "foundation/locks/MutexLock.h"
#include "ipc/securenetwork/SecureNetwork.h"

namespace qxguibackend
{
namespace Detail
{

Sender::Sender(std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
               boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
               std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers)
    : m_ipc(std::move(ipc))
{
    // The parameter has already been moved from, so the member is locked instead. Create receives
    // null if the IPC object is gone by now.
    m_handler = CommandResponseHandler::Create(m_ipc.lock(), std::move(dispatcher), std::move(timers));
}

Sender::~Sender() { Shutdown(); }

// Both pointers are read under one lock, so a send sees the link from either before or after
// Shutdown, never half of it. The strong references keep both objects alive until the send
// returns.
Sender::Link Sender::LockLink() const
{
    qxhelper::MutexLock guard(m_linkMutex);
    return Link{m_ipc.lock(), m_handler};
}

bool Sender::SendCommand(qxhelper::BCommand& command, AnswerCallback onAnswer, ErrorCallback onError,
                         FailureCallback onFailure)
{
    // Class 0 means not chosen yet and becomes the account class, 3; a command already of class 3
    // passes, while class 2, for example, is refused before anything is registered.
    const std::uint8_t commandClass = command.GetCommandClass();
    if (commandClass == 0)
        command.SetCommandClass(AccountWire::AccountClass);
    else if (commandClass != AccountWire::AccountClass)
        return false;

    const Link link = LockLink();
    if (!link.ipc || !link.handler)
        return false;

    const std::uint32_t requestId = qxinterprocessbase::EnsureRequestId(command);
    if (command.GetParam249() == 0)
        command.SetParam249(AccountWire::SessionParam249);

    // Registered before the send, so that an answer can never overtake its record.
    link.handler->RegisterRequest(requestId, command.GetCommandType(), std::move(onAnswer), std::move(onError),
                                  std::move(onFailure));

    // The answer callback given to the IPC object is empty because the caller's callbacks already
    // sit in the handler's record.
    const std::uint32_t sent =
        link.ipc->SendCommand(command, AccountWire::DeviceServiceMask, qxinterprocessbase::AnswerCallback(), 0, false);
    if (sent == 0)
    {
        // A refused send must never be followed by a callback, nor by a
        // time-out that the partner list would take for a lost request.
        link.handler->ForgetRequest(requestId);
        return false;
    }
    return true;
}

bool Sender::SendSessionBuddyCommand(qxhelper::BCommand& command, AnswerCallback onAnswer, ErrorCallback onError,
                                     FailureCallback onFailure)
{
    // Copied as a whole under the lock, so account id, session id and secret belong to the same
    // session even if the identity is replaced during the send.
    boost::optional<SessionIdentity> identity;
    {
        qxhelper::MutexLock guard(m_sessionMutex);
        identity = m_identity;
    }
    if (!identity)
    {
        qxhelper::LogMessage(L"Sender::SendSessionBuddyCommand: session expired", qxhelper::LogLevelError);
        return false;
    }
    // These values are written into the caller's command and remain there even when SendCommand
    // then refuses it.
    command.AddParamValue(AccountWire::ParamAccountId, identity->accountId);
    command.AddParamValue(AccountWire::ParamSessionId, identity->sessionId);
    command.AddParamByteArray(AccountWire::ParamSessionSecret, identity->sessionSecret);
    if (command.GetParam249() == 0)
        command.SetParam249(AccountWire::SessionParam249);
    return SendCommand(command, std::move(onAnswer), std::move(onError), std::move(onFailure));
}

bool Sender::SendSecureCommand(qxhelper::BCommand& command, std::uint32_t destination, SecureAnswerCallback onAnswer,
                               SecureErrorCallback onError)
{
    // No default class is filled in here, unlike in SendCommand: the secure route takes any class,
    // so the caller has to choose one.
    if (command.GetCommandClass() == 0)
    {
        qxhelper::LogMessage(L"Undefined CommandClass", qxhelper::LogLevelError);
        return false;
    }
    const Link link = LockLink();
    if (!link.ipc || !link.handler)
        return false;
    qxinterprocessbase::EnsureRequestId(command);

    // The secure network travels over the process's IPC object; one that
    // carries none (or no longer does) refuses the send.
    const std::shared_ptr<qxinterprocessbase::SecureNetwork> network = link.ipc->GetSecureNetwork();
    if (!network)
        return false;

    // The completion holds the handler weakly: once the sender is shut down
    // and has let go of it, a late acknowledgement runs nothing.
    std::weak_ptr<CommandResponseHandler> handler = link.handler;
    // This request gets no record in the handler; its callbacks travel inside the completion.
    // Returning true therefore means only that the command was handed over, and a transport error
    // arrives later through the completion.
    network->SendBCommand(destination, command,
                          [handler, onAnswer = std::move(onAnswer), onError = std::move(onError)](
                              const boost::system::error_code& error, const qxhelper::BCommand& answer) {
                              if (const auto live = handler.lock())
                                  live->HandleSecureNetworkResponse(error, answer, onAnswer, onError);
                          });
    return true;
}

boost::signals2::connection Sender::ConnectRequestTimeout(TimeoutHandler handler)
{
    // After Shutdown the caller gets an empty connection, which can be disconnected without
    // effect.
    const Link link = LockLink();
    if (!link.handler)
        return boost::signals2::connection();
    return link.handler->ConnectPendingChangesTimeout(std::move(handler));
}

// The handler is detached under the lock but cleared outside it, so whatever the clearing runs can
// call the sender again without deadlocking. A repeated call, such as the destructor's after an
// explicit Shutdown, finds no handler and does nothing.
void Sender::Shutdown()
{
    std::shared_ptr<CommandResponseHandler> handler;
    {
        qxhelper::MutexLock guard(m_linkMutex);
        m_ipc.reset();
        handler = std::move(m_handler);
        m_handler.reset();
    }
    if (handler)
        handler->ClearPendingRequests();
}

// An empty identity makes later session commands fail at once; commands already sent keep the
// values they were given.
void Sender::SetSessionIdentity(const boost::optional<SessionIdentity>& identity)
{
    qxhelper::MutexLock guard(m_sessionMutex);
    m_identity = identity;
}

} // namespace Detail
} // namespace qxguibackend
