#pragma once

#include <string>

namespace qxcertificate
{
namespace Detail
{

// A file whose content decides what a root process writes (a job file names
// certificate and key paths) is only taken from someone who could have done
// that work anyway: it must be a regular file owned by root or by the
// invoking user, writable by nobody else, in a folder that others cannot
// write (where they could swap the file). The content is read from the same
// open file that was checked.
class TrustedFile
{
public:
    // On success content holds the whole file; otherwise reason says why the
    // file is refused or could not be read.
    static bool Read(const std::string& path, std::string& content, std::string& reason);
};

} // namespace Detail
} // namespace qxcertificate
