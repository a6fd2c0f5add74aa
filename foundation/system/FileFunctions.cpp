/*
 * Checks, opens and moves files by path. ReplaceFile tries a plain rename first and falls back to
 * CopyAcross, which streams the source into an AtomicFile, only when the two paths lie on
 * different file systems. The copy hands back its failure as an errno value, which ReplaceFile
 * stores in errno for its own caller. TestOpenFile works through StdioFile instead and reports
 * errors through its parameter.
 */
#include "foundation/system/FileFunctions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <boost/filesystem.hpp>

#include "foundation/files/AtomicFile.h"
#include "foundation/files/FileIo.h"
#include "foundation/system/StdioFile.h"
#include "foundation/text/TextConversion.h"

namespace qxhelper
{
namespace
{
// Copies the bytes of from into a new temporary file beside to, syncs it and
// renames it over to. Answers 0 or the errno of the failed step.
int CopyAcross(const std::string& from, const std::string& to)
{
    qxfiles::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid())
        return errno;
    struct stat st;
    if (::fstat(in.Get(), &st) != 0)
        return errno;
    qxfiles::AtomicFile::Options options;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
    // file's 0100644 becomes 0644.
    options.mode = st.st_mode & 07777;
    options.applyUmask = true;
    const auto result = qxfiles::AtomicFile::ReplaceWith(to, options, [&in](int out) {
        char buffer[65536];
        for (;;)
        {
            const ssize_t got = ::read(in.Get(), buffer, sizeof(buffer));
            // A signal that interrupts the read before any byte has arrived is no failure, so the
            // read is repeated.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            if (!qxfiles::FileIo::WriteAll(out, buffer, static_cast<std::size_t>(got)))
                return false;
        }
    });
    return result.error;
}
} // namespace

bool FileExists(const std::wstring& path)
{
    struct stat st;
    return ::lstat(qxstd::ToUtf8(path).c_str(), &st) == 0;
}

bool TestOpenFile(const std::wstring& path, std::int32_t mode, bool removeIfCreated, std::int32_t* error)
{
    const bool checkCreated = removeIfCreated && mode != 0;
    // Looked up before the open, because afterwards a file that the open created can't be told
    // from one that was there already.
    const bool existed = checkCreated && FileExists(path);
    StdioFile file;
    const bool opened = file.Open(path, mode, StdioFile::FlagBinary);
    if (!opened)
    {
        if (error)
            *error = file.GetLastError();
        return false;
    }
    if (checkCreated && !existed)
        file.Delete(false);
    file.Close();
    return true;
}

bool ReplaceFile(const std::wstring& from, const std::wstring& to)
{
    const std::string source = qxstd::ToUtf8(from);
    const std::string target = qxstd::ToUtf8(to);
    if (::rename(source.c_str(), target.c_str()) == 0)
        return true;
    // EXDEV is the one rename failure that copying gets round; any other ends the call.
    if (errno != EXDEV)
        return false;
    const int copyError = CopyAcross(source, target);
    errno = copyError;
    if (copyError != 0)
        return false;
    // Reached only after the copy has succeeded, so a failed copy leaves the source in place.
    boost::filesystem::remove(boost::filesystem::path(source));
    return true;
}

} // namespace qxhelper
