#include "configtool/console/OutsideText.h"

#include <cstddef>
#include <cstdint>

#include "configtool/console/TypedText.h"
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
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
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

// The checks of typed text share the decoder with the cleaning of outside
// text, and live here with it.

namespace Utf8
{
std::size_t Decode(const std::string& text, std::size_t at, char32_t& c)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80)
    {
        c = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        c = lead & 0x1F;
        min = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        c = lead & 0x0F;
        min = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        c = lead & 0x07;
        min = 0x10000;
    }
    else
    {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i)
    {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (next & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}
} // namespace Utf8

namespace
{
bool IsControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }
} // namespace

TypedText::Fault TypedText::CheckName(const std::string& utf8, std::size_t maxCharacters)
{
    if (utf8.empty())
        return Fault::Empty;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < utf8.size(); ++characters)
    {
        char32_t c = 0;
        const std::size_t length = Utf8::Decode(utf8, at, c);
        if (length == 0)
            return Fault::NotUtf8;
        if (IsControl(c))
            return Fault::ControlCharacter;
        at += length;
    }
    return characters > maxCharacters ? Fault::TooLong : Fault::None;
}

TypedText::Fault TypedText::CheckSecret(const std::string& utf8, std::size_t maxBytes)
{
    if (utf8.empty())
        return Fault::Empty;
    if (utf8.size() >= maxBytes)
        return Fault::TooLong;
    for (std::size_t at = 0; at < utf8.size();)
    {
        char32_t c = 0;
        const std::size_t length = Utf8::Decode(utf8, at, c);
        if (length == 0)
            return Fault::NotUtf8;
        if (c == 0)
            return Fault::ControlCharacter;
        at += length;
    }
    return Fault::None;
}

std::wstring TypedText::ToWide(const std::string& utf8)
{
    std::wstring wide;
    wide.reserve(utf8.size() + 1);
    for (std::size_t at = 0; at < utf8.size();)
    {
        char32_t c = 0;
        const std::size_t length = Utf8::Decode(utf8, at, c);
        // Unchecked text: a broken byte is skipped, as a checked text has none.
        if (length == 0)
        {
            ++at;
            continue;
        }
        wide.push_back(static_cast<wchar_t>(c));
        at += length;
    }
    return wide;
}

} // namespace qxviewlayer
