/*
 * Renders raw bytes as text in two shapes: HexDump lays out rows with offset, hex and character
 * columns, while HexBytes writes pairs on one line. CappedHexDump builds on HexDump and, like
 * HexBytes, stops at MaxLoggedPeerBytes; HexDump itself has no limit.
 */
#include "foundation/system/HexDump.h"

#include <algorithm>

namespace qxhelper
{
namespace
{
const wchar_t HexDigits[] = L"0123456789abcdef";

void AppendHexByte(std::wstring& out, std::uint8_t byte)
{
    out.push_back(HexDigits[byte >> 4]);
    out.push_back(HexDigits[byte & 0x0F]);
}

// Printable ASCII only, so that a dump never carries control characters or
// broken UTF-8 into a log line.
wchar_t Printable(std::uint8_t byte)
{
    return (byte >= 0x20 && byte < 0x7F) ? static_cast<wchar_t>(byte) : L'.';
}
} // namespace

std::wstring HexDump(const std::uint8_t* bytes, std::size_t length)
{
    std::wstring out;
    // A null pointer gives empty text, whatever length says.
    if (bytes == nullptr)
        return out;
    for (std::size_t row = 0; row < length; row += 16)
    {
        const std::size_t count = std::min<std::size_t>(16, length - row);
        std::wstring offset;
        // Digits go in front, lowest first, until value is used up and there are at least four:
        // row 16 gives "0010", and rows from 0x10000 on get a fifth digit.
        for (std::size_t value = row; value != 0 || offset.size() < 4; value >>= 4)
            offset.insert(offset.begin(), HexDigits[value & 0x0F]);
        out.append(offset);
        out.append(L"  ");
        for (std::size_t i = 0; i < count; ++i)
        {
            AppendHexByte(out, bytes[row + i]);
            out.push_back(L' ');
        }
        // Each missing byte is three characters wide, so a last row of 5 bytes gets 33 blanks and
        // its character column still lines up.
        out.append((16 - count) * 3, L' ');
        out.append(10, L' ');
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(Printable(bytes[row + i]));
        out.push_back(L'\n');
    }
    return out;
}

std::wstring CappedHexDump(const std::uint8_t* bytes, std::size_t length)
{
    // With 100 bytes given, 64 are dumped and the note counts the other 36.
    const std::size_t shown = std::min(length, MaxLoggedPeerBytes);
    std::wstring out = HexDump(bytes, shown);
    if (shown < length)
        out += L"(" + std::to_wstring(length - shown) + L" more bytes not shown)\n";
    return out;
}

std::wstring HexBytes(const std::uint8_t* bytes, std::size_t length)
{
    std::wstring out;
    if (bytes == nullptr)
        return out;
    const std::size_t shown = std::min(length, MaxLoggedPeerBytes);
    for (std::size_t i = 0; i < shown; ++i)
    {
        if (i != 0)
            out.push_back(L' ');
        AppendHexByte(out, bytes[i]);
    }
    if (shown < length)
        out.append(L" ...");
    return out;
}

} // namespace qxhelper
