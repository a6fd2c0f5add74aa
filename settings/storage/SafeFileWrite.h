#pragma once

#include <string>
#include <sys/types.h>

namespace qxhelper
{
namespace Detail
{

struct SafeWriteResult
{
    bool opened = false;  // the temporary file could be created
    bool written = false; // content written, flushed and synced
    bool replaced = false; // the file now holds the new content
    int error = 0;        // errno of the first failing step
};

// Replaces the file at path with content through the shared file layer
// (qxfiles::AtomicFile): the path always names either the complete old or the
// complete new file. The temporary file is path + "." + pid, created
// exclusively, never through a symbolic link, private until complete and then
// given exactly the permission bits asked for, and removed again on any
// failure.
SafeWriteResult WriteFileSafely(const std::string& path, const std::string& content, mode_t mode);

// Removes temporary files (path + "." + digits) that processes which no longer
// run left behind when they were killed between writing and renaming.
void RemoveStaleTemporaries(const std::string& path);

} // namespace Detail
} // namespace qxhelper
