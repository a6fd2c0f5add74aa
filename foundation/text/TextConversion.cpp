/*
 * Converts between UTF-8, UTF-16 and wide text through Boost.Locale, and parses decimal integers.
 * The error-code functions try a strict conversion and, if it throws, record the error and convert
 * again leniently. The Try functions call them and use the code to decide whether that lenient
 * result is kept.
 */
#include "foundation/text/TextConversion.h"

#include <boost/locale/encoding_errors.hpp>
#include <boost/locale/encoding_utf.hpp>

#include "foundation/text/StringConversionErrorCategory.h"

namespace qxstd
{
namespace
{
namespace conv = boost::locale::conv;

// Shortens the text to what a reader of a zero-terminated string would see: five characters "ab",
// NUL, "cd" become "ab". Text without a NUL comes back whole.
template <typename CharT>
std::basic_string<CharT> CutAtNul(std::basic_string<CharT> text)
{
    const auto nul = text.find(CharT(0));
    if (nul != std::basic_string<CharT>::npos)
        text.resize(nul);
    return text;
}
} // namespace

std::string ToUtf8(const std::wstring& text)
{
    return conv::utf_to_utf<char>(text, conv::skip);
}

std::wstring FromUtf8(const std::string& text)
{
    return conv::utf_to_utf<wchar_t>(text, conv::skip);
}

std::wstring ConvertFromUtf8WithErrorCode(const std::string& text, boost::system::error_code& result)
{
    try
    {
        std::wstring converted = conv::utf_to_utf<wchar_t>(text, conv::stop);
        // Overwrites whatever the caller's code held before, so an old error cannot be mistaken
        // for a new one.
        result = boost::system::error_code(0, boost::system::generic_category());
        return converted;
    }
    catch (const conv::conversion_error&)
    {
        result = make_error_code(StringConversionError::ConversionError);
        return FromUtf8(text);
    }
}

std::string ConvertToUtf8WithErrorCode(const std::wstring& text, boost::system::error_code& result)
{
    try
    {
        std::string converted = conv::utf_to_utf<char>(text, conv::stop);
        result = boost::system::error_code(0, boost::system::generic_category());
        return converted;
    }
    catch (const conv::conversion_error&)
    {
        result = make_error_code(StringConversionError::ConversionError);
        return ToUtf8(text);
    }
}

std::string TryToUtf8(const std::wstring& text, bool lenient)
{
    boost::system::error_code result;
    std::string converted = ConvertToUtf8WithErrorCode(text, result);
    // A set code means converted already holds the lenient result, so no second conversion is
    // needed when lenient is true.
    if (result && !lenient)
        return std::string();
    return CutAtNul(std::move(converted));
}

std::wstring TryFromUtf8(const std::string& text, bool lenient)
{
    boost::system::error_code result;
    std::wstring converted = ConvertFromUtf8WithErrorCode(text, result);
    if (result && !lenient)
        return std::wstring();
    return CutAtNul(std::move(converted));
}

std::u16string ConvertToUtf16(const char32_t* begin, const char32_t* end, bool strict)
{
    // A code point above 0xFFFF yields two units, for example 0x1F600 gives 0xD83D 0xDE00, so the
    // result can be longer than the input. The strict error is not caught here and reaches the
    // caller.
    return conv::utf_to_utf<char16_t>(begin, end, strict ? conv::stop : conv::skip);
}

std::u16string ConvertToUtf16(const std::u32string& codePoints, bool strict)
{
    return ConvertToUtf16(codePoints.data(), codePoints.data() + codePoints.size(), strict);
}

std::u16string ConvertToUtf16(const std::wstring& text)
{
    return conv::utf_to_utf<char16_t>(text, conv::skip);
}

std::wstring Utf16ToWString(const char16_t* begin, const char16_t* end)
{
    return conv::utf_to_utf<wchar_t>(begin, end, conv::skip);
}

std::wstring Utf16ToWString(const std::u16string& units)
{
    // Passing the range by size keeps zero units inside the text.
    return Utf16ToWString(units.data(), units.data() + units.size());
}

std::int32_t StringToInt(const std::wstring& text, std::int32_t defaultValue)
{
    // Read by hand: the strtol converter of Boost.Convert negates INT32_MIN in
    // signed arithmetic (undefined behaviour), and the accepted form is small:
    // an optional sign, then decimal digits only.
    if (text.empty())
        return defaultValue;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == L'-' || text[0] == L'+')
    {
        negative = text[0] == L'-';
        ++i;
    }
    // A sign with no digits after it is not a number.
    if (i == text.size())
        return defaultValue;
    // The negative range reaches one further than the positive one, so "-2147483648" is accepted
    // and "2147483648" gives the default.
    const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i)
    {
        if (text[i] < L'0' || text[i] > L'9')
            return defaultValue;
        // This cannot overflow: magnitude is at most 2147483648 before the step, so at most
        // 21474836489 after it, well within 64 bits.
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - L'0');
        if (magnitude > limit)
            return defaultValue;
    }
    // Negating in 64 bits keeps 2147483648 representable; the result then fits the 32-bit type.
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
}

} // namespace qxstd
