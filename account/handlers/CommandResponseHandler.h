#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include "account/handlers/RequestCallbacks.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/threads/IDeadlineTimer.h"
#include "foundation/threads/IDeadlineTimerFactory.h"
#include "foundation/threads/IDispatcher.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/IpcCommandHandler.h"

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
class CommandResponseHandler : public qxinterprocessbase::IpcCommandHandlerBase,
                               public std::enable_shared_from_this<CommandResponseHandler>
{
public:
    static constexpr std::uint8_t AccountCommandClass = 3;
    static constexpr std::int32_t HandlerPriority = 4;
    // The login request waits longer: the master computes its side of the
    // key exchange before it answers.
    static constexpr std::uint8_t LoginCommandType = 4;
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
    // One queue of request ids per time-out length: within a queue the
    // deadlines follow the order of registration, so the earliest is always
    // at the front, and a record knows its place in its queue. Registering,
    // answering and timing out therefore never walk the pending requests.
    using DeadlineQueue = std::list<std::uint32_t>;

    struct PendingRequest
    {
        std::uint8_t commandType = 0;
        boost::posix_time::ptime deadline;
        DeadlineQueue* queue = nullptr;
        DeadlineQueue::iterator position;
        AnswerCallback onAnswer;
        ErrorCallback onError;
        FailureCallback onFailure;
    };

    CommandResponseHandler(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                           std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers);

    void PendingChangesTimeout(const boost::system::error_code& error);
    // Callers hold m_mutex.
    void Unqueue(PendingRequest& record);
    void ArmFor(const boost::posix_time::ptime& at);
    void ArmForEarliest();
    void ForgetAll();
    void PostGuarded(std::uint64_t epoch, qxclientbase::IDispatcher::Handler job);

    const boost::shared_ptr<qxclientbase::IDispatcher> m_dispatcher;
    mutable std::mutex m_mutex;
    std::unordered_map<std::uint32_t, PendingRequest> m_pending;
    DeadlineQueue m_shortQueue;
    DeadlineQueue m_loginQueue;
    // Raised by every clear; posted work of an older epoch does nothing.
    std::shared_ptr<std::atomic<std::uint64_t>> m_epoch;
    // The wait timer, and a second one that never waits and only reads the
    // clock the first one runs on, so that deadlines and waits agree (also
    // under a manual clock in tests).
    boost::shared_ptr<qxhelper::IDeadlineTimer> m_timer;
    boost::shared_ptr<qxhelper::IDeadlineTimer> m_clock;
    boost::posix_time::ptime m_armedFor;
    boost::signals2::signal<void(const std::vector<std::uint8_t>&)> m_timeoutSignal;
};

} // namespace Detail
} // namespace qxguibackend
