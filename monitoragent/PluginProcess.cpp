#include "monitoragent/PluginProcess.h"

#include "foundation/files/TrustedPath.h"
#include "foundation/threads/MutexLock.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using qxhelper::MutexLock;

namespace
{
// Every run carries its number in the environment of what it starts, so
// that a descendant which left the plug-in's process group and session (and
// became the agent's child when its parent ended) can still be told apart.
constexpr char kRunVariable[] = "TELLTALE_PLUGIN_RUN=";
// Passes of a sweep: each pass takes the orphans that the previous one left.
constexpr int kSweepPasses = 64;

qxhelper::Mutex g_runsMutex;
uint64_t g_lastRun QX_GUARDED_BY(g_runsMutex) = 0;
// Started and not yet swept.
std::set<uint64_t> g_liveRuns QX_GUARDED_BY(g_runsMutex);
// Plug-in processes that their run still waits for.
std::set<pid_t> g_mains QX_GUARDED_BY(g_runsMutex);
// Orphans known to come from a run, for reaping zombies.
std::set<pid_t> g_seenDescendants QX_GUARDED_BY(g_runsMutex);
bool g_ownAllChildren QX_GUARDED_BY(g_runsMutex) = false;

int OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

struct Child
{
    pid_t pid;
    pid_t group;
    bool zombie;
};

// The processes whose parent is this one.
std::vector<Child> Children()
{
    std::vector<Child> children;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return children;
    while (dirent* entry = ::readdir(proc))
    {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* file = std::fopen(path, "re");
        if (file == nullptr)
            continue;
        char line[1024];
        const bool read = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        // "pid (comm) state ppid ...": the name may hold anything, so the
        // fields are read after its last parenthesis.
        const char* close = read ? std::strrchr(line, ')') : nullptr;
        char state = 0;
        long parent = 0;
        long group = 0;
        if (close != nullptr && std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &group) == 3 &&
            parent == self)
            children.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(group), state == 'Z'});
    }
    ::closedir(proc);
    return children;
}

// The run number in a process's start-up environment; 0 when it has none
// (or it cannot be read, as for a zombie).
uint64_t RunOf(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::string text;
    char buffer[8192];
    ssize_t got;
    while (text.size() < (1u << 20) && (got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    const std::string key(kRunVariable);
    for (size_t at = 0; at < text.size(); at = text.find('\0', at) + 1)
    {
        if (text.compare(at, key.size(), key) == 0)
            return std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
        if (text.find('\0', at) == std::string::npos)
            break;
    }
    return 0;
}

// Kills and reaps the agent's children that come from the run (or from any
// run when run is 0) or from no live run; those still in the run's process
// group (group, when not 0) are its own whatever their state, since a
// process killed with the group may be gone before its mark can be read.
void SweepLocked(uint64_t run, pid_t group) QX_REQUIRES(g_runsMutex)
{
    for (int pass = 0; pass < kSweepPasses; ++pass)
    {
        bool found = false;
        for (const Child& child : Children())
        {
            if (g_mains.count(child.pid) != 0)
                continue;
            const bool inGroup = group > 0 && child.group == group;
            if (child.zombie)
            {
                if (inGroup || g_ownAllChildren || g_seenDescendants.count(child.pid) != 0)
                {
                    ::waitpid(child.pid, nullptr, WNOHANG);
                    g_seenDescendants.erase(child.pid);
                    found = true;
                }
                continue;
            }
            const uint64_t of = RunOf(child.pid);
            if (of != 0)
                g_seenDescendants.insert(child.pid);
            const bool ours = inGroup || (of != 0 && (run == 0 || of == run || g_liveRuns.count(of) == 0));
            if (!ours && !(g_ownAllChildren && of == 0))
                continue;
            found = true;
            // A descendant that made a group of its own takes it along.
            if (::getpgid(child.pid) == child.pid)
                ::kill(-child.pid, SIGKILL);
            ::kill(child.pid, SIGKILL);
            while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR)
            {
            }
            g_seenDescendants.erase(child.pid);
        }
        if (!found)
            return;
    }
}
} // namespace

void PluginProcess::AdoptOrphans(bool ownAllChildren)
{
    MutexLock lock(g_runsMutex);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    g_ownAllChildren = ownAllChildren;
}

void PluginProcess::EndAllRuns()
{
    MutexLock lock(g_runsMutex);
    SweepLocked(0, 0);
}

PluginProcess::~PluginProcess()
{
    Stop(std::chrono::milliseconds(0));
}

bool PluginProcess::SplitParameters(const std::string& parameters, std::vector<std::string>& arguments)
{
    arguments.clear();
    std::string current;
    bool inWord = false;
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const char c = parameters[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        {
            if (inWord)
                arguments.push_back(current);
            current.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'')
        {
            const size_t end = parameters.find('\'', i + 1);
            if (end == std::string::npos)
                return false;
            current.append(parameters, i + 1, end - i - 1);
            i = end;
        }
        else if (c == '"')
        {
            size_t j = i + 1;
            for (; j < parameters.size() && parameters[j] != '"'; ++j)
            {
                if (parameters[j] == '\\' && j + 1 < parameters.size() &&
                    (parameters[j + 1] == '"' || parameters[j + 1] == '\\'))
                    ++j;
                current.push_back(parameters[j]);
            }
            if (j >= parameters.size())
                return false;
            i = j;
        }
        else if (c == '\\')
        {
            if (i + 1 >= parameters.size())
                return false;
            current.push_back(parameters[++i]);
        }
        else
            current.push_back(c);
    }
    if (inWord)
        arguments.push_back(current);
    return true;
}

bool PluginProcess::IsRunnable(const std::string& path, std::string& errorText)
{
    // Root runs it: whoever could change the file, or any folder on the way
    // to it, could make root run what they like.
    if (path.empty() || path[0] != '/')
    {
        errorText = "the path is not absolute";
        return false;
    }
    using qxfiles::TrustedPath;
    const auto verdict = TrustedPath::CheckWholePath(path, TrustedPath::Kind::File);
    const bool itself = verdict.subject == TrustedPath::Subject::Itself;
    if (itself && verdict.problem == TrustedPath::Problem::Missing)
        errorText = "the file does not exist";
    else if (itself && verdict.problem == TrustedPath::Problem::Writable)
        errorText = "the file is writable by group or others";
    else if ((itself && verdict.problem == TrustedPath::Problem::WrongKind) ||
             (verdict && ::access(path.c_str(), X_OK) != 0))
        errorText = "the file is not an executable file";
    else if (!verdict)
        errorText = verdict.Describe(); // a folder on the way, an owner, a link
    else
        return true;
    return false;
}

bool PluginProcess::Start(const std::string& path, const std::vector<std::string>& arguments)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Whatever the agent holds open (broker socket, log, PID file) stays
    // out of the plug-in.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The agent ignores SIGPIPE; a plug-in gets the usual dispositions.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    MutexLock lock(g_runsMutex);
    const uint64_t run = ++g_lastRun;
    const std::string tag = kRunVariable + std::to_string(run);
    std::vector<char*> environment;
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable)
    {
        if (std::strncmp(*variable, kRunVariable, sizeof kRunVariable - 1) != 0)
            environment.push_back(*variable);
    }
    environment.push_back(const_cast<char*>(tag.c_str()));
    environment.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (rc != 0)
    {
        ::close(fds[0]);
        errno = rc;
        return false;
    }
    g_liveRuns.insert(run);
    g_mains.insert(pid);
    m_run = run;
    m_pid = pid;
    m_out = fds[0];
    // The end of the plug-in is watched on its own: a descendant that keeps
    // the output open must not hold the run.
    m_exitFd = OpenPidFd(pid);
    return true;
}

PluginProcess::ReadResult PluginProcess::ReadSome(std::string& text, int wakeFd,
                                                  std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return ReadResult::TimedOut;
        if (m_exited)
            return DrainAfterExit(text);
        // Without a process descriptor the end is looked for every 100 ms.
        const int most = m_exitFd >= 0 ? 60000 : 100;
        pollfd fds[3] = {{m_out, POLLIN, 0}, {m_exitFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int timeout = left.count() > most ? most : static_cast<int>(left.count());
        const int ready = ::poll(fds, 3, timeout);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return ReadResult::Failed;
        }
        if (wakeFd >= 0 && (fds[2].revents & POLLIN) != 0)
            return ReadResult::Woken;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
        {
            if ((m_exitFd >= 0 && (fds[1].revents & POLLIN) != 0) || (m_exitFd < 0 && m_pid > 0 && Exited()))
                m_exited = true;
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::read(m_out, buffer, sizeof buffer);
        if (got < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return ReadResult::Failed;
        }
        if (got == 0)
            return ReadResult::End;
        text.append(buffer, static_cast<size_t>(got));
        return ReadResult::Data;
    }
}

PluginProcess::ReadResult PluginProcess::DrainAfterExit(std::string& text)
{
    // What the plug-in wrote before it ended is in the pipe already; what a
    // descendant may still write is not waited for.
    if (m_drained >= MaxDrain)
        return ReadResult::End;
    const int flags = ::fcntl(m_out, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0)
        ::fcntl(m_out, F_SETFL, flags | O_NONBLOCK);
    char buffer[4096];
    for (;;)
    {
        const ssize_t got = ::read(m_out, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return ReadResult::End;
        m_drained += static_cast<size_t>(got);
        text.append(buffer, static_cast<size_t>(got));
        return ReadResult::Data;
    }
}

bool PluginProcess::Reap(std::chrono::steady_clock::time_point deadline)
{
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
    if (m_pid <= 0)
        return true;
    auto pause = std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (Exited())
        {
            Collect();
            return true;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    Stop(std::chrono::milliseconds(0));
    return false;
}

void PluginProcess::Stop(std::chrono::milliseconds grace)
{
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
    if (m_pid <= 0)
        return;
    if (Exited())
    {
        Collect();
        return;
    }
    ::kill(-m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (Exited())
        {
            Collect();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-m_pid, SIGKILL);
    Collect();
}

std::string PluginProcess::DescribeExit(int waitStatus)
{
    if (waitStatus < 0)
        return "ended in a way that could not be read";
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus) == 0 ? std::string() : "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus))
    {
        const char* name = ::sigabbrev_np(WTERMSIG(waitStatus));
        return "was ended by signal " + std::to_string(WTERMSIG(waitStatus)) +
               (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
    }
    return "ended with wait status " + std::to_string(waitStatus);
}

bool PluginProcess::Exited()
{
    // Looked at without reaping: while the process is a zombie its id
    // cannot name another process group.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid;
}

void PluginProcess::Collect()
{
    // Children the plug-in left in its group go with it.
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR)
    {
    }
    m_waitStatus = reaped == m_pid ? status : -1;
    if (m_exitFd >= 0)
        ::close(m_exitFd);
    m_exitFd = -1;
    // Those that left the group (a new session, a double fork) became this
    // process's children when their parents ended: they go now too.
    MutexLock lock(g_runsMutex);
    g_mains.erase(m_pid);
    SweepLocked(m_run, m_pid);
    g_liveRuns.erase(m_run);
    m_pid = -1;
}
