/*
 * Judges typed text and turns it into wide text, walking it one UTF-8 sequence at a time through
 * Utf8::Decode. The two checks stop at the first fault and change nothing. The two conversions
 * report no fault and skip bytes that do not decode, so a check has to come first where the text
 * must arrive unchanged.
 */
#include "configtool/console/TypedText.h"

#include "configtool/console/Utf8.h"

namespace qxviewlayer
{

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
        if (Utf8::IsControl(c))
            return Fault::ControlCharacter;
        at += length;
    }
    // Length is judged last and in characters: "é" takes two bytes but counts once, and a name
    // both too long and broken reports NotUtf8.
    return characters > maxCharacters ? Fault::TooLong : Fault::None;
}

TypedText::Fault TypedText::CheckSecret(std::string_view utf8, std::size_t maxBytes)
{
    if (utf8.empty())
        return Fault::Empty;
    // The limit itself is excluded: with maxBytes 64, 63 bytes pass and 64 do not.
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

namespace
{
// Into a string whose room for the whole text is taken before the first
// character.
template <class Wide>
void AppendWide(std::string_view utf8, Wide& wide)
{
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
}
} // namespace

std::wstring TypedText::ToWide(const std::string& utf8)
{
    std::wstring wide;
    // Each sequence takes at least one byte and gives one wide character, so the byte count is
    // room enough.
    wide.reserve(utf8.size() + 1);
    AppendWide(utf8, wide);
    return wide;
}

qxhelper::SecretWString TypedText::ToWideSecret(std::string_view utf8)
{
    qxhelper::SecretWString wide = qxhelper::MakeSecretString(std::wstring_view(), utf8.size() + 1);
    AppendWide(utf8, wide);
    return wide;
}

} // namespace qxviewlayer
