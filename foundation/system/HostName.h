#pragma once

#include <string>

namespace qxhelper
{

// The machine's host name; empty (with a log line) when the system refuses.
std::wstring GetHostName();

// Host part of a "host", "host:port", "[v6]:port" or address text; an
// address comes back in its canonical form.
std::wstring NormalizeHostText(const std::wstring& text);

} // namespace qxhelper
