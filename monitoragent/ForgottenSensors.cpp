/*
 * Registers sensors again after Add has queued them, on one thread that is started by the first
 * Add. Run picks the entry due earliest, calls m_reregister without the lock and hands the outcome
 * to Tried, which removes the entry or sets its next due time. Retry brings waiting entries
 * forward, and Stop ends the thread. The lists, the back-off bounds and the flags are guarded by
 * m_mutex; Backoff, Tried and Done expect their caller to hold it.
 */
#include "monitoragent/ForgottenSensors.h"

#include "monitoragent/Sensor.h"

#include "foundation/locks/MutexLock.h"

#include <algorithm>
#include <pthread.h>

using qxhelper::MutexLock;

namespace
{
// Far past the bound of any back-off: a step is never counted further.
constexpr int kLastStep = 32;
} // namespace

ForgottenSensors::ForgottenSensors(Reregister reregister, std::shared_ptr<ILogger> logger)
    : m_reregister(std::move(reregister)), m_logger(std::move(logger))
{
}

ForgottenSensors::~ForgottenSensors()
{
    Stop();
}

void ForgottenSensors::SetBackoff(std::chrono::milliseconds first, std::chrono::milliseconds most)
{
    // Due times already set are not recomputed; new bounds count from the next back-off.
    MutexLock lock(m_mutex);
    m_first = first;
    m_most = most;
}

// Doubles from m_first up to m_most: with 1 s and 60 s, steps 1, 2, 3 and 7 wait 1, 2, 4 and 60 s.
// Capping inside the loop also keeps the doubling from overflowing.
ForgottenSensors::Clock::duration ForgottenSensors::Backoff(int step) const
{
    Clock::duration wait = std::min<Clock::duration>(m_first, m_most);
    for (int i = 1; i < step; ++i)
        wait = std::min<Clock::duration>(wait * 2, m_most);
    return wait;
}

void ForgottenSensors::Add(const std::shared_ptr<Sensor>& sensor, const std::string& id)
{
    const auto now = Clock::now();
    {
        MutexLock lock(m_mutex);
        if (m_stopped)
            return;
        for (const auto& waiting : m_waiting)
            if (waiting.sensor == sensor && waiting.id == id)
                return; // every push meanwhile is refused too
        Waiting entry{sensor, id, now, 0};
        // A sensor forgotten again within Soon of its last registration goes one step beyond the
        // step that one needed, so a registration that never lasts is repeated ever more slowly.
        // Otherwise it is due at once, at step 0.
        auto earlier = m_registered.find(sensor->GetName());
        if (earlier != m_registered.end() && now - earlier->second.at < Soon)
        {
            entry.step = std::min(earlier->second.step + 1, kLastStep);
            entry.due = now + Backoff(entry.step);
        }
        m_waiting.push_back(entry);
        if (!m_thread.joinable())
            m_thread = std::thread([this] {
                ::pthread_setname_np(::pthread_self(), "registration");
                Run();
            });
    }
    m_changed.SignalAll();
}

void ForgottenSensors::Stop()
{
    std::thread thread;
    bool* ownerGone = nullptr;
    {
        MutexLock lock(m_mutex);
        m_stopped = true;
        // Taken out under the lock, so a second Stop finds no thread to join. The join itself
        // comes after the lock is released, because Run needs the mutex to see m_stopped.
        thread.swap(m_thread);
        ownerGone = m_ownerGone;
    }
    m_changed.SignalAll();
    // The thread itself may end its owner, holding its last reference: it
    // then returns from the try without touching this object again.
    if (thread.joinable() && thread.get_id() == std::this_thread::get_id())
    {
        // Points to a local of Run, which is still on this same thread's stack further up, so it
        // outlives the object.
        if (ownerGone != nullptr)
            *ownerGone = true;
        // A thread cannot join itself, and destroying a joinable std::thread would terminate the
        // process.
        thread.detach();
    }
    else if (thread.joinable())
        thread.join();
}

void ForgottenSensors::Retry()
{
    {
        MutexLock lock(m_mutex);
        // Lets a try that is running now notice the return, since Tried sets a new due time
        // afterwards and would overwrite the one set here.
        ++m_returns;
        const auto now = Clock::now();
        // Refused entries keep their wait: the connection's return does not change a refusal.
        for (auto& waiting : m_waiting)
            if (!waiting.refused && now < waiting.due)
                waiting.due = now;
    }
    m_changed.SignalAll();
}

void ForgottenSensors::Run()
{
    // Set by Stop when the owner ends during a try on this thread.
    bool ownerGone = false;
    MutexLock lock(m_mutex);
    m_ownerGone = &ownerGone;
    while (!m_stopped)
    {
        // Chosen anew after every wake-up, as Add or Retry may have changed the list or the due
        // times meanwhile.
        auto next = std::min_element(m_waiting.begin(), m_waiting.end(),
                                     [](const Waiting& a, const Waiting& b) { return a.due < b.due; });
        if (next == m_waiting.end())
        {
            m_changed.Wait(m_mutex);
            continue;
        }
        if (Clock::now() < next->due)
        {
            m_changed.WaitUntil(m_mutex, next->due);
            continue;
        }
        // Copied because the list can grow while the lock is open, which would leave the iterator
        // dangling.
        const std::shared_ptr<Sensor> sensor = next->sensor;
        const std::string id = next->id;
        const uint64_t returns = m_returns;
        // The try runs unlocked, so Add, Retry and Stop do not wait for it, and can be called from
        // within it.
        lock.Unlock();
        const Outcome outcome = m_reregister(sensor);
        // Has to come before any member is used, the mutex included: the object may no longer
        // exist.
        if (ownerGone)
            return;
        lock.Lock();
        Tried(sensor, id, outcome, m_returns != returns);
    }
    m_ownerGone = nullptr;
}

void ForgottenSensors::Tried(const std::shared_ptr<Sensor>& sensor, const std::string& id, Outcome outcome,
                             bool returned)
{
    // Looked up by sensor and id, since positions from before the try are no longer reliable.
    auto entry = std::find_if(m_waiting.begin(), m_waiting.end(),
                              [&](const Waiting& w) { return w.sensor == sensor && w.id == id; });
    if (entry == m_waiting.end())
        return;
    const auto now = Clock::now();
    if (outcome == Outcome::Registered)
    {
        Done(entry, now);
        return;
    }
    if (outcome == Outcome::Refused)
    {
        entry->step = std::min(entry->step + 1, kLastStep);
        entry->due = now + Backoff(entry->step);
        entry->refused = true;
        // A link failure after this refusal is worth a line in the log again.
        entry->linkSaid = false;
        if (!m_stopped)
            m_logger->Add2LevelledLog(ILogger::LevelError,
                                      "ForgottenSensors (%s): registering it again failed; the next try in %lld s",
                                      sensor->GetName().c_str(), SecondsUntil(*entry, now));
        return;
    }
    // The link failed, not the cloud: the same wait as before, cut short by
    // the broker's return (also one that came while this try ran).
    entry->refused = false;
    // The step is left as it is, so repeated link failures do not lengthen the wait.
    entry->due = returned ? now : now + Backoff(std::max(entry->step, 1));
    if (m_stopped || entry->linkSaid)
        return;
    entry->linkSaid = true;
    m_logger->Add2LevelledLog(ILogger::LevelError,
                              "ForgottenSensors (%s): registering it again failed for the link to the broker; the "
                              "next try once the connection is back, at the latest in %lld s",
                              sensor->GetName().c_str(), SecondsUntil(*entry, now));
}

void ForgottenSensors::Done(std::vector<Waiting>::iterator entry, Clock::time_point now)
{
    // Sensor and step are copied before the erase invalidates the entry. The step is remembered
    // under the sensor's name, for Add to continue from.
    const std::shared_ptr<Sensor> sensor = entry->sensor;
    const int step = entry->step;
    m_registered[sensor->GetName()] = {now, step};
    m_waiting.erase(entry);
    // Its new id forgotten while it was being registered: soon again.
    for (auto& again : m_waiting)
        if (again.sensor == sensor)
        {
            again.step = std::min(step + 1, kLastStep);
            again.due = now + Backoff(again.step);
        }
}

long long ForgottenSensors::SecondsUntil(const Waiting& entry, Clock::time_point now)
{
    // Fractions are dropped: 1500 ms are logged as 1 s.
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(entry.due - now).count());
}
