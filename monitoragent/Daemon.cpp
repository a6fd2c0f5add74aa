#include "monitoragent/Daemon.h"

#include "monitoragent/SafeFile.h"

#include <cerrno>
#include <cstdarg>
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
// The folder of the PID file as it was when the lock was taken, and the
// file's name in it: the file is removed there, whatever the path names by
// the time the agent ends.
int g_pidFolderFd = -1;
std::string g_pidName;

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether fd is the file that `name` in the folder names now.
bool NamedBy(int fd, int folderFd, const char* name)
{
    struct stat held{};
    struct stat named{};
    return ::fstat(fd, &held) == 0 && ::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(held, named);
}

constexpr int kReplaced = -2;

// The folder that holds the locked file; kReplaced when the path no longer
// names it, -1 when the folder cannot be opened (the file then stays).
int OpenFolderOf(int fd, const std::string& path, std::string& name)
{
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0 && !NamedBy(fd, folderFd, name.c_str()))
    {
        ::close(folderFd);
        return kReplaced;
    }
    return folderFd;
}

void CloseBoth(int fd, int folderFd)
{
    ::close(fd);
    if (folderFd >= 0)
        ::close(folderFd);
}

[[noreturn]] void WaitForChild(int readFd)
{
    unsigned char status = 1;
    struct pollfd waitFor{readFd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&waitFor, 1, Daemon::kStartTimeoutSeconds * 1000);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        std::fprintf(stderr, "The agent did not report its start within %d s\n", Daemon::kStartTimeoutSeconds);
    else if (::read(readFd, &status, 1) != 1)
        status = 1; // the child ended without a word
    std::fflush(nullptr);
    ::_exit(status);
}

// Standard input and output go to /dev/null at once; standard error too
// when withError is set, else once the start result is reported.
bool RedirectStandardStreams(bool withError)
{
    std::fflush(nullptr);
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (input < 0 || output < 0)
        return false;
    bool ok = ::dup2(input, STDIN_FILENO) >= 0 && ::dup2(output, STDOUT_FILENO) >= 0;
    if (withError)
        ok = ::dup2(output, STDERR_FILENO) >= 0 && ok;
    if (input > STDERR_FILENO)
        ::close(input);
    if (output > STDERR_FILENO)
        ::close(output);
    return ok;
}

// A cause that stops the start goes to standard error as a line of its own:
// under a service manager that is the journal, in a terminal the person who
// started the agent.
void DaemonCause(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DaemonCause(const char* format, ...)
{
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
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
    // The caller has its answer: the daemon lets go of its terminal.
    RedirectStandardStreams(true);
}

int Daemon::OpenPidFile(const std::string& pidFile)
{
    const int fd = SafeFile::Open(pidFile, O_RDWR | O_CREAT, 0644);
    if (fd < 0)
    {
        DaemonCause("Failed on opening PID file: \"%s\", %s", pidFile.c_str(), std::strerror(errno));
        return -1;
    }
    char text[11] = {};
    const ssize_t got = ::read(fd, text, 10);
    if (got < 0)
    {
        DaemonCause("Failed on reading PID File: \"%s\", %s", pidFile.c_str(), std::strerror(errno));
        ::close(fd);
        return -1;
    }
    if (got > 0)
    {
        char* end = nullptr;
        std::strtol(text, &end, 10);
        if (end == text)
        {
            DaemonCause("PID File: \"%s\" does not contain a valid PID (%s)", pidFile.c_str(), text);
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

bool Daemon::LockPidFile(int fd, const std::string& pidFile)
{
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // A holder that ends between the refusal and the question leaves no
    // pid to name: the lock is simply tried again. One that ended between
    // our open and our lock has removed the file we hold: the path is
    // opened again, or two agents would each hold a file of their own.
    int folderFd = -1;
    for (int attempt = 0;; ++attempt)
    {
        if (::fcntl(fd, F_SETLK, &lock) == 0)
        {
            folderFd = OpenFolderOf(fd, pidFile, g_pidName);
            if (folderFd != kReplaced)
                break;
            ::close(fd);
            if (attempt >= 3 || (fd = OpenPidFile(pidFile)) < 0)
            {
                if (attempt >= 3)
                    DaemonCause("Cannot lock PID File '%s', it is replaced while it is locked.", pidFile.c_str());
                return false;
            }
            continue;
        }
        const int error = errno;
        if (error != EACCES && error != EAGAIN)
        {
            DaemonCause("Cannot lock PID File '%s', %s.", pidFile.c_str(), std::strerror(error));
            ::close(fd);
            return false;
        }
        struct flock holder{};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type == F_UNLCK && attempt < 3)
            continue;
        const int pid = static_cast<int>(holder.l_pid);
        DaemonCause("PID File \"%s\", %d. Another agent with this PID file runs as pid %d; only one agent may run "
                    "per configuration.",
                    pidFile.c_str(), pid, pid);
        ::close(fd);
        return false;
    }
    if (::lseek(fd, 0, SEEK_SET) < 0)
    {
        DaemonCause("Failed on PID File \"%s\" reposition, %s", pidFile.c_str(), std::strerror(errno));
        CloseBoth(fd, folderFd);
        return false;
    }
    if (::ftruncate(fd, 0) != 0)
    {
        DaemonCause("Failed on ftruncate: %s (PID File \"%s\")", std::strerror(errno), pidFile.c_str());
        CloseBoth(fd, folderFd);
        return false;
    }
    char pid[32];
    const int length = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(::getpid()));
    if (!SafeFile::WriteAll(fd, pid, static_cast<size_t>(length)))
    {
        DaemonCause("Failed on writing PID File \"%s\", %s", pidFile.c_str(), std::strerror(errno));
        CloseBoth(fd, folderFd);
        return false;
    }
    g_pidFd = fd; // opened close-on-exec already; the lock lives with it
    g_pidFolderFd = folderFd;
    return true;
}

int Daemon::ReleasePidFile()
{
    if (g_pidFd < 0)
        return 0;
    int error = 0;
    // Removed while it is still locked, and only when its name still means
    // the file this agent holds: a newer agent's file stays.
    if (g_pidFolderFd >= 0 && NamedBy(g_pidFd, g_pidFolderFd, g_pidName.c_str()) &&
        ::unlinkat(g_pidFolderFd, g_pidName.c_str(), 0) != 0)
        error = errno;
    ::close(g_pidFd);
    g_pidFd = -1;
    if (g_pidFolderFd >= 0)
        ::close(g_pidFolderFd);
    g_pidFolderFd = -1;
    return error;
}

bool Daemon::HoldPidFile(const std::string& pidFile)
{
    const int fd = OpenPidFile(pidFile);
    return fd >= 0 && LockPidFile(fd, pidFile);
}

bool Daemon::DaemonInit(const std::string& pidFile)
{
    const char* home = std::getenv("HOME");
    if (home != nullptr)
    {
        if (::chdir(home) != 0)
        {
            DaemonCause("Could not change the homedir to \"%s\", %s", home, std::strerror(errno));
            return false;
        }
    }
    else if (::chdir("/") != 0)
    {
        DaemonCause("Could not change the homedir to \"/\", %s", std::strerror(errno));
        return false;
    }

    ::umask(022);

    const int fd = OpenPidFile(pidFile);
    if (fd < 0)
        return false;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
    {
        DaemonCause("Failed on Fork: %s", std::strerror(errno));
        ::close(fd);
        return false;
    }
    // Buffered output would otherwise be written twice, by both processes.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
    {
        DaemonCause("Failed on Fork: %s", std::strerror(errno));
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
        DaemonCause("setsid failed: %s", std::strerror(errno));
        return false;
    }
    // The lock is the child's: record locks belong to a process and are not
    // inherited across the fork.
    if (!LockPidFile(fd, pidFile))
        return false;
    return RedirectStandardStreams(false);
}
