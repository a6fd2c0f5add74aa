#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace qxcertificate
{
namespace Detail
{

// File access for a tool that usually runs as root, on the shared file layer
// (foundation/files): writes go to a temporary file beside the target and are
// renamed over it only after fsync, so a crash never leaves a truncated
// certificate or key, and symbolic links at the target name are replaced,
// never followed. Reads take regular files only: a FIFO or device named as
// input is refused at once instead of blocking the tool.
//
// A failure's error names the file and the system's reason, the way the
// openssl command line does: Can't open "/out/dev2.crt" for writing, Read-only
// file system.
class SafeFile
{
public:
    // Largest file this tool reads: PEM files and job files are a few KiB.
    static constexpr std::size_t MaxReadSize = 1024 * 1024;

    // Writes content to path (folder part up to the last '/'), with exactly
    // the given permissions, whatever the umask. On failure returns false
    // with the reason in error, and opened says whether the file could be
    // made at all (the failure came while writing it); the target is
    // untouched.
    static bool Write(const std::string& path, const std::string& content, mode_t permissions, std::string& error,
                      bool* opened = nullptr);

    // Reads a whole file of at most MaxReadSize bytes.
    static bool Read(const std::string& path, std::string& content, std::string& error);

    // Reads a file whose content decides what this run does (a job file names
    // the files it overwrites, a key signs): only one that root or the
    // invoking user alone can change, walked to from the root and judged by
    // descriptor (qxfiles::TrustedOpen). On refusal reason says why ("it is
    // writable by its group or by others").
    static bool ReadTrusted(const std::string& path, std::string& content, std::string& reason);

    // The reason a write of path failed with errno error.
    static std::string WriteError(const std::string& path, int error);
};

} // namespace Detail
} // namespace qxcertificate
