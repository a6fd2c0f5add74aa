#include "monitoragent/ProcessTable.h"

#include "monitoragent/ProcessEvents.h"

#include "foundation/locks/MutexLock.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using qxhelper::MutexLock;

namespace
{
// Processes the events may name between two lookups before the table
// stops keeping them and lists the root instead (16 KiB of ids).
constexpr size_t kTouchedMost = 4096;

// Opens, reads once, closes: the length read, or -1. A /proc file of a
// process is made whole at the first read; what did not fit is not wanted.
ssize_t ReadOnce(int dirFd, const std::string& path, char* buffer, size_t size)
{
    const int fd = ::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t got;
    do
        got = ::read(fd, buffer, size);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    return got;
}

// A process folder's name: decimal digits only, a number above 0.
bool ProcessId(const char* name, int32_t& pid)
{
    if (*name == '\0' || std::strspn(name, "0123456789") != std::strlen(name))
        return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(name, &end, 10);
    if (*end != '\0' || value == 0 || value > INT32_MAX)
        return false;
    pid = static_cast<int32_t>(value);
    return true;
}
// The directory entry says what it is; only a file system that does not is
// asked.
bool IsFolder(int rootFd, unsigned char type, const char* name)
{
    struct stat info{};
    return type == DT_DIR || (type == DT_UNKNOWN && ::fstatat(rootFd, name, &info, 0) == 0 && S_ISDIR(info.st_mode));
}

// Calls each(rootFd, folder, pid) for every process folder of the root;
// false when the root cannot be read. The entries are read into a block
// mapped for the listing: a heap buffer would keep the pages a long
// listing filled.
template <typename Each>
bool Walk(const std::string& root, Each each)
{
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return false;
    std::vector<char, PageAllocator<char>> entries(32768);
    ssize_t got;
    while ((got = ::getdents64(rootFd, entries.data(), entries.size())) > 0)
    {
        for (size_t at = 0; at + offsetof(struct dirent64, d_name) < static_cast<size_t>(got);)
        {
            struct dirent64 entry;
            std::memcpy(&entry, entries.data() + at, offsetof(struct dirent64, d_name));
            if (entry.d_reclen == 0)
                break;
            const char* name = entries.data() + at + offsetof(struct dirent64, d_name);
            int32_t pid = 0;
            if (ProcessId(name, pid) && IsFolder(rootFd, entry.d_type, name))
                each(rootFd, name, pid);
            at += entry.d_reclen;
        }
    }
    ::close(rootFd);
    return got == 0;
}

// Whether a list of the watched names holds the id.
template <typename Watched>
bool Holds(const Watched& watched, int32_t pid)
{
    for (const auto& name : watched)
        if (std::binary_search(name.second.ids.begin(), name.second.ids.end(), pid))
            return true;
    return false;
}

} // namespace

constexpr std::chrono::seconds ProcessTable::ListEvery;

ProcessTable::ProcessTable(std::string root, std::function<Clock::time_point()> now,
                           std::unique_ptr<IProcessEvents> events)
    : m_root(std::move(root)), m_now(std::move(now)), m_events(std::move(events))
{
}

std::shared_ptr<ProcessTable> ProcessTable::Shared(const std::string& root)
{
    static qxhelper::Mutex mutex;
    static std::map<std::string, std::weak_ptr<ProcessTable>> tables;
    MutexLock lock(mutex);
    std::shared_ptr<ProcessTable> table = tables[root].lock();
    if (!table)
    {
        // The events name the processes of the system's own /proc only.
        std::string why;
        std::unique_ptr<IProcessEvents> events;
        if (root == "/proc")
            events = ProcessEvents::Open(why);
        table = std::make_shared<ProcessTable>(root, Clock::now, std::move(events));
        if (!table->FollowsEvents() && !why.empty())
        {
            MutexLock own(table->m_mutex);
            table->m_note = "process events unavailable (" + why + "): " + root + " is listed every " +
                            std::to_string(ListEvery.count()) + " s";
        }
        tables[root] = table;
    }
    return table;
}

std::string ProcessTable::TakeNote()
{
    MutexLock lock(m_mutex);
    std::string note;
    note.swap(m_note);
    return note;
}

bool ProcessTable::ReadName(int rootFd, const char* folder, std::string& name)
{
    // "comm" holds the name alone and costs the kernel far less than "stat",
    // which gathers every figure. Both end the name at its first ")", as the
    // name in "stat" is read.
    const std::string pidPath(folder);
    char text[4096];
    ssize_t got = ReadOnce(rootFd, pidPath + "/comm", text, sizeof text);
    const char* begin = text;
    const char* end = text + (got > 0 ? got : 0);
    const bool fromComm = got > 0;
    if (fromComm && end[-1] == '\n')
        --end;
    if (!fromComm)
    {
        // Without a "comm" file (older kernels, copies of /proc): the text
        // between the first "(" of "stat" and the first ")" after it.
        got = ReadOnce(rootFd, pidPath + "/stat", text, sizeof text);
        begin = got > 0 ? static_cast<const char*>(std::memchr(text, '(', static_cast<size_t>(got))) : nullptr;
        if (begin == nullptr)
            return false;
        end = text + got;
        ++begin;
    }
    const char* close = static_cast<const char*>(std::memchr(begin, ')', static_cast<size_t>(end - begin)));
    if (close == nullptr && !fromComm)
        return false; // a "stat" cut short
    name.assign(begin, close != nullptr ? close : end);
    return true;
}

bool ProcessTable::ListIds(const std::string& root, std::vector<int32_t>& ids)
{
    ids.clear();
    return Walk(root, [&](int, const char*, int32_t pid) { ids.push_back(pid); });
}

bool ProcessTable::ListNamed(const std::string& root, const std::string& name, std::vector<int32_t>& ids)
{
    ids.clear();
    std::string read;
    return Walk(root,
                [&](int rootFd, const char* folder, int32_t pid)
                {
                    if (ReadName(rootFd, folder, read) && read == name)
                        ids.push_back(pid);
                });
}

void ProcessTable::Watch(const std::string& name)
{
    MutexLock lock(m_mutex);
    // The table keeps the processes of watched names only: a new one is
    // found by a listing.
    if (m_watched[name].sensors++ == 0)
        m_newName = true;
}

void ProcessTable::Unwatch(const std::string& name)
{
    MutexLock lock(m_mutex);
    auto found = m_watched.find(name);
    if (found != m_watched.end() && --found->second.sensors <= 0)
        m_watched.erase(found);
}

bool ProcessTable::Find(const std::string& name, std::vector<int32_t>& ids)
{
    ids.clear();
    MutexLock lock(m_mutex);
    if (!RefreshLocked(m_now()))
        return false;
    const auto found = m_watched.find(name);
    if (found == m_watched.end())
        return false;
    ids.assign(found->second.ids.begin(), found->second.ids.end());
    return true;
}

void ProcessTable::Named(int32_t pid, const std::string& name)
{
    MutexLock lock(m_mutex);
    PlaceLocked(pid, &name);
}

void ProcessTable::Ended(int32_t pid)
{
    MutexLock lock(m_mutex);
    PlaceLocked(pid, nullptr);
}

bool ProcessTable::RefreshLocked(Clock::time_point now)
{
    // The events first: what changes while the root is listed is in the
    // next drain.
    if (m_events != nullptr)
        TakeEventsLocked();
    const bool due = !m_listed || m_newName || ((m_events == nullptr || m_lost) && now - m_listedAt >= ListEvery);
    if (due)
        return ListLocked(now);
    ReadTouchedLocked();
    return true;
}

void ProcessTable::TakeEventsLocked()
{
    bool full = false;
    const bool complete = m_events->Drain(
        [&](const IProcessEvents::Report& report)
        {
            m_mutex.AssertHeld(); // called inside the drain
            full = full || !TakeReportLocked(report);
        });
    if (!complete || full)
        m_lost = true;
}

bool ProcessTable::TakeReportLocked(const IProcessEvents::Report& report)
{
    using Kind = IProcessEvents::Report::Kind;
    const auto pending = std::find(m_touched.rbegin(), m_touched.rend(), report.pid);
    switch (report.kind)
    {
    case Kind::Began:
        // A child has its maker's name until it executes a program or is
        // renamed, which the events report too: it is read only when that
        // name may be watched.
        if (report.parent != 0 && !Holds(m_watched, report.parent) &&
            std::find(m_touched.rbegin(), m_touched.rend(), report.parent) == m_touched.rend())
            return true;
        break;
    case Kind::Ended:
        // One that began or executed since the last lookup and ended again
        // is not read; one of the lists is read to be dropped.
        if (pending != m_touched.rend())
        {
            *pending = m_touched.back();
            m_touched.pop_back();
        }
        if (!Holds(m_watched, report.pid))
            return true;
        break;
    default:
        break;
    }
    if (pending != m_touched.rend() && report.kind != Kind::Ended)
        return true;
    if (m_touched.size() >= kTouchedMost)
        return false;
    m_touched.push_back(report.pid);
    return true;
}

void ProcessTable::ReadTouchedLocked()
{
    if (m_touched.empty())
        return;
    const int rootFd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
    {
        m_lost = true;
        m_touched.clear();
        return;
    }
    std::string name;
    char folder[16];
    for (const int32_t pid : m_touched)
    {
        std::snprintf(folder, sizeof folder, "%d", static_cast<int>(pid));
        PlaceLocked(pid, ReadName(rootFd, folder, name) ? &name : nullptr);
    }
    ::close(rootFd);
    m_touched.clear();
    Ids::allocator_type::Shrink(m_touched);
}

bool ProcessTable::ListLocked(Clock::time_point now)
{
    for (auto& watched : m_watched)
        watched.second.ids.clear();
    std::string name;
    const bool listed = Walk(m_root,
                             [&](int rootFd, const char* folder, int32_t pid)
                             {
                                 m_mutex.AssertHeld(); // called inside the walk
                                 if (!ReadName(rootFd, folder, name))
                                     return; // ended meanwhile
                                 const auto found = m_watched.find(name);
                                 if (found != m_watched.end())
                                     found->second.ids.push_back(pid);
                             });
    for (auto& watched : m_watched)
    {
        std::sort(watched.second.ids.begin(), watched.second.ids.end());
        Ids::allocator_type::Shrink(watched.second.ids);
    }
    if (!listed)
        return false;
    m_listed = true;
    m_newName = false;
    m_lost = false;
    m_listedAt = now;
    // The listing read every process the events named before it.
    m_touched.clear();
    Ids::allocator_type::Shrink(m_touched);
    return true;
}

void ProcessTable::PlaceLocked(int32_t pid, const std::string* name)
{
    for (auto& watched : m_watched)
    {
        Ids& ids = watched.second.ids;
        const auto at = std::lower_bound(ids.begin(), ids.end(), pid);
        const bool here = at != ids.end() && *at == pid;
        const bool belongs = name != nullptr && *name == watched.first;
        if (belongs && !here)
            ids.insert(at, pid);
        else if (!belongs && here)
        {
            ids.erase(at);
            Ids::allocator_type::Shrink(ids);
        }
    }
}
