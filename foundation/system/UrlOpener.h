#pragma once

#include <string>

namespace qxhelper
{

// Starts the desktop's URL opener with the URL as its one argument, without
// a shell and without waiting. Only https URLs are handed over; the opener
// is run by its absolute path with a fixed PATH, because the configuration
// tool runs as root. True when the opener was started.
bool OpenUrlInBrowser(const std::wstring& url);

namespace Detail
{
// The opener program; tests put a recording script in its place.
void SetUrlOpenerPath(const std::string& path);
} // namespace Detail

} // namespace qxhelper
