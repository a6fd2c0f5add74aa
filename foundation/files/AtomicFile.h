#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace qxfiles
{

// Replaces a file so that its path always names either the complete old or
// the complete new content: the content goes to a temporary file in the same
// folder, which is synced and only then renamed over the path; the folder is
// synced after the rename.
//
// The temporary file is "<path>.<process id>": two processes never share one,
// and one left by a process that no longer runs is recognised as stale
// (RemoveStaleTemporaries). Replacements within one process take turns, so
// their temporary files never meet either. It is created exclusively, never
// through a symbolic link, and never wider than owner-only before its content
// is complete, so a key is private from its first byte.
class AtomicFile
{
public:
    struct Options
    {
        // Permission bits of the new file, set exactly (the umask does not
        // apply) unless applyUmask.
        mode_t mode = 0600;
        // Create with mode less the umask, as open(2) does.
        bool applyUmask = false;
        // An existing regular file keeps its permission bits and, where the
        // process may set it, its owner.
        bool keepExisting = false;
    };

    enum class Step
    {
        None,
        Name,        // the path has no file name
        Folder,      // the folder cannot be opened
        Create,      // the temporary file cannot be created
        Write,       // writing the content failed
        Owner,       // the old owner could not be given
        Permissions, // the permission bits could not be set
        Sync,        // fsync of the file failed
        Close,       // close of the file failed
        Rename,      // the rename over the path failed
    };

    struct Result
    {
        Step failed = Step::None;
        int error = 0; // errno of the failed step
        explicit operator bool() const { return failed == Step::None; }
        // The temporary file was created (the failure came later).
        bool Opened() const { return failed == Step::None || failed > Step::Create; }
        // The content is complete and synced in the temporary file.
        bool Written() const { return failed == Step::None || failed == Step::Rename; }
        // A short reason: "cannot write file: No space left on device".
        std::string Describe() const;
    };

    // Writes content to a temporary file and renames it over path. On failure
    // the path is untouched and the temporary file is gone.
    static Result Replace(const std::string& path, const std::string& content, const Options& options);

    // The same with the content produced by writer, which writes to the
    // descriptor and returns false with errno set on failure. The writer runs
    // in this process's turn: it must not replace files itself.
    static Result ReplaceWith(const std::string& path, const Options& options,
                              const std::function<bool(int fd)>& writer);

    // The same for the file name in the folder open at folderFd (an O_PATH
    // descriptor will do), for a caller that judged the folder by descriptor
    // and must write where it judged, whatever the folder's path names now.
    static Result ReplaceIn(int folderFd, const std::string& name, const std::string& content,
                            const Options& options);
    static Result ReplaceIn(int folderFd, const std::string& name, const Options& options,
                            const std::function<bool(int fd)>& writer);

    // The temporary path a replacement of path by this process uses.
    static std::string TemporaryPath(const std::string& path);

    // Removes temporary files of path that processes which no longer run left
    // behind when they were stopped between writing and renaming (one of them
    // may hold a private key). Answers how many were removed.
    static int RemoveStaleTemporaries(const std::string& path);
};

} // namespace qxfiles
