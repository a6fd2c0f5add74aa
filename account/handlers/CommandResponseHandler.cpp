#include "account/handlers/CommandResponseHandler.h"

#include <algorithm>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>

#include "account/handlers/MasterErrorTextTable.h"
#include "foundation/logging/Log.h"
#include "foundation/resources/StringTable.h"
#include "foundation/threads/AsioDeadlineTimerFactory.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{

constexpr std::uint8_t kAnswerTypes[] = {1, 20, 21, 22, 57, 85, 130, 133, 139, 157};
constexpr std::uint8_t kParamRequestId = 1;
constexpr std::uint8_t kParamIsError = 2;
constexpr std::uint8_t kParamErrorCode = 3;
constexpr std::uint8_t kParamErrorText = 14;

// Request ids are ordered as signed numbers when several time out together.
bool SignedLess(std::uint32_t left, std::uint32_t right)
{
    return static_cast<std::int32_t>(left) < static_cast<std::int32_t>(right);
}

} // namespace

std::shared_ptr<CommandResponseHandler> CommandResponseHandler::Create(
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
    boost::shared_ptr<qxclientbase::IDispatcher> dispatcher, std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers)
{
    if (!dispatcher)
    {
        qxhelper::LogMessage(L"CommandResponseHandler::Create: no dispatcher", qxhelper::LogLevelError);
        return {};
    }
    std::shared_ptr<CommandResponseHandler> handler(
        new CommandResponseHandler(std::move(dispatcher), std::move(timers)));
    RegisterForCommands(handler, ipc);
    return handler;
}

CommandResponseHandler::CommandResponseHandler(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                                               std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers)
    : m_dispatcher(std::move(dispatcher)), m_epoch(std::make_shared<std::atomic<std::uint64_t>>(0)),
      m_armedFor(boost::posix_time::not_a_date_time)
{
    if (!timers)
        timers = std::make_shared<qxhelper::AsioDeadlineTimerFactory>();
    m_timer = timers->Create();
    m_clock = timers->Create();
    if (!m_timer || !m_clock)
    {
        // Only possible while the process shuts its io service down.
        qxhelper::LogMessage(L"CommandResponseHandler: no timer, requests will not time out", qxhelper::LogLevelError);
        m_timer.reset();
        m_clock.reset();
    }
}

CommandResponseHandler::~CommandResponseHandler()
{
    // The pending wait holds only a weak reference; cancelling makes it
    // complete as aborted rather than at its deadline.
    if (m_timer)
        m_timer->Cancel();
}

void CommandResponseHandler::RegisterRequest(std::uint32_t requestId, std::uint8_t commandType, AnswerCallback onAnswer,
                                             ErrorCallback onError, FailureCallback onFailure)
{
    const long seconds = commandType == LoginCommandType ? LoginTimeoutSeconds : DefaultTimeoutSeconds;
    // Old callbacks of a reused id die after the lock is released.
    PendingRequest replaced;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        PendingRequest& record = m_pending[requestId];
        Unqueue(record);
        replaced = std::move(record);
        record = PendingRequest();
        record.commandType = commandType;
        record.onAnswer = std::move(onAnswer);
        record.onError = std::move(onError);
        record.onFailure = std::move(onFailure);
        if (!m_clock)
            return;
        m_clock->ExpiresFromNow(boost::posix_time::seconds(seconds));
        record.deadline = m_clock->ExpiresAt();
        record.queue = commandType == LoginCommandType ? &m_loginQueue : &m_shortQueue;
        record.position = record.queue->insert(record.queue->end(), requestId);
        if (m_armedFor.is_not_a_date_time() || record.deadline < m_armedFor)
            ArmFor(record.deadline);
    }
}

bool CommandResponseHandler::HandleIpcCommand(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return true;
    // Request ids are never 0, so an answer without its id matches nothing.
    const auto id = command->GetParamValue<std::uint32_t>(kParamRequestId);
    if (id.first == 0)
        return true;
    const std::uint32_t requestId = id.second;
    PendingRequest record;
    std::uint64_t epoch = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found = m_pending.find(requestId);
        if (found == m_pending.end())
            return true;
        Unqueue(found->second);
        record = std::move(found->second);
        m_pending.erase(found);
        if (m_pending.empty())
            ForgetAll();
        epoch = m_epoch->load();
    }

    std::wstring message = command->GetParamString(kParamErrorText).second;
    const std::int32_t code = command->GetParamValue<std::int32_t>(kParamErrorCode).second;
    if (MasterErrorTextTable::Contains(code))
        message = qxhelper::GetLocalizedText(MasterErrorTextTable::GetTextId(code));

    if (command->GetParamValue<std::uint32_t>(kParamIsError).second != 0)
    {
        if (record.onError)
            PostGuarded(epoch, [callback = std::move(record.onError), command,
                                error = ErrorCode(code, ErrorCode::CategoryMaster, std::move(message))]()
                        { callback(command, error); });
    }
    else if (record.onAnswer)
    {
        PostGuarded(epoch, [callback = std::move(record.onAnswer), command, message = std::move(message)]()
                    { callback(command, message); });
    }
    return true;
}

void CommandResponseHandler::GetHandledCommands(qxinterprocessbase::HandledCommands& commands)
{
    auto& types = commands[AccountCommandClass][HandlerPriority];
    types.insert(std::begin(kAnswerTypes), std::end(kAnswerTypes));
}

void CommandResponseHandler::HandleSecureNetworkResponse(const boost::system::error_code& error,
                                                         const qxhelper::BCommand& answer,
                                                         SecureAnswerCallback onAnswer, SecureErrorCallback onError)
{
    if (error)
    {
        if (onError)
            m_dispatcher->Post([callback = std::move(onError), error]() { callback(error); });
        return;
    }
    if (onAnswer)
    {
        qxhelper::BCommandPtr copy = boost::make_shared<qxhelper::BCommand>(answer);
        m_dispatcher->Post([callback = std::move(onAnswer), copy]() { callback(copy); });
    }
}

boost::signals2::connection CommandResponseHandler::ConnectPendingChangesTimeout(TimeoutHandler handler)
{
    return m_timeoutSignal.connect(std::move(handler));
}

void CommandResponseHandler::ClearPendingRequests()
{
    std::unordered_map<std::uint32_t, PendingRequest> dropped;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        dropped.swap(m_pending);
        ForgetAll();
        ++*m_epoch;
    }
}

std::size_t CommandResponseHandler::PendingCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pending.size();
}

void CommandResponseHandler::PendingChangesTimeout(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted)
        return;

    struct Expired
    {
        std::uint32_t requestId;
        PendingRequest record;
    };
    std::vector<Expired> expired;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_armedFor = boost::posix_time::not_a_date_time;
        if (!m_clock)
            return;
        m_clock->ExpiresFromNow(boost::posix_time::seconds(0));
        const boost::posix_time::ptime now = m_clock->ExpiresAt();
        for (DeadlineQueue* queue : {&m_shortQueue, &m_loginQueue})
        {
            while (!queue->empty())
            {
                const auto found = m_pending.find(queue->front());
                if (found->second.deadline > now)
                    break;
                queue->pop_front();
                found->second.queue = nullptr;
                expired.push_back({found->first, std::move(found->second)});
                m_pending.erase(found);
            }
        }
        if (m_pending.empty())
            ForgetAll();
        else
            ArmForEarliest();
        if (expired.empty())
            return;

        std::sort(expired.begin(), expired.end(),
                  [](const Expired& left, const Expired& right)
                  { return SignedLess(left.requestId, right.requestId); });
        const std::uint64_t epoch = m_epoch->load();
        std::vector<std::uint8_t> types;
        types.reserve(expired.size());
        for (Expired& item : expired)
        {
            types.push_back(item.record.commandType);
            if (item.record.onFailure)
                PostGuarded(epoch, [callback = std::move(item.record.onFailure), type = item.record.commandType]()
                            { callback(type); });
        }
        if (!m_timeoutSignal.empty())
        {
            std::weak_ptr<CommandResponseHandler> weakSelf = weak_from_this();
            PostGuarded(epoch,
                        [weakSelf, types = std::move(types)]()
                        {
                            if (auto self = weakSelf.lock())
                                self->m_timeoutSignal(types);
                        });
        }
    }
    // The remaining callbacks of the expired records (answer and error) die
    // here, outside the lock.
}

void CommandResponseHandler::Unqueue(PendingRequest& record)
{
    if (record.queue)
        record.queue->erase(record.position);
    record.queue = nullptr;
}

void CommandResponseHandler::ArmFor(const boost::posix_time::ptime& at)
{
    if (!m_timer)
        return;
    m_armedFor = at;
    m_timer->ExpiresAt(at);
    std::weak_ptr<CommandResponseHandler> weakSelf = weak_from_this();
    m_timer->AsyncWait(
        [weakSelf](const boost::system::error_code& error)
        {
            if (auto self = weakSelf.lock())
                self->PendingChangesTimeout(error);
        });
}

void CommandResponseHandler::ArmForEarliest()
{
    boost::posix_time::ptime earliest(boost::posix_time::not_a_date_time);
    for (const DeadlineQueue* queue : {&m_shortQueue, &m_loginQueue})
    {
        if (queue->empty())
            continue;
        const boost::posix_time::ptime& front = m_pending.at(queue->front()).deadline;
        if (earliest.is_not_a_date_time() || front < earliest)
            earliest = front;
    }
    if (!earliest.is_not_a_date_time())
        ArmFor(earliest);
}

void CommandResponseHandler::ForgetAll()
{
    m_shortQueue.clear();
    m_loginQueue.clear();
    m_armedFor = boost::posix_time::not_a_date_time;
    if (m_timer)
        m_timer->Cancel();
}

void CommandResponseHandler::PostGuarded(std::uint64_t epoch, qxclientbase::IDispatcher::Handler job)
{
    m_dispatcher->Post(
        [current = m_epoch, epoch, job = std::move(job)]()
        {
            if (current->load() == epoch)
                job();
        });
}

} // namespace Detail
} // namespace qxguibackend
