#include "certtool/PairedFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "certtool/ErrnoText.h"
#include "certtool/SafeFile.h"
#include "foundation/files/FileIo.h"

namespace qxcertificate
{
namespace Detail
{
namespace
{

const std::string kKeyScratch = ".key.new";
const std::string kCertificateScratch = ".crt.new";
const std::string kCertificateCommitted = ".crt.next";

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A scratch file is always made anew: whatever an earlier run left under the
// name (even a link planted there) is removed, never written through. A
// failure names the file the scratch file was to become.
bool WriteScratch(int folder, const std::string& name, const std::string& content, mode_t mode,
                  const std::string& target, std::string& error, bool& opened)
{
    opened = false;
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
    {
        error = SafeFile::WriteError(target, errno);
        return false;
    }
    // Owner-only from its creation; its mode is set exactly once it is whole,
    // so that the umask decides nothing.
    qxfiles::UniqueFd file(::openat(folder, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0600));
    if (file.Get() < 0)
    {
        error = SafeFile::WriteError(target, errno);
        return false;
    }
    opened = true;
    if (!qxfiles::FileIo::WriteAll(file.Get(), content.data(), content.size()) || ::fchmod(file.Get(), mode) != 0 ||
        ::fsync(file.Get()) != 0 || ::close(file.Release()) != 0)
    {
        error = SafeFile::WriteError(target, errno);
        ::unlinkat(folder, name.c_str(), 0);
        return false;
    }
    return true;
}

bool IsRegular(int folder, const std::string& name)
{
    struct stat info = {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
}

// A folder whose entries could not be made durable.
std::string SyncError(const std::string& folder, int error)
{
    return "Can't write the folder \"" + folder + "\" to disk, " + std::strerror(error);
}

// Temporary files of a single-file write: "." + name + ".tmp-" + ...
bool IsInterruptedWrite(const std::string& entry)
{
    return entry.size() > 1 && entry[0] == '.' && entry.find(".tmp-") != std::string::npos;
}

} // namespace

bool PairedFiles::IsLeftover(const std::string& entry)
{
    // Scratch names begin with a dot; "x.crt.new" is somebody's own file.
    if (entry.size() < 2 || entry[0] != '.')
        return false;
    return EndsWith(entry, kKeyScratch) || EndsWith(entry, kCertificateScratch) ||
           EndsWith(entry, kCertificateCommitted) || IsInterruptedWrite(entry);
}

std::string PairedFiles::WithSlash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

bool PairedFiles::Replace(const std::string& folder, const std::string& name,
                          const std::string& certificateText, const std::string& keyText,
                          std::string& error, Failure* failure)
{
    Failure ignored;
    Failure& failed = failure ? *failure : ignored;
    const std::string slashed = WithSlash(folder);
    const std::string keyPath = slashed + name + ".key";
    const std::string certificatePath = slashed + name + ".crt";
    qxfiles::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
    {
        error = SafeFile::WriteError(certificatePath, errno);
        return false;
    }
    const std::string keyScratch = "." + name + kKeyScratch;
    const std::string certificateScratch = "." + name + kCertificateScratch;
    const std::string committed = "." + name + kCertificateCommitted;
    failed.key = true;
    if (!WriteScratch(dir.Get(), keyScratch, keyText, 0600, keyPath, error, failed.opened))
        return false;
    failed.key = false;
    if (!WriteScratch(dir.Get(), certificateScratch, certificateText, 0644, certificatePath, error, failed.opened))
    {
        ::unlinkat(dir.Get(), keyScratch.c_str(), 0);
        return false;
    }
    // Both new files are on disk before the commit can be: a commit that
    // could not be made durable is none.
    if (::fsync(dir.Get()) != 0)
    {
        error = SyncError(folder, errno);
        ::unlinkat(dir.Get(), keyScratch.c_str(), 0);
        ::unlinkat(dir.Get(), certificateScratch.c_str(), 0);
        return false;
    }
    if (::renameat(dir.Get(), certificateScratch.c_str(), dir.Get(), committed.c_str()) != 0)
    {
        error = SafeFile::WriteError(certificatePath, errno);
        ::unlinkat(dir.Get(), keyScratch.c_str(), 0);
        ::unlinkat(dir.Get(), certificateScratch.c_str(), 0);
        return false;
    }
    // From here on the pair is committed: whatever fails, the next run
    // completes it. A write that is not on disk is still a failure.
    if (::fsync(dir.Get()) != 0)
    {
        error = SyncError(folder, errno);
        return false;
    }
    if (::renameat(dir.Get(), keyScratch.c_str(), dir.Get(), (name + ".key").c_str()) != 0)
    {
        error = SafeFile::WriteError(keyPath, errno);
        failed.key = true;
        return false;
    }
    if (::renameat(dir.Get(), committed.c_str(), dir.Get(), (name + ".crt").c_str()) != 0)
    {
        error = SafeFile::WriteError(certificatePath, errno);
        return false;
    }
    if (::fsync(dir.Get()) != 0)
    {
        error = SyncError(folder, errno);
        return false;
    }
    return true;
}

namespace
{

// The folder's entries whose names begin with '.': every file that a
// replacement stages is one.
bool ListDotEntries(int dir, const std::string& folder, std::vector<std::string>& entries, std::ostream& report)
{
    DIR* listing = ::fdopendir(::dup(dir));
    if (!listing)
    {
        report << ErrnoText("Cannot read the folder " + folder) << std::endl;
        return false;
    }
    while (const dirent* entry = ::readdir(listing))
    {
        if (entry->d_name[0] == '.')
            entries.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return true;
}

// Committed pairs are completed: their key scratch file is part of them.
bool CompleteCommitted(int dir, const std::string& folder, const std::vector<std::string>& entries, bool& changed,
                       std::ostream& report)
{
    bool ok = true;
    for (const auto& entry : entries)
    {
        if (!EndsWith(entry, kCertificateCommitted))
            continue;
        const std::string name = entry.substr(1, entry.size() - 1 - kCertificateCommitted.size());
        if (name.empty() || !IsRegular(dir, entry))
            continue;
        const std::string keyScratch = "." + name + kKeyScratch;
        if (IsRegular(dir, keyScratch) && ::renameat(dir, keyScratch.c_str(), dir, (name + ".key").c_str()) != 0)
        {
            report << ErrnoText("Cannot complete the replacement of " + folder + name + ".key") << std::endl;
            ok = false;
            continue;
        }
        if (::renameat(dir, entry.c_str(), dir, (name + ".crt").c_str()) != 0)
        {
            report << ErrnoText("Cannot complete the replacement of " + folder + name + ".crt") << std::endl;
            ok = false;
            continue;
        }
        changed = true;
        report << "Repaired " << folder << name << ".crt and " << folder << name
               << ".key: completed their replacement, which an interrupted run had begun" << std::endl;
    }
    return ok;
}

// What is left are scratch files of uncommitted replacements and temporary
// files of interrupted writes; the files they were meant to replace are
// still whole. Some of them held a private key.
bool RemoveLeftovers(int dir, const std::string& folder, const std::vector<std::string>& entries, bool& changed,
                     std::ostream& report)
{
    bool ok = true;
    for (const auto& entry : entries)
    {
        if (!PairedFiles::IsLeftover(entry))
            continue;
        struct stat info = {};
        if (::fstatat(dir, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode))
            continue; // already renamed into place above, or not ours
        if (::unlinkat(dir, entry.c_str(), 0) != 0)
        {
            report << ErrnoText("Cannot remove " + folder + entry) << std::endl;
            ok = false;
            continue;
        }
        changed = true;
        report << "Removed " << folder << entry << ", left by an interrupted run" << std::endl;
    }
    return ok;
}

} // namespace

bool PairedFiles::Recover(const std::string& storeFolder, std::ostream& report)
{
    const std::string folder = WithSlash(storeFolder);
    qxfiles::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
    {
        report << ErrnoText("Cannot open the folder " + folder) << std::endl;
        return false;
    }
    std::vector<std::string> entries;
    if (!ListDotEntries(dir.Get(), folder, entries, report))
        return false;
    bool changed = false;
    const bool completed = CompleteCommitted(dir.Get(), folder, entries, changed, report);
    const bool removed = RemoveLeftovers(dir.Get(), folder, entries, changed, report);
    if (changed && ::fsync(dir.Get()) != 0)
    {
        report << SyncError(folder, errno) << std::endl;
        return false;
    }
    return completed && removed;
}

} // namespace Detail
} // namespace qxcertificate
