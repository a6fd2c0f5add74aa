#include "certtool/TrustedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "certtool/SafeFile.h"

namespace qxcertificate
{
namespace Detail
{
namespace
{

std::string ErrnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool TrustedOwner(uid_t owner)
{
    return owner == 0 || owner == ::getuid() || owner == ::geteuid();
}

} // namespace

bool TrustedFile::Read(const std::string& path, std::string& content, std::string& reason)
{
    // O_NOFOLLOW: a link is refused like any other file that is not a
    // regular file; O_NONBLOCK: a FIFO under the name cannot stall the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        reason = errno == ELOOP ? "it is a symbolic link, not a regular file"
                                : ErrnoText("it cannot be opened");
        return false;
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info = {};
    if (::fstat(fd, &info) != 0)
    {
        reason = ErrnoText("its status cannot be read");
        return false;
    }
    if (!S_ISREG(info.st_mode))
    {
        reason = "it is not a regular file";
        return false;
    }
    if (!TrustedOwner(info.st_uid))
    {
        reason = "it is owned by user " + std::to_string(info.st_uid) +
                 ", neither by root nor by the invoking user";
        return false;
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH))
    {
        reason = "it is writable by its group or by others";
        return false;
    }
    struct stat folder = {};
    const std::string folderPath = FolderOf(path);
    if (::stat(folderPath.c_str(), &folder) != 0)
    {
        reason = ErrnoText("its folder " + folderPath + " cannot be checked");
        return false;
    }
    if (folder.st_mode & S_IWOTH)
    {
        reason = "its folder " + folderPath + " is writable by others";
        return false;
    }

    std::string data;
    char buffer[16384];
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            reason = ErrnoText("it cannot be read");
            return false;
        }
        if (n == 0)
            break;
        if (data.size() + static_cast<std::size_t>(n) > SafeFile::MaxReadSize)
        {
            reason = "it is larger than " + std::to_string(SafeFile::MaxReadSize) + " bytes";
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    content.swap(data);
    return true;
}

} // namespace Detail
} // namespace qxcertificate
