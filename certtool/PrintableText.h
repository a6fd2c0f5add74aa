#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace qxcertificate
{

namespace Detail
{

// What kind of character point is when it changes how the text around it is
// shown or where a reader splits it into lines, without showing itself: the
// bidirectional controls (which can make a name read as another one), the
// invisible format characters and the line and paragraph separators (on
// which a Unicode line reader splits). Null for every other character. The
// joiners U+200C and U+200D are not among them: scripts need them.
inline const char* InvisibleCharacterKind(unsigned long point)
{
    if (point == 0x2028)
        return "a line separator";
    if (point == 0x2029)
        return "a paragraph separator";
    const bool bidi = point == 0x061c || point == 0x200e || point == 0x200f || (point >= 0x202a && point <= 0x202e) ||
                      (point >= 0x2066 && point <= 0x2069);
    if (bidi)
        return "a Unicode bidirectional control";
    const bool invisible = point == 0x200b || (point >= 0x2060 && point <= 0x2064) || point == 0xfeff;
    return invisible ? "an invisible Unicode format character" : nullptr;
}

// Length of the well-formed UTF-8 sequence that starts at text[at] (its first
// byte 0x80 or above) of a character that may be shown as it is, or 0 when
// there is none: no stray continuation byte, overlong form, surrogate or code
// point beyond U+10FFFF, no C1 control and no invisible character.
inline std::size_t Utf8SequenceLength(const std::string& text, std::size_t at)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned long lowest = 0;
    unsigned long point = 0;
    if (lead >= 0xc2 && lead <= 0xdf)
    {
        length = 2;
        lowest = 0x80;
        point = lead & 0x1f;
    }
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        lowest = 0x800;
        point = lead & 0x0f;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        lowest = 0x10000;
        point = lead & 0x07;
    }
    else
        return 0;
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
    {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        point = (point << 6) | (byte(at + i) & 0x3f);
    }
    if (point < lowest || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
        return 0;
    // C1 control characters (U+0080 to U+009F) act on terminals as well.
    return point <= 0x9f || InvisibleCharacterKind(point) ? 0 : length;
}

} // namespace Detail

// Text from certificates, requests, files and the command line as it may be
// shown on a terminal or kept in a line of text: control characters (C0, DEL
// and C1), the invisible characters above and bytes that are not part of
// well-formed UTF-8 are written as \xNN, so a name cannot move the cursor,
// clear the screen, forge further output lines (for a terminal or a Unicode
// line reader), read as another name or leave the terminal in a broken
// state. A backslash is doubled so that the escaping stays
// unambiguous.
inline std::string PrintableText(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();)
    {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80)
        {
            const std::size_t length = Detail::Utf8SequenceLength(text, at);
            if (length > 0)
            {
                shown.append(text, at, length);
                at += length;
                continue;
            }
        }
        if (byte < 0x20 || byte >= 0x7f)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
        else if (byte == '\\')
            shown += "\\\\";
        else
            shown += text[at];
        ++at;
    }
    return shown;
}

} // namespace qxcertificate
