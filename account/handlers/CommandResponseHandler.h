#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include "account/AccountWire.h"
#include "account/handlers/RequestCallbacks.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/threads/IDeadlineTimerFactory.h"
#include "foundation/threads/IDispatcher.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/IpcCommandHandler.h"
#include "ipc/link/PendingRequestTable.h"

namespace qxguibackend
{
namespace Detail
{

// The account sender's other half: keeps one record per class-3 request that
// is out and not yet answered, matches the answers that come back over IPC by
// their parameter 1, and gives up on a request once its own deadline has
// passed. Every callback and every time-out signal runs on the dispatcher
// given to Create, never inside the handler; once ClearPendingRequests has
// returned, nothing of a request registered before it runs any more.
// The records, their deadlines, the one timer, the lock and the posting live
// in the link's pending-request table; this class is the account's entry
// point over it: the answer types, the time-outs per request type and the
// reading of an answer.
class CommandResponseHandler : public qxinterprocessbase::IpcCommandHandlerBase,
                               public std::enable_shared_from_this<CommandResponseHandler>
{
public:
    static constexpr std::int32_t HandlerPriority = 4;
    // The login request waits longer: the master computes its side of the
    // key exchange before it answers.
    static constexpr long LoginTimeoutSeconds = 30;
    static constexpr long DefaultTimeoutSeconds = 10;

    // Registers the handler with the IPC object at once. Without a timer
    // factory, the timers come from the process-wide io service. Empty (and
    // a log line) without a dispatcher, since every callback needs one.
    static std::shared_ptr<CommandResponseHandler> Create(
        const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
        boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
        std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers = {});

    ~CommandResponseHandler() override;
    CommandResponseHandler(const CommandResponseHandler&) = delete;
    CommandResponseHandler& operator=(const CommandResponseHandler&) = delete;

    // Called before the request leaves, so that even an immediate answer
    // finds its record. A request id that is still pending gets the new
    // callbacks and a fresh deadline; the old callbacks are dropped.
    void RegisterRequest(std::uint32_t requestId, std::uint8_t commandType, AnswerCallback onAnswer,
                         ErrorCallback onError, FailureCallback onFailure);

    // Takes the request's record out without calling anything: for a
    // request that never left, whose record must neither answer nor expire.
    void ForgetRequest(std::uint32_t requestId);

    // Always true: an answer nobody waits for is consumed without effect.
    bool HandleIpcCommand(const qxhelper::BCommandPtr& command) override;
    void GetHandledCommands(qxinterprocessbase::HandledCommands& commands) override;

    // Completion of a send through the secure network: a transport failure
    // reaches onError, otherwise a copy of the answer reaches onAnswer.
    void HandleSecureNetworkResponse(const boost::system::error_code& error, const qxhelper::BCommand& answer,
                                     SecureAnswerCallback onAnswer, SecureErrorCallback onError);

    boost::signals2::connection ConnectPendingChangesTimeout(TimeoutHandler handler);

    // Drops every record without calling any of its callbacks; callbacks of
    // those records that were already posted do not run either.
    void ClearPendingRequests();

    // Number of requests waiting for an answer.
    std::size_t PendingCount() const;

private:
    struct PendingRequest
    {
        std::uint8_t commandType = 0;
        AnswerCallback onAnswer;
        ErrorCallback onError;
        FailureCallback onFailure;
    };
    // Thousands may wait; none needs them in id order.
    using Table = qxinterprocessbase::PendingRequestTable<std::uint32_t, PendingRequest, std::unordered_map>;

    explicit CommandResponseHandler(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher);

    // On the dispatcher, with the requests that fell due together.
    static void PendingChangesTimeout(const std::weak_ptr<CommandResponseHandler>& weakSelf, Table::Taken& expired);

    const boost::shared_ptr<qxclientbase::IDispatcher> m_dispatcher;
    // Set once by Create, before the handler is shared.
    std::unique_ptr<Table> m_pending;
    boost::signals2::signal<void(const std::vector<std::uint8_t>&)> m_timeoutSignal;
};

} // namespace Detail
} // namespace qxguibackend
