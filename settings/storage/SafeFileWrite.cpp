#include "settings/storage/SafeFileWrite.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxhelper
{
namespace Detail
{
namespace
{

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int OpenTemporary(const std::string& tempPath, mode_t mode)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(tempPath.c_str(), flags, mode);
    if (fd < 0 && errno == EEXIST)
    {
        // Left by an earlier process that had our pid; it is ours to replace.
        ::unlink(tempPath.c_str());
        fd = ::open(tempPath.c_str(), flags, mode);
    }
    // The umask must not widen or narrow what the caller asked for.
    if (fd >= 0 && ::fchmod(fd, mode) != 0)
    {
        const int error = errno;
        ::close(fd);
        ::unlink(tempPath.c_str());
        errno = error;
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const std::string& content)
{
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0)
    {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool IsDigits(const std::string& text)
{
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

SafeWriteResult WriteFileSafely(const std::string& path, const std::string& content, mode_t mode)
{
    SafeWriteResult result;
    const std::string tempPath = path + "." + std::to_string(static_cast<unsigned long>(::getpid()));
    const int fd = OpenTemporary(tempPath, mode);
    if (fd < 0)
    {
        result.error = errno;
        return result;
    }
    result.opened = true;

    bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok)
    {
        ok = false;
        error = errno;
    }
    result.written = ok;
    if (ok && ::rename(tempPath.c_str(), path.c_str()) != 0)
    {
        ok = false;
        error = errno;
    }
    if (!ok)
    {
        ::unlink(tempPath.c_str());
        result.error = error;
        return result;
    }
    SyncFolder(FolderOf(path));
    result.replaced = true;
    return result;
}

void RemoveStaleTemporaries(const std::string& path)
{
    const std::string folder = FolderOf(path);
    const std::string prefix = NameOf(path) + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size());
        if (!IsDigits(digits))
            continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        if (pid <= 0 || pid == self)
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

} // namespace Detail
} // namespace qxhelper
