/*
 * Splits a path at its last slash, by text alone.
 */
#include "foundation/files/FilePath.h"

namespace qxfiles
{

std::string FilePath::FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string FilePath::NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // For "a/" slash + 1 equals the length, which substr accepts and answers with an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace qxfiles
