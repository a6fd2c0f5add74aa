/*
 * Pairs answers from IPC with the requests that wait for them and reports those that ran out of
 * time. RegisterRequest stores the callbacks in the pending table under the request id;
 * HandleIpcCommand later resolves that id and picks the answer or the error callback, while the
 * table hands overdue records to PendingChangesTimeout. Answers of the secure network take a
 * separate path that goes straight to the dispatcher and touches no record. Create must finish the
 * table before it registers the handler, because the other methods use m_pending unchecked.
 */
#include "account/handlers/CommandResponseHandler.h"

#include <algorithm>
#include <utility>

#include <boost/make_shared.hpp>

#include "account/AccountWire.h"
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

// Request ids are ordered as signed numbers when several time out together.
bool SignedLess(std::uint32_t left, std::uint32_t right)
{
    // The cast makes ids from 0x80000000 upwards negative: 0xFFFFFFFF counts as -1 and sorts
    // before 1, where an unsigned comparison would put it last.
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
    if (!timers)
        timers = std::make_shared<qxhelper::AsioDeadlineTimerFactory>();
    std::shared_ptr<CommandResponseHandler> handler(new CommandResponseHandler(dispatcher));
    // The handler owns the table and the table holds this expiry function; a strong reference in
    // it would close a cycle that keeps both alive for good.
    std::weak_ptr<CommandResponseHandler> weakSelf = handler;
    handler->m_pending = std::make_unique<Table>(Table::Options{
        std::move(timers), [weakSelf](Table::Taken& expired) { PendingChangesTimeout(weakSelf, expired); },
        std::move(dispatcher)});
    // Comes last, since a command may arrive as soon as the handler is registered.
    RegisterForCommands(handler, ipc);
    return handler;
}

CommandResponseHandler::CommandResponseHandler(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher)
    : m_dispatcher(std::move(dispatcher))
{
}

CommandResponseHandler::~CommandResponseHandler() = default;

void CommandResponseHandler::RegisterRequest(std::uint32_t requestId, std::uint8_t commandType, AnswerCallback onAnswer,
                                             ErrorCallback onError, FailureCallback onFailure)
{
    // The type only selects the deadline here: 30 seconds for a login, 10 for any other request.
    const long seconds =
        commandType == AccountWire::Login::LoginCommandType ? LoginTimeoutSeconds : DefaultTimeoutSeconds;
    m_pending->Register(requestId,
                        PendingRequest{commandType, std::move(onAnswer), std::move(onError), std::move(onFailure)},
                        boost::posix_time::seconds(seconds));
}

void CommandResponseHandler::ForgetRequest(std::uint32_t requestId)
{
    // Resolving with a function that does nothing discards the record together with its callbacks.
    m_pending->Resolve(requestId, [](PendingRequest&) {});
}

bool CommandResponseHandler::HandleIpcCommand(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return true;
    // Request ids are never 0, so an answer without its id matches nothing.
    const auto id = command->GetParamValue<std::uint32_t>(AccountWire::Response::ParamRequestId);
    if (id.first == 0)
        return true;
    // Read on the dispatcher, where the callbacks run.
    m_pending->Resolve(id.second,
                       [command](PendingRequest& record)
                       {
                           // The text sent along is only a fallback: a code within the table
                           // replaces it, for answers as well as errors. Code 3 yields the
                           // localized text 556 whatever the answer says, while code 200 lies
                           // outside 1 to 91 and leaves the sent text in place.
                           std::wstring message = command->GetParamString(AccountWire::Response::ParamErrorText).second;
                           const std::int32_t code =
                               command->GetParamValue<std::int32_t>(AccountWire::Response::ParamErrorCode).second;
                           if (MasterErrorTextTable::Contains(code))
                               message = qxhelper::GetLocalizedText(MasterErrorTextTable::GetTextId(code));
                           // The flag decides, not the code: an answer with a listed code but a
                           // zero flag still goes to onAnswer.
                           if (command->GetParamValue<std::uint32_t>(AccountWire::Response::ParamIsError).second != 0)
                           {
                               if (record.onError)
                                   record.onError(command, ErrorCode(code, ErrorCode::CategoryMaster, message));
                           }
                           else if (record.onAnswer)
                           {
                               record.onAnswer(command, message);
                           }
                       });
    return true;
}

void CommandResponseHandler::GetHandledCommands(qxinterprocessbase::HandledCommands& commands)
{
    auto& types = commands[AccountWire::AccountClass][HandlerPriority];
    types.insert(std::begin(AccountWire::Response::AnswerTypes), std::end(AccountWire::Response::AnswerTypes));
}

// The posted jobs bypass the pending table, so ClearPendingRequests does not withdraw them. They
// capture no handler either and can run after it has gone.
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
        // The reference is only sure to be valid during this call, while the job runs later, so
        // the job gets a copy of its own.
        qxhelper::BCommandPtr copy = boost::make_shared<qxhelper::BCommand>(answer);
        m_dispatcher->Post([callback = std::move(onAnswer), copy]() { callback(copy); });
    }
}

boost::signals2::connection CommandResponseHandler::ConnectPendingChangesTimeout(TimeoutHandler handler)
{
    // Dropping the returned connection leaves the handler connected; the caller has to disconnect
    // it or keep it in a scoped_connection.
    return m_timeoutSignal.connect(std::move(handler));
}

void CommandResponseHandler::ClearPendingRequests() { m_pending->Clear(); }

std::size_t CommandResponseHandler::PendingCount() const { return m_pending->Size(); }

void CommandResponseHandler::PendingChangesTimeout(const std::weak_ptr<CommandResponseHandler>& weakSelf,
                                                   Table::Taken& expired)
{
    // Records are kept in an unordered map, so sorting by id is what gives the callbacks and the
    // type list a defined order.
    std::sort(expired.begin(), expired.end(),
              [](const Table::Taken::value_type& left, const Table::Taken::value_type& right)
              { return SignedLess(left.first, right.first); });
    std::vector<std::uint8_t> types;
    types.reserve(expired.size());
    for (auto& item : expired)
    {
        // Every expired request adds its type, with or without an onFailure, so two overdue logins
        // put the login type in the list twice.
        types.push_back(item.second.commandType);
        if (item.second.onFailure)
            item.second.onFailure(item.second.commandType);
    }
    // The failure callbacks need no handler, only the signal does. Locking after the loop notices
    // a handler that a callback has released, and the strong reference keeps the signal alive
    // while it is emitted.
    if (const auto self = weakSelf.lock())
        if (!self->m_timeoutSignal.empty())
            self->m_timeoutSignal(types);
}

} // namespace Detail
} // namespace qxguibackend
