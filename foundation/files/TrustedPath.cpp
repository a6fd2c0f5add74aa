#include "foundation/files/TrustedPath.h"

#include "foundation/files/FilePath.h"
#include "foundation/files/WalkSteps.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <unistd.h>

namespace qxfiles
{
namespace
{

using walksteps::At;
using Verdict = TrustedPath::Verdict;
using Problem = TrustedPath::Problem;
using Kind = TrustedPath::Kind;
using Subject = TrustedPath::Subject;

Verdict Failure(Problem problem, Kind kind, int error = 0)
{
    Verdict verdict;
    verdict.problem = problem;
    verdict.kind = kind;
    verdict.error = error;
    return verdict;
}

// A verdict about another object, told from the point of view of the path
// that led there.
Verdict About(Verdict verdict, Subject subject, const std::string& path)
{
    if (subject == Subject::LinkTarget && verdict.subject == Subject::Folder)
        verdict.subject = Subject::LinkTargetFolder;
    else if (verdict.subject == Subject::Itself || subject == Subject::Folder)
    {
        if (verdict.where.empty())
            verdict.where = path;
        verdict.subject = subject;
    }
    return verdict;
}

Verdict Examine(const std::string& path, Kind kind, bool closed, bool throughLink)
{
    if (kind == Kind::File)
    {
        const std::string folder = FilePath::FolderOf(path);
        const Verdict holder = Examine(folder, Kind::Folder, false, false);
        if (!holder)
            return About(holder, Subject::Folder, folder);
    }
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0)
        return Failure(walksteps::ProblemOf(errno), kind, errno);
    if (S_ISLNK(info.st_mode))
    {
        // realpath gives a path without links, so one more look ends it; a
        // link there means the folder changed under us.
        char* resolved = throughLink ? nullptr : ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr)
        {
            const int error = throughLink ? ELOOP : errno;
            char text[4096];
            const ssize_t length = ::readlink(path.c_str(), text, sizeof text);
            return About(Failure(walksteps::ProblemOf(error), kind, error), Subject::LinkTarget,
                         length > 0 ? std::string(text, static_cast<std::size_t>(length)) : path);
        }
        const std::string target(resolved);
        std::free(resolved);
        return About(Examine(target, kind, closed, true), Subject::LinkTarget, target);
    }
    if (kind == Kind::File ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode))
        return Failure(Problem::WrongKind, kind);
    Verdict verdict = Failure(TrustedPath::Judge(info, closed && kind == Kind::Folder), kind);
    verdict.owner = info.st_uid;
    verdict.mode = info.st_mode & 07777;
    return verdict;
}

// Resolves the path one component at a time, as the kernel does, and judges
// each folder by what it holds on the way: `current` is always a path
// without links whose every folder has passed. Each step answers the verdict
// when the walk ends there, nothing when it goes on.
//
// Where this rule differs from TrustedOpen's walk by descriptor (the reasons
// stand there): a file of root's or ours may lie in a sticky folder that
// others may write, since nobody else may rename or remove it there and what
// is run by name asks no more; and a folder that shows the overflow id of a
// user's namespace is a stranger's.
class NameWalk
{
public:
    explicit NameWalk(Kind kind) : m_kind(kind) {}

    Verdict Run(const std::string& path)
    {
        if (path.empty() || path[0] != '/')
            return Failure(Problem::Status, m_kind, EINVAL);
        if (::lstat("/", &m_folder) != 0)
            return At(Problem::Status, Kind::Folder, Subject::Folder, "/", errno);
        m_todo = walksteps::Components(path);
        while (!m_todo.empty())
        {
            if (auto end = Step())
                return *end;
        }
        // The path led to a folder with nothing after it ("/", "/a/..").
        if (m_kind == Kind::File)
            return At(Problem::WrongKind, m_kind, Subject::Itself, m_current, 0, &m_folder);
        return At(TrustedPath::Judge(m_folder), m_kind, Subject::Itself, m_current, 0, &m_folder);
    }

private:
    Subject FolderSubject() const { return m_links > 0 ? Subject::LinkTargetFolder : Subject::Folder; }

    std::optional<Verdict> Step()
    {
        if (!walksteps::TrustedOwner(m_folder.st_uid))
            return At(Problem::ForeignOwner, Kind::Folder, FolderSubject(), m_current, 0, &m_folder);
        const std::string name = m_todo.front();
        m_todo.pop_front();
        if (name == "..")
            return Up();
        const std::string next = (m_current == "/" ? "" : m_current) + "/" + name;
        const bool last = m_todo.empty();
        const Kind kind = last ? m_kind : Kind::Folder;
        const Subject subject = last ? (m_links > 0 ? Subject::LinkTarget : Subject::Itself) : FolderSubject();
        struct stat info{};
        if (::lstat(next.c_str(), &info) != 0)
        {
            const int error = errno;
            return At(walksteps::ProblemOf(error), kind, subject, next, error);
        }
        if (auto swappable = Swappable(info, kind, subject, next))
            return swappable;
        if (S_ISLNK(info.st_mode))
            return FollowLink(next, kind, subject);
        if (!last)
        {
            if (!S_ISDIR(info.st_mode))
                return At(Problem::WrongKind, Kind::Folder, subject, next, 0, &info);
            m_current = next;
            m_folder = info;
            return std::nullopt;
        }
        if (kind == Kind::File ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode))
            return At(Problem::WrongKind, kind, subject, next, 0, &info);
        return At(TrustedPath::Judge(info), kind, subject, next, 0, &info);
    }

    std::optional<Verdict> Up()
    {
        m_current = FilePath::FolderOf(m_current);
        if (::lstat(m_current.c_str(), &m_folder) != 0)
            return At(Problem::Status, Kind::Folder, FolderSubject(), m_current, errno);
        return std::nullopt;
    }

    // Whoever may write the folder may swap the entry, unless the sticky
    // bit keeps entries to their owners and this one is trusted.
    std::optional<Verdict> Swappable(const struct stat& entry, Kind kind, Subject subject,
                                     const std::string& path) const
    {
        if ((m_folder.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            return std::nullopt;
        if ((m_folder.st_mode & S_ISVTX) == 0)
            return At(Problem::Writable, Kind::Folder, FolderSubject(), m_current, 0, &m_folder);
        if (!walksteps::TrustedOwner(entry.st_uid))
            return At(Problem::ForeignOwner, kind, subject, path, 0, &entry);
        return std::nullopt;
    }

    // The link's target is walked in its place, from the root when it is
    // absolute.
    std::optional<Verdict> FollowLink(const std::string& path, Kind kind, Subject subject)
    {
        if (++m_links > walksteps::kMaxLinks)
            return At(Problem::Status, kind, subject, path, ELOOP);
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(path.c_str(), &target[0], target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size())
            return At(Problem::Status, kind, subject, path, length < 0 ? errno : ENAMETOOLONG);
        target.resize(static_cast<size_t>(length));
        const std::deque<std::string> more = walksteps::Components(target);
        m_todo.insert(m_todo.begin(), more.begin(), more.end());
        if (target[0] == '/')
        {
            m_current = "/";
            if (::lstat("/", &m_folder) != 0)
                return At(Problem::Status, Kind::Folder, Subject::LinkTargetFolder, "/", errno);
        }
        return std::nullopt;
    }

    const Kind m_kind;
    std::string m_current = "/";
    struct stat m_folder
    {
    };
    std::deque<std::string> m_todo;
    int m_links = 0;
};

} // namespace

TrustedPath::Verdict TrustedPath::CheckWholePath(const std::string& path, Kind kind)
{
    return NameWalk(kind).Run(path);
}

TrustedPath::Problem TrustedPath::Judge(const struct stat& info, bool closed)
{
    if (!walksteps::TrustedOwner(info.st_uid))
        return Problem::ForeignOwner;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Problem::Writable;
    if (closed && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return Problem::Open;
    return Problem::None;
}

TrustedPath::Verdict TrustedPath::Check(const std::string& path, Kind kind, bool closed)
{
    return Examine(path, kind, closed, false);
}

std::string TrustedPath::Verdict::Describe() const
{
    std::string text;
    switch (subject)
    {
    case Subject::Itself:
        text = "it ";
        break;
    case Subject::Folder:
        text = "its folder " + where + " ";
        break;
    case Subject::LinkTarget:
        text = "its link target " + where + " ";
        break;
    case Subject::LinkTargetFolder:
        text = "the folder " + where + " of its link target ";
        break;
    }
    switch (problem)
    {
    case Problem::None:
        return {};
    case Problem::Missing:
        return text + "does not exist";
    case Problem::Status:
        return text + "cannot be examined: " + std::strerror(error);
    case Problem::WrongKind:
        return text + (kind == Kind::File ? "is not a regular file" : "is not a folder");
    case Problem::ForeignOwner:
        return text + "is owned by user " + std::to_string(owner) + ", neither by root nor by the invoking user";
    case Problem::Writable:
        return text + "is writable by its group or by others";
    case Problem::Open:
        return text + "is open to its group or to others";
    }
    return text;
}

} // namespace qxfiles
