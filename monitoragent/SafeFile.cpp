#include "monitoragent/SafeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}
} // namespace

int SafeFile::Open(const std::string& path, int flags, mode_t mode)
{
    struct stat folder{};
    if (::stat(FolderOf(path).c_str(), &folder) != 0)
        return -1;
    if ((folder.st_mode & S_IWOTH) != 0 && (folder.st_mode & S_ISVTX) == 0)
    {
        errno = EPERM;
        return -1;
    }

    // O_NONBLOCK keeps a planted FIFO from blocking the open; it has no
    // effect on regular files and is cleared again below.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;

    struct stat file{};
    int error = 0;
    if (::fstat(fd, &file) != 0)
        error = errno;
    else if (!S_ISREG(file.st_mode))
        error = EINVAL;
    else if (file.st_uid != ::geteuid())
        error = EPERM;
    else
    {
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
            error = errno;
    }
    if (error != 0)
    {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool SafeFile::WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}
