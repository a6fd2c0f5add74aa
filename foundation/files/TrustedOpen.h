#pragma once

#include "foundation/files/TrustedPath.h"

#include <string>

namespace qxfiles
{

// Opens a file whose content a root process acts on at once (code it loads)
// so that what was judged is what gets read. TrustedPath::Check looks at a
// path and the caller opens it afterwards: a name that changes in between is
// opened unjudged. Here the path is walked from the root one folder at a
// time, each opened without following links and judged by TrustedPath's
// rule on the open descriptor before the walk steps into it; a symbolic link
// on the way is read and its target walked the same way. Renaming or
// planting something afterwards changes what the name means, not the
// descriptor.
//
// A folder above the file's own may be writable by others when it is sticky
// (/tmp): there only an entry's owner may rename or remove it, so every
// entry the walk takes there must be owned by root or by this user. The
// folder that holds the file follows the rule strictly.
class TrustedOpen
{
public:
    struct Result
    {
        // Open for reading, close-on-exec; the caller closes it.
        int fd = -1;
        // Why it was refused: the folder or file that failed, as walked.
        TrustedPath::Verdict verdict;
        explicit operator bool() const { return fd >= 0; }
    };

    // A regular file; a relative path starts at the working folder.
    static Result File(const std::string& path);
    // A folder to read and write in by descriptor (openat, renameat): walked
    // the same way, and itself held to TrustedPath's rule strictly (a sticky
    // folder that others may write is refused). The descriptor is O_PATH.
    static Result Folder(const std::string& path);
};

} // namespace qxfiles
