/*
 * Wraps the shared file layer for whole-file reads and writes, and turns its result codes into
 * messages that name the path or the cause. Write and Read give a full sentence with the quoted
 * path, while ReadTrusted gives only the cause, for the caller to place. Both readers share the
 * size limit MaxReadSize and take the wording of their causes from ReadCause.
 */
#include "certtool/SafeFile.h"

#include "certtool/PrintableText.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/TrustedFile.h"
#include "foundation/files/TrustedOpen.h"
#include "foundation/files/TrustedPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qxcertificate
{
namespace Detail
{
namespace
{

std::string Quoted(const std::string& path) { return "\"" + PrintableText(path) + "\""; }

// The cause of a refused or failed read: "it is not a regular file".
std::string ReadCause(const qxfiles::TrustedFile::Result& result)
{
    switch (result.problem)
    {
    case qxfiles::TrustedFile::Problem::None:
        break;
    case qxfiles::TrustedFile::Problem::Open:
        return std::string("it cannot be opened: ") + std::strerror(result.error);
    case qxfiles::TrustedFile::Problem::NotRegular:
        // One problem code covers two cases: with an errno the examination itself failed, without
        // one it succeeded and found another kind of file.
        return result.error != 0 ? std::string("it cannot be examined: ") + std::strerror(result.error)
                                 : "it is not a regular file";
    case qxfiles::TrustedFile::Problem::Untrusted:
    {
        // Examined again on the open file: it changed since the check.
        struct stat info = {};
        // Only owner and mode are known from the result; the other fields stay zero, so the
        // judgement can rest on these two alone.
        info.st_uid = result.owner;
        info.st_mode = result.mode;
        qxfiles::TrustedPath::Verdict verdict;
        verdict.problem = qxfiles::TrustedPath::Judge(info);
        verdict.owner = result.owner;
        return verdict.Describe();
    }
    case qxfiles::TrustedFile::Problem::TooLarge:
        return "it is larger than " + std::to_string(SafeFile::MaxReadSize) + " bytes";
    case qxfiles::TrustedFile::Problem::Read:
        return std::string("it cannot be read: ") + std::strerror(result.error);
    }
    return {};
}

qxfiles::TrustedFile::Result ReadFile(const std::string& path, bool trusted, std::string& content)
{
    qxfiles::TrustedFile::Rules rules;
    rules.maxSize = SafeFile::MaxReadSize;
    // An input may be named through a symbolic link, unlike the target of a write, where the link
    // itself is replaced.
    rules.followLinks = true;
    rules.trustedOwner = trusted;
    return qxfiles::TrustedFile::Read(path, rules, content);
}

} // namespace

bool SafeFile::Write(const std::string& path, const std::string& content, mode_t permissions, std::string& error,
                     bool* opened)
{
    qxfiles::AtomicFile::Options options;
    options.mode = permissions;
    // keysmith(8) gives the modes of what it writes; a root shell's umask of
    // 077 must not make a certificate unreadable for the broker's copy.
    options.applyUmask = false;
    const auto result = qxfiles::AtomicFile::Replace(path, content, options);
    // A path without a file name, such as one ending in a slash, fails before any system call has
    // a reason to give, so it has its own text.
    if (!result)
        error = result.failed == qxfiles::AtomicFile::Step::Name ? "Can't write " + Quoted(path) + ", no file name"
                                                                 : WriteError(path, result.error);
    // Set after success as well as failure; callers that do not need it pass null.
    if (opened)
        *opened = result.Opened();
    return static_cast<bool>(result);
}

std::string SafeFile::WriteError(const std::string& path, int error)
{
    return "Can't open " + Quoted(path) + " for writing, " + std::strerror(error);
}

bool SafeFile::Read(const std::string& path, std::string& content, std::string& error)
{
    const auto result = ReadFile(path, false, content);
    if (result)
        return true;
    // A failed open gets the same form as WriteError; the other problems arise once the file is
    // open and go through ReadCause.
    if (result.problem == qxfiles::TrustedFile::Problem::Open)
        error = "Can't open " + Quoted(path) + " for reading, " + std::strerror(result.error);
    else
        error = "Can't read " + Quoted(path) + ", " + ReadCause(result);
    return false;
}

bool SafeFile::ReadTrusted(const std::string& path, std::string& content, std::string& reason)
{
    // Walked to and judged by descriptor: what was judged is what is read.
    const auto opened = qxfiles::TrustedOpen::File(path);
    if (!opened)
    {
        reason = opened.verdict.Describe();
        return false;
    }
    // Takes over the open descriptor, so that it is closed on both ways out below.
    qxfiles::UniqueFd file(opened.fd);
    // Read into a text of its own and swapped in only on success, so a refusal leaves content as
    // the caller had it.
    std::string data;
    const auto result = qxfiles::TrustedFile::ReadOpen(file.Get(), MaxReadSize, data);
    if (!result)
    {
        reason = ReadCause(result);
        return false;
    }
    content.swap(data);
    return true;
}

} // namespace Detail
} // namespace qxcertificate
