#pragma once

#include <string>
#include <sys/types.h>

namespace qxfiles
{

// Opening files at configured paths for a process that may run as root. A
// path in a folder that others may write into could be a planted symbolic
// link, FIFO or hard link that makes root block, truncate or append to a file
// of somebody else's choosing. Every function adds O_CLOEXEC and returns the
// descriptor, or -1 with errno set.
class SafeOpen
{
public:
    // open(2) with O_NOFOLLOW: a symbolic link as the last component fails
    // with ELOOP.
    static int NoFollow(const std::string& path, int flags, mode_t mode = 0);

    // A regular file that belongs to the effective user, for files the
    // process keeps (PID file): refuses a folder that everybody may write to
    // unless it is sticky (EPERM), a symbolic link (ELOOP), anything but a
    // regular file (EINVAL; a FIFO never blocks the open) and a file of
    // another owner (EPERM).
    static int OwnedFile(const std::string& path, int flags, mode_t mode);

    // A log or output file: the rules of OwnedFile, except that a character
    // device the operator names is accepted as it is (/dev/console, a
    // terminal), also through a symbolic link that lies in a folder nobody
    // but root or this user may change (/dev/stderr). /dev/stdout,
    // /dev/stderr, /dev/fd/N and /proc/self/fd/N give a duplicate of that
    // descriptor, whatever it is (a service manager hands over a socket or a
    // pipe), so they work where opening the path again could not.
    static int Output(const std::string& path, int flags, mode_t mode);
};

} // namespace qxfiles
