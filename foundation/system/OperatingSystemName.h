#pragma once

#include <string>

namespace qxhelper
{

// The rest of the first line of a system file that begins with prefix (the
// first line for an empty prefix), without line feeds, quotes, parentheses
// and backslashes. Lines are read up to 254 bytes.
std::string ReadValueFromFile(const std::string& path, const std::string& prefix);

// Short operating-system name for statistics, "Lx " and at most 20 bytes.
std::wstring GetOperatingSystemName();

} // namespace qxhelper
