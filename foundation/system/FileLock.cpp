/*
 * Takes a POSIX record lock over a whole file when constructed and releases it when destroyed. The
 * constructor doesn't wait: if the lock is refused, it keeps the errno and asks GetLockOwner who
 * is in the way, and GetErrorText builds its message from those two values. m_fd is set only on
 * success, so it doubles as the locked state.
 */
#include "foundation/system/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <boost/format.hpp>

namespace qxhelper
{
namespace
{
struct flock WholeFile(short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 means up to the end of the file, however far it grows.
    lock.l_len = 0;
    return lock;
}
} // namespace

FileLock::FileLock(int fd)
{
    struct flock lock = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) == 0)
    {
        m_fd = fd;
        return;
    }
    // Saved first, since the owner query below can overwrite errno.
    m_errorNumber = errno;
    m_ownerPid = GetLockOwner(fd, nullptr);
}

FileLock::~FileLock()
{
    if (m_fd == -1)
        return;
    struct flock lock = WholeFile(F_UNLCK);
    ::fcntl(m_fd, F_SETLK, &lock);
}

std::string FileLock::GetErrorText() const
{
    if (IsLocked())
        return std::string();
    if (m_ownerPid != 0)
        return (boost::format("locked by other process (%1%)") % m_ownerPid).str();
    if (m_errorNumber != 0)
        return (boost::format("setting lock failed - %1%") % m_errorNumber).str();
    return std::string();
}

std::int32_t FileLock::GetLockOwner(int fd, std::int32_t* error)
{
    // F_GETLK replaces this request with a conflicting lock, or sets its type to F_UNLCK when
    // there is none.
    struct flock lock = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_GETLK, &lock) != 0)
    {
        if (error)
            *error = errno;
        return 0;
    }
    if (error)
        *error = 0;
    return lock.l_type == F_UNLCK ? 0 : static_cast<std::int32_t>(lock.l_pid);
}

} // namespace qxhelper
