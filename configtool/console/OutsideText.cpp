#include "configtool/console/OutsideText.h"

#include <cstddef>
#include <cstdint>

#include "configtool/console/Utf8.h"

namespace qxviewlayer
{
namespace
{
constexpr char32_t kReplacement = 0xFFFD;

// What a character of outside text becomes: itself, a blank, nothing (a
// control character) or the replacement character (no valid character).
void Append(char32_t c, std::string& out)
{
    if (c == U'\n')
    {
        out.push_back('\n');
        return;
    }
    if (c == U'\t')
    {
        // Keeps the words apart, as a tab does when the text is wrapped.
        out.push_back(' ');
        return;
    }
    if (Utf8::IsControl(c))
        return;
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        c = kReplacement;
    if (c < 0x80)
    {
        out.push_back(static_cast<char>(c));
    }
    else if (c < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000)
    {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::string OutsideText::Clean(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();)
    {
        char32_t c = 0;
        const std::size_t length = Utf8::Decode(utf8, at, c);
        if (length == 0)
        {
            // One byte at a time: a broken sequence must not swallow the
            // valid characters after it.
            Append(kReplacement, out);
            ++at;
            continue;
        }
        Append(c, out);
        at += length;
    }
    return out;
}

std::string OutsideText::Clean(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at)
    {
        auto c = static_cast<char32_t>(static_cast<std::uint32_t>(text[at]));
        // A wide string of 16-bit units, or one that kept UTF-16 pairs.
        if (c >= 0xD800 && c <= 0xDBFF && at + 1 < text.size())
        {
            const auto low = static_cast<char32_t>(static_cast<std::uint32_t>(text[at + 1]));
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++at;
            }
        }
        Append(c, out);
    }
    return out;
}

} // namespace qxviewlayer
