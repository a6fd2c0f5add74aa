#pragma once

// What the process benchmarks need of the machine: idle processes, so that
// /proc holds a chosen number of them, and the cost of a piece of work on
// the calling thread (its CPU time and the system calls it made).

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <poll.h>
#include <fstream>
#include <string>
#include <vector>

namespace qxbench
{

// The processes /proc lists now.
inline size_t ProcessCount()
{
    size_t count = 0;
    if (DIR* proc = ::opendir("/proc"))
    {
        while (const dirent* entry = ::readdir(proc))
            count += std::isdigit(static_cast<unsigned char>(entry->d_name[0])) != 0;
        ::closedir(proc);
    }
    return count;
}

// Idle processes that are nobody's business here: the children of one
// holder process that is no descendant of this one (it is started with this
// process's reaper role off for the moment), so that a walk of this process's
// own children never meets them. They end with the holder's group.
class IdleProcesses
{
public:
    IdleProcesses() = default;
    IdleProcesses(const IdleProcesses&) = delete;
    IdleProcesses& operator=(const IdleProcesses&) = delete;
    ~IdleProcesses() { Clear(); }

    // Starts processes until /proc lists about total of them (no fewer than
    // the machine's own, fewer when it refuses more); answers the count.
    size_t About(size_t total)
    {
        Clear();
        const size_t now = ProcessCount();
        if (now >= total)
            return now;
        int ready[2];
        if (::pipe(ready) != 0)
            return now;
        const size_t wanted = total - now;
        int reaper = 0;
        ::prctl(PR_GET_CHILD_SUBREAPER, &reaper);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        const pid_t between = ::fork();
        if (between == 0)
        {
            if (::fork() == 0)
            {
                ::setpgid(0, 0);
                // Not this program's name, which the process benchmarks look for.
                ::prctl(PR_SET_NAME, "qx-idle");
                ::close(ready[0]);
                for (size_t i = 1; i < wanted; ++i)
                    if (::fork() == 0)
                    {
                        ::close(ready[1]);
                        for (;;)
                            ::pause();
                    }
                // Its pid once all are there; the holder waits with them.
                const pid_t self = ::getpid();
                if (::write(ready[1], &self, sizeof self) != static_cast<ssize_t>(sizeof self))
                    ::_exit(1);
                for (;;)
                    ::pause();
            }
            ::_exit(0);
        }
        if (between > 0)
            ::waitpid(between, nullptr, 0);
        ::prctl(PR_SET_CHILD_SUBREAPER, reaper);
        ::close(ready[1]);
        pid_t holder = -1;
        while (::read(ready[0], &holder, sizeof holder) < 0 && errno == EINTR)
        {
        }
        ::close(ready[0]);
        if (holder > 0)
            m_holder = holder;
        return ProcessCount();
    }

    void Clear()
    {
        if (m_holder <= 0)
            return;
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, m_holder, 0));
        ::kill(-m_holder, SIGKILL);
        if (fd >= 0)
        {
            // Not this process's child: its end is waited for, not reaped.
            pollfd ended = {fd, POLLIN, 0};
            ::poll(&ended, 1, 30000);
            ::close(fd);
        }
        // The holder's children, killed with its group, are another
        // process's to reap: the group is there until the last is reaped.
        for (int i = 0; i < 10000 && ::kill(-m_holder, 0) == 0; ++i)
            ::usleep(1000);
        m_holder = -1;
    }

private:
    pid_t m_holder = -1;
};

// The middle of the values (of the two in the middle, their mean).
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// CPU time of the calling thread, in nanoseconds.
inline int64_t ThreadCpuNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The system calls the calling thread makes, counted by the kernel's
// raw_syscalls:sys_enter tracepoint; Valid() is false where the kernel does
// not let this process count them.
class SyscallCounter
{
public:
    SyscallCounter()
    {
        std::ifstream idFile("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id");
        long long id = -1;
        if (!(idFile >> id))
        {
            std::ifstream debugId("/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id");
            if (!(debugId >> id))
                return;
        }
        perf_event_attr attributes{};
        attributes.type = PERF_TYPE_TRACEPOINT;
        attributes.size = sizeof attributes;
        attributes.config = static_cast<uint64_t>(id);
        attributes.disabled = 0;
        attributes.exclude_kernel = 0;
        m_fd = static_cast<int>(::syscall(SYS_perf_event_open, &attributes, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
    }
    ~SyscallCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SyscallCounter(const SyscallCounter&) = delete;
    SyscallCounter& operator=(const SyscallCounter&) = delete;

    bool Valid() const { return m_fd >= 0; }
    // The count so far (the read itself is one call more).
    uint64_t Now() const
    {
        uint64_t value = 0;
        if (m_fd < 0 || ::read(m_fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
            return 0;
        return value;
    }

private:
    int m_fd = -1;
};

} // namespace qxbench
