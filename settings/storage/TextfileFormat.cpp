/*
 * Translates between the text of a settings file and the cache of typed entries. Reading starts in
 * ParseContent, which checks the header and hands the lines after it to ParseLine;
 * BuildFileContent is the way back. Entries keep their value as the text found in the file, and
 * turning that text into a number, string or byte array is left to the separate Parse functions,
 * with the Format functions as their counterparts. The functions share only constant tables, so a
 * change to a tag, header or escape has to suit both directions.
 */
#include "settings/storage/TextfileFormat.h"

#include <cmath>
#include <locale>
#include <sstream>

#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/tokenizer.hpp>

#include "foundation/text/TextConversion.h"

namespace qxhelper
{
namespace Detail
{

// The leading '#' makes ParseLine skip this line when the file is read back.
const char* const kCommentLine = "# It is not recommended to edit this file manually";

namespace
{

// Pairs an entry type with its tag. Tags must be exactly seven characters long, because ParseLine
// cuts out that many, and a type must not be 0, which TypeForTag returns for an unknown tag.
struct TagName
{
    std::uint64_t type;
    const char* tag;
};

// Order of the readable tags as the reader tries them.
const TagName kTags[] = {
    {kEntryInt32, "[int32]"}, {kEntryString, "[strng]"}, {kEntryBool, "[bool ]"},
    {kEntryBytes, "[bin  ]"}, {kEntryInt64, "[int64]"}, {kEntryDouble, "[float]"},
};

// White space of the line structure: the device service's reader knows only
// these three, so a carriage return is part of the text it stands in.
bool IsLineSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Succeeds only if the whole text converts: "12" gives 12, while "12x", an empty text or a number
// out of range for T gives an empty optional. For bool, "1" is accepted but "true" is not.
template <typename T>
std::optional<T> ConvertWhole(const std::string& text)
{
    T value{};
    if (!boost::conversion::try_lexical_convert(text, value))
        return std::nullopt;
    return value;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

const char* TagForType(std::uint64_t type)
{
    for (const TagName& entry : kTags)
    {
        if (entry.type == type)
            return entry.tag;
    }
    // This filler is not in the table, so a line written with it is refused as BadType when read
    // back.
    return "[_____]";
}

std::uint64_t TypeForTag(const std::string& tag)
{
    for (const TagName& entry : kTags)
    {
        if (tag == entry.tag)
            return entry.type;
    }
    return 0;
}

// Used for writing and for checking the header, so changing a text here makes existing files of
// that kind fail the check in ParseContent.
std::string HeaderForKind(std::int32_t kind)
{
    switch (kind)
    {
    case 1:
        return "Quorix Global Settings";
    case 2:
        return "Quorix User Settings";
    default:
        return "Quorix settings file";
    }
}

std::string FormatInt32(std::int32_t value)
{
    return boost::lexical_cast<std::string>(value);
}

std::string FormatInt64(std::int64_t value)
{
    return boost::lexical_cast<std::string>(value);
}

// Seventeen significant digits are enough to get the same double back; 0.1 is written as
// 0.10000000000000001. NaN and infinity are spelled out first, in a form that Boost's conversion
// in ParseDouble reads.
std::string FormatDouble(double value)
{
    if (std::isnan(value))
        return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value))
        return std::signbit(value) ? "-inf" : "inf";
    // A stream in the classic locale gives "%.17g" without depending on the
    // process locale (a decimal comma would make the file unreadable).
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(17);
    out << value;
    return out.str();
}

// Quotes the value and escapes line breaks, since an entry must fit on one line. Backslashes are
// doubled so that a literal backslash followed by n does not come back as a line break.
std::string FormatString(const std::wstring& value)
{
    const std::string utf8 = qxstd::ToUtf8(value);
    std::string escaped;
    escaped.reserve(utf8.size() + 2);
    escaped += '"';
    for (std::size_t i = 0; i < utf8.size(); ++i)
    {
        const char c = utf8[i];
        switch (c)
        {
        case '\\':
            escaped += "\\\\";
            break;
        case '\r':
            // A line break written as CR LF becomes one "\n"; a lone CR is dropped.
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n')
            {
                escaped += "\\n";
                // Steps over the LF, which would otherwise add a second "\n".
                ++i;
            }
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '"':
            escaped += "\\\"";
            break;
        default:
            escaped += c;
        }
    }
    escaped += '"';
    return escaped;
}

// Writes two lower-case digits per byte, high half first: 0x0a 0xff becomes "0aff". A null pointer
// gives an empty text whatever the length says.
std::string FormatBytes(const ByteArrayTuple& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    const std::uint64_t length = std::get<0>(bytes);
    const std::uint8_t* data = std::get<1>(bytes).get();
    std::string text;
    if (data == nullptr)
        return text;
    text.reserve(length * 2);
    for (std::uint64_t i = 0; i < length; ++i)
    {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0f];
    }
    return text;
}

std::string FormatBool(bool value)
{
    return value ? "1" : "0";
}

std::optional<std::int32_t> ParseInt32(const std::string& text)
{
    return ConvertWhole<std::int32_t>(text);
}

std::optional<std::int64_t> ParseInt64(const std::string& text)
{
    return ConvertWhole<std::int64_t>(text);
}

std::optional<double> ParseDouble(const std::string& text)
{
    return ConvertWhole<double>(text);
}

std::optional<bool> ParseBool(const std::string& text)
{
    return ConvertWhole<bool>(text);
}

// Going from left to right and consuming both characters of an escape at once keeps a doubled
// backslash followed by n as a backslash and an n. Unknown escapes and a lone backslash at the end
// stay as they are.
std::string UnescapeOnePass(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\\' && i + 1 < text.size())
        {
            const char next = text[i + 1];
            if (next == '"' || next == '\\')
            {
                out += next;
                ++i;
                continue;
            }
            if (next == 'n')
            {
                out += '\n';
                ++i;
                continue;
            }
            if (next == 'r')
            {
                out += '\r';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::wstring ParseString(const std::string& valueText)
{
    // Below three characters there is nothing between the quotes. Text without quotes gives the
    // same empty string as "", so the caller cannot tell them apart.
    if (valueText.size() < 3 || valueText.front() != '"' || valueText.back() != '"')
        return std::wstring();
    return qxstd::FromUtf8(UnescapeOnePass(valueText.substr(1, valueText.size() - 2)));
}

// Accepts digits of either case, and one bad digit rejects the whole value. The halved size
// ignores an odd last character, and a text shorter than two gives an array of length 0, not an
// empty optional.
std::optional<ByteArrayTuple> ParseBytes(const std::string& text)
{
    const std::size_t length = text.size() / 2;
    if (length == 0)
        return ByteArrayTuple(0, boost::shared_array<std::uint8_t>());
    boost::shared_array<std::uint8_t> data(new std::uint8_t[length]);
    for (std::size_t i = 0; i < length; ++i)
    {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        data[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return ByteArrayTuple(length, data);
}

// Splits at single blanks, with quotes holding a token together: "a b" c gives two tokens, and two
// blanks in a row give an empty token between them. On a malformed escape the tokens found so far
// are still returned, so only the error text shows that the list is cut short.
std::vector<std::string> SplitVector(const std::string& text, std::string* error)
{
    using Separator = boost::escaped_list_separator<char>;
    boost::tokenizer<Separator> tokens(text, Separator('\\', ' ', '"'));
    std::vector<std::string> result;
    try
    {
        for (const std::string& token : tokens)
            result.push_back(token);
    }
    catch (const boost::escaped_list_error& e)
    {
        if (error != nullptr)
            *error = e.what();
    }
    return result;
}

// Takes a line such as "[int32] a.b = 5" apart into type, name "a.b" and value text "5". The
// outputs are assigned only when the line is accepted.
LineResult ParseLine(const std::string& line, std::string& name, TextfileEntry& entry)
{
    const std::size_t length = line.size();
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < length && IsLineSpace(line[i]))
            ++i;
    };

    skipSpace();
    if (i == length || line[i] == '#')
        return LineResult::Skipped;

    if (length - i < 7)
        return LineResult::BadType;
    // Cut by length and not at a blank, because tags such as "[bool ]" contain blanks.
    const std::uint64_t type = TypeForTag(line.substr(i, 7));
    if (type == 0)
        return LineResult::BadType;
    i += 7;

    skipSpace();
    const std::size_t nameStart = i;
    // Only a blank or tab ends the name, so one is needed before the '=': "[int32] a=5" runs to
    // the end of the line and is refused as BadName.
    while (i < length && line[i] != ' ' && line[i] != '\t')
        ++i;
    if (i == length || i == nameStart)
        return LineResult::BadName;
    const std::size_t nameEnd = i;

    skipSpace();
    if (i == length || line[i] != '=')
        return LineResult::BadValue;
    ++i;
    skipSpace();
    std::string value = line.substr(i);
    // Unlike IsLineSpace, this also strips a carriage return, so lines ending in CR LF give a
    // clean value.
    boost::algorithm::trim_right(value, std::locale::classic());
    if (value.empty())
        return LineResult::BadValue;

    name = line.substr(nameStart, nameEnd - nameStart);
    entry.valueText = std::move(value);
    entry.type = type;
    return LineResult::Accepted;
}

const char* LineErrorWord(LineResult result)
{
    switch (result)
    {
    case LineResult::BadType:
        return "type";
    case LineResult::BadName:
        return "name";
    case LineResult::BadValue:
        return "value";
    default:
        return "";
    }
}

std::string TrimmedHeader(const std::string& line)
{
    return boost::algorithm::trim_copy(line, std::locale::classic());
}

bool IsHeaderLine(const std::string& line, std::int32_t kind)
{
    return TrimmedHeader(line) == HeaderForKind(kind);
}

// Adds to the cache without clearing it, and a later line replaces an earlier one of the same
// name. With a wrong header the cache stays untouched.
ContentResult ParseContent(const std::string& content, std::int32_t kind, TextfileCache& cache)
{
    ContentResult result;
    std::size_t lineEnd = content.find('\n');
    const std::string header = content.substr(0, lineEnd);
    result.headerMatches = IsHeaderLine(header, kind);
    if (!result.headerMatches)
    {
        result.header = TrimmedHeader(header);
        return result;
    }
    std::size_t lineNumber = 0;
    // The size test keeps a final line feed from counting as one more empty line.
    while (lineEnd != std::string::npos && lineEnd + 1 < content.size())
    {
        const std::size_t start = lineEnd + 1;
        lineEnd = content.find('\n', start);
        const std::string line =
            content.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        // Counts from the line after the header, so number 1 is the second line of the file.
        ++lineNumber;
        std::string name;
        TextfileEntry entry;
        LineResult lineResult = ParseLine(line, name, entry);
        if (lineResult == LineResult::Accepted)
        {
            // A name that is not UTF-8 text (or holds a NUL) would be stored
            // under another name, or under none, and written back so.
            const std::wstring key = qxstd::TryFromUtf8(name, false);
            if (!key.empty() && qxstd::ToUtf8(key) == name)
                cache[key] = std::move(entry);
            else
                lineResult = LineResult::BadName;
        }
        if (lineResult != LineResult::Accepted && lineResult != LineResult::Skipped)
            result.refusedLines.emplace_back(lineNumber, lineResult);
    }
    return result;
}

// Copies value texts unchanged, so they must already be escaped and on one line.
std::string BuildFileContent(std::int32_t kind, const TextfileCache& cache)
{
    std::string content = HeaderForKind(kind);
    content += '\n';
    content += kCommentLine;
    // Ends the comment line and adds two empty ones, which ParseLine skips.
    content += "\n\n\n";
    for (const auto& [name, entry] : cache)
    {
        content += TagForType(entry.type);
        content += ' ';
        content += qxstd::ToUtf8(name);
        content += " = ";
        content += entry.valueText;
        content += '\n';
    }
    return content;
}

} // namespace Detail
} // namespace qxhelper
