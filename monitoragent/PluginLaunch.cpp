#include "monitoragent/PluginLaunch.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The child shares the agent's memory until it execs (as posix_spawn's does):
// it runs on a stack of its own, calls the kernel directly and touches
// nothing but its own stack and the launch's record. The sanitizers' runtime
// does not know that stack, so its code is left uninstrumented.
#define QX_LAUNCH_CHILD __attribute__((no_sanitize("address", "thread", "undefined")))

namespace
{
constexpr size_t kLaunchStack = 64 * 1024;

struct LaunchRecord
{
    const PluginLaunch::Request* request;
    int error;
    int groupError;
};

// The kernel's own sigaction layout (rt_sigaction with an 8-byte mask).
struct KernelAction
{
    void* handler;
    unsigned long flags;
    void* restorer;
    uint64_t mask;
};

QX_LAUNCH_CHILD int LaunchFailed(LaunchRecord* record)
{
    record->error = errno != 0 ? errno : EINVAL;
    ::syscall(SYS_exit, 127);
    return 127;
}

QX_LAUNCH_CHILD void CloseFrom3()
{
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
    rlimit limit{};
    const long most = ::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0 && limit.rlim_cur < 65536
                          ? static_cast<long>(limit.rlim_cur)
                          : 65536;
    for (long fd = 3; fd < most; ++fd)
        ::syscall(SYS_close, fd);
}

QX_LAUNCH_CHILD int LaunchChild(void* argument)
{
    auto* record = static_cast<LaunchRecord*>(argument);
    const PluginLaunch::Request& request = *record->request;
    // Every signal is blocked (the mask came from the parent): none of the
    // agent's handlers can run here. An ignored one would stay ignored
    // across the exec, so all go back to their defaults.
    KernelAction defaults{};
    for (long signal = 1; signal < 65; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::syscall(SYS_rt_sigaction, signal, &defaults, nullptr, sizeof defaults.mask);
    if (::syscall(SYS_setsid) < 0 || ::syscall(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) != 0)
        return LaunchFailed(record);
    // "0" moves the writer itself, before it can start anything.
    if (request.groupProcs >= 0 && ::syscall(SYS_write, request.groupProcs, "0", 1L) != 1)
        record->groupError = errno != 0 ? errno : EIO;
    if (request.output == STDOUT_FILENO ? ::syscall(SYS_fcntl, request.output, F_SETFD, 0L) != 0
                                        : ::syscall(SYS_dup3, request.output, STDOUT_FILENO, 0L) < 0)
        return LaunchFailed(record);
    const long input = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY, 0L);
    if (input < 0 || (input != STDIN_FILENO && ::syscall(SYS_dup3, input, STDIN_FILENO, 0L) < 0))
        return LaunchFailed(record);
    CloseFrom3();
    const uint64_t none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    ::syscall(SYS_execve, request.path, request.argv, request.envp);
    return LaunchFailed(record);
}
} // namespace

PluginLaunch::Outcome PluginLaunch::Start(const Request& request)
{
    Outcome outcome;
    void* stack = ::mmap(nullptr, kLaunchStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
    {
        outcome.error = errno;
        return outcome;
    }
    LaunchRecord record{&request, 0, 0};
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    // CLONE_VFORK: this thread goes on once the child has exec'd or failed.
    const pid_t pid =
        ::clone(LaunchChild, static_cast<char*>(stack) + kLaunchStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &record);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::munmap(stack, kLaunchStack);
    if (pid < 0)
    {
        outcome.error = cloneError;
        return outcome;
    }
    if (record.error != 0)
    {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
        outcome.error = record.error;
        return outcome;
    }
    outcome.pid = pid;
    outcome.groupError = record.groupError;
    return outcome;
}
