#include "monitoragent/PluginProcessTree.h"

#include "foundation/locks/MutexLock.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using qxhelper::MutexLock;

namespace
{
// Passes of a sweep: each pass takes the orphans that the previous one left.
constexpr int kSweepPasses = 64;
// Processes held in one pass, each by a process descriptor.
constexpr size_t kPassLimit = 512;
// How long a killed process gets to end before the sweep goes on without it
// (one in uninterruptible sleep); a later sweep takes it.
constexpr int kEndWaitMs = 5000;
// Looks again, a millisecond apart, at an environment that reads empty.
constexpr int kEnvironmentRereads = 20;

qxhelper::Mutex g_runsMutex;
uint64_t g_lastRun QX_GUARDED_BY(g_runsMutex) = 0;
// Started and not yet ended.
std::set<uint64_t> g_liveRuns QX_GUARDED_BY(g_runsMutex);
// Plug-in processes that their run still waits for.
std::set<pid_t> g_plugins QX_GUARDED_BY(g_runsMutex);
// Children marked by a run, seen alive by a sweep that left them to their
// own run: their zombies are known as a run's, although a zombie's mark can
// no longer be read.
std::set<pid_t> g_seenMarked QX_GUARDED_BY(g_runsMutex);
// The children this process had when it began to adopt: never a run's.
std::set<pid_t> g_before QX_GUARDED_BY(g_runsMutex);
bool g_reapEveryOrphan QX_GUARDED_BY(g_runsMutex) = false;

// A mark names this process as well as the run: a variable of that name
// that came from outside (an agent started by another one's plug-in) marks
// nothing of ours.
const std::string& MarkPrefix()
{
    static const std::string prefix = [] {
        unsigned char bytes[8] = {};
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        {
            const uint64_t fallback = static_cast<uint64_t>(::getpid()) ^
                                      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            std::memcpy(bytes, &fallback, sizeof bytes);
        }
        char text[2 * sizeof bytes + 1];
        for (size_t i = 0; i < sizeof bytes; ++i)
            std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
        return std::string(PluginProcessTree::kMarkName) + "=" + text + "-";
    }();
    return prefix;
}

int PidFdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// A process descriptor is readable once its process has ended.
bool Ended(int pidFd, int waitMs)
{
    pollfd ready = {pidFd, POLLIN, 0};
    int got;
    while ((got = ::poll(&ready, 1, waitMs)) < 0 && errno == EINTR)
    {
    }
    return got != 0;
}

// A process held by its descriptor: signals and waits reach that process
// only, even when its id has been given to another one meanwhile.
struct Held
{
    pid_t pid = -1;
    int fd = -1;
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    bool child = false; // a child of this process, reaped here
};

// Opens the descriptor first, then reads "pid (comm) state ppid pgrp ...":
// what is read is the held process's while it has not been reaped.
bool Hold(pid_t pid, Held& held)
{
    held.pid = pid;
    held.fd = PidFdOpen(pid);
    if (held.fd < 0)
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    char line[1024];
    ssize_t got = -1;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        got = ::read(fd, line, sizeof line - 1);
        ::close(fd);
    }
    line[got > 0 ? got : 0] = '\0';
    // The name may hold anything: the fields follow its last parenthesis.
    const char* close = std::strrchr(line, ')');
    long parent = 0;
    long group = 0;
    if (close == nullptr || std::sscanf(close + 1, " %c %ld %ld", &held.state, &parent, &group) != 3)
    {
        ::close(held.fd);
        held.fd = -1;
        return false;
    }
    held.parent = static_cast<pid_t>(parent);
    held.group = static_cast<pid_t>(group);
    return true;
}

// The processes whose parent is one of the threads in taskFolder.
std::vector<pid_t> ChildrenOf(const std::string& taskFolder)
{
    std::vector<pid_t> children;
    DIR* tasks = ::opendir(taskFolder.c_str());
    if (tasks == nullptr)
        return children;
    std::string text;
    char buffer[4096];
    while (const dirent* task = ::readdir(tasks))
    {
        if (task->d_name[0] < '0' || task->d_name[0] > '9')
            continue;
        const int fd = ::openat(::dirfd(tasks), (std::string(task->d_name) + "/children").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        text.clear();
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(got));
        ::close(fd);
        const char* cursor = text.c_str();
        char* end = nullptr;
        for (long pid = std::strtol(cursor, &end, 10); end != cursor; pid = std::strtol(cursor, &end, 10))
        {
            if (pid > 0)
                children.push_back(static_cast<pid_t>(pid));
            cursor = end;
        }
    }
    ::closedir(tasks);
    return children;
}

std::string TaskFolder(pid_t pid)
{
    return "/proc/" + std::to_string(pid) + "/task";
}

// A process's start-up environment as /proc gives it.
bool ReadEnvironment(pid_t pid, std::string& text)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char buffer[8192];
    ssize_t got;
    while (text.size() < (1u << 20) && (got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return true;
}

// The run number in a process's start-up environment; 0 when it carries no
// mark of this process (or it cannot be read, as for a zombie).
uint64_t RunOf(pid_t pid)
{
    std::string text;
    if (!ReadEnvironment(pid, text))
        return 0;
    // A process in the middle of an exec shows an empty environment until
    // the new image has set its own up: looked at again a little later, so
    // that a run's orphan caught then is not passed over as no run's.
    for (int again = 0; text.empty() && again < kEnvironmentRereads; ++again)
    {
        ::usleep(1000);
        if (!ReadEnvironment(pid, text))
            return 0;
    }
    const std::string& prefix = MarkPrefix();
    for (size_t at = 0; at < text.size();)
    {
        if (text.compare(at, prefix.size(), prefix) == 0)
            return std::strtoull(text.c_str() + at + prefix.size(), nullptr, 10);
        const size_t next = text.find('\0', at);
        if (next == std::string::npos)
            break;
        at = next + 1;
    }
    return 0;
}

void Signal(const Held& held, int signal)
{
    // A child's id is its own until it is reaped here, so a group it leads
    // can be named by it; a deeper descendant is reached by the walk.
    if (held.child && held.group == held.pid)
        ::kill(-held.pid, signal);
    ::syscall(SYS_pidfd_send_signal, held.fd, signal, nullptr, 0);
}

// Holds the processes below root and signals each once those below it are
// held (so that one which forks on cannot hide a child from the walk): a
// child is taken only while its parent, still alive, is the one it names, so
// an id given anew meanwhile is never taken for it.
void TakeTree(const Held& root, std::vector<Held>& taken, int signal)
{
    const size_t first = taken.size();
    taken.push_back(root);
    for (size_t at = first; at < taken.size(); ++at)
    {
        const Held parent = taken[at];
        if (parent.state != 'Z')
        {
            for (const pid_t pid : ChildrenOf(TaskFolder(parent.pid)))
            {
                Held child;
                if (taken.size() >= kPassLimit || !Hold(pid, child))
                    continue;
                if (child.parent != parent.pid || Ended(parent.fd, 0))
                {
                    ::close(child.fd);
                    continue;
                }
                taken.push_back(child);
            }
            Signal(parent, signal);
        }
    }
}

// Waits for the end of what a pass took and reaps those that are this
// process's children now (an orphan becomes one when its parent ends).
// False when none of them ended: another pass would only wait again.
bool Finish(std::vector<Held>& taken)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndWaitMs);
    bool anyEnded = false;
    for (const Held& held : taken)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        anyEnded = Ended(held.fd, left.count() > 0 ? static_cast<int>(left.count()) : 0) || anyEnded;
    }
    for (const Held& held : taken)
    {
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(held.fd), &info, WEXITED | WNOHANG);
        ::close(held.fd);
    }
    taken.clear();
    return anyEnded;
}

// Plug-ins their runs wait for, and children from before: not even their
// marks are read.
bool IsSpared(pid_t pid)
{
    MutexLock lock(g_runsMutex);
    return g_plugins.count(pid) != 0 || g_before.count(pid) != 0;
}

// Whether a child of this process is the run's (any run's when run is 0) or
// no live run's, or still in the run's process group (group, when not 0).
bool IsOurs(const Held& child, uint64_t run, pid_t group)
{
    const pid_t pid = child.pid;
    const bool zombie = child.state == 'Z';
    const uint64_t of = zombie ? 0 : RunOf(pid);
    // A process killed with the group may be gone before its mark can be
    // read: the group says it is the run's.
    const bool inGroup = group > 0 && child.group == group;
    bool ours = false;
    MutexLock lock(g_runsMutex);
    if (g_plugins.count(pid) != 0)
        ours = false;
    else if (zombie)
        ours = inGroup || g_seenMarked.count(pid) != 0 || g_reapEveryOrphan;
    else
        ours = inGroup || (of != 0 && (run == 0 || of == run || g_liveRuns.count(of) == 0));
    // Forgotten before it is reaped: its id stays its own until then.
    if (ours)
        g_seenMarked.erase(pid);
    else if (of != 0)
        g_seenMarked.insert(pid);
    return ours;
}

// Takes this process's children that come from the run (from any run when
// run is 0) or from no live run, those still in the run's process group
// (group, when not 0), and what is below them, until none is left.
void Sweep(uint64_t run, pid_t group)
{
    std::vector<Held> taken;
    for (int pass = 0; pass < kSweepPasses; ++pass)
    {
        for (const pid_t pid : ChildrenOf("/proc/self/task"))
        {
            Held child;
            if (taken.size() >= kPassLimit || !Hold(pid, child))
                continue;
            child.child = true;
            if (IsSpared(pid) || !IsOurs(child, run, group))
                ::close(child.fd);
            else if (child.state == 'Z')
                taken.push_back(child);
            else
                TakeTree(child, taken, SIGKILL);
        }
        if (taken.empty() || !Finish(taken))
            return;
    }
}
} // namespace

void PluginProcessTree::Adopt(bool reapEveryOrphan)
{
    const std::vector<pid_t> children = ChildrenOf("/proc/self/task");
    MutexLock lock(g_runsMutex);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    g_reapEveryOrphan = reapEveryOrphan;
    if (g_lastRun == 0)
        g_before.insert(children.begin(), children.end());
}

pid_t PluginProcessTree::Spawn(const std::function<pid_t(const std::string& mark)>& spawn, uint64_t& run)
{
    // Under the lock: a sweep must never find the new plug-in before it is
    // known as one.
    MutexLock lock(g_runsMutex);
    const uint64_t number = g_lastRun + 1;
    const pid_t pid = spawn(MarkPrefix() + std::to_string(number));
    if (pid <= 0)
        return -1;
    g_lastRun = number;
    g_liveRuns.insert(number);
    g_plugins.insert(pid);
    run = number;
    return pid;
}

int PluginProcessTree::EndRun(uint64_t run, pid_t plugin, std::chrono::milliseconds grace)
{
    // What the plug-in started elsewhere is found below it while it still
    // stands: once it has ended, its children are this process's orphans,
    // which the sweep takes only when they carry the run's mark.
    std::vector<Held> taken;
    Held held;
    if (Hold(plugin, held))
    {
        const bool running = held.state != 'Z';
        const bool gently = running && grace.count() > 0;
        TakeTree(held, taken, gently ? SIGTERM : SIGKILL);
        if (gently)
        {
            ::kill(-plugin, SIGTERM);
            Ended(held.fd, static_cast<int>(grace.count()));
            for (const Held& below : taken)
                Signal(below, SIGKILL);
        }
        taken.erase(taken.begin()); // the plug-in is reaped below, for its status
        ::close(held.fd);
    }
    // The plug-in's own group goes with it.
    ::kill(-plugin, SIGKILL);
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(plugin, &status, 0)) < 0 && errno == EINTR)
    {
    }
    Finish(taken);
    {
        MutexLock lock(g_runsMutex);
        g_plugins.erase(plugin);
    }
    Sweep(run, plugin);
    MutexLock lock(g_runsMutex);
    g_liveRuns.erase(run);
    return reaped == plugin ? status : -1;
}

void PluginProcessTree::EndAll()
{
    Sweep(0, 0);
}
