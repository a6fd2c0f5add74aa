#pragma once

#include <string>

namespace qxhelper
{

// Percent-escapes the UTF-8 form of text: everything but letters, digits
// and "-._~". Empty when no libcurl handle could be made.
std::wstring EscapeUrl(const std::wstring& text);
std::wstring UrlEscape(const std::wstring& text);

} // namespace qxhelper
