#pragma once

#include <cstdint>
#include <string>

namespace qxhelper
{

// True when the path names an existing file system object of any kind
// (a dangling symbolic link counts as existing).
bool FileExists(const std::wstring& path);

// Whether the path can be opened with the mode (binary). With removeIfCreated
// a file that the test itself created is removed again.
bool TestOpenFile(const std::wstring& path, std::int32_t mode, bool removeIfCreated, std::int32_t* error);

// Renames from onto to. Across file systems the content is copied instead
// (through a temporary file next to the target, so the target is either the
// old or the complete new file) and the source is removed; a failure of that
// removal throws boost::filesystem::filesystem_error.
bool ReplaceFile(const std::wstring& from, const std::wstring& to);

} // namespace qxhelper
