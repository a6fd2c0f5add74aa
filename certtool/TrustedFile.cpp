/*
 * Hands a file's content to the caller only after checks on the file and its folder, and words
 * each refusal as a phrase about "it". The shared reader applies the rules and fills a local
 * buffer, and the switch turns its problem code into that phrase. The folder is checked last, once
 * the file itself has passed.
 */
#include "certtool/TrustedFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "certtool/SafeFile.h"
#include "foundation/files/FilePath.h"
#include "foundation/files/TrustedFile.h"

namespace qxcertificate
{
namespace Detail
{
namespace
{

std::string ErrnoText(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

} // namespace

bool TrustedFile::Read(const std::string& path, std::string& content, std::string& reason)
{
    qxfiles::TrustedFile::Rules rules;
    rules.maxSize = SafeFile::MaxReadSize;
    rules.trustedOwner = true;
    std::string data;
    const auto result = qxfiles::TrustedFile::Read(path, rules, data);
    switch (result.problem)
    {
    case qxfiles::TrustedFile::Problem::None:
        break;
    case qxfiles::TrustedFile::Problem::Open:
        // The system's text for ELOOP speaks of too many levels of links, so this case gets its
        // own words.
        reason = result.error == ELOOP ? "it is a symbolic link, not a regular file"
                                       : ErrnoText("it cannot be opened", result.error);
        return false;
    case qxfiles::TrustedFile::Problem::NotRegular:
        // A zero error means there is no failed call to report, just the wrong kind of file.
        reason = result.error != 0 ? ErrnoText("its status cannot be read", result.error)
                                   : "it is not a regular file";
        return false;
    case qxfiles::TrustedFile::Problem::Untrusted:
        // The mode is tested first: 0664 leaves 0020 and is reported as writable, whoever the
        // owner is; 0644 leaves 0, so the owner is named.
        if ((result.mode & (S_IWGRP | S_IWOTH)) != 0)
            reason = "it is writable by its group or by others";
        else
            reason = "it is owned by user " + std::to_string(result.owner) +
                     ", neither by root nor by the invoking user";
        return false;
    case qxfiles::TrustedFile::Problem::TooLarge:
        reason = "it is larger than " + std::to_string(SafeFile::MaxReadSize) + " bytes";
        return false;
    case qxfiles::TrustedFile::Problem::Read:
        reason = ErrnoText("it cannot be read", result.error);
        return false;
    }

    // Others who may write the folder could swap the file after this check.
    struct stat folder = {};
    const std::string folderPath = qxfiles::FilePath::FolderOf(path);
    if (::stat(folderPath.c_str(), &folder) != 0)
    {
        reason = ErrnoText("its folder " + folderPath + " cannot be checked", errno);
        return false;
    }
    if (folder.st_mode & S_IWOTH)
    {
        reason = "its folder " + folderPath + " is writable by others";
        return false;
    }
    // Swapped only here, so a refusal leaves the caller's content as it was.
    content.swap(data);
    return true;
}

} // namespace Detail
} // namespace qxcertificate
