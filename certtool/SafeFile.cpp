#include "certtool/SafeFile.h"

#include "foundation/files/AtomicFile.h"
#include "foundation/files/TrustedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace qxcertificate
{
namespace Detail
{

bool SafeFile::Write(const std::string& path, const std::string& content, mode_t permissions, Mode mode,
                     std::string& error)
{
    qxfiles::AtomicFile::Options options;
    options.mode = permissions;
    options.applyUmask = true;
    options.keepExisting = mode == Mode::KeepExisting;
    const auto result = qxfiles::AtomicFile::Replace(path, content, options);
    if (!result)
        error = result.Describe();
    return static_cast<bool>(result);
}

bool SafeFile::Read(const std::string& path, std::string& content, std::string& error)
{
    qxfiles::TrustedFile::Rules rules;
    rules.maxSize = MaxReadSize;
    rules.followLinks = true;
    const auto result = qxfiles::TrustedFile::Read(path, rules, content);
    switch (result.problem)
    {
    case qxfiles::TrustedFile::Problem::None:
        return true;
    case qxfiles::TrustedFile::Problem::Open:
        error = std::string("cannot open file: ") + std::strerror(result.error);
        break;
    case qxfiles::TrustedFile::Problem::NotRegular:
    case qxfiles::TrustedFile::Problem::Untrusted:
        error = "not a regular file";
        break;
    case qxfiles::TrustedFile::Problem::TooLarge:
        error = "file too large";
        break;
    case qxfiles::TrustedFile::Problem::Read:
        error = std::string("cannot read file: ") + std::strerror(result.error);
        break;
    }
    return false;
}

bool SafeFile::IsWritable(const std::string& path)
{
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

} // namespace Detail
} // namespace qxcertificate
