#include "foundation/files/AtomicFile.h"

#include "foundation/files/FileIo.h"
#include "foundation/files/FilePath.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxfiles
{
namespace
{

// One temporary name per path and process: replacements in this process take
// turns, so a leftover with our own pid is from an earlier process that had
// the same number and may be replaced.
qxhelper::Mutex& ReplaceTurn()
{
    static qxhelper::Mutex turn;
    return turn;
}

std::string Suffix()
{
    return "." + std::to_string(static_cast<unsigned long>(::getpid()));
}

bool IsDigits(const std::string& text)
{
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

std::string AtomicFile::Result::Describe() const
{
    const char* what = "";
    switch (failed)
    {
    case Step::None:
        return {};
    case Step::Name:
        return "no file name in path";
    case Step::Folder:
        what = "cannot open folder";
        break;
    case Step::Create:
        what = "cannot create file";
        break;
    case Step::Write:
        what = "cannot write file";
        break;
    case Step::Owner:
        what = "cannot set owner";
        break;
    case Step::Permissions:
        what = "cannot set permissions";
        break;
    case Step::Sync:
        what = "cannot flush file";
        break;
    case Step::Close:
        what = "cannot close file";
        break;
    case Step::Rename:
        what = "cannot replace file";
        break;
    }
    return std::string(what) + ": " + std::strerror(error);
}

std::string AtomicFile::TemporaryPath(const std::string& path)
{
    return path + Suffix();
}

AtomicFile::Result AtomicFile::Replace(const std::string& path, const std::string& content, const Options& options)
{
    return ReplaceWith(path, options,
                       [&content](int fd) { return FileIo::WriteAll(fd, content.data(), content.size()); });
}

AtomicFile::Result AtomicFile::ReplaceWith(const std::string& path, const Options& options,
                                           const std::function<bool(int fd)>& writer)
{
    const std::string name = FilePath::NameOf(path);
    if (name.empty() || name == "." || name == "..")
        return {Step::Name, EINVAL};
    // O_PATH: a folder we may write into but not list still takes the file.
    UniqueFd folder(::open(FilePath::FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid())
        return {Step::Folder, errno};
    return ReplaceIn(folder.Get(), name, options, writer);
}

AtomicFile::Result AtomicFile::ReplaceIn(int folderFd, const std::string& name, const std::string& content,
                                         const Options& options)
{
    return ReplaceIn(folderFd, name, options,
                     [&content](int fd) { return FileIo::WriteAll(fd, content.data(), content.size()); });
}

AtomicFile::Result AtomicFile::ReplaceIn(int folderFd, const std::string& name, const Options& options,
                                         const std::function<bool(int fd)>& writer)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return {Step::Name, EINVAL};
    qxhelper::MutexLock turn(ReplaceTurn());
    mode_t permissions = options.mode & 07777;
    bool keepOwner = false;
    struct stat old{};
    if (options.keepExisting && ::fstatat(folderFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode))
    {
        permissions = old.st_mode & 07777;
        keepOwner = true;
    }
    const bool exact = keepOwner || !options.applyUmask;
    // With exact bits the file starts owner-only and gets its bits at the
    // end; with the umask it gets them (less the umask) at creation.
    const mode_t initial = exact ? (permissions & 0600) : permissions;

    const std::string temporary = name + Suffix();
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd file(::openat(folderFd, temporary.c_str(), flags, initial));
    if (!file.Valid() && errno == EEXIST)
    {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        file = UniqueFd(::openat(folderFd, temporary.c_str(), flags, initial));
    }
    if (!file.Valid())
        return {Step::Create, errno};

    Result result;
    auto fail = [&result](Step step) {
        result = {step, errno != 0 ? errno : EIO};
        return false;
    };
    errno = 0;
    bool ok = writer(file.Get()) || fail(Step::Write);
    if (ok && keepOwner && ::fchown(file.Get(), old.st_uid, old.st_gid) != 0 && errno != EPERM)
        ok = fail(Step::Owner);
    if (ok && exact && ::fchmod(file.Get(), permissions) != 0)
        ok = fail(Step::Permissions);
    if (ok && ::fsync(file.Get()) != 0)
        ok = fail(Step::Sync);
    if (ok && ::close(file.Release()) != 0)
        ok = fail(Step::Close);
    if (ok && ::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0)
        ok = fail(Step::Rename);
    if (!ok)
    {
        file.Reset();
        ::unlinkat(folderFd, temporary.c_str(), 0);
        return result;
    }
    // The rename is durable only once the folder is.
    UniqueFd sync(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (sync.Valid())
        ::fsync(sync.Get());
    return result;
}

int AtomicFile::RemoveStaleTemporaries(const std::string& path)
{
    const std::string prefix = FilePath::NameOf(path) + ".";
    DIR* dir = ::opendir(FilePath::FolderOf(path).c_str());
    if (dir == nullptr)
        return 0;
    const pid_t self = ::getpid();
    int removed = 0;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size());
        if (!IsDigits(digits))
            continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        if (pid <= 0 || pid == self)
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH &&
            ::unlinkat(::dirfd(dir), name.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

} // namespace qxfiles
