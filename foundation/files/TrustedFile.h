#pragma once

#include <cstddef>
#include <string>

namespace qxfiles
{

// Reads a whole file that is expected to be a small regular file: a FIFO,
// device or folder at the path is refused at once (the open never blocks),
// the size is bounded before and while reading, and the file can be required
// to be one that only root or this user may change.
class TrustedFile
{
public:
    struct Rules
    {
        std::size_t maxSize = 1024 * 1024;
        // Follow a symbolic link at the last component (an operator names a
        // file; a link there is the operator's choice).
        bool followLinks = false;
        // Owned by root or the effective user, writable by neither group nor
        // others (TrustedPath's rule, on the file that was opened): for files
        // that decide what a root process does.
        bool trustedOwner = false;
    };

    enum class Problem
    {
        None,
        Open,       // error holds the errno of open(2)
        NotRegular, // no regular file (or fstat failed: error is set then)
        Untrusted,  // foreign owner or writable by group or others
        TooLarge,   // larger than maxSize
        Read,       // error holds the errno of read(2)
    };

    struct Result
    {
        Problem problem = Problem::None;
        int error = 0;
        // Owner and mode of the file, once it could be opened and examined,
        // so that a caller can say why it was refused.
        unsigned owner = 0;
        unsigned mode = 0;
        explicit operator bool() const { return problem == Problem::None; }
    };

    // On success content holds the whole file; on failure it is unchanged.
    static Result Read(const std::string& path, const Rules& rules, std::string& content);

    // Reads an open descriptor to its end under the same size bound; used
    // after the caller's own checks.
    static Result ReadOpen(int fd, std::size_t maxSize, std::string& content);
};

} // namespace qxfiles
