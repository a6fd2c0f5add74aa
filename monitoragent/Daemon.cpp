#include "monitoragent/Daemon.h"

#include "monitoragent/SafeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Write end of the pipe to the waiting parent; -1 once reported.
int g_reportFd = -1;
// Kept open for the life of the process: the lock lives with it.
int g_pidFd = -1;

[[noreturn]] void WaitForChild(int readFd)
{
    unsigned char status = 1;
    struct pollfd waitFor{readFd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&waitFor, 1, Daemon::kStartTimeoutSeconds * 1000);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        std::printf("The agent did not report its start within %d s", Daemon::kStartTimeoutSeconds);
    else if (::read(readFd, &status, 1) != 1)
        status = 1; // the child ended without a word
    std::fflush(nullptr);
    ::_exit(status);
}

bool RedirectStandardStreams()
{
    std::fflush(nullptr);
    const int input = ::open("/dev/null", O_RDONLY);
    const int output = ::open("/dev/null", O_WRONLY);
    if (input < 0 || output < 0)
        return false;
    const bool ok = ::dup2(input, STDIN_FILENO) >= 0 && ::dup2(output, STDOUT_FILENO) >= 0 &&
                    ::dup2(output, STDERR_FILENO) >= 0;
    if (input > STDERR_FILENO)
        ::close(input);
    if (output > STDERR_FILENO)
        ::close(output);
    return ok;
}
} // namespace

void Daemon::ReportStartResult(int status)
{
    if (g_reportFd < 0)
        return;
    std::fflush(nullptr);
    const unsigned char byte = status == 0 ? 0 : 1;
    ssize_t written;
    do
        written = ::write(g_reportFd, &byte, 1);
    while (written < 0 && errno == EINTR);
    ::close(g_reportFd);
    g_reportFd = -1;
}

bool Daemon::DaemonInit(const std::string& pidFile)
{
    const char* home = std::getenv("HOME");
    if (home != nullptr)
    {
        if (::chdir(home) != 0)
        {
            std::printf("Could not change the homedir to \"%s\"", home);
            return false;
        }
    }
    else if (::chdir("/") != 0)
    {
        std::printf("Could not change the homedir to \"/\"");
        return false;
    }

    ::umask(022);

    const int fd = SafeFile::Open(pidFile, O_RDWR | O_CREAT, 0644);
    if (fd < 0)
    {
        std::printf("Failed on opening PID file: \"%s\", %s", pidFile.c_str(), std::strerror(errno));
        return false;
    }
    char text[11] = {};
    const ssize_t got = ::read(fd, text, 10);
    if (got < 0)
    {
        std::printf("Failed on reading PID File: \"%s\", %s", pidFile.c_str(), std::strerror(errno));
        ::close(fd);
        return false;
    }
    if (got > 0)
    {
        char* end = nullptr;
        std::strtol(text, &end, 10);
        if (end == text)
        {
            std::printf("PID File: \"%s\" does not contain a valid PID (%s)", pidFile.c_str(), text);
            ::close(fd);
            return false;
        }
    }

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
    {
        std::printf("Failed on Fork: %s", std::strerror(errno));
        ::close(fd);
        return false;
    }
    // Buffered output would otherwise be written twice, by both processes.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
    {
        std::printf("Failed on Fork: %s", std::strerror(errno));
        ::close(report[0]);
        ::close(report[1]);
        ::close(fd);
        return false;
    }
    if (child > 0)
    {
        ::close(report[1]);
        WaitForChild(report[0]);
    }
    ::close(report[0]);
    g_reportFd = report[1];

    if (::setsid() < 0)
    {
        std::printf("setsid failed");
        return false;
    }

    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0)
    {
        const int error = errno;
        if (error == EACCES || error == EAGAIN)
        {
            struct flock holder{};
            holder.l_type = F_WRLCK;
            holder.l_whence = SEEK_SET;
            ::fcntl(fd, F_GETLK, &holder);
            std::printf("PID File \"%s\", %d.", pidFile.c_str(), static_cast<int>(holder.l_pid));
        }
        else
            std::printf("Cannot lock PID File '%s', %s.", pidFile.c_str(), std::strerror(error));
        return false;
    }
    if (::lseek(fd, 0, SEEK_SET) < 0)
    {
        std::printf("Failed on PID File \"%s\" reposition, %s", pidFile.c_str(), std::strerror(errno));
        return false;
    }
    if (::ftruncate(fd, 0) != 0)
    {
        std::printf("Failed on ftruncate: %s", std::strerror(errno));
        return false;
    }
    char pid[32];
    const int length = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(::getpid()));
    if (!SafeFile::WriteAll(fd, pid, static_cast<size_t>(length)))
    {
        std::printf("Failed on writing PID File \"%s\", %s", pidFile.c_str(), std::strerror(errno));
        return false;
    }
    g_pidFd = fd; // opened close-on-exec already

    return RedirectStandardStreams();
}
