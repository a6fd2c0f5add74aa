/*
 * Splits paths into steps, sorts errno values and owners, and builds verdicts for walks that
 * resolve a path from the root.
 */
#include "foundation/files/WalkSteps.h"

#include <cerrno>
#include <unistd.h>

namespace qxfiles
{
namespace walksteps
{

// ".." stays in the list, because what it climbs from is known only once earlier links are
// resolved: "/a//../b/" gives "a", "..", "b".
std::deque<std::string> Components(const std::string& path)
{
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size())
    {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        // With no slash left, end is the size, so start becomes size + 1 and the loop ends.
        start = end + 1;
    }
    return parts;
}

bool TrustedOwner(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

TrustedPath::Problem ProblemOf(int error)
{
    return error == ENOENT || error == ENOTDIR ? TrustedPath::Problem::Missing : TrustedPath::Problem::Status;
}

TrustedPath::Verdict At(TrustedPath::Problem problem, TrustedPath::Kind kind, TrustedPath::Subject subject,
                        const std::string& where, int error, const struct stat* info)
{
    TrustedPath::Verdict verdict;
    verdict.problem = problem;
    verdict.kind = kind;
    verdict.subject = subject;
    verdict.error = error;
    if (subject != TrustedPath::Subject::Itself)
        verdict.where = where;
    if (info != nullptr)
    {
        verdict.owner = info->st_uid;
        // Drops the file type bits but keeps setuid, setgid and sticky beside the permissions.
        verdict.mode = info->st_mode & 07777;
    }
    return verdict;
}

} // namespace walksteps
} // namespace qxfiles
