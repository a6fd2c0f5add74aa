#pragma once

#include <cstdio>
#include <string>

namespace qxcertificate
{

// Text from certificates, requests and files as it may be shown on a
// terminal: control characters (and DEL) are written as \xNN, so a name cannot
// move the cursor, clear the screen or forge further output lines. A
// backslash is doubled so that the escaping stays unambiguous.
inline std::string PrintableText(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
        else if (c == '\\')
            shown += "\\\\";
        else
            shown += c;
    }
    return shown;
}

} // namespace qxcertificate
