#pragma once

#include <string>

namespace qxviewlayer
{

// Text that comes from outside the tool (server messages, account, group and
// device names) made safe to show on the terminal. A control character in
// such a text could move the cursor, clear the screen or start an escape
// sequence that rewrites what the user sees, so the text a server sends must
// never reach TextConsole as it is. What goes out is valid UTF-8 without C0
// or C1 control characters and without DEL; line ends stay, a tab becomes a
// blank, and a byte or code point that is not valid becomes U+FFFD.
//
// The result is plain text, not a format string: pass it as an argument of a
// format, never as the format itself.
class OutsideText
{
public:
    OutsideText() = delete;

    static std::string Clean(const std::string& utf8);
    // For texts the backend hands over as wide strings (decoded UTF-16, where
    // an unpaired surrogate may remain).
    static std::string Clean(const std::wstring& text);
};

} // namespace qxviewlayer
