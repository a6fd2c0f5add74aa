#include "foundation/system/SignalHandlers.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/system/CrashDump.h"
#include "foundation/system/KernelCore.h"

namespace qxhelper
{
namespace
{
std::atomic<int> g_pendingSignal{0};
std::atomic<int> g_pendingSender{0};
// The first thread that takes a fatal signal writes the dump; another one
// arriving meanwhile waits for the process to end instead of writing into
// the same prepared buffers.
std::atomic<int> g_crashing{0};
std::atomic<void (*)()> g_fatalCleanup{nullptr};

const int kHandledSignals[] = {SIGCHLD, SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGUSR1};
const int kFatalSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE};

const char* FatalName(int signalNumber)
{
    switch (signalNumber)
    {
    case SIGILL:
        return "Process received fatal SIGILL";
    case SIGABRT:
        return "Process received fatal SIGABRT";
    case SIGFPE:
        return "Process received fatal SIGFPE";
    case SIGSEGV:
        return "Process received fatal SIGSEGV";
    default:
        return "Process received fatal SIGPIPE";
    }
}

void Install(int signalNumber, void (*handler)(int, siginfo_t*, void*), int flags)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

void InstallDefault(int signalNumber, int flags)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
}

void HandleFatal(int signalNumber, void* machineContext)
{
    // The kernel writes no core of its own after ours: it would hold all the
    // memory ours leaves out. Forbidden before writing, so that a fault in
    // the writer (which meets the default action) leaves none either.
    const bool kernelCoreAllowed = KernelCore::Forbid();
    int expected = 0;
    if (g_crashing.compare_exchange_strong(expected, signalNumber))
    {
        // Without a core of ours, the system's pattern still applies to a
        // process that never held a secret.
        if (!WriteCrashDump(signalNumber, machineContext) && !CrashDumpHoldsSecrets())
            KernelCore::Restore(kernelCoreAllowed);
        LogFromSignalHandler(LogLevelInfo, FatalName(signalNumber));
        if (void (*cleanup)() = g_fatalCleanup.load())
            cleanup();
    }
    else
    {
        // Give the first thread time to finish its dump and end the process.
        for (int i = 0; i < 200; ++i)
        {
            struct timespec pause = {0, 50 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    // End with the default action of this signal, so that the exit status
    // shows it.
    InstallDefault(signalNumber, 0);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signalNumber);
    // A handler that could not stop a synchronous fault: the instruction
    // runs again on return and the default action now ends the process.
}
} // namespace

bool IsExitSignal(int signalNumber)
{
    switch (signalNumber)
    {
    case SIGABRT:
    case SIGILL:
    case SIGSEGV:
    case SIGFPE:
    case SIGPIPE:
    case SIGINT:
    case SIGHUP:
    case SIGTERM:
    case SIGQUIT:
        return true;
    default:
        return false;
    }
}

void HandleSignal(int signalNumber, siginfo_t* info, void* machineContext)
{
    const int savedErrno = errno;
    if (signalNumber == SIGCHLD)
    {
        if (info && info->si_pid > 0)
            ::waitpid(info->si_pid, nullptr, WNOHANG | WUNTRACED | WCONTINUED);
        errno = savedErrno;
        return;
    }
    g_pendingSignal.store(signalNumber);
    g_pendingSender.store(info ? info->si_pid : 0);
    if (signalNumber == SIGILL || signalNumber == SIGABRT || signalNumber == SIGFPE || signalNumber == SIGSEGV)
        HandleFatal(signalNumber, machineContext);
    errno = savedErrno;
}

void InstallSignalHandlers()
{
    const int flags = SA_SIGINFO | SA_NODEFER | SA_NOCLDWAIT | SA_NOCLDSTOP;
    for (int signalNumber : kHandledSignals)
        Install(signalNumber, HandleSignal, flags);
    for (int signalNumber : kFatalSignals)
        Install(signalNumber, HandleSignal, flags | SA_RESETHAND);
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof(ignore));
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

void RestoreDefaultSignalHandlers()
{
    for (int signalNumber : kHandledSignals)
        InstallDefault(signalNumber, 0);
    for (int signalNumber : kFatalSignals)
        InstallDefault(signalNumber, SA_RESETHAND);
    InstallDefault(SIGPIPE, SA_RESETHAND);
}

void SetFatalSignalCleanup(void (*cleanup)())
{
    g_fatalCleanup.store(cleanup);
}

int TakePendingSignal()
{
    const int signalNumber = g_pendingSignal.load();
    if (signalNumber == 0)
        return 0;
    const int sender = g_pendingSender.load();
    std::string name;
    switch (signalNumber)
    {
    case SIGHUP:
        name = "SIGHUP";
        break;
    case SIGINT:
        name = "SIGINT";
        break;
    case SIGQUIT:
        name = "SIGQUIT";
        break;
    case SIGUSR1:
        name = "SIGUSR1";
        break;
    case SIGTERM:
        name = "SIGTERM";
        break;
    default:
        name = std::to_string(signalNumber);
    }
    const std::string senderText = sender == ::getpid() ? std::string("self") : std::to_string(sender);
    if (GetLogLevel() <= LogLevelInfo)
        LogFormat(boost::format("Process received %1% from process: %2%") % name % senderText, LogLevelInfo);
    g_pendingSignal.store(0);
    g_pendingSender.store(0);
    return signalNumber;
}

} // namespace qxhelper
