// The checks of typed names and secrets: what can be sent exactly as typed
// passes, anything else is named (empty, no UTF-8, a control character, too
// long), and a checked text becomes wide text unchanged.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configtool/console/TypedText.h"

namespace
{
using qxviewlayer::TypedText;
using Fault = TypedText::Fault;

// Runs one table of byte strings through both checks of TypedText, once as a name and once as a
// secret, and compares each result with the fault its row expects. ToWide has a test of its own,
// which calls it without a check beforehand.
struct TypedTextRow
{
    const char* what;
    std::string typed;
    Fault asName;   // with at most 4 characters
    Fault asSecret; // shorter than 8 bytes
};

TEST(TypedText, NamesAndSecretsPassOnlyWhenTheyCanBeSentAsTyped)
{
    // The limits count different units. Four two-byte characters fit a name of 4 but make 8 bytes,
    // too long for a secret; "abcde" is the reverse, 5 characters but only 5 bytes. The NUL row
    // needs the explicit length 3, because a plain literal would end at the zero byte.
    const std::vector<TypedTextRow> rows = {
        {"plain", "ann", Fault::None, Fault::None},
        {"empty", "", Fault::Empty, Fault::Empty},
        {"two-byte characters count once", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", Fault::None, Fault::TooLong},
        {"four-byte character", "a\xF0\x9F\x99\x82", Fault::None, Fault::None},
        {"five characters", "abcde", Fault::TooLong, Fault::None},
        {"eight bytes", "abcdefgh", Fault::TooLong, Fault::TooLong},
        {"a lone continuation byte", "a\x80", Fault::NotUtf8, Fault::NotUtf8},
        {"a Latin-1 byte", "\xE4x", Fault::NotUtf8, Fault::NotUtf8},
        {"cut sequence at the end", "a\xE2\x82", Fault::NotUtf8, Fault::NotUtf8},
        {"overlong slash", "\xC0\xAF", Fault::NotUtf8, Fault::NotUtf8},
        {"overlong slash in three bytes", "\xE0\x80\xAF", Fault::NotUtf8, Fault::NotUtf8},
        {"overlong slash in four bytes", "\xF0\x80\x80\xAF", Fault::NotUtf8, Fault::NotUtf8},
        {"surrogate", "\xED\xA0\x80", Fault::NotUtf8, Fault::NotUtf8},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", Fault::NotUtf8, Fault::NotUtf8},
        {"NUL", std::string("a\0b", 3), Fault::ControlCharacter, Fault::ControlCharacter},
        {"escape sequence", "\x1B[2J", Fault::ControlCharacter, Fault::None},
        {"tab", "a\tb", Fault::ControlCharacter, Fault::None},
        {"carriage return", "ann\r", Fault::ControlCharacter, Fault::None},
        {"DEL", "a\x7F", Fault::ControlCharacter, Fault::None},
        {"C1 control NEL", "a\xC2\x85", Fault::ControlCharacter, Fault::None},
        {"no-break space is no control", "a\xC2\xA0!", Fault::None, Fault::None},
    };
    for (const TypedTextRow& row : rows)
    {
        // Both expectations serve the whole table, so a failure has to name its row.
        SCOPED_TRACE(row.what);
        EXPECT_EQ(TypedText::CheckName(row.typed, 4), row.asName);
        EXPECT_EQ(TypedText::CheckSecret(row.typed, 8), row.asSecret);
    }
}

TEST(TypedText, CheckedTextBecomesWideTextCharacterForCharacter)
{
    // The control character U+0001 is converted like the rest: refusing it is left to the checks.
    EXPECT_EQ(TypedText::ToWide("P\xC3\xA4ss\x01\xF0\x9F\x99\x82!"), std::wstring(L"P\u00E4ss\u0001\U0001F642!"));
    EXPECT_EQ(TypedText::ToWide(""), std::wstring());
}

} // namespace
