#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qxhelper
{

// Bytes that came from a peer are logged at most this many at a time: a frame
// can be megabytes long and may carry secrets.
constexpr std::size_t MaxLoggedPeerBytes = 64;

// Rows of 16 bytes: 4-digit offset, two blanks, each byte as two lower-case hex
// digits and a blank, padding for a short last row, ten blanks, then the bytes
// as characters (control characters, DEL and bytes from 0x80 up as "."), and a
// line feed.
std::wstring HexDump(const std::uint8_t* bytes, std::size_t length);

// The first min(length, MaxLoggedPeerBytes) bytes as a HexDump, followed by a
// note of how many were left out.
std::wstring CappedHexDump(const std::uint8_t* bytes, std::size_t length);

// One line of hex pairs ("00 07 41"), at most MaxLoggedPeerBytes of them, with
// " ..." when more were given. Safe to embed in a log line.
std::wstring HexBytes(const std::uint8_t* bytes, std::size_t length);

} // namespace qxhelper
