/*
 * Reads and replaces one file relative to the descriptor of a folder that was judged once. Open
 * has to succeed first: it splits the path, refuses names that could lead elsewhere and keeps the
 * folder's descriptor in m_folder. Exists, Read and Replace then reach the file only through that
 * descriptor and m_name, while m_path serves the messages. Failures come back as false together
 * with a text for the user.
 */
#include "certtool/JudgedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "certtool/SafeFile.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/FilePath.h"
#include "foundation/files/TrustedFile.h"
#include "foundation/files/TrustedOpen.h"

namespace qxcertificate
{
namespace Detail
{

bool JudgedFile::Open(const std::string& path, std::string& reason)
{
    const std::string folder = path.find('/') == std::string::npos ? "." : qxfiles::FilePath::FolderOf(path);
    if (Open(folder, qxfiles::FilePath::NameOf(path), reason))
    {
        // The overload stored folder and name joined, such as ./ca.pem for ca.pem; messages are to
        // show the path as it was given.
        m_path = path;
        return true;
    }
    // Told as the file's: "its folder /x ...".
    if (reason.compare(0, 3, "it ") == 0)
        reason = "its folder " + folder + reason.substr(2);
    return false;
}

bool JudgedFile::Open(const std::string& folder, const std::string& name, std::string& reason)
{
    m_path = folder + "/" + name;
    m_name = name;
    // The name goes to openat and its kin, where a slash or .. would lead out of the folder that
    // was walked to.
    if (m_name.empty() || m_name == "." || m_name == ".." || m_name.find('/') != std::string::npos)
    {
        reason = "it is no name of a file";
        return false;
    }
    const auto walked = qxfiles::TrustedOpen::Folder(folder);
    if (!walked)
    {
        reason = walked.verdict.Describe();
        return false;
    }
    m_folder = qxfiles::UniqueFd(walked.fd);
    return true;
}

bool JudgedFile::Exists() const
{
    struct stat info = {};
    return ::fstatat(m_folder.Get(), m_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool JudgedFile::Read(std::string& content, std::string& reason, std::size_t maxSize) const
{
    // O_NONBLOCK: a FIFO in the file's place is refused below, never waited on.
    qxfiles::UniqueFd file(::openat(m_folder.Get(), m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.Valid())
    {
        // With O_NOFOLLOW the kernel answers ELOOP when the name itself is a link.
        if (errno == ELOOP)
            reason = "it is a symbolic link; name the file it leads to";
        else if (errno == ENOENT)
            reason = "it does not exist";
        else
            reason = std::string("it cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat info = {};
    // Type, owner and mode are taken from the open descriptor, so they belong to the very file
    // that is read below, even if the name passes to another file meanwhile.
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        reason = "it is not a regular file";
        return false;
    }
    qxfiles::TrustedPath::Verdict verdict;
    verdict.problem = qxfiles::TrustedPath::Judge(info);
    verdict.owner = info.st_uid;
    if (!verdict)
    {
        reason = verdict.Describe();
        return false;
    }
    const auto read = qxfiles::TrustedFile::ReadOpen(file.Get(), maxSize, content);
    if (read.problem == qxfiles::TrustedFile::Problem::TooLarge)
        reason = "it is larger than " + std::to_string(maxSize) + " bytes";
    else if (!read)
        reason = std::string("it cannot be read: ") + std::strerror(read.error);
    return static_cast<bool>(read);
}

bool JudgedFile::Replace(const std::string& content, unsigned mode, std::string& error) const
{
    // A file its user may not write is left alone, though the folder would
    // take its replacement (a read-only file system says no to root too).
    if (Exists() && ::faccessat(m_folder.Get(), m_name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
    {
        error = SafeFile::WriteError(m_path, errno);
        return false;
    }
    qxfiles::AtomicFile::Options options;
    options.mode = mode;
    // Without the umask the mode holds as given: 0644 under a umask of 077 would otherwise become
    // 0600.
    options.applyUmask = false;
    options.keepExisting = true;
    const auto result = qxfiles::AtomicFile::ReplaceIn(m_folder.Get(), m_name, content, options);
    if (!result)
        error = SafeFile::WriteError(m_path, result.error);
    return static_cast<bool>(result);
}

} // namespace Detail
} // namespace qxcertificate
