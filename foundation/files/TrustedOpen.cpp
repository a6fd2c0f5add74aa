#include "foundation/files/TrustedOpen.h"

#include "foundation/files/FilePath.h"
#include "foundation/files/WalkSteps.h"

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <optional>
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

// What the walk met at one component: where it is and what the verdict on
// it is about.
struct Entry
{
    std::string path;
    Kind kind;
    Subject subject;
};

// Walks to the file or folder that a path names (want), judging every folder
// on the way by descriptor. Each step answers the walk's result when the walk
// ends there, nothing when it goes on.
//
// Where this rule differs from TrustedPath::CheckWholePath's, and why:
// - The folder that holds the file, and the folder handed out, follow
//   TrustedPath's folder rule strictly: no sticky folder that others may
//   write. A caller of Folder creates names in it (AtomicFile's temporary
//   file, keysmith's outputs), which another user could take first there;
//   File holds the file's folder to the rule TrustedPath::Check holds it to,
//   so that a key or a text one of them accepts the other accepts too.
//   CheckWholePath only asks whether what a name leads to can be swapped,
//   which the sticky bit rules out for an entry of root's or ours.
// - A folder that shows the overflow id counts as root's where a user's
//   namespace leaves the outside root unmapped (JudgeFolder): halyard, run
//   by its tests under unshare -r, loads its texts through this walk.
//   CheckWholePath does not take it: root runs plug-ins outside any such
//   namespace, and inside one the overflow id stands for every unmapped
//   user, not for root alone.
class Walker
{
public:
    explicit Walker(Kind want) : m_want(want) {}

    Result Run(const std::string& path)
    {
        if (auto refused = Start(path))
            return std::move(*refused);
        while (!m_rest.empty())
        {
            const std::string name = m_rest.front();
            m_rest.pop_front();
            if (auto end = StepTo(name))
                return std::move(*end);
        }
        return AtTheTop(path);
    }

private:
    // The components of the path from the root, and the root judged.
    std::optional<Result> Start(const std::string& path)
    {
        if (path.empty())
            return Refuse(Problem::Missing, m_want, Subject::Itself, path, ENOENT);
        std::string absolute = path;
        if (path[0] != '/')
        {
            char* cwd = ::getcwd(nullptr, 0);
            if (cwd == nullptr)
                return Refuse(Problem::Status, Kind::Folder, Subject::Folder, ".", errno);
            absolute = std::string(cwd) + "/" + path;
            std::free(cwd);
        }
        m_rest = walksteps::Components(absolute);
        if (!m_walk.Root())
            return Refuse(Problem::Status, Kind::Folder, Subject::Folder, "/", errno);
        const Problem root = JudgeFolder(m_walk.Info());
        if (root != Problem::None)
            return Refuse(root, Kind::Folder, Subject::Folder, "/", 0, &m_walk.Info());
        return std::nullopt;
    }

    std::optional<Result> StepTo(const std::string& name)
    {
        const bool last = m_rest.empty();
        const Subject subject = !last ? Subject::Folder : m_throughLink ? Subject::LinkTarget : Subject::Itself;
        const Entry entry{m_walk.PathOf(name), last ? m_want : Kind::Folder, subject};
        if (last && m_want == Kind::File && m_walk.StickyOnly())
            return Refuse(Problem::Writable, Kind::Folder, Subject::Folder, m_walk.Path(), 0, &m_walk.Info());

        // Only a place to look at (a FIFO or device is not opened by it);
        // the file is opened for reading once it has been judged.
        const int fd = ::openat(m_walk.Fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return Refuse(walksteps::ProblemOf(errno), entry.kind, entry.subject, entry.path, errno);
        struct stat info{};
        if (::fstat(fd, &info) != 0)
        {
            const int error = errno;
            ::close(fd);
            return Refuse(Problem::Status, entry.kind, entry.subject, entry.path, error);
        }
        if (S_ISLNK(info.st_mode))
            return FollowLink(fd, info, entry);
        if (!last)
            return Enter(fd, info, entry.path);
        if (m_want == Kind::Folder)
            return HandOutFolder(fd, info, entry);
        ::close(fd);
        return OpenFile(name, info, entry);
    }

    // The link's target is walked in its place, from the root when it is
    // absolute.
    std::optional<Result> FollowLink(int fd, const struct stat& info, const Entry& entry)
    {
        // Only the link's owner may change it in a sticky folder; in any
        // other folder on the way only root or this user could make it.
        const std::string target = ReadLink(fd);
        const int error = target.empty() ? errno : 0;
        ::close(fd);
        if (m_walk.StickyOnly() && !walksteps::TrustedOwner(info.st_uid))
            return Refuse(Problem::ForeignOwner, entry.kind, entry.subject, entry.path, 0, &info);
        if (target.empty())
            return Refuse(Problem::Status, entry.kind, entry.subject, entry.path, error);
        if (++m_links > walksteps::kMaxLinks)
            return Refuse(Problem::Status, entry.kind, entry.subject, entry.path, ELOOP);
        if (target[0] == '/' && !m_walk.Root())
            return Refuse(Problem::Status, Kind::Folder, Subject::Folder, "/", errno);
        const std::deque<std::string> more = walksteps::Components(target);
        m_rest.insert(m_rest.begin(), more.begin(), more.end());
        m_throughLink = true;
        return std::nullopt;
    }

    // A folder on the way, by the rule for folders on the way.
    std::optional<Result> Enter(int fd, const struct stat& info, const std::string& path)
    {
        const Problem problem = S_ISDIR(info.st_mode) ? JudgeFolder(info) : Problem::WrongKind;
        if (problem != Problem::None)
        {
            ::close(fd);
            return Refuse(problem, Kind::Folder, Subject::Folder, path, 0, &info);
        }
        m_walk.Enter(fd, path, info);
        return std::nullopt;
    }

    // The folder that is handed out follows the rule strictly: a sticky
    // folder others may write (/tmp) is no folder to write in.
    static Result HandOutFolder(int fd, const struct stat& info, const Entry& entry)
    {
        const Problem problem = S_ISDIR(info.st_mode) ? TrustedPath::Judge(info) : Problem::WrongKind;
        if (problem != Problem::None)
        {
            ::close(fd);
            return Refuse(problem, Kind::Folder, entry.subject, entry.path, 0, &info);
        }
        Result result;
        result.fd = fd;
        return result;
    }

    Result OpenFile(const std::string& name, const struct stat& info, const Entry& entry) const
    {
        const Problem problem = S_ISREG(info.st_mode) ? TrustedPath::Judge(info) : Problem::WrongKind;
        if (problem != Problem::None)
            return Refuse(problem, Kind::File, entry.subject, entry.path, 0, &info);
        Result result;
        result.fd = OpenForReading(m_walk.Fd(), name, info);
        if (result.fd < 0)
            return Refuse(Problem::Status, Kind::File, entry.subject, entry.path, errno, &info);
        return result;
    }

    // The path named the root or led back to it: a folder, never a file.
    Result AtTheTop(const std::string& path) const
    {
        if (m_want == Kind::File)
            return Refuse(Problem::WrongKind, Kind::File, Subject::Itself, path);
        const Problem problem = TrustedPath::Judge(m_walk.Info());
        if (problem != Problem::None)
            return Refuse(problem, Kind::Folder, Subject::Itself, path, 0, &m_walk.Info());
        Result result;
        result.fd = ::openat(m_walk.Fd(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (result.fd < 0)
            return Refuse(Problem::Status, Kind::Folder, Subject::Itself, path, errno);
        return result;
    }

    const Kind m_want;
    Walk m_walk;
    std::deque<std::string> m_rest;
    int m_links = 0;
    bool m_throughLink = false;
};

} // namespace

TrustedOpen::Result TrustedOpen::File(const std::string& path) { return Walker(Kind::File).Run(path); }

TrustedOpen::Result TrustedOpen::Folder(const std::string& path) { return Walker(Kind::Folder).Run(path); }

} // namespace qxfiles
