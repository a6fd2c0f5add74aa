#pragma once

#include <string>

#include "foundation/text/ByteArrayTuple.h"

namespace qxhelper
{

// Wide text as UTF-16 code units, low byte first, optionally followed by one
// zero unit as terminator. Values that are no Unicode scalar value are left out.
ByteArrayTuple WStringToByteArrayTuple(const std::wstring& text, bool withTerminator);

// Reads length / 2 code units (a trailing odd byte is ignored). With a
// terminator the last unit is dropped whatever its value, and fewer than 2
// bytes give the empty string. Decoding is lenient; zero units inside the text
// become characters.
std::wstring ByteArrayTupleToWString(const ByteArrayTuple& bytes, bool withTerminator);

// The same decoding for count code units at data (which may be odd-aligned),
// without a terminator: for reading text straight out of a larger buffer.
std::wstring Utf16LeToWString(const std::uint8_t* data, std::uint64_t count);

// The bytes unchanged, as a narrow string.
std::string ByteArrayTupleToString(const ByteArrayTuple& bytes);

// A new byte array holding the string's bytes, without terminator.
ByteArrayTuple StringBytesToByteArrayTuple(const std::string& text);

} // namespace qxhelper
