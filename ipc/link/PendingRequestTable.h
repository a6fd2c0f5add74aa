#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/threads/IDeadlineTimerFactory.h"
#include "foundation/threads/IDispatcher.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"
#include "ipc/link/PendingRequestTimer.h"

namespace qxinterprocessbase
{

// Requests that are out and wait for their outcome, keyed by whatever
// identifies the answer. Every entry leaves exactly once - resolved (by its
// answer or a failure of its own), timed out, failed with others, disposed or
// cleared - and whatever the owner does with it runs after the table's lock
// has been released, on the resolving thread or, when the table has a
// dispatcher, posted there. A cleared entry leaves without any call; so does
// everything still pending when the table is destroyed.
//
// One timer serves all deadlines: they wait in a queue ordered by deadline
// (then by registration), and the timer is set for the earliest. The entries
// are kept in a std::map, or in a std::unordered_map where many wait and no
// caller needs them in key order.
template <typename Key, typename Entry, template <typename...> class Map = std::map>
class PendingRequestTable
{
public:
    using Time = boost::posix_time::ptime;
    using Duration = boost::posix_time::time_duration;
    using Taken = std::vector<std::pair<Key, Entry>>;
    using EntryAction = std::function<void(Entry&)>;
    using BatchAction = std::function<void(Taken&)>;

    struct Options
    {
        // Without a factory nothing times out.
        std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers;
        // Gets the entries that fell due together, in deadline order.
        BatchAction onTimeout;
        // When set, outcomes are posted to it and skipped when the table was
        // cleared in between; otherwise they run on the resolving thread.
        boost::shared_ptr<qxclientbase::IDispatcher> dispatcher;
    };

    explicit PendingRequestTable(Options options) : m_core(std::make_shared<Core>(std::move(options))) {}
    ~PendingRequestTable()
    {
        Taken dropped;
        qxhelper::MutexLock lock(m_core->mutex);
        m_core->TakeAllLocked(dropped);
        m_core->disposed = true;
    }

    PendingRequestTable(const PendingRequestTable&) = delete;
    PendingRequestTable& operator=(const PendingRequestTable&) = delete;

    // Stores the entry; a positive time-out gives it a deadline. An entry
    // under the same key is replaced and dropped without a call. After
    // Dispose nothing is stored: false, and the entry stays the caller's.
    bool Register(const Key& key, Entry&& entry, const Duration& timeout = Duration())
    {
        Entry replaced;
        qxhelper::MutexLock lock(m_core->mutex);
        if (m_core->disposed)
            return false;
        m_core->InsertLocked(key, std::move(entry), timeout, replaced);
        return true;
    }

    // As Register, under a key that chooseKey(isPending) picks while the
    // table is locked, so that it can pass over keys in use.
    template <typename ChooseKey>
    std::pair<Key, bool> RegisterNew(ChooseKey&& chooseKey, Entry&& entry, const Duration& timeout = Duration())
    {
        Entry replaced;
        qxhelper::MutexLock lock(m_core->mutex);
        Core* const core = m_core.get();
        // Asked only while chooseKey runs, under the lock taken above.
        const Key key = chooseKey(
            [core](const Key& k)
            {
                core->mutex.AssertHeld();
                return core->entries.count(k) != 0;
            });
        if (m_core->disposed)
            return {key, false};
        m_core->InsertLocked(key, std::move(entry), timeout, replaced);
        return {key, true};
    }

    // Takes the entry out and runs the action on it; false when none waited.
    template <typename Action>
    bool Resolve(const Key& key, Action&& action)
    {
        Entry entry;
        std::uint64_t at = 0;
        {
            qxhelper::MutexLock lock(m_core->mutex);
            const auto found = m_core->entries.find(key);
            if (found == m_core->entries.end())
                return false;
            entry = std::move(found->second.entry);
            m_core->EraseLocked(found);
            at = m_core->epoch->load();
        }
        if (!m_core->dispatcher)
        {
            action(entry);
            return true;
        }
        m_core->dispatcher->Post(
            [current = m_core->epoch, at, action = std::forward<Action>(action), entry = std::move(entry)]() mutable
            {
                if (current->load() == at)
                    action(entry);
            });
        return true;
    }

    // Takes out every entry that `which` selects and runs the action on them
    // (in key order, when the map is ordered); answers how many there were.
    std::size_t FailWhere(const std::function<bool(const Key&, const Entry&)>& which, BatchAction action)
    {
        Taken taken;
        std::uint64_t epoch = 0;
        {
            qxhelper::MutexLock lock(m_core->mutex);
            for (auto it = m_core->entries.begin(); it != m_core->entries.end();)
            {
                if (which && !which(it->first, it->second.entry))
                {
                    ++it;
                    continue;
                }
                taken.emplace_back(it->first, std::move(it->second.entry));
                it = m_core->EraseLocked(it);
            }
            epoch = m_core->epoch->load();
        }
        const std::size_t count = taken.size();
        if (count != 0)
            m_core->Run(epoch, std::move(action), std::move(taken));
        return count;
    }

    // Fails every entry; later registrations are refused.
    void Dispose(BatchAction action)
    {
        Taken taken;
        std::uint64_t epoch = 0;
        {
            qxhelper::MutexLock lock(m_core->mutex);
            m_core->disposed = true;
            m_core->TakeAllLocked(taken);
            epoch = m_core->epoch->load();
        }
        if (!taken.empty())
            m_core->Run(epoch, std::move(action), std::move(taken));
    }

    // Drops every entry without a call; outcomes already posted are skipped.
    void Clear()
    {
        Taken dropped;
        qxhelper::MutexLock lock(m_core->mutex);
        m_core->TakeAllLocked(dropped);
        ++*m_core->epoch;
    }

    std::size_t Size() const
    {
        qxhelper::MutexLock lock(m_core->mutex);
        return m_core->entries.size();
    }

private:
    using DeadlineQueue = std::multimap<Time, Key>;

    struct Record
    {
        Entry entry;
        bool queued = false;
        typename DeadlineQueue::iterator position;
    };
    using Entries = Map<Key, Record>;

    // Shared with the timer's wait, which holds it weakly, so that a wait
    // that completes while the table goes finds nothing to do.
    struct Core : std::enable_shared_from_this<Core>
    {
        explicit Core(Options options)
            : timer(std::move(options.timers)), onTimeout(std::move(options.onTimeout)),
              dispatcher(std::move(options.dispatcher))
        {
        }

        void InsertLocked(const Key& key, Entry&& entry, const Duration& timeout, Entry& replaced) QX_REQUIRES(mutex)
        {
            Record& record = entries[key];
            Unqueue(record);
            replaced = std::move(record.entry);
            record.entry = std::move(entry);
            Time deadline;
            if (timeout.is_special() || timeout <= Duration() || !timer.DeadlineIn(timeout, deadline))
                return;
            record.queued = true;
            record.position = deadlines.emplace_hint(deadlines.end(), deadline, key);
            if (deadlines.begin() == record.position)
                WakeForEarliestLocked();
        }

        typename Entries::iterator EraseLocked(typename Entries::iterator it) QX_REQUIRES(mutex)
        {
            Unqueue(it->second);
            it = entries.erase(it);
            // A wait for a deadline that went stays set and finds nothing
            // due; only an empty table lets the timer go.
            if (entries.empty())
                timer.Release();
            return it;
        }

        void TakeAllLocked(Taken& taken) QX_REQUIRES(mutex)
        {
            for (auto& item : entries)
                taken.emplace_back(item.first, std::move(item.second.entry));
            entries.clear();
            deadlines.clear();
            timer.Release();
        }

        void Unqueue(Record& record) QX_REQUIRES(mutex)
        {
            if (record.queued)
                deadlines.erase(record.position);
            record.queued = false;
        }

        void WakeForEarliestLocked() QX_REQUIRES(mutex)
        {
            std::weak_ptr<Core> weak = this->shared_from_this();
            timer.WakeAt(deadlines.begin()->first,
                         [weak](const boost::system::error_code& error)
                         {
                             if (error == boost::asio::error::operation_aborted)
                                 return;
                             if (const std::shared_ptr<Core> self = weak.lock())
                                 self->OnWake();
                         });
        }

        void OnWake()
        {
            Taken expired;
            std::uint64_t at = 0;
            {
                qxhelper::MutexLock lock(mutex);
                timer.Woken();
                Time now;
                if (deadlines.empty() || !timer.DeadlineIn(Duration(), now))
                    return;
                while (!deadlines.empty() && deadlines.begin()->first <= now)
                {
                    const auto found = entries.find(deadlines.begin()->second);
                    found->second.queued = false;
                    deadlines.erase(deadlines.begin());
                    expired.emplace_back(found->first, std::move(found->second.entry));
                    entries.erase(found);
                }
                if (entries.empty())
                    timer.Release();
                else if (!deadlines.empty())
                    WakeForEarliestLocked();
                at = epoch->load();
            }
            if (!expired.empty() && onTimeout)
                Run(at, onTimeout, std::move(expired));
        }

        // Outside the lock.
        void Run(std::uint64_t at, BatchAction action, Taken&& taken)
        {
            if (!action)
                return;
            if (!dispatcher)
            {
                action(taken);
                return;
            }
            dispatcher->Post(
                [current = epoch, at, action = std::move(action), taken = std::move(taken)]() mutable
                {
                    if (current->load() == at)
                        action(taken);
                });
        }

        // Guards entries, deadlines, timer and disposed; the epoch is atomic
        // because posted outcomes read it without the lock.
        mutable qxhelper::Mutex mutex;
        Entries entries QX_GUARDED_BY(mutex);
        DeadlineQueue deadlines QX_GUARDED_BY(mutex);
        Detail::PendingRequestTimer timer QX_GUARDED_BY(mutex);
        bool disposed QX_GUARDED_BY(mutex) = false;
        const std::shared_ptr<std::atomic<std::uint64_t>> epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
        const BatchAction onTimeout;
        const boost::shared_ptr<qxclientbase::IDispatcher> dispatcher;
    };

    const std::shared_ptr<Core> m_core;
};

} // namespace qxinterprocessbase
