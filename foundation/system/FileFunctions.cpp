#include "foundation/system/FileFunctions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <boost/filesystem.hpp>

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
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat st;
    if (::fstat(in, &st) != 0)
    {
        const int e = errno;
        ::close(in);
        return e;
    }
    const std::string temp = to + "." + std::to_string(::getpid()) + ".tmp";
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0)
    {
        const int e = errno;
        ::close(in);
        return e;
    }
    int result = 0;
    char buffer[65536];
    for (;;)
    {
        const ssize_t got = ::read(in, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            result = errno;
            break;
        }
        if (got == 0)
            break;
        ssize_t done = 0;
        while (done < got)
        {
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
            {
                result = errno;
                break;
            }
            done += put;
        }
        if (result != 0)
            break;
    }
    if (result == 0 && ::fsync(out) != 0)
        result = errno;
    if (::close(out) != 0 && result == 0)
        result = errno;
    ::close(in);
    if (result == 0 && ::rename(temp.c_str(), to.c_str()) != 0)
        result = errno;
    if (result != 0)
        ::unlink(temp.c_str());
    return result;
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
    if (errno != EXDEV)
        return false;
    const int copyError = CopyAcross(source, target);
    errno = copyError;
    if (copyError != 0)
        return false;
    boost::filesystem::remove(boost::filesystem::path(source));
    return true;
}

} // namespace qxhelper
