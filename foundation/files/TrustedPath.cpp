#include "foundation/files/TrustedPath.h"

#include "foundation/files/FilePath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace qxfiles
{
namespace
{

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
        return Failure(errno == ENOENT || errno == ENOTDIR ? Problem::Missing : Problem::Status, kind, errno);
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
            return About(Failure(error == ENOENT || error == ENOTDIR ? Problem::Missing : Problem::Status, kind,
                                 error),
                         Subject::LinkTarget, length > 0 ? std::string(text, static_cast<std::size_t>(length)) : path);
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

} // namespace

TrustedPath::Problem TrustedPath::Judge(const struct stat& info, bool closed)
{
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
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
