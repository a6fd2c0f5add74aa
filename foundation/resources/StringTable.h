#pragma once

#include <cstdint>
#include <string>

namespace qxhelper
{

// The process-wide table of texts shown to the user, filled from a language
// resource file. Lookups before the first load answer empty texts silently.

// Replaces the table with the one of the shared object at path; false (and
// the table unchanged) when the file cannot be opened or has no table.
bool LoadStringTable(const std::string& path);
// The same for the shared object open at fd, which the caller has judged:
// exactly that file is loaded, whatever its name means by now. The
// descriptor stays the caller's.
bool LoadStringTableFromDescriptor(int fd);
std::wstring GetStringTableBuildNumber();
bool IsStringTableEmpty();
// Throws std::out_of_range for an unknown id.
std::string LookupString(std::int32_t id);

// Empty when no resources are loaded; an unknown id is logged at 300.
std::string GetLocalizedTextUtf8(std::int32_t id);
std::wstring GetLocalizedText(std::int32_t id);

} // namespace qxhelper
