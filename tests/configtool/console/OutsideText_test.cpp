// Outside text on its way to the terminal: control characters and escape
// sequences go, line ends and every printable character stay, and what comes
// out is valid UTF-8 whatever went in.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configtool/console/OutsideText.h"

namespace
{
using qxviewlayer::OutsideText;

// Runs narrow and wide text through OutsideText::Clean and compares the result with exact bytes,
// then tries every pair of bytes against a separate UTF-8 check. Two kinds of input are kept
// apart: a well-formed control character vanishes without trace, while a malformed byte becomes
// this replacement character, U+FFFD in UTF-8. IsTerminalSafe shares no code with the cleaner, so
// an error in one is not repeated in the other.
const std::string kReplacement = "\xEF\xBF\xBD";

struct Row
{
    const char* what;
    std::string in;
    std::string out;
};

// A check independent of the cleaner: every byte sequence is valid UTF-8 and
// no code point is a C0 or C1 control other than the line end, nor DEL.
bool IsTerminalSafe(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80)
        {
            if ((lead < 0x20 && lead != '\n') || lead == 0x7F)
                return false;
            ++at;
            continue;
        }
        // Bytes 0x80 to 0xBF cannot lead a sequence, and 0xC0 and 0xC1 could only start an
        // overlong one; all of them get length 0 and are refused.
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || lead > 0xF4 || at + length > text.size())
            return false;
        // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four.
        unsigned long c = lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i)
        {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        // Well-formed bytes can still encode a forbidden value: C2 9B gives 0x9B, a C1 control,
        // and E0 80 9B gives 0x1B in three bytes, which is overlong. Two bytes need no such test,
        // as a lead from 0xC2 on starts at 0x80.
        if ((c >= 0x80 && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF || (length == 3 && c < 0x800) ||
            (length == 4 && c < 0x10000))
            return false;
        at += length;
    }
    return true;
}

TEST(OutsideText, ControlsGoPrintableTextStays)
{
    // Of an escape sequence only the control byte goes and the rest stays as harmless text. Broken
    // input yields one replacement per byte, so E6 97 before a z gives two. The row with the NUL
    // passes its length of 9, as the string would otherwise end there, and literals are split
    // where a hex escape would swallow the next letter.
    const std::vector<Row> rows = {
        {"plain", "Invalid password", "Invalid password"},
        {"empty", "", ""},
        {"line ends stay", "first\nsecond\n", "first\nsecond\n"},
        {"a tab keeps the words apart", "a\tb", "a b"},
        {"carriage return", "ok\rfake", "okfake"},
        {"escape of a colour", "\x1B[31mred\x1B[0m", "[31mred[0m"},
        {"clear screen and cursor home", "\x1B[2J\x1B[Hyes", "[2J[Hyes"},
        {"bell, backspace, NUL, DEL",
         std::string("a\x07"
                     "b\x08"
                     "c\0d\x7F"
                     "e",
                     9),
         "abcde"},
        {"C1 CSI as UTF-8",
         "x\xC2\x9B"
         "31my",
         "x31my"},
        {"C1 NEL and ST as UTF-8",
         "\xC2\x85"
         "a\xC2\x9C",
         "a"},
        {"no-break space is printable",
         "a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},
        {"umlauts, CJK and an emoji stay", "gr\xC3\xBC\xC3\x9F\xE6\x97\xA5\xF0\x9F\x98\x80",
         "gr\xC3\xBC\xC3\x9F\xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"a raw 8-bit CSI byte",
         "a\x9B"
         "b",
         "a" + kReplacement + "b"},
        {"a lead byte without its follower", "a\xC3", "a" + kReplacement},
        {"a broken sequence keeps what follows", "\xE6\x97z", kReplacement + kReplacement + "z"},
        {"overlong slash", "\xC0\xAF", kReplacement + kReplacement},
        {"overlong escape in three bytes", "\xE0\x80\x9B", kReplacement + kReplacement + kReplacement},
        {"encoded surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        {"placeholders are text", "%1% %%", "%1% %%"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(OutsideText::Clean(row.in), row.out) << row.what;
}

TEST(OutsideText, WideTextFromTheBackend)
{
    EXPECT_EQ(OutsideText::Clean(std::wstring(L"Konto gesperrt")), "Konto gesperrt");
    EXPECT_EQ(OutsideText::Clean(std::wstring(L"\x1B]0;title\x07ok\n")), "]0;titleok\n");
    EXPECT_EQ(OutsideText::Clean(std::wstring(L"a\x009B"
                                              L"b\x0085")),
              "ab");
    EXPECT_EQ(OutsideText::Clean(std::wstring(L"\x00FC\x65E5\x1F600")), "\xC3\xBC\xE6\x97\xA5\xF0\x9F\x98\x80");
    // A pair of UTF-16 units is one character; a lone half is none.
    std::wstring pair;
    // The halves join to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, the same emoji as above.
    pair.push_back(static_cast<wchar_t>(0xD83D));
    pair.push_back(static_cast<wchar_t>(0xDE00));
    EXPECT_EQ(OutsideText::Clean(pair), "\xF0\x9F\x98\x80");
    std::wstring lone;
    lone.push_back(L'a');
    // The low half comes before the high one, so the two are neighbours but no pair, and each is
    // replaced.
    lone.push_back(static_cast<wchar_t>(0xDC00));
    lone.push_back(static_cast<wchar_t>(0xD800));
    EXPECT_EQ(OutsideText::Clean(lone), "a" + kReplacement + kReplacement);
    // One past the last code point. It is a single wide unit, so it gives one replacement, where
    // the four bytes of the narrow form gave four.
    EXPECT_EQ(OutsideText::Clean(std::wstring(1, static_cast<wchar_t>(0x110000))), kReplacement);
}

TEST(OutsideText, EveryByteAndPairOfBytesComesOutSafe)
{
    for (int first = 0; first < 256; ++first)
    {
        for (int second = 0; second < 256; ++second)
        {
            // The x at the end shows that an unfinished sequence, such as one begun by 0xE6 in
            // second place, does not swallow the valid character after it.
            const std::string in{static_cast<char>(first), static_cast<char>(second), 'x'};
            const std::string out = OutsideText::Clean(in);
            ASSERT_TRUE(IsTerminalSafe(out)) << first << " " << second;
            ASSERT_EQ(out.back(), 'x') << first << " " << second;
        }
    }
}

} // namespace
