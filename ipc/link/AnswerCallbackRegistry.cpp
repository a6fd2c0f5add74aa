#include "ipc/link/AnswerCallbackRegistry.h"

#include <vector>

#include <boost/asio/error.hpp>
#include <boost/date_time/posix_time/posix_time_duration.hpp>

namespace qxinterprocessbase
{

AnswerCallbackRegistry::AnswerCallbackRegistry(std::shared_ptr<qxhelper::IDeadlineTimerFactory> timerFactory)
    : m_timerFactory(std::move(timerFactory))
{
}

AnswerCallbackRegistry::~AnswerCallbackRegistry()
{
    for (auto& item : m_entries)
        if (item.second.timer)
            item.second.timer->Cancel();
}

void AnswerCallbackRegistry::Register(std::uint8_t kind, std::uint32_t requestId, const CallbackPtr& callback,
                                      std::uint32_t timeoutSeconds)
{
    if (!callback)
        return;
    boost::shared_ptr<qxhelper::IDeadlineTimer> replacedTimer;
    bool failNow = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        failNow = m_disposed;
        if (!m_disposed)
        {
            const Key key(kind, requestId);
            Entry entry;
            entry.callback = callback;
            entry.generation = m_nextGeneration++;
            if (timeoutSeconds != 0 && m_timerFactory)
                entry.timer = m_timerFactory->Create();
            auto found = m_entries.find(key);
            if (found != m_entries.end())
            {
                // The replaced callback is dropped without a call.
                replacedTimer = found->second.timer;
                found->second = entry;
            }
            else
            {
                m_entries.emplace(key, entry);
            }
            if (entry.timer)
            {
                std::weak_ptr<AnswerCallbackRegistry> weak = weak_from_this();
                const std::uint64_t generation = entry.generation;
                entry.timer->ExpiresFromNow(boost::posix_time::seconds(timeoutSeconds));
                entry.timer->AsyncWait([weak, key, generation](const boost::system::error_code& error) {
                    if (error == boost::asio::error::operation_aborted)
                        return;
                    if (auto self = weak.lock())
                        self->OnTimeout(key, generation);
                });
            }
        }
    }
    if (replacedTimer)
        replacedTimer->Cancel();
    // Outside the mutex: a callback that fails here may send again.
    if (failNow)
        callback->OnFailed();
}

bool AnswerCallbackRegistry::Deliver(std::uint8_t kind, std::uint32_t requestId, const qxhelper::BCommand& answer)
{
    Entry entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_entries.find(Key(kind, requestId));
        if (found == m_entries.end())
            return false;
        entry = found->second;
        m_entries.erase(found);
    }
    if (entry.timer)
        entry.timer->Cancel();
    entry.callback->OnAnswer(answer);
    return true;
}

void AnswerCallbackRegistry::FailForProcess(std::uint8_t kind, std::uint32_t processType)
{
    std::vector<Entry> failed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end();)
        {
            if (it->first.first == kind && (it->second.callback->GetDestinationMask() & processType) != 0)
            {
                failed.push_back(it->second);
                it = m_entries.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (Entry& entry : failed)
    {
        if (entry.timer)
            entry.timer->Cancel();
        entry.callback->OnFailed();
    }
}

void AnswerCallbackRegistry::Dispose()
{
    std::map<Key, Entry> failed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_disposed = true;
        failed.swap(m_entries);
    }
    // Called after the mutex is released, so that a callback may send with a
    // callback again (it then fails at once, as the registry is disposed).
    for (auto& item : failed)
    {
        if (item.second.timer)
            item.second.timer->Cancel();
        item.second.callback->OnFailed();
    }
}

std::size_t AnswerCallbackRegistry::GetPendingCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void AnswerCallbackRegistry::OnTimeout(const Key& key, std::uint64_t generation)
{
    CallbackPtr callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_entries.find(key);
        if (found == m_entries.end() || found->second.generation != generation)
            return;
        callback = found->second.callback;
        m_entries.erase(found);
    }
    callback->OnTimeout();
}

} // namespace qxinterprocessbase
