#pragma once

#include <string>
#include <sys/types.h>

// Opens files that the agent, running as root, writes at configured paths,
// by the rules of the shared file layer (qxfiles::SafeOpen). A path in a
// folder that others may write into could otherwise be a planted symlink or
// hard link that makes root truncate or append to an arbitrary file.
class SafeFile
{
public:
    // A file the agent keeps (PID file): open(2) with O_NOFOLLOW and
    // O_CLOEXEC added; refuses (EPERM) a folder that everybody may write to
    // unless it is sticky, and refuses a result that is not a regular file
    // (EINVAL) or is owned by another user (EPERM).
    // Returns the descriptor, or -1 with errno set.
    static int Open(const std::string& path, int flags, mode_t mode);

    // The log file: the rules of Open, but a character device or standard
    // stream the operator names (/dev/stdout for a service manager's journal,
    // /dev/console) is taken as it is.
    static int OpenLog(const std::string& path, int flags, mode_t mode);

    // Writes the whole buffer, retrying short writes and EINTR.
    static bool WriteAll(int fd, const char* data, size_t size);
};
