/*
 * Closes owned descriptors and pushes whole buffers through write(2).
 */
#include "foundation/files/FileIo.h"

#include <cerrno>
#include <unistd.h>

namespace qxfiles
{

void UniqueFd::Reset()
{
    if (m_fd >= 0)
    {
        // close may overwrite errno, which a caller may still need to report an earlier failure.
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
        m_fd = -1;
    }
}

bool FileIo::WriteAll(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0)
        {
            errno = EIO;
            return false;
        }
        // After 3 of 10 bytes are written, the next round starts at byte 3 with 7 left.
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace qxfiles
