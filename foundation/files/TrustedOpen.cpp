#include "foundation/files/TrustedOpen.h"

#include "foundation/files/FilePath.h"
#include "foundation/files/WalkSteps.h"

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qxfiles
{
namespace
{

using Kind = TrustedPath::Kind;
using Problem = TrustedPath::Problem;
using Subject = TrustedPath::Subject;
using Result = TrustedOpen::Result;

Result Refuse(Problem problem, Kind kind, Subject subject, const std::string& where, int error = 0,
              const struct stat* info = nullptr)
{
    Result result;
    result.verdict = walksteps::At(problem, kind, subject, where, error, info);
    return result;
}

// The folder the walk stands in: the only descriptor it steps from.
class Walk
{
public:
    Walk() = default;
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() { Leave(); }

    // Starts (again) at the root; false with errno set when it cannot.
    bool Root()
    {
        const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat info{};
        if (::fstat(fd, &info) != 0)
        {
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        Enter(fd, "/", info);
        return true;
    }

    void Enter(int fd, const std::string& path, const struct stat& info)
    {
        Leave();
        m_fd = fd;
        m_path = path;
        m_info = info;
    }

    // Where a component leads by name, for the messages.
    std::string PathOf(const std::string& name) const
    {
        if (name == "..")
            return m_path == "/" ? m_path : FilePath::FolderOf(m_path);
        return m_path == "/" ? "/" + name : m_path + "/" + name;
    }

    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }
    const struct stat& Info() const { return m_info; }
    // Writable by others but sticky: fine to pass through, not to hold the file.
    bool StickyOnly() const { return (m_info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

private:
    void Leave()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    std::string m_path;
    struct stat m_info{};
};

// Whether this process runs in a user namespace that maps no id to the root
// outside it (a user's `unshare -r`): what that root owns shows as the
// overflow id there, and the namespace's own root has no more rights than
// its user. A process that is root outside never is in one. Read each time
// (only for a folder that shows the overflow id): a process may enter one.
bool OutsideRootUnmapped()
{
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 0;
    unsigned long outside = 0;
    unsigned long count = 0;
    bool anyLine = false;
    while (map >> inside >> outside >> count)
    {
        anyLine = true;
        if (outside == 0 && count != 0)
            return false;
    }
    return anyLine;
}

uid_t OverflowUid()
{
    static const uid_t overflow = []
    {
        std::ifstream file("/proc/sys/kernel/overflowuid");
        unsigned long value = 65534;
        file >> value;
        return static_cast<uid_t>(value);
    }();
    return overflow;
}

// The rule for a folder on the way: TrustedPath's, and a sticky folder that
// others may write passes (its entries are judged one by one). Where the
// outside root is unmapped, a folder that shows the overflow id is taken for
// root's: the road of the build tree leads through / and /home.
Problem JudgeFolder(const struct stat& info)
{
    struct stat owner = info;
    if (info.st_uid == OverflowUid() && OutsideRootUnmapped())
        owner.st_uid = 0;
    const Problem problem = TrustedPath::Judge(owner);
    if (problem == Problem::Writable && (info.st_mode & S_ISVTX) != 0)
        return Problem::None;
    return problem;
}

// Reads the link open at fd; an empty text when it cannot.
std::string ReadLink(int fd)
{
    char text[4096];
    const ssize_t length = ::readlinkat(fd, "", text, sizeof text);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
        return std::string();
    return std::string(text, static_cast<std::size_t>(length));
}

// Opens the file that fd names for reading. The name is opened again in the
// same folder, which only root or this user can change; a file swapped in
// between is told by its identity.
int OpenForReading(int folder, const std::string& name, const struct stat& judged)
{
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info{};
    if (::fstat(fd, &info) != 0 || info.st_dev != judged.st_dev || info.st_ino != judged.st_ino)
    {
        ::close(fd);
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

// Walks to the file or folder that path names (want), judging every folder
// on the way by descriptor.
Result WalkTo(const std::string& path, Kind want)
{
    if (path.empty())
        return Refuse(Problem::Missing, want, Subject::Itself, path, ENOENT);
    std::string absolute = path;
    if (path[0] != '/')
    {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr)
            return Refuse(Problem::Status, Kind::Folder, Subject::Folder, ".", errno);
        absolute = std::string(cwd) + "/" + path;
        std::free(cwd);
    }
    std::deque<std::string> rest = walksteps::Components(absolute);
    Walk walk;
    if (!walk.Root())
        return Refuse(Problem::Status, Kind::Folder, Subject::Folder, "/", errno);
    const Problem root = JudgeFolder(walk.Info());
    if (root != Problem::None)
        return Refuse(root, Kind::Folder, Subject::Folder, "/", 0, &walk.Info());

    int links = 0;
    bool throughLink = false;
    while (!rest.empty())
    {
        const std::string name = rest.front();
        rest.pop_front();
        const std::string next = walk.PathOf(name);
        const bool last = rest.empty();
        const Subject subject = !last ? Subject::Folder : throughLink ? Subject::LinkTarget : Subject::Itself;
        const Kind kind = last ? want : Kind::Folder;
        if (last && want == Kind::File && walk.StickyOnly())
            return Refuse(Problem::Writable, Kind::Folder, Subject::Folder, walk.Path(), 0, &walk.Info());

        // Only a place to look at (a FIFO or device is not opened by it);
        // the file is opened for reading once it has been judged.
        const int fd = ::openat(walk.Fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return Refuse(walksteps::ProblemOf(errno), kind, subject, next, errno);
        struct stat info{};
        if (::fstat(fd, &info) != 0)
        {
            const int error = errno;
            ::close(fd);
            return Refuse(Problem::Status, kind, subject, next, error);
        }

        if (S_ISLNK(info.st_mode))
        {
            // Only the link's owner may change it in a sticky folder; in any
            // other folder on the way only root or this user could make it.
            const std::string target = ReadLink(fd);
            const int error = target.empty() ? errno : 0;
            ::close(fd);
            if (walk.StickyOnly() && !walksteps::TrustedOwner(info.st_uid))
                return Refuse(Problem::ForeignOwner, kind, subject, next, 0, &info);
            if (target.empty())
                return Refuse(Problem::Status, kind, subject, next, error);
            if (++links > walksteps::kMaxLinks)
                return Refuse(Problem::Status, kind, subject, next, ELOOP);
            if (target[0] == '/' && !walk.Root())
                return Refuse(Problem::Status, Kind::Folder, Subject::Folder, "/", errno);
            const std::deque<std::string> more = walksteps::Components(target);
            rest.insert(rest.begin(), more.begin(), more.end());
            throughLink = true;
            continue;
        }
        if (!last)
        {
            const Problem problem = S_ISDIR(info.st_mode) ? JudgeFolder(info) : Problem::WrongKind;
            if (problem != Problem::None)
            {
                ::close(fd);
                return Refuse(problem, Kind::Folder, Subject::Folder, next, 0, &info);
            }
            walk.Enter(fd, next, info);
            continue;
        }
        if (want == Kind::Folder)
        {
            // The folder that is handed out follows the rule strictly: a
            // sticky folder others may write (/tmp) is no folder to write in.
            const Problem problem = S_ISDIR(info.st_mode) ? TrustedPath::Judge(info) : Problem::WrongKind;
            if (problem != Problem::None)
            {
                ::close(fd);
                return Refuse(problem, Kind::Folder, subject, next, 0, &info);
            }
            Result result;
            result.fd = fd;
            return result;
        }
        ::close(fd);
        const Problem problem = S_ISREG(info.st_mode) ? TrustedPath::Judge(info) : Problem::WrongKind;
        if (problem != Problem::None)
            return Refuse(problem, Kind::File, subject, next, 0, &info);
        Result result;
        result.fd = OpenForReading(walk.Fd(), name, info);
        if (result.fd < 0)
            return Refuse(Problem::Status, Kind::File, subject, next, errno, &info);
        return result;
    }
    if (want == Kind::Folder)
    {
        // The path named the root (or led back to it).
        const Problem problem = TrustedPath::Judge(walk.Info());
        if (problem != Problem::None)
            return Refuse(problem, Kind::Folder, Subject::Itself, path, 0, &walk.Info());
        Result result;
        result.fd = ::openat(walk.Fd(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (result.fd < 0)
            return Refuse(Problem::Status, Kind::Folder, Subject::Itself, path, errno);
        return result;
    }
    // The path named the root, or only "..": no file.
    return Refuse(Problem::WrongKind, Kind::File, Subject::Itself, path);
}

} // namespace

TrustedOpen::Result TrustedOpen::File(const std::string& path)
{
    return WalkTo(path, Kind::File);
}

TrustedOpen::Result TrustedOpen::Folder(const std::string& path)
{
    return WalkTo(path, Kind::Folder);
}

} // namespace qxfiles
