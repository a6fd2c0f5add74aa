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

// A name in the folder itself: no path, no "." or "..".
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The bits and the owner the new file gets: the asked bits, or an existing
// regular file's bits and owner.
struct NewFileBits
{
    mode_t permissions = 0;
    bool keepOwner = false;
    uid_t owner = 0;
    gid_t group = 0;
    // Set exactly at the end rather than less the umask at creation.
    bool exact = false;

    // With exact bits the file starts owner-only and gets its bits at the
    // end; with the umask it gets them (less the umask) at creation.
    mode_t Initial() const { return exact ? (permissions & 0600) : permissions; }
};

NewFileBits BitsFor(int folderFd, const std::string& name, const AtomicFile::Options& options)
{
    NewFileBits bits;
    bits.permissions = options.mode & 07777;
    struct stat old
    {
    };
    if (options.keepExisting && ::fstatat(folderFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode))
    {
        bits.permissions = old.st_mode & 07777;
        bits.keepOwner = true;
        bits.owner = old.st_uid;
        bits.group = old.st_gid;
    }
    bits.exact = bits.keepOwner || !options.applyUmask;
    return bits;
}

// Created exclusively, never through a link; a leftover of an earlier
// process with our pid is replaced.
UniqueFd CreateTemporary(int folderFd, const std::string& temporary, mode_t initial)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd file(::openat(folderFd, temporary.c_str(), flags, initial));
    if (!file.Valid() && errno == EEXIST)
    {
        ::unlinkat(folderFd, temporary.c_str(), 0);
        file = UniqueFd(::openat(folderFd, temporary.c_str(), flags, initial));
    }
    return file;
}

AtomicFile::Result FailedAt(AtomicFile::Step step) { return {step, errno != 0 ? errno : EIO}; }

// The content, the owner and the bits, then the sync and the close of the
// temporary file: the first step that fails.
AtomicFile::Result Complete(UniqueFd& file, const NewFileBits& bits, const std::function<bool(int fd)>& writer)
{
    using Step = AtomicFile::Step;
    errno = 0;
    if (!writer(file.Get()))
        return FailedAt(Step::Write);
    if (bits.keepOwner && ::fchown(file.Get(), bits.owner, bits.group) != 0 && errno != EPERM)
        return FailedAt(Step::Owner);
    if (bits.exact && ::fchmod(file.Get(), bits.permissions) != 0)
        return FailedAt(Step::Permissions);
    if (::fsync(file.Get()) != 0)
        return FailedAt(Step::Sync);
    if (::close(file.Release()) != 0)
        return FailedAt(Step::Close);
    return {};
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
    if (!IsPlainName(name))
        return {Step::Name, EINVAL};
    qxhelper::MutexLock turn(ReplaceTurn());
    const NewFileBits bits = BitsFor(folderFd, name, options);
    const std::string temporary = name + Suffix();
    UniqueFd file = CreateTemporary(folderFd, temporary, bits.Initial());
    if (!file.Valid())
        return {Step::Create, errno};

    Result result = Complete(file, bits, writer);
    if (result && ::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0)
        result = FailedAt(Step::Rename);
    if (!result)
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
