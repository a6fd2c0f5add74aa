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

// The errors with which the system refuses a run the right to write the
// store, rather than failing.
bool IsRefusal(int error) { return error == EACCES || error == EROFS || error == EPERM; }

// The lock file, opened for writing, or for reading only by a run that may
// not write the store; false with the outcome and its reason when it cannot
// be opened.
bool OpenLockFile(const std::string& folder, int& fd, StoreLock::Outcome& outcome, std::string& error)
{
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
    {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        error = missing ? "The certificate store folder " + folder + " does not exist"
                        : ErrnoText("Cannot open the certificate store folder " + folder);
        outcome = missing ? StoreLock::Outcome::NoFolder : StoreLock::Outcome::Failed;
        return false;
    }
    // O_NOFOLLOW: a link planted under the lock name is not followed to a
    // file that root would then create or lock elsewhere.
    fd = ::openat(dir, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && IsRefusal(errno))
        fd = ::openat(dir, kLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    ::close(dir);
    if (fd < 0)
    {
        errno = openError;
        error = ErrnoText("Cannot open the lock file " + folder + kLockName);
        outcome =
            (IsRefusal(openError) || openError == ENOENT) ? StoreLock::Outcome::NotAllowed : StoreLock::Outcome::Failed;
        return false;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        fd = -1;
        error = "The lock file " + folder + kLockName + " is not a regular file";
        outcome = StoreLock::Outcome::Failed;
        return false;
    }
    return true;
}

// Takes the lock on the open file, waiting up to wait for another run and
// saying once that it waits.
StoreLock::Outcome WaitForLock(int fd, const std::string& folder, std::chrono::milliseconds wait, std::ostream& notice,
                               std::string& error)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool told = false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            error = ErrnoText("Cannot lock " + folder + kLockName);
            return StoreLock::Outcome::Failed;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            error = "The certificate store " + folder + " is still in use by another keysmith run - abort";
            return StoreLock::Outcome::Busy;
        }
        if (!told)
        {
            notice << "The certificate store " << folder
                   << " is in use by another keysmith run; waiting for it to finish" << std::endl;
            told = true;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return StoreLock::Outcome::Locked;
}

} // namespace

StoreLock::Outcome StoreLock::Acquire(const std::string& folder, std::chrono::milliseconds wait, std::ostream& notice,
                                      std::unique_ptr<StoreLock>& lock, std::string& error)
{
    lock.reset();
    int fd = -1;
    Outcome outcome = Outcome::Failed;
    if (!OpenLockFile(folder, fd, outcome, error))
        return outcome;
    outcome = WaitForLock(fd, folder, wait, notice, error);
    if (outcome == Outcome::Locked)
        lock.reset(new StoreLock(fd));
    else
        ::close(fd);
    return outcome;
}

StoreLock::~StoreLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace Detail
} // namespace qxcertificate
