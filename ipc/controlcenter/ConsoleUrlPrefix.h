#pragma once

#include <string>

namespace qxinterprocessbase
{

// Number of web-console host prefixes; entry 0 is the default console, the
// others select development and preview environments.
constexpr unsigned ConsoleUrlPrefixCount = 14;

// The host-name prefix of the web console at that index (the setting
// "ConsoleUrlPrefix"); an empty text for an index past the table, which the
// console launcher answers with entry 0.
std::wstring GetConsoleUrlPrefix(unsigned index);

} // namespace qxinterprocessbase
