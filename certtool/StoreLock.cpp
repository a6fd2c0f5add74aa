#include "certtool/StoreLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "certtool/ErrnoText.h"

namespace qxcertificate
{
namespace Detail
{
namespace
{

const char* const kLockName = ".keysmith.lock";
constexpr std::chrono::milliseconds kPoll(50);

} // namespace

StoreLock::Outcome StoreLock::Acquire(const std::string& folder, std::chrono::milliseconds wait,
                                      std::ostream& notice, std::unique_ptr<StoreLock>& lock,
                                      std::string& error)
{
    lock.reset();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
    {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        error = missing ? "The certificate store folder " + folder + " does not exist"
                        : ErrnoText("Cannot open the certificate store folder " + folder);
        return missing ? Outcome::NoFolder : Outcome::Failed;
    }
    // O_NOFOLLOW: a link planted under the lock name is not followed to a
    // file that root would then create or lock elsewhere.
    int fd = ::openat(dir, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::openat(dir, kLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    ::close(dir);
    if (fd < 0)
    {
        errno = openError;
        error = ErrnoText("Cannot open the lock file " + folder + kLockName);
        return (openError == EACCES || openError == EROFS || openError == EPERM ||
                openError == ENOENT)
                   ? Outcome::NotAllowed
                   : Outcome::Failed;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        error = "The lock file " + folder + kLockName + " is not a regular file";
        return Outcome::Failed;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool told = false;
    for (;;)
    {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            error = ErrnoText("Cannot lock " + folder + kLockName);
            ::close(fd);
            return Outcome::Failed;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            error = "The certificate store " + folder +
                    " is still in use by another keysmith run - abort";
            ::close(fd);
            return Outcome::Busy;
        }
        if (!told)
        {
            notice << "The certificate store " << folder
                   << " is in use by another keysmith run; waiting for it to finish" << std::endl;
            told = true;
        }
        std::this_thread::sleep_for(kPoll);
    }
    lock.reset(new StoreLock(fd));
    return Outcome::Locked;
}

StoreLock::~StoreLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace Detail
} // namespace qxcertificate
