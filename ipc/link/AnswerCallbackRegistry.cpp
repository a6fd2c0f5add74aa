/*
 * Keeps the callbacks of sent commands until an answer, a failure, a time-out or disposal takes
 * them out. The methods pass the pending-request table a key or a condition together with the call
 * to make on what it removes: OnAnswer, OnFailed or OnTimeout.
 */
#include "ipc/link/AnswerCallbackRegistry.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>

namespace qxinterprocessbase
{

AnswerCallbackRegistry::AnswerCallbackRegistry(std::shared_ptr<qxhelper::IDeadlineTimerFactory> timerFactory)
    : m_table({std::move(timerFactory),
               [](Table::Taken& expired)
               {
                   // No null check is needed here or in the other calls, because Register turns
                   // empty callbacks away.
                   for (auto& item : expired)
                       item.second->OnTimeout();
               },
               {}})
{
}

AnswerCallbackRegistry::~AnswerCallbackRegistry() = default;

void AnswerCallbackRegistry::Register(std::uint8_t kind, std::uint32_t requestId, const CallbackPtr& callback,
                                      std::uint32_t timeoutSeconds)
{
    if (!callback)
        return;
    // The table receives this copy by move; the caller's pointer stays usable for OnFailed when
    // the table refuses the entry.
    CallbackPtr entry = callback;
    // Outside the lock: a callback that fails here may send again.
    if (!m_table.Register(Key(kind, requestId), std::move(entry), boost::posix_time::seconds(timeoutSeconds)))
        callback->OnFailed();
}

bool AnswerCallbackRegistry::Deliver(std::uint8_t kind, std::uint32_t requestId, const qxhelper::BCommand& answer)
{
    return m_table.Resolve(Key(kind, requestId), [&answer](CallbackPtr& callback) { callback->OnAnswer(answer); });
}

bool AnswerCallbackRegistry::Fail(std::uint8_t kind, std::uint32_t requestId)
{
    return m_table.Resolve(Key(kind, requestId), [](CallbackPtr& callback) { callback->OnFailed(); });
}

void AnswerCallbackRegistry::FailForProcess(std::uint8_t kind, std::uint32_t processType)
{
    // The destination is a bit mask: an entry with mask 6 fails for process type 2 (6 & 2 = 2) but
    // stays for type 1 (6 & 1 = 0).
    m_table.FailWhere([kind, processType](const Key& key, const CallbackPtr& callback)
                      { return key.first == kind && (callback->GetDestinationMask() & processType) != 0; },
                      FailAll);
}

void AnswerCallbackRegistry::Dispose()
{
    // Later registrations fail at once, so a callback that sends again with
    // a callback gets its failure straight away.
    m_table.Dispose(FailAll);
}

void AnswerCallbackRegistry::FailAll(Table::Taken& taken)
{
    for (auto& item : taken)
        item.second->OnFailed();
}

std::size_t AnswerCallbackRegistry::GetPendingCount() { return m_table.Size(); }

} // namespace qxinterprocessbase
