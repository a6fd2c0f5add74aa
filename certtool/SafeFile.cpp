#include "certtool/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace qxcertificate
{
namespace Detail
{
namespace
{

std::string ErrnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

std::string TemporaryName(const std::string& name)
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    return "." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter++) + "-" + std::to_string(random());
}

bool WriteAll(int fd, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size())
    {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool SafeFile::Write(const std::string& path, const std::string& content, mode_t permissions,
                     Mode mode, std::string& error)
{
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
    {
        error = "no file name in path";
        return false;
    }

    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
    {
        error = ErrnoText("cannot open folder");
        return false;
    }

    bool keepOwner = false;
    struct stat old = {};
    if (mode == Mode::KeepExisting &&
        ::fstatat(dir.Get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
    {
        permissions = old.st_mode & 07777;
        keepOwner = true;
    }

    const std::string temporary = TemporaryName(name);
    // A new file gets the permissions at creation (less the umask), so a key
    // is never readable by others, not even before the rename. A replaced
    // file starts private and takes the old file's permissions at the end.
    Fd file(::openat(dir.Get(), temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     keepOwner ? (permissions & 0600) : permissions));
    if (file.Get() < 0)
    {
        error = ErrnoText("cannot create file");
        return false;
    }
    bool ok = WriteAll(file.Get(), content);
    if (!ok)
        error = ErrnoText("cannot write file");
    if (ok && keepOwner && (::fchown(file.Get(), old.st_uid, old.st_gid) != 0) && errno != EPERM)
    {
        error = ErrnoText("cannot set owner");
        ok = false;
    }
    if (ok && keepOwner && ::fchmod(file.Get(), permissions) != 0)
    {
        error = ErrnoText("cannot set permissions");
        ok = false;
    }
    if (ok && ::fsync(file.Get()) != 0)
    {
        error = ErrnoText("cannot flush file");
        ok = false;
    }
    if (ok && ::close(file.Release()) != 0)
    {
        error = ErrnoText("cannot close file");
        ok = false;
    }
    if (ok && ::renameat(dir.Get(), temporary.c_str(), dir.Get(), name.c_str()) != 0)
    {
        error = ErrnoText("cannot replace file");
        ok = false;
    }
    if (!ok)
    {
        ::unlinkat(dir.Get(), temporary.c_str(), 0);
        return false;
    }
    ::fsync(dir.Get());
    return true;
}

bool SafeFile::Read(const std::string& path, std::string& content, std::string& error)
{
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
    {
        error = ErrnoText("cannot open file");
        return false;
    }
    struct stat info = {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        error = "not a regular file";
        return false;
    }
    std::string data;
    char buffer[16384];
    for (;;)
    {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            error = ErrnoText("cannot read file");
            return false;
        }
        if (n == 0)
            break;
        if (data.size() + static_cast<std::size_t>(n) > MaxReadSize)
        {
            error = "file too large";
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    content.swap(data);
    return true;
}

bool SafeFile::IsWritable(const std::string& path)
{
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

} // namespace Detail
} // namespace qxcertificate
