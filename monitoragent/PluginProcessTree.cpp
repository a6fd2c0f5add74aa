#include "monitoragent/PluginProcessTree.h"

#include "monitoragent/PluginLaunch.h"
#include "monitoragent/PluginRunGroups.h"
#include "monitoragent/SystemMonitorFile.h"

#include "foundation/locks/MutexLock.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <poll.h>
#include <sys/prctl.h>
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

struct LiveRun
{
    pid_t plugin = -1;
    std::string group; // its control group's folder, "" for none
};

// A child this process had before its first run: never signalled or reaped
// (so that its id, and the session it names, stay its own).
struct Before
{
    pid_t pid = -1;
    unsigned long long start = 0;
};

qxhelper::Mutex g_runsMutex;
uint64_t g_lastRun QX_GUARDED_BY(g_runsMutex) = 0;
// Started and not yet ended.
std::map<uint64_t, LiveRun> g_liveRuns QX_GUARDED_BY(g_runsMutex);
// The start time of the first run's plug-in (clock ticks since boot): a
// process that started before it is no run's.
unsigned long long g_firstRunStart QX_GUARDED_BY(g_runsMutex) = 0;
std::vector<Before> g_before QX_GUARDED_BY(g_runsMutex);
bool g_reapEveryOrphan QX_GUARDED_BY(g_runsMutex) = false;
std::string g_groupBase QX_GUARDED_BY(g_runsMutex);
// Groups whose processes did not all end in time: removed by a later sweep.
std::vector<std::string> g_staleGroups QX_GUARDED_BY(g_runsMutex);
std::string g_note QX_GUARDED_BY(g_runsMutex);
// Taken while a child is reaped, and while a group it leads is signalled by
// its id: the id cannot go to another process in between.
qxhelper::Mutex g_reapMutex;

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

// What /proc/<pid>/stat says of a process.
struct StatLine
{
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    unsigned long long start = 0;
};

bool ReadStat(pid_t pid, StatLine& stat)
{
    std::string line;
    if (!SystemMonitorFile::Read("/proc/" + std::to_string(pid) + "/stat", 1024, line))
        return false;
    // The name may hold anything: the fields follow its last parenthesis.
    const size_t close = line.rfind(')');
    long parent = 0;
    long group = 0;
    long session = 0;
    if (close == std::string::npos ||
        std::sscanf(line.c_str() + close + 1,
                    " %c %ld %ld %ld %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &stat.state,
                    &parent, &group, &session, &stat.start) != 5)
        return false;
    stat.parent = static_cast<pid_t>(parent);
    stat.group = static_cast<pid_t>(group);
    stat.session = static_cast<pid_t>(session);
    return true;
}

// A process held by its descriptor: signals and waits reach that process
// only, even when its id has been given to another one meanwhile.
struct Held
{
    pid_t pid = -1;
    int fd = -1;
    StatLine stat;
    bool child = false; // a child of this process, reaped here
};

// Opens the descriptor first, then reads the stat line: what is read is the
// held process's while it has not been reaped.
bool Hold(pid_t pid, Held& held)
{
    held.pid = pid;
    held.fd = PidFdOpen(pid);
    if (held.fd < 0)
        return false;
    if (!ReadStat(pid, held.stat))
    {
        ::close(held.fd);
        held.fd = -1;
        return false;
    }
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
    while (const dirent* task = ::readdir(tasks))
    {
        if (task->d_name[0] < '0' || task->d_name[0] > '9' ||
            !SystemMonitorFile::Read(taskFolder + "/" + task->d_name + "/children", 0, text))
            continue;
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

void Signal(const Held& held, int signal)
{
    // A child's id is its own until it is reaped here, so a group it leads
    // can be named by it while it has not ended or cannot be reaped (another
    // sweep may reap it); a deeper descendant is reached by the walk.
    if (held.child && held.stat.group == held.pid)
    {
        MutexLock lock(g_reapMutex);
        if (!Ended(held.fd, 0))
            ::kill(-held.pid, signal);
    }
    ::syscall(SYS_pidfd_send_signal, held.fd, signal, nullptr, 0);
}

// Holds the processes below root and signals each, root included, once
// those below it are held (so that one which forks on cannot hide a child
// from the walk): a child is taken only while its parent, still alive, is the
// one it names, so an id given anew meanwhile is never taken for it. Those in
// the process group signalledGroup (when not 0) are left for the caller to
// signal with their group, so that each gets the signal once. Root itself
// stays the caller's.
void TakeBelow(const Held& root, std::vector<Held>& taken, int signal, pid_t signalledGroup = 0)
{
    std::vector<Held> walk{root};
    for (size_t at = 0; at < walk.size(); ++at)
    {
        const Held parent = walk[at];
        if (parent.stat.state == 'Z')
            continue;
        for (const pid_t pid : ChildrenOf(TaskFolder(parent.pid)))
        {
            Held child;
            if (taken.size() + walk.size() > kPassLimit || !Hold(pid, child))
                continue;
            if (child.stat.parent != parent.pid || Ended(parent.fd, 0))
            {
                ::close(child.fd);
                continue;
            }
            walk.push_back(child);
        }
        if (signalledGroup == 0 || parent.stat.group != signalledGroup)
            Signal(parent, signal);
    }
    taken.insert(taken.end(), walk.begin() + 1, walk.end());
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
    MutexLock lock(g_reapMutex);
    for (const Held& held : taken)
    {
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(held.fd), &info, WEXITED | WNOHANG);
        ::close(held.fd);
    }
    taken.clear();
    return anyEnded;
}

enum class Verdict
{
    Leave,
    Reap,
    Kill
};

// What a judgement needs of the runs, read under the lock once the child
// is held: the plug-ins are looked at then, since a sweep must never take a
// plug-in that was started meanwhile.
struct RunsNow
{
    bool plugin = false; // the child is a plug-in its run waits for
    uint64_t lastRun = 0;
    unsigned long long firstRunStart = 0;
    bool reapEveryOrphan = false;
    std::vector<Before> before;
    std::vector<std::string> otherGroups; // of the live runs but the ending one
};

RunsNow ReadRuns(pid_t pid, uint64_t ending)
{
    RunsNow now;
    MutexLock lock(g_runsMutex);
    for (const auto& run : g_liveRuns)
    {
        now.plugin = now.plugin || run.second.plugin == pid;
        if (run.first != ending && !run.second.group.empty())
            now.otherGroups.push_back(run.second.group);
    }
    now.lastRun = g_lastRun;
    now.firstRunStart = g_firstRunStart;
    now.reapEveryOrphan = g_reapEveryOrphan;
    now.before = g_before;
    return now;
}

// Whether a child of this process (not a plug-in) came from a run. A run's
// processes start after its plug-in, in its session or in new ones of their
// own; this process's session and those of the children it had before are
// kept by them (their ids are in use for as long as they are not reaped
// here), so no run's process can be in one.
bool FromARun(const Held& child, const RunsNow& runs)
{
    if (runs.lastRun == 0 || child.stat.start < runs.firstRunStart || child.stat.session == ::getsid(0))
        return false;
    for (const Before& before : runs.before)
    {
        StatLine stat;
        if (ReadStat(before.pid, stat) && stat.start == before.start && stat.session == child.stat.session)
            return false;
    }
    return true;
}

// Whether the process is in the control group of a run that goes on: a
// plug-in that gave up being the reaper of its orphans hands them to this
// process while it runs, and its group still says whose they are.
bool InAnotherLiveGroup(pid_t pid, const RunsNow& runs)
{
    std::string text;
    if (runs.otherGroups.empty() ||
        !SystemMonitorFile::Read("/proc/" + std::to_string(pid) + "/cgroup", 64 * 1024, text))
        return false;
    const size_t at = text.find("0::");
    if (at == std::string::npos)
        return false;
    const std::string path = text.substr(at + 3, text.find('\n', at) - at - 3);
    for (const std::string& folder : runs.otherGroups)
        if (folder.size() >= path.size() && folder.compare(folder.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

// Plug-ins are left to their runs, the children from before to themselves.
Verdict Judge(const Held& child, uint64_t ending)
{
    const RunsNow runs = ReadRuns(child.pid, ending);
    if (runs.plugin)
        return Verdict::Leave;
    for (const Before& before : runs.before)
        if (before.pid == child.pid && before.start == child.stat.start)
            return Verdict::Leave;
    const bool ours = FromARun(child, runs);
    if (child.stat.state == 'Z')
        return ours || runs.reapEveryOrphan ? Verdict::Reap : Verdict::Leave;
    return ours && !InAnotherLiveGroup(child.pid, runs) ? Verdict::Kill : Verdict::Leave;
}

// Takes this process's children that came from runs (but those of runs
// that go on in groups of their own, when one is ending), what is below
// them, and the zombies it may reap, until none is left.
void Sweep(uint64_t ending)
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
            const Verdict verdict = Judge(child, ending);
            if (verdict == Verdict::Leave)
                ::close(child.fd);
            else if (verdict == Verdict::Reap)
                taken.push_back(child);
            else
            {
                TakeBelow(child, taken, SIGKILL);
                taken.push_back(child);
            }
        }
        if (taken.empty() || !Finish(taken))
            return;
    }
}

// Kills and removes the group, or keeps it for a later sweep.
void EndGroup(const std::string& folder)
{
    if (folder.empty())
        return;
    const bool emptied = PluginRunGroups::Kill(folder, kEndWaitMs);
    if (emptied && PluginRunGroups::Remove(folder))
        return;
    MutexLock lock(g_runsMutex);
    g_staleGroups.push_back(folder);
}

void RemoveStaleGroups()
{
    std::vector<std::string> stale;
    {
        MutexLock lock(g_runsMutex);
        stale.swap(g_staleGroups);
    }
    for (const std::string& folder : stale)
        EndGroup(folder);
}

// The run's group, made for it, and its cgroup.procs open for the plug-in
// to join; "" and -1 without one (none delegated, or it failed: said once).
std::string MakeGroup(uint64_t run, int& procs) QX_REQUIRES(g_runsMutex)
{
    procs = -1;
    if (g_groupBase.empty())
        return std::string();
    std::string folder;
    std::string why;
    if (PluginRunGroups::Make(g_groupBase, run, folder, procs, why))
        return folder;
    // One failure says it for all: the runs go on without groups.
    g_note = "Plug-in runs get no control group of their own below " + g_groupBase + " (" + why +
             "); their clean-up follows their processes";
    g_groupBase.clear();
    return std::string();
}
} // namespace

void PluginProcessTree::Adopt(bool reapEveryOrphan)
{
    const std::vector<pid_t> children = ChildrenOf("/proc/self/task");
    const std::string delegated = PluginRunGroups::Delegated();
    MutexLock lock(g_runsMutex);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    g_reapEveryOrphan = reapEveryOrphan;
    g_groupBase = delegated;
    if (g_lastRun != 0)
        return;
    g_before.clear();
    for (const pid_t pid : children)
    {
        StatLine stat;
        if (ReadStat(pid, stat))
            g_before.push_back({pid, stat.start});
    }
}

void PluginProcessTree::UseRunGroupsBelow(const std::string& folder)
{
    MutexLock lock(g_runsMutex);
    g_groupBase = folder;
}

pid_t PluginProcessTree::Spawn(const Launch& launch, uint64_t& run, int& error)
{
    // Under the lock: a sweep must never find the new plug-in before it is
    // known as one.
    MutexLock lock(g_runsMutex);
    const uint64_t number = g_lastRun + 1;
    PluginLaunch::Request request;
    request.path = launch.path;
    request.argv = launch.argv;
    request.envp = launch.envp;
    request.output = launch.output;
    std::string group = MakeGroup(number, request.groupProcs);
    const PluginLaunch::Outcome outcome = PluginLaunch::Start(request);
    if (request.groupProcs >= 0)
        ::close(request.groupProcs);
    if (outcome.pid <= 0)
    {
        if (!group.empty())
            PluginRunGroups::Remove(group);
        error = outcome.error;
        return -1;
    }
    if (outcome.groupError != 0)
    {
        g_note = "The plug-in run could not join its control group " + group + " (" +
                 std::strerror(outcome.groupError) + "); its clean-up follows its processes";
        g_groupBase.clear();
        PluginRunGroups::Remove(group);
        group.clear();
    }
    StatLine stat;
    if (g_lastRun == 0 && ReadStat(outcome.pid, stat))
        g_firstRunStart = stat.start;
    g_lastRun = number;
    g_liveRuns[number] = {outcome.pid, group};
    run = number;
    return outcome.pid;
}

int PluginProcessTree::EndRun(uint64_t run, pid_t plugin, std::chrono::milliseconds grace)
{
    std::string group;
    {
        MutexLock lock(g_runsMutex);
        const auto found = g_liveRuns.find(run);
        if (found != g_liveRuns.end())
            group = found->second.group;
    }
    // While the plug-in runs, all its run started is below it.
    std::vector<Held> taken;
    Held held;
    if (Hold(plugin, held))
    {
        if (held.stat.state != 'Z')
        {
            // Gently, each process gets one SIGTERM: the plug-in's group
            // with the group, the others as the walk finds them.
            const bool gently = grace.count() > 0;
            TakeBelow(held, taken, gently ? SIGTERM : SIGKILL, gently ? plugin : 0);
            if (gently)
            {
                ::kill(-plugin, SIGTERM);
                Ended(held.fd, static_cast<int>(grace.count()));
                for (const Held& below : taken)
                    Signal(below, SIGKILL);
            }
        }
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
        g_liveRuns.erase(run);
    }
    EndGroup(group);
    // What the plug-in left when it ended is this process's now.
    Sweep(run);
    RemoveStaleGroups();
    return reaped == plugin ? status : -1;
}

void PluginProcessTree::EndAll()
{
    Sweep(0);
    RemoveStaleGroups();
}

std::string PluginProcessTree::TakeNote()
{
    MutexLock lock(g_runsMutex);
    std::string note;
    note.swap(g_note);
    return note;
}
