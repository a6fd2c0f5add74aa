#pragma once

#include <string>

namespace qxfiles
{

// Splitting a path into the folder that holds it and its last component,
// the way the kernel resolves it (no normalisation, no file system access).
class FilePath
{
public:
    // "a/b/c" -> "a/b", "/c" -> "/", "c" -> ".".
    static std::string FolderOf(const std::string& path);

    // "a/b/c" -> "c", "c" -> "c", "a/" -> "".
    static std::string NameOf(const std::string& path);
};

} // namespace qxfiles
