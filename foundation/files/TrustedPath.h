#pragma once

#include <string>
#include <sys/stat.h>

namespace qxfiles
{

// Whether a file or folder is one that only root and this process's
// effective user can change: what it holds decides what a process does
// (keys and certificates it trusts or signs with, a job a root process runs,
// the folder a crash dump with the process's memory goes to).
//
// The rule: owned by root or by the effective user, and writable by neither
// its group nor others; a folder that must also be closed (a dump folder)
// gives its group and others no access at all. A file's folder follows the
// folder rule as well, since whoever may write there may swap the file. A
// symbolic link is fine when what it leads to follows the same rule.
class TrustedPath
{
public:
    enum class Kind
    {
        File, // a regular file
        Folder,
    };

    enum class Problem
    {
        None,
        Missing,      // nothing there (a link that leads nowhere, too)
        Status,       // its status cannot be read: error holds errno
        WrongKind,    // no regular file, or no folder
        ForeignOwner, // owned by neither root nor the effective user
        Writable,     // its group or others may write it
        Open,         // its group or others may read or enter it (closed folders only)
    };

    // Which object the verdict is about.
    enum class Subject
    {
        Itself,
        Folder,     // the folder that holds the file
        LinkTarget, // what the symbolic link at the path leads to
        LinkTargetFolder,
    };

    struct Verdict
    {
        Problem problem = Problem::None;
        int error = 0;
        Kind kind = Kind::File;
        Subject subject = Subject::Itself;
        // The path of the object that failed when it is not the path itself.
        std::string where;
        unsigned owner = 0;
        unsigned mode = 0;

        explicit operator bool() const { return problem == Problem::None; }
        // The cause, for a message that names the path before it: "it is
        // writable by its group or by others", "its folder /x is owned by
        // user 65534, neither by root nor by the invoking user".
        std::string Describe() const;
    };

    // Examines the path (without opening it) by the rule.
    static Verdict Check(const std::string& path, Kind kind, bool closed = false);

    // Check for what is run by name (a program a root process starts): every
    // folder on the way from the root to an absolute path, and on the way of
    // every symbolic link met there, must be owned by root or the effective
    // user, and must not let others swap what the path names in it: a folder
    // that its group or others may write passes only with the sticky bit (as
    // /tmp), and only when the entry in it is owned by root or the effective
    // user, which nobody else may then rename or remove. A relative path
    // fails (Status, EINVAL).
    static Verdict CheckWholePath(const std::string& path, Kind kind);

    // The rule on what fstat or stat found: owner and permission bits only.
    static Problem Judge(const struct stat& info, bool closed = false);
};

} // namespace qxfiles
