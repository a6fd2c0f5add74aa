/*
 * Opens a file, judges it through the open descriptor, then reads it whole into a string. Since
 * the checks use the descriptor and not the path, the file examined is the file read, even if the
 * name leads elsewhere by then. Read applies the caller's rules and hands over to ReadOpen, which
 * enforces the size bound alone.
 */
#include "foundation/files/TrustedFile.h"

#include "foundation/files/FileIo.h"
#include "foundation/files/TrustedPath.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxfiles
{

TrustedFile::Result TrustedFile::Read(const std::string& path, const Rules& rules, std::string& content)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (rules.followLinks ? 0 : O_NOFOLLOW);
    UniqueFd file(::open(path.c_str(), flags));
    if (!file.Valid())
        return {Problem::Open, errno};
    struct stat info{};
    if (::fstat(file.Get(), &info) != 0)
        return {Problem::NotRegular, errno};
    const Result examined{Problem::None, 0, info.st_uid, info.st_mode};
    if (!S_ISREG(info.st_mode))
        return {Problem::NotRegular, 0, examined.owner, examined.mode};
    if (rules.trustedOwner && TrustedPath::Judge(info) != TrustedPath::Problem::None)
        return {Problem::Untrusted, 0, examined.owner, examined.mode};
    if (static_cast<std::uint64_t>(info.st_size) > rules.maxSize)
        return {Problem::TooLarge, 0, examined.owner, examined.mode};
    // Non-blocking mode served the open only; the reads that follow are ordinary ones.
    const int status = ::fcntl(file.Get(), F_GETFL);
    if (status < 0 || ::fcntl(file.Get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return {Problem::Read, errno};
    return ReadOpen(file.Get(), rules.maxSize, content);
}

TrustedFile::Result TrustedFile::ReadOpen(int fd, std::size_t maxSize, std::string& content)
{
    // Collected apart and swapped in at the end, so a read that fails halfway leaves the caller's
    // string as it was.
    std::string data;
    char buffer[16384];
    for (;;)
    {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return {Problem::Read, errno};
        }
        if (got == 0)
            break;
        // The file may grow between fstat and read.
        if (data.size() + static_cast<std::size_t>(got) > maxSize)
            return {Problem::TooLarge, 0};
        // The bound is inclusive: with maxSize 20000, reads of 16384 and 3616 bytes both fit, and
        // one byte more is refused.
        data.append(buffer, static_cast<std::size_t>(got));
    }
    content.swap(data);
    return {};
}

} // namespace qxfiles
