#pragma once

#include "monitoragent/IProcessEvents.h"
#include "monitoragent/PageAllocator.h"

#include "foundation/locks/Mutex.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The processes of the command names the process sensors watch, in one
// process root (/proc), for every sensor of the agent. Where the kernel's
// process events can be followed, a process that began, executed another
// program, was renamed or ended is read again at the next lookup, and the
// root is listed only at the start, for a newly watched name and after
// events were lost. Elsewhere the root is listed at most every ListEvery,
// reading every process's name (a process that executes another program
// keeps its id); between listings a lookup reads nothing. The table keeps
// only the processes of watched names; the sensor reads the files of each
// one it measures and tells the table what it found there.
class ProcessTable
{
public:
    using Clock = std::chrono::steady_clock;

    // Without events the root is listed at most every ListEvery.
    ProcessTable(std::string root, std::function<Clock::time_point()> now = Clock::now,
                 std::unique_ptr<IProcessEvents> events = nullptr);

    // The table every sensor of this process shares for the root; the one
    // of "/proc" follows the kernel's events where it may.
    static std::shared_ptr<ProcessTable> Shared(const std::string& root);

    // A sensor looks for processes of the name (at most 15 characters are
    // kept by the kernel) from now on, until it stops.
    void Watch(const std::string& name);
    void Unwatch(const std::string& name);
    // The ids of the watched name's processes, as far as the table knows
    // them. False when the root cannot be read or the name is not watched.
    bool Find(const std::string& name, std::vector<int32_t>& ids);
    // What a sensor found in the process's own files: its name now, or
    // that it has ended.
    void Named(int32_t pid, const std::string& name);
    void Ended(int32_t pid);

    bool FollowsEvents() const { return m_events != nullptr; }
    // Why a shared table lists its root instead of following events, once:
    // empty after the first call, and where it follows them.
    std::string TakeNote();

    // The least time between two listings without events, and after lost
    // events.
    static constexpr std::chrono::seconds ListEvery{30};

    // Every process id of the root, and those of the processes named name,
    // from a listing made now; nothing is kept.
    static bool ListIds(const std::string& root, std::vector<int32_t>& ids);
    static bool ListNamed(const std::string& root, const std::string& name, std::vector<int32_t>& ids);

    // The command name of a process folder (relative to rootFd): "comm",
    // else "stat"'s text between its first "(" and the first ")" after it.
    static bool ReadName(int rootFd, const char* folder, std::string& name);

private:
    // Storage that grows with the processes goes back to the system when
    // they go.
    using Ids = std::vector<int32_t, PageAllocator<int32_t>>;
    struct Watched
    {
        int sensors = 0;
        Ids ids; // ascending
    };

    bool RefreshLocked(Clock::time_point now) QX_REQUIRES(m_mutex);
    bool ListLocked(Clock::time_point now) QX_REQUIRES(m_mutex);
    void TakeEventsLocked() QX_REQUIRES(m_mutex);
    // False when the report finds no room.
    bool TakeReportLocked(const IProcessEvents::Report& report) QX_REQUIRES(m_mutex);
    void ReadTouchedLocked() QX_REQUIRES(m_mutex);
    // Puts the id under its name (none: the process has ended), out of any
    // other name's list.
    void PlaceLocked(int32_t pid, const std::string* name) QX_REQUIRES(m_mutex);

    const std::string m_root;
    const std::function<Clock::time_point()> m_now;
    const std::unique_ptr<IProcessEvents> m_events;
    qxhelper::Mutex m_mutex;
    std::map<std::string, Watched> m_watched QX_GUARDED_BY(m_mutex);
    // Processes the events named since the last lookup, not yet read.
    Ids m_touched QX_GUARDED_BY(m_mutex);
    std::string m_note QX_GUARDED_BY(m_mutex);
    bool m_listed QX_GUARDED_BY(m_mutex) = false;
    bool m_newName QX_GUARDED_BY(m_mutex) = false;
    bool m_lost QX_GUARDED_BY(m_mutex) = false;
    Clock::time_point m_listedAt QX_GUARDED_BY(m_mutex);
};
