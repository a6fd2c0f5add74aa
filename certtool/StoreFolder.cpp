/*
 * Decides whether a certificate store may be used, first by the folder itself, then by the entries
 * in it. Both steps turn a TrustedPath verdict into a State and, on refusal, write a reason ready
 * to print. CheckEntries does not judge the folder itself, so CheckFolder has to answer Trusted
 * first.
 */
#include "certtool/StoreFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "certtool/ErrnoText.h"
#include "certtool/PairedFiles.h"
#include "certtool/PrintableText.h"
#include "foundation/files/TrustedPath.h"

namespace qxcertificate
{
namespace Detail
{

StoreFolder::State StoreFolder::CheckFolder(const std::string& folder, std::string& reason)
{
    using qxfiles::TrustedPath;
    // Without its trailing '/', so that a link in the folder's place is seen
    // as one.
    std::string path = folder;
    // The size test keeps the root: "/a//" becomes "/a", but "/" stays.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto verdict = TrustedPath::Check(path, TrustedPath::Kind::Folder);
    if (verdict.problem == TrustedPath::Problem::Missing && verdict.subject == TrustedPath::Subject::Itself)
        return State::Missing;
    if (!verdict)
    {
        reason =
            PrintableText("The certificate store folder " + folder + " is refused: " + verdict.Describe()) + " - abort";
        return State::Refused;
    }
    // AT_EACCESS asks for the effective user, as opendir will; listing needs read, reaching
    // entries needs search. Closed leaves reason untouched here, unlike in CheckEntries.
    return ::faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) == 0 ? State::Trusted : State::Closed;
}

StoreFolder::State StoreFolder::CheckEntries(const std::string& folder, std::vector<std::string>& leftovers,
                                             std::string& reason)
{
    using qxfiles::TrustedPath;
    const std::string slashed = PairedFiles::WithSlash(folder);
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
    {
        // Taken first, because building the reason may change errno.
        const bool closed = errno == EACCES;
        reason = ErrnoText("Cannot read the certificate store folder " + PrintableText(folder)) + " - abort";
        return closed ? State::Closed : State::Unreadable;
    }
    // Names are gathered and the listing closed before the checks, so an early return leaks no
    // handle.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : names)
    {
        const std::string path = slashed + name;
        struct stat info = {};
        // stat follows links, so a link to a folder is checked as a folder; a dangling one counts
        // as a file.
        const bool folderEntry = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        const auto verdict =
            TrustedPath::Check(path, folderEntry ? TrustedPath::Kind::Folder : TrustedPath::Kind::File);
        // An entry that went between the listing and the look is no danger.
        if (verdict.problem == TrustedPath::Problem::Missing && verdict.subject == TrustedPath::Subject::Itself)
            continue;
        if (!verdict)
        {
            reason = PrintableText("The file " + path + " in the certificate store is refused: " + verdict.Describe()) +
                     " - abort";
            return State::Refused;
        }
        // Names are appended without clearing, so a later refusal leaves earlier ones in
        // leftovers.
        if (PairedFiles::IsLeftover(name))
            leftovers.push_back(name);
    }
    return State::Trusted;
}

} // namespace Detail
} // namespace qxcertificate
