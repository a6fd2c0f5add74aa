/*
 * Finds this process's place in the cgroup2 tree from two /proc files, and makes, empties and
 * removes groups there through plain file operations. Nothing is kept between calls: the folder
 * path that Make hands out is what Kill and Remove take. Kill comes before Remove, since the
 * kernel refuses to remove a group that still holds a process. Where the kernel cannot end a group
 * in one write, its processes are signalled one by one, repeatedly, until the group is empty or
 * the time is up.
 */
#include "monitoragent/PluginRunGroups.h"

#include "monitoragent/SystemMonitorFile.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace
{
// The group's path below the cgroup2 root, from "0::/path" in /proc/self/cgroup.
std::string OwnGroupPath()
{
    std::string text;
    if (!SystemMonitorFile::Read("/proc/self/cgroup", 64 * 1024, text))
        return std::string();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 3, "0::") == 0)
            return line.substr(3);
    return std::string();
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// mountinfo writes blanks, tabs, line ends and backslashes as \ooo.
std::string Unescaped(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i)
    {
        // "\040" is octal 40, a blank; adding 3 here and 1 in the loop passes all four characters.
        // A backslash without three octal digits after it is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
            IsOctal(field[i + 3]))
        {
            text.push_back(static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8)));
            i += 3;
        }
        else
            text.push_back(field[i]);
    }
    return text;
}

// Where the whole cgroup2 hierarchy is mounted (a mount of its root).
std::string Cgroup2Mount()
{
    std::string text;
    if (!SystemMonitorFile::Read("/proc/self/mountinfo", 1 << 20, text))
        return std::string();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        // The number of optional fields before the dash varies, so the file system type can only
        // be found behind it.
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0)
            continue;
        std::istringstream fields(line.substr(0, dash));
        std::string id, parent, device, root, point;
        // A mount of a subtree has another root, and the paths from /proc/self/cgroup would not
        // fit below it.
        if (fields >> id >> parent >> device >> root >> point && root == "/")
            return Unescaped(point);
    }
    return std::string();
}

bool Marked(const std::string& folder, const char* attribute)
{
    char value[8];
    // The value comes without a terminating zero, so its length is checked too; a missing
    // attribute gives -1.
    const ssize_t got = ::getxattr(folder.c_str(), attribute, value, sizeof value);
    return got == 1 && value[0] == '1';
}

std::string Why(const std::string& path) { return path + ": " + std::strerror(errno); }

// Without cgroup.kill (kernels before 5.14): each process the group lists
// gets SIGKILL, held by its descriptor and checked to be in the group still.
void KillListed(const std::string& folder)
{
    std::string text;
    const std::string mount = Cgroup2Mount();
    if (mount.empty() || folder.compare(0, mount.size(), mount) != 0 ||
        !SystemMonitorFile::Read(folder + "/cgroup.procs", 0, text))
        return;
    // With the mount /sys/fs/cgroup, the folder /sys/fs/cgroup/a/plugin-run-7 gives
    // "0::/a/plugin-run-7". The line end keeps it from matching plugin-run-70.
    const std::string line = "0::" + folder.substr(mount == "/" ? 0 : mount.size()) + "\n";
    std::istringstream pids(text);
    for (long pid = 0; pids >> pid;)
    {
        // Opened before the group is checked: if the pid passes to another process later, the
        // descriptor still means the old one, and the signal reaches nobody else.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
        if (fd < 0)
            continue;
        std::string in;
        SystemMonitorFile::Read("/proc/" + std::to_string(pid) + "/cgroup", 64 * 1024, in);
        if (in.find(line) != std::string::npos)
            ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        ::close(fd);
    }
}

// cgroup.events says "populated 0" once no process is left; a change of it
// makes its descriptor report POLLPRI.
bool WaitEmpty(const std::string& folder, bool listed, int waitMs)
{
    const int fd = ::open((folder + "/cgroup.events").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool empty = false;
    for (;;)
    {
        char events[256];
        // Reading from offset 0 gives the current state and comes before poll, so a change between
        // the two still wakes it.
        const ssize_t got = ::pread(fd, events, sizeof events - 1, 0);
        events[got > 0 ? got : 0] = '\0';
        empty = std::strstr(events, "populated 0") != nullptr;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // The look comes before the time check, so a wait of 0 still finds an empty group.
        if (empty || got <= 0 || left <= 0)
            break;
        if (listed)
            KillListed(folder); // one forked since the last look
        pollfd change = {fd, POLLPRI, 0};
        ::poll(&change, 1, listed ? static_cast<int>(std::min<long long>(left, 10)) : static_cast<int>(left));
    }
    ::close(fd);
    return empty;
}
} // namespace

std::string PluginRunGroups::OwnFolder()
{
    const std::string path = OwnGroupPath();
    const std::string mount = Cgroup2Mount();
    if (path.empty() || path[0] != '/' || mount.empty())
        return std::string();
    // Either part may be "/" alone; joining them plainly would leave a doubled or trailing slash.
    return path == "/" ? mount : (mount == "/" ? std::string() : mount) + path;
}

std::string PluginRunGroups::Delegated()
{
    const std::string folder = OwnFolder();
    if (folder.empty())
        return std::string();
    return Marked(folder, "trusted.delegate") || Marked(folder, "user.delegate") ? folder : std::string();
}

bool PluginRunGroups::Make(const std::string& base, unsigned long long run, std::string& folder, int& fd,
                           std::string& why)
{
    folder = base + "/plugin-run-" + std::to_string(run);
    fd = -1;
    // One left by an earlier agent in the same group goes first, if empty.
    if (::mkdir(folder.c_str(), 0755) != 0 &&
        !(errno == EEXIST && ::rmdir(folder.c_str()) == 0 && ::mkdir(folder.c_str(), 0755) == 0))
    {
        // The reason is that of the last step that failed: for a leftover group still in use, the
        // rmdir's and not "File exists".
        why = Why(folder);
        return false;
    }
    fd = ::open((folder + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
    {
        // Taken before the rmdir, which may change errno.
        why = Why(folder + "/cgroup.procs");
        ::rmdir(folder.c_str());
        return false;
    }
    // The caller now owns fd and has to close it.
    return true;
}

bool PluginRunGroups::Kill(const std::string& folder, int waitMs)
{
    const int fd = ::open((folder + "/cgroup.kill").c_str(), O_WRONLY | O_CLOEXEC);
    const bool killed = fd >= 0 && ::write(fd, "1", 1) == 1;
    if (fd >= 0)
        ::close(fd);
    if (!killed)
        KillListed(folder);
    // SIGKILL takes effect after the write returns, hence the wait. Without cgroup.kill it also
    // repeats the listing, as a process may fork between two looks.
    return WaitEmpty(folder, !killed, waitMs);
}

// A group that is already gone counts as removed, so a second call does no harm.
bool PluginRunGroups::Remove(const std::string& folder) { return ::rmdir(folder.c_str()) == 0 || errno == ENOENT; }
