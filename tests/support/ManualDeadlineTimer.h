#pragma once

// Deadline timers on a clock that only the test moves, for code that takes a
// qxhelper::IDeadlineTimerFactory. Wait handlers never run inside the timer's
// own operations: due waits run inside Advance/AdvanceTo/RunReady, on the
// calling thread, with the clock standing at their expiry; cancelled waits
// complete with operation_aborted at the next of those calls, as on an io
// service. The timers may be called from several threads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include "foundation/threads/IDeadlineTimer.h"
#include "foundation/threads/IDeadlineTimerFactory.h"

namespace qxtesttimer
{

class ManualDeadlineTimerFactory : public qxhelper::IDeadlineTimerFactory
{
    using ptime = boost::posix_time::ptime;
    using duration = boost::posix_time::time_duration;
    using WaitHandler = qxhelper::IDeadlineTimer::WaitHandler;

    struct Entry
    {
        ptime expiry;
        std::vector<WaitHandler> waits;
    };
    struct State
    {
        std::mutex mutex;
        ptime now;
        std::uint64_t nextId = 1;
        std::map<std::uint64_t, Entry> timers;
        std::deque<std::pair<WaitHandler, boost::system::error_code>> ready;
        std::size_t created = 0;

        // Caller holds mutex.
        std::size_t AbortWaits(Entry& entry)
        {
            const std::size_t count = entry.waits.size();
            for (auto& wait : entry.waits)
                ready.emplace_back(std::move(wait), boost::asio::error::operation_aborted);
            entry.waits.clear();
            return count;
        }
    };

    class Timer : public qxhelper::IDeadlineTimer
    {
    public:
        Timer(std::shared_ptr<State> state, std::uint64_t id) : m_state(std::move(state)), m_id(id) {}
        ~Timer() override
        {
            std::lock_guard<std::mutex> guard(m_state->mutex);
            m_state->AbortWaits(m_state->timers[m_id]);
            m_state->timers.erase(m_id);
        }
        std::size_t ExpiresFromNow(const duration& d) override
        {
            std::lock_guard<std::mutex> guard(m_state->mutex);
            return SetExpiry(m_state->now + d);
        }
        ptime ExpiresAt() const override
        {
            std::lock_guard<std::mutex> guard(m_state->mutex);
            return m_state->timers[m_id].expiry;
        }
        std::size_t ExpiresAt(const ptime& expiry) override
        {
            std::lock_guard<std::mutex> guard(m_state->mutex);
            return SetExpiry(expiry);
        }
        void AsyncWait(WaitHandler handler) override
        {
            std::lock_guard<std::mutex> guard(m_state->mutex);
            m_state->timers[m_id].waits.push_back(std::move(handler));
        }
        std::size_t Cancel(boost::system::error_code& error) override
        {
            error = {};
            return Cancel();
        }
        std::size_t Cancel() override
        {
            std::lock_guard<std::mutex> guard(m_state->mutex);
            return m_state->AbortWaits(m_state->timers[m_id]);
        }

    private:
        std::size_t SetExpiry(const ptime& expiry)
        {
            Entry& entry = m_state->timers[m_id];
            entry.expiry = expiry;
            return m_state->AbortWaits(entry);
        }

        const std::shared_ptr<State> m_state;
        const std::uint64_t m_id;
    };

public:
    explicit ManualDeadlineTimerFactory(ptime start = ptime(boost::gregorian::date(2026, 1, 1)))
        : m_state(std::make_shared<State>())
    {
        m_state->now = start;
    }

    boost::shared_ptr<qxhelper::IDeadlineTimer> Create() override
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        const std::uint64_t id = m_state->nextId++;
        m_state->timers[id].expiry = m_state->now;
        ++m_state->created;
        return boost::make_shared<Timer>(m_state, id);
    }

    ptime Now() const
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        return m_state->now;
    }

    // Moves the clock forward, running each wait that falls due on the way
    // with the clock at its expiry, in expiry order (timers made earlier first
    // on a tie). Answers the number of completions run, aborted ones included.
    //
    // Code that takes a deadline equal to the clock for one not yet due sets
    // its timer again for the same instant every time it fires, and the clock
    // never moves on: after kMaxRoundsAtOneInstant such rounds this throws
    // std::logic_error naming that fault, where it would otherwise spin until
    // the test's time-out.
    static constexpr int kMaxRoundsAtOneInstant = 10000;

    int Advance(const duration& d) { return AdvanceTo(Now() + d); }

    int AdvanceTo(const ptime& target)
    {
        int ran = 0;
        int roundsAtThisInstant = 0;
        ptime instant(boost::posix_time::not_a_date_time);
        for (;;)
        {
            std::vector<std::pair<WaitHandler, boost::system::error_code>> batch;
            {
                std::lock_guard<std::mutex> guard(m_state->mutex);
                if (!m_state->ready.empty())
                {
                    batch.assign(std::make_move_iterator(m_state->ready.begin()),
                                 std::make_move_iterator(m_state->ready.end()));
                    m_state->ready.clear();
                }
                else
                {
                    Entry* due = nullptr;
                    for (auto& item : m_state->timers)
                    {
                        Entry& entry = item.second;
                        if (entry.waits.empty() || entry.expiry > target)
                            continue;
                        if (!due || entry.expiry < due->expiry)
                            due = &entry;
                    }
                    if (!due)
                    {
                        m_state->now = std::max(m_state->now, target);
                        return ran;
                    }
                    m_state->now = std::max(m_state->now, due->expiry);
                    roundsAtThisInstant = m_state->now == instant ? roundsAtThisInstant + 1 : 1;
                    instant = m_state->now;
                    if (roundsAtThisInstant > kMaxRoundsAtOneInstant)
                        throw std::logic_error("ManualDeadlineTimerFactory: a timer fired " +
                                               std::to_string(kMaxRoundsAtOneInstant) + " times at " +
                                               boost::posix_time::to_simple_string(instant) +
                                               " and was set again for that same instant each time: a deadline "
                                               "equal to the clock is never taken as due");
                    for (auto& wait : due->waits)
                        batch.emplace_back(std::move(wait), boost::system::error_code());
                    due->waits.clear();
                }
            }
            for (auto& item : batch)
            {
                item.first(item.second);
                ++ran;
            }
        }
    }

    // Runs the completions that are due now without moving the clock.
    int RunReady() { return AdvanceTo(Now()); }

    // Waits not yet completed, over all timers.
    std::size_t PendingWaits() const
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        std::size_t count = 0;
        for (const auto& item : m_state->timers)
            count += item.second.waits.size();
        return count;
    }

    // The earliest expiry that has a wait, or not-a-date-time when none waits.
    ptime NextExpiry() const
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        ptime next(boost::posix_time::not_a_date_time);
        for (const auto& item : m_state->timers)
            if (!item.second.waits.empty() && (next.is_not_a_date_time() || item.second.expiry < next))
                next = item.second.expiry;
        return next;
    }

    std::size_t TimersCreated() const
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        return m_state->created;
    }

private:
    const std::shared_ptr<State> m_state;
};

} // namespace qxtesttimer
