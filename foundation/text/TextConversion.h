#pragma once

#include <string>

namespace qxstd
{

// Lenient conversions between the program's wide text (one code point per
// wchar_t) and UTF-8: anything that is not a Unicode scalar value is dropped.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

} // namespace qxstd
