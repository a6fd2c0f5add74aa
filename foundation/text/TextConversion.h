#pragma once

#include <cstdint>
#include <string>

#include <boost/system/error_code.hpp>

namespace qxstd
{

// Wide strings hold one Unicode code point per wchar_t (32 bits). Narrow
// strings that carry text are UTF-8.

// Lenient conversions: anything that is not a Unicode scalar value (or does
// not decode to one) is dropped element by element; these never fail.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// Strict conversions reporting through their result: on invalid input the
// empty string, or the lenient conversion when lenient is true. Either way the
// result ends before the first NUL of the converted text.
std::string TryToUtf8(const std::wstring& text, bool lenient);
std::wstring TryFromUtf8(const std::string& text, bool lenient);

// Strict conversions reporting through an error code: on invalid input the code
// is StringConversionError::ConversionError and the result is the lenient
// conversion of the whole input; otherwise the code is 0 (generic category).
std::wstring ConvertFromUtf8WithErrorCode(const std::string& text, boost::system::error_code& result);
std::string ConvertToUtf8WithErrorCode(const std::wstring& text, boost::system::error_code& result);

// Code points to UTF-16 code units. Strict: an invalid value throws the
// conversion library's error; otherwise it is left out.
std::u16string ConvertToUtf16(const char32_t* begin, const char32_t* end, bool strict);
std::u16string ConvertToUtf16(const std::u32string& codePoints, bool strict);
// Lenient form over wide text.
std::u16string ConvertToUtf16(const std::wstring& text);

// Lenient UTF-16 decoding: unpaired surrogates are dropped (a high surrogate
// followed by a non-surrogate unit together with that unit).
std::wstring Utf16ToWString(const char16_t* begin, const char16_t* end);
std::wstring Utf16ToWString(const std::u16string& units);

// The text read as a signed decimal i32 (optional sign, digits only, no white
// space); the default on empty text, any other character or overflow.
std::int32_t StringToInt(const std::wstring& text, std::int32_t defaultValue);

} // namespace qxstd
