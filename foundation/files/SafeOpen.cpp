#include "foundation/files/SafeOpen.h"

#include "foundation/files/FilePath.h"
#include "foundation/files/TrustedPath.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxfiles
{
namespace
{

// A folder that everybody may write into without the sticky bit lets others
// rename or remove what is in it: nothing there can be trusted.
bool FolderIsShared(const std::string& path)
{
    struct stat folder{};
    if (::stat(FilePath::FolderOf(path).c_str(), &folder) != 0)
        return true;
    if ((folder.st_mode & S_IWOTH) != 0 && (folder.st_mode & S_ISVTX) == 0)
    {
        errno = EPERM;
        return true;
    }
    return false;
}

// A folder whose entries only root or this user can change.
bool FolderIsClosed(const std::string& path)
{
    struct stat folder{};
    return ::stat(FilePath::FolderOf(path).c_str(), &folder) == 0 &&
           TrustedPath::Judge(folder) == TrustedPath::Problem::None;
}

bool ClearNonBlocking(int fd)
{
    const int status = ::fcntl(fd, F_GETFL);
    return status >= 0 && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == 0;
}

int Refuse(int fd, int error)
{
    ::close(fd);
    errno = error;
    return -1;
}

// The descriptor number a standard-stream path stands for, or -1.
int StreamNumber(const std::string& path)
{
    if (path == "/dev/stdout")
        return 1;
    if (path == "/dev/stderr")
        return 2;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"})
    {
        const std::string head(prefix);
        if (path.compare(0, head.size(), head) != 0 || path.size() == head.size() || path.size() > head.size() + 9)
            continue;
        const std::string digits = path.substr(head.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::atoi(digits.c_str());
    }
    return -1;
}

} // namespace

int SafeOpen::NoFollow(const std::string& path, int flags, mode_t mode)
{
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int SafeOpen::OwnedFile(const std::string& path, int flags, mode_t mode)
{
    if (FolderIsShared(path))
        return -1;
    // O_NONBLOCK keeps a planted FIFO from blocking the open; it has no
    // effect on regular files and is cleared again below.
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat file{};
    if (::fstat(fd, &file) != 0)
        return Refuse(fd, errno);
    if (!S_ISREG(file.st_mode))
        return Refuse(fd, EINVAL);
    if (file.st_uid != ::geteuid())
        return Refuse(fd, EPERM);
    if (!ClearNonBlocking(fd))
        return Refuse(fd, errno);
    return fd;
}

int SafeOpen::Output(const std::string& path, int flags, mode_t mode)
{
    const int stream = StreamNumber(path);
    if (stream >= 0)
        return ::fcntl(stream, F_DUPFD_CLOEXEC, 3);

    if (FolderIsShared(path))
        return -1;
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0 && errno == ELOOP)
    {
        // A link is followed only to a character device, and only where no
        // one else could have put the link.
        struct stat target{};
        if (!FolderIsClosed(path) || ::stat(path.c_str(), &target) != 0 || !S_ISCHR(target.st_mode))
        {
            errno = ELOOP;
            return -1;
        }
        fd = ::open(path.c_str(), (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_CLOEXEC | O_NONBLOCK);
        struct stat opened{};
        if (fd >= 0 && (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode)))
            return Refuse(fd, ELOOP);
    }
    if (fd < 0)
        return -1;
    struct stat file{};
    if (::fstat(fd, &file) != 0)
        return Refuse(fd, errno);
    if (S_ISREG(file.st_mode))
    {
        if (file.st_uid != ::geteuid())
            return Refuse(fd, EPERM);
    }
    else if (!S_ISCHR(file.st_mode))
        return Refuse(fd, EINVAL);
    if (!ClearNonBlocking(fd))
        return Refuse(fd, errno);
    return fd;
}

} // namespace qxfiles
