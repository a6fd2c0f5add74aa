/*
 * Pins how text moves between wide strings, UTF-8 and UTF-16, above all what happens to input that
 * is not valid Unicode. The lenient forms drop the bad part and go on, the Try forms can refuse
 * the whole text instead, and the error code forms convert leniently but also report the problem.
 * The tests put values beyond U+FFFF into single wchar_t units, so they rely on a 32-bit wchar_t.
 * Parsing of decimal integers is covered at the end.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <boost/locale/encoding_errors.hpp>

#include "foundation/text/StringConversionErrorCategory.h"
#include "foundation/text/TextConversion.h"

using namespace qxstd;

namespace
{
// Takes unsigned values because bytes above 0x7F would be narrowing errors in a braced list of
// signed char. A zero is kept as an ordinary byte.
std::string ConvertedBytes(std::initializer_list<unsigned> values)
{
    std::string out;
    for (unsigned v : values)
        out.push_back(static_cast<char>(v));
    return out;
}
} // namespace

TEST(TextConversion, LenientToUtf8DropsNonScalarValues)
{
    const std::wstring above{L'a', static_cast<wchar_t>(0x110000), L'b'};
    const std::wstring surrogate{L'a', static_cast<wchar_t>(0xD800), L'b'};
    EXPECT_EQ(ToUtf8(above), "ab");
    EXPECT_EQ(ToUtf8(surrogate), "ab");
    // The length is given because a plain literal would end at the NUL, and the test is about
    // keeping it.
    EXPECT_EQ(ToUtf8(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
}

TEST(TextConversion, LenientFromUtf8DropsBrokenSequences)
{
    struct Case
    {
        std::string input;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {ConvertedBytes({0x61, 0xC3, 0x28, 0x62}), L"ab"},        // broken pair dropped with its continuation byte
        {ConvertedBytes({0x61, 0xF5, 0x62}), L"ab"},              // invalid lead byte alone
        {ConvertedBytes({0x61, 0xC0, 0x80, 0x62}), L"ab"},        // over-long NUL
        {ConvertedBytes({0x61, 0xED, 0xA0, 0x80, 0x62}), L"ab"},  // encoded surrogate
        {ConvertedBytes({0x61, 0xF4, 0x90, 0x80, 0x80}), L"a"},   // above U+10FFFF
        {ConvertedBytes({0x61, 0xE2, 0x82}), L"a"},               // truncated at the end
        {ConvertedBytes({0x61, 0x00, 0x62}), std::wstring(L"a\0b", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromUtf8(c.input), c.expected) << c.input.size();
}

TEST(TextConversion, TryFormsRefuseOrCutAtNul)
{
    const std::wstring lone{L'a', static_cast<wchar_t>(0xDC00), L'b'};
    // With false, one bad value empties the whole result; with true, just that value is dropped.
    EXPECT_EQ(TryToUtf8(lone, false), "");
    EXPECT_EQ(TryToUtf8(lone, true), "ab");
    // A NUL ends the text here, unlike in the lenient forms, and what stands before it is still
    // returned.
    EXPECT_EQ(TryToUtf8(std::wstring(L"ab\0cd", 5), false), "ab");

    EXPECT_EQ(TryFromUtf8(ConvertedBytes({0x61, 0x62, 0x00, 0x63, 0x64}), false), L"ab");
    EXPECT_EQ(TryFromUtf8(ConvertedBytes({0x61, 0xC3, 0x28, 0x62}), false), L"");
    EXPECT_EQ(TryFromUtf8(ConvertedBytes({0x61, 0xC3, 0x28, 0x62}), true), L"ab");
}

TEST(TextConversion, ErrorCodeFormsReportTheCategory)
{
    boost::system::error_code result;
    EXPECT_EQ(ConvertFromUtf8WithErrorCode(ConvertedBytes({0x61, 0xF5, 0x62}), result), L"ab");
    EXPECT_EQ(result.value(), 1);
    // Compared by address: the code must carry the one shared category object, not merely one with
    // the same name.
    EXPECT_EQ(&result.category(), &StringConversionErrorCategory::Instance());

    // The code still holds the error from the call before, so success has to overwrite both its
    // value and its category.
    EXPECT_EQ(ConvertFromUtf8WithErrorCode("ok", result), L"ok");
    EXPECT_EQ(result.value(), 0);
    EXPECT_EQ(&result.category(), &boost::system::generic_category());

    const std::wstring bad{L'x', static_cast<wchar_t>(0x110000)};
    EXPECT_EQ(ConvertToUtf8WithErrorCode(bad, result), "x");
    EXPECT_EQ(result.value(), 1);
    EXPECT_EQ(ConvertToUtf8WithErrorCode(L"x", result), "x");
    EXPECT_FALSE(result);
}

TEST(TextConversion, CategoryTexts)
{
    const auto& category = StringConversionErrorCategory::Instance();
    EXPECT_STREQ(category.name(), "string conversion error");
    EXPECT_EQ(category.message(0), "success");
    EXPECT_EQ(category.message(1), "boost::locale::conv::conversion_error");
    EXPECT_EQ(category.message(2), "unknown error value in StringConversionErrorCategory::message");
    // The std::string makes this a comparison of characters rather than of two pointers.
    EXPECT_EQ(make_error_code(StringConversionError::ConversionError).category().name(),
              std::string("string conversion error"));
}

TEST(TextConversion, Utf16BothWays)
{
    const std::u32string smile{0x1F600};
    // 0x1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    EXPECT_EQ(ConvertToUtf16(smile, true), (std::u16string{0xD83D, 0xDE00}));
    const std::u32string invalid{U'a', 0xD800, U'b'};
    // The flag decides about values that are not characters: false drops them, true throws.
    EXPECT_EQ(ConvertToUtf16(invalid, false), u"ab");
    EXPECT_THROW(ConvertToUtf16(invalid, true), boost::locale::conv::conversion_error);

    EXPECT_EQ(Utf16ToWString(std::u16string{0xD83D, 0xDE00}), std::wstring(1, static_cast<wchar_t>(0x1F600)));
    // Lone low surrogate dropped; high surrogate followed by a plain unit dropped with it; trailing high dropped.
    EXPECT_EQ(Utf16ToWString(std::u16string{u'a', 0xDC00, u'b'}), L"ab");
    // The unit after the high surrogate is used up as its missing partner, so b is lost too and c
    // is the next one kept.
    EXPECT_EQ(Utf16ToWString(std::u16string{u'a', 0xD800, u'b', u'c'}), L"ac");
    EXPECT_EQ(Utf16ToWString(std::u16string{u'a', 0xD800}), L"a");
    EXPECT_EQ(Utf16ToWString(std::u16string{u'a', 0, u'b'}), std::wstring(L"a\0b", 3));
}

TEST(TextConversion, StringToInt)
{
    struct Case
    {
        std::wstring text;
        std::int32_t expected;
    };
    // No valid row has this value, so getting it back means that the text was refused.
    const std::int32_t d = -77;
    // The whole text must be a decimal number with at most one sign. Values just past either limit
    // give the default and are not clamped, and blanks at either end are refused.
    const std::vector<Case> cases = {
        {L"42", 42},
        {L"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {L"2147483647", 2147483647},
        {L"+5", 5},
        {L"-0", 0},
        {L"2147483648", d},
        {L"-2147483649", d},
        {L"99999999999999999999", d},
        {L"", d},
        {L" 7", d},
        {L"7 ", d},
        {L"\t7", d},
        {L"0x10", d},
        {L"1e3", d},
        {L"-", d},
        {L"+", d},
        {L"--1", d},
        {L"12a", d},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringToInt(c.text, d), c.expected) << ToUtf8(c.text);
}
