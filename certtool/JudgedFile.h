#pragma once

#include <string>

#include "foundation/files/FileIo.h"

namespace qxcertificate
{
namespace Detail
{

// A file that a job or an option names for a run that usually is root's,
// where the folder it lies in is a path a local user might be able to change.
// Its folder is walked to once from the root without following a link by
// name (qxfiles::TrustedOpen::Folder: every folder on the way, and every
// link by where it leads, must be root's or the invoking user's and writable
// by nobody else), and the file is then read and replaced relative to that
// folder's descriptor: a folder swapped for a link after the walk changes
// what the path names, not what is read or written.
class JudgedFile
{
public:
    // Walks to the folder of path. False with the reason in reason, phrased to
    // follow the path: "its folder /srv/x is writable by its group or by
    // others".
    bool Open(const std::string& path, std::string& reason);
    // Walks to folder for the file name in it. The reason is phrased to
    // follow the folder: "it is writable by its group or by others".
    bool Open(const std::string& folder, const std::string& name, std::string& reason);

    // The file itself, opened without following a link: a regular file that
    // follows the same rule (it decides what is signed), at most maxSize
    // bytes.
    bool Read(std::string& content, std::string& reason, std::size_t maxSize = 1024 * 1024) const;

    // Whether the file is there (a link there counts).
    bool Exists() const;

    // Replaces the file through a temporary file in the same folder. An
    // existing file keeps its permission bits and owner; a new one gets mode
    // exactly (whatever the umask). On failure error names the path and the
    // system's reason.
    bool Replace(const std::string& content, unsigned mode, std::string& error) const;

    int FolderFd() const { return m_folder.Get(); }
    const std::string& Path() const { return m_path; }
    const std::string& Name() const { return m_name; }

private:
    qxfiles::UniqueFd m_folder;
    std::string m_path;
    std::string m_name;
};

} // namespace Detail
} // namespace qxcertificate
