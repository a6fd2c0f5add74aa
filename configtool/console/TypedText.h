#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/system/SecretMemory.h"

namespace qxviewlayer
{

// Checks of what the user typed at a prompt before it goes anywhere. A
// credential must reach the service exactly as typed: text that cannot be
// carried unchanged is refused, never repaired, so that the user can type it
// again instead of signing in with something else.
class TypedText
{
public:
    enum class Fault
    {
        None,
        Empty,
        NotUtf8,          // a byte sequence that is no UTF-8 character
        ControlCharacter, // names: C0, DEL or C1; secrets: NUL only
        TooLong,
    };

    TypedText() = delete;

    // A name that is shown and stored: 1 to maxCharacters characters of
    // UTF-8 without control characters.
    static Fault CheckName(const std::string& utf8, std::size_t maxCharacters);
    // A secret: UTF-8, not empty, shorter than maxBytes, without NUL (the
    // conversions on its way end it there). Every other character is the
    // user's choice.
    static Fault CheckSecret(std::string_view utf8, std::size_t maxBytes);

    // Checked UTF-8 to wide text, into a buffer sized once, so that no
    // smaller copy of a secret is left behind by a growing string.
    static std::wstring ToWide(const std::string& utf8);
    // The same for a secret, into memory that no core file holds.
    static qxhelper::SecretWString ToWideSecret(std::string_view utf8);
};

} // namespace qxviewlayer
