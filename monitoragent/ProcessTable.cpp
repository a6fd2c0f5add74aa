#include "monitoragent/ProcessTable.h"

#include "foundation/locks/MutexLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using qxhelper::MutexLock;

namespace
{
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
bool IsFolder(int rootFd, const struct dirent& entry)
{
    struct stat info{};
    return entry.d_type == DT_DIR ||
           (entry.d_type == DT_UNKNOWN && ::fstatat(rootFd, entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode));
}
} // namespace

constexpr std::chrono::seconds ProcessTable::RenameAfter;

ProcessTable::ProcessTable(std::string root, std::function<Clock::time_point()> now)
    : m_root(std::move(root)), m_now(std::move(now))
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
        table = std::make_shared<ProcessTable>(root);
        tables[root] = table;
    }
    return table;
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

bool ProcessTable::FreshLocked(Clock::duration maxAge, Clock::time_point now)
{
    return m_walked && now - m_walkedAt < maxAge;
}

bool ProcessTable::WalkLocked(Clock::time_point now)
{
    DIR* folder = ::opendir(m_root.c_str());
    if (folder == nullptr)
        return false;
    const int rootFd = ::dirfd(folder);
    const uint64_t walk = ++m_walks;
    m_ids.clear();
    const auto renameMs = std::chrono::duration_cast<std::chrono::milliseconds>(RenameAfter).count();
    while (const struct dirent* entry = ::readdir(folder))
    {
        int32_t pid = 0;
        if (!ProcessId(entry->d_name, pid))
            continue;
        if (!IsFolder(rootFd, *entry))
            continue;
        auto found = m_known.find(pid);
        const bool fresh = found == m_known.end();
        if (fresh || found->second.folder != entry->d_ino || now >= found->second.due)
        {
            std::string name;
            if (!ReadName(rootFd, entry->d_name, name))
            {
                if (!fresh)
                    m_known.erase(found);
                continue; // ended meanwhile
            }
            if (fresh)
                found = m_known.emplace(pid, Known()).first;
            found->second.name = std::move(name);
            found->second.folder = entry->d_ino;
            // The first reads of a walk come due again spread over the
            // period, not all in one later walk: ids made one after another
            // are scattered over it.
            const auto spread = static_cast<long long>((static_cast<uint64_t>(pid) * 2654435761u) % 4294967296u %
                                                       static_cast<uint64_t>(renameMs));
            found->second.due = now + RenameAfter - (fresh ? std::chrono::milliseconds(spread) : std::chrono::milliseconds(0));
        }
        found->second.walk = walk;
        m_ids.push_back(pid);
    }
    ::closedir(folder);
    for (auto it = m_known.begin(); it != m_known.end();)
        it = it->second.walk == walk ? std::next(it) : m_known.erase(it);
    m_walked = true;
    m_walkedAt = now;
    return true;
}

bool ProcessTable::Find(const std::string& name, Clock::duration maxAge, std::vector<int32_t>& ids)
{
    ids.clear();
    MutexLock lock(m_mutex);
    const auto now = m_now();
    if (!FreshLocked(maxAge, now) && !WalkLocked(now))
        return false;
    for (const int32_t pid : m_ids)
        if (m_known[pid].name == name)
            ids.push_back(pid);
    return true;
}

bool ProcessTable::Ids(Clock::duration maxAge, std::vector<int32_t>& ids)
{
    MutexLock lock(m_mutex);
    const auto now = m_now();
    if (!FreshLocked(maxAge, now) && !WalkLocked(now))
        return false;
    ids = m_ids;
    return true;
}

void ProcessTable::Correct(int32_t pid, const std::string& name)
{
    MutexLock lock(m_mutex);
    auto found = m_known.find(pid);
    if (found == m_known.end())
        return;
    found->second.name = name;
    found->second.due = m_now() + RenameAfter;
}
