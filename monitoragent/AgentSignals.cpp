#include "monitoragent/AgentSignals.h"

#include "foundation/files/FileIo.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace
{
std::atomic<int> g_crashFd{-1};
int g_pipe[2] = {-1, -1};
std::thread g_watcher;
// Byte that tells the watcher to end; no signal has number 0.
constexpr unsigned char kStopWatcher = 0;

struct Handled
{
    int signal;
    const char* name;
    bool essential;
};

const Handled kSignals[] = {
    {SIGSEGV, "SIGSEGV", true}, {SIGHUP, "SIGHUP", true},   {SIGPIPE, "SIGPIPE", true},  {SIGIO, "SIGIO", true},
    {SIGINT, "SIGINT", true},   {SIGQUIT, "SIGQUIT", true}, {SIGTERM, "SIGTERM", true},  {SIGILL, "SIGILL", true},
    {SIGABRT, "SIGABRT", true}, {SIGFPE, "SIGFPE", true},   {SIGALRM, "SIGALRM", true},  {SIGUSR1, "SIGUSR1", true},
    {SIGUSR2, "SIGUSR2", true}, {SIGBUS, "SIGBUS", false},  {SIGPROF, "SIGPROF", false}, {SIGSYS, "SIGSYS", false},
};

// Signal-safe output: no stdio, no allocation. A line is put together first
// and written at once, so that the lines other threads log meanwhile cannot
// cut through it.
class LineBuffer
{
public:
    void Add(const char* text)
    {
        while (*text != '\0' && m_length < sizeof m_text)
            m_text[m_length++] = *text++;
    }
    void AddDecimal(int value)
    {
        char digits[16];
        int at = sizeof digits - 1;
        digits[at] = '\0';
        unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        do
        {
            digits[--at] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0 && at > 1);
        if (value < 0)
            digits[--at] = '-';
        Add(digits + at);
    }
    void AddPointer(const void* pointer)
    {
        char text[2 + 2 * sizeof(void*) + 1];
        uintptr_t value = reinterpret_cast<uintptr_t>(pointer);
        int at = sizeof text - 1;
        text[at] = '\0';
        do
        {
            text[--at] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0 && at > 2);
        text[--at] = 'x';
        text[--at] = '0';
        Add(text + at);
    }
    void Flush(int fd)
    {
        const size_t length = m_length;
        m_length = 0;
        qxfiles::FileIo::WriteAll(fd, m_text, length);
    }

private:
    char m_text[512];
    size_t m_length = 0;
};

[[noreturn]] void Terminate(int signal)
{
    // The kernel writes no core of the ending agent, whose private key is in
    // its memory: not by the size limit, which a core pattern that pipes to
    // a collector ignores, but by the dumpable flag. Set first, so that a
    // fault while the backtrace is written ends without one too.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const int fd = g_crashFd.load();
    if (fd >= 0)
    {
        LineBuffer line;
        line.Add("Signal ");
        line.AddDecimal(signal);
        line.Add(" Received, Brightwatch will be terminated\nBacktrace:\n");
        void* frames[128];
        const int count = ::backtrace(frames, 128);
        for (int i = 0; i < count; ++i)
        {
            line.Add(" ");
            line.AddPointer(frames[i]);
            line.Add(": ");
            line.Flush(fd);
            ::backtrace_symbols_fd(&frames[i], 1, fd); // the symbol text and its line end
        }
        line.Add("end of Backtrace\n");
        line.Flush(fd);
    }
    // End with the signal's own status, so that a crash is never taken for
    // a clean stop: restore the default action and raise it again.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}
} // namespace

bool AgentSignals::IsShutdownSignal(int signal)
{
    return signal == SIGHUP || signal == SIGINT || signal == SIGQUIT || signal == SIGTERM;
}

bool AgentSignals::IsFatalSignal(int signal)
{
    switch (signal)
    {
    case SIGILL:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGUSR1:
    case SIGSEGV:
    case SIGUSR2:
    case SIGALRM:
    case SIGPROF:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}

void AgentSignals::SignalHandler(int signal)
{
    if (IsFatalSignal(signal))
        Terminate(signal);
    const int savedErrno = errno;
    if (g_pipe[1] >= 0 && signal > 0 && signal < 256)
    {
        const unsigned char byte = static_cast<unsigned char>(signal);
        ssize_t written;
        do
            written = ::write(g_pipe[1], &byte, 1);
        while (written < 0 && errno == EINTR);
    }
    errno = savedErrno;
}

bool AgentSignals::CatchSignals()
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        std::printf("Can not create the signal pipe: %s\n", std::strerror(errno));
        return false;
    }
    // The reading end blocks: the watcher sleeps in read().
    ::fcntl(g_pipe[0], F_SETFL, ::fcntl(g_pipe[0], F_GETFL) & ~O_NONBLOCK);

    // The first backtrace() loads its unwinder, which allocates: do that now,
    // not inside a fatal signal.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    struct sigaction action{};
    action.sa_handler = &AgentSignals::SignalHandler;
    sigemptyset(&action.sa_mask);
    // The handler only writes to a pipe, so nothing needs to be interrupted.
    action.sa_flags = SA_RESTART;
    for (const auto& handled : kSignals)
    {
        if (::sigaction(handled.signal, &action, nullptr) != 0)
        {
            std::printf("Can not set %s signal handler.\n", handled.name);
            if (handled.essential)
                return false;
        }
    }
    return true;
}

bool AgentSignals::StartWatcher(std::function<void(int)> onSignal)
{
    if (g_pipe[0] < 0 || g_watcher.joinable())
        return false;
    g_watcher = std::thread([onSignal = std::move(onSignal)] {
        ::pthread_setname_np(::pthread_self(), "signals");
        for (;;)
        {
            unsigned char byte = 0;
            const ssize_t got = ::read(g_pipe[0], &byte, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got != 1 || byte == kStopWatcher)
                return;
            onSignal(byte);
        }
    });
    return true;
}

void AgentSignals::StopWatcher()
{
    if (!g_watcher.joinable())
        return;
    const unsigned char byte = kStopWatcher;
    ssize_t written;
    do
        written = ::write(g_pipe[1], &byte, 1);
    while (written < 0 && errno == EINTR);
    g_watcher.join();
}

void AgentSignals::SetCrashLogFd(int fd)
{
    g_crashFd = fd;
}
