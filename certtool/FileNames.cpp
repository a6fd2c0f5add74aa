#include "certtool/FileNames.h"

#include <sys/stat.h>

namespace qxcertificate
{

bool PathExists(const std::string& path)
{
    struct stat info = {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool IsUsableFileName(const std::string& name)
{
    if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos)
        return false;
    // Control characters (and NUL) in a file name would reach every listing
    // and script that handles the folder.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

} // namespace qxcertificate
