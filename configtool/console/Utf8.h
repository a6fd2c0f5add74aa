#pragma once

#include <cstddef>
#include <string_view>

namespace qxviewlayer
{
namespace Utf8
{
// The length of the valid UTF-8 sequence at text[at] and its code point;
// 0 when the bytes there are no valid sequence (overlong forms, surrogates
// and values above U+10FFFF included).
std::size_t Decode(std::string_view text, std::size_t at, char32_t& c);
// C0, DEL and C1: what a line of text shown or stored must not carry.
inline bool IsControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }
} // namespace Utf8
} // namespace qxviewlayer
