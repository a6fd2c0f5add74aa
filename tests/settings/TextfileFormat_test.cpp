/*
 * Pins down the text format of the settings files from the bottom up: single values to text and
 * back, vector splitting, one line, then a whole file. The higher levels rest on the lower ones,
 * since ParseContent fills a TextfileCache with raw value texts and BuildFileContent turns such a
 * cache back into a file. A last group feeds pseudo-random lines through the parsers. The tables
 * spell out refused input as carefully as accepted input, because both are part of the format.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "settings/storage/TextfileFormat.h"

using namespace qxhelper;
using namespace qxhelper::Detail;

namespace
{

// Overloads the library function of the same name: this one builds a byte tuple from a braced
// list, the other turns a tuple into hex text. In FormatBytes(FormatBytes({0x0a, 0xff})) the inner
// call is this one.
ByteArrayTuple FormatBytes(std::initializer_list<std::uint8_t> bytes)
{
    boost::shared_array<std::uint8_t> data(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    return ByteArrayTuple(bytes.size(), data);
}

std::vector<std::uint8_t> ToVector(const ByteArrayTuple& bytes)
{
    const std::uint8_t* data = std::get<1>(bytes).get();
    return std::vector<std::uint8_t>(data, data + std::get<0>(bytes));
}

} // namespace

TEST(TextfileFormat, NumberTexts)
{
    EXPECT_EQ(FormatInt32(5939), "5939");
    EXPECT_EQ(FormatInt32(std::numeric_limits<std::int32_t>::min()), "-2147483648");
    EXPECT_EQ(FormatInt64(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(FormatInt64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");

    // Doubles are written with up to 17 significant digits, enough to read the same double back,
    // so 0.1 becomes 0.10000000000000001. The signs of zero and of NaN are kept too.
    const struct
    {
        double value;
        const char* text;
    } doubles[] = {
        {0.1, "0.10000000000000001"},
        {1.0, "1"},
        {-0.0, "-0"},
        {1e300, "1.0000000000000001e+300"},
        {std::numeric_limits<double>::denorm_min(), "4.9406564584124654e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : doubles)
        EXPECT_EQ(FormatDouble(c.value), c.text) << c.text;
}

TEST(TextfileFormat, StringEscapingRoundTrips)
{
    // readBack differs from value only where a carriage return was dropped. In the last row a
    // backslash followed by the letter n is written with the backslash doubled, so it reads back
    // as two characters and not as a line feed.
    const struct
    {
        std::wstring value;
        std::string text;
        std::wstring readBack;
    } cases[] = {
        {L"say \"hi\"\\\n", "\"say \\\"hi\\\"\\\\\\n\"", L"say \"hi\"\\\n"},
        {L"a\rb", "\"ab\"", L"ab"},         // a lone carriage return is dropped
        {L"a\r\nb", "\"a\\nb\"", L"a\nb"},  // CR LF becomes one line feed
        {L"", "\"\"", L""},                 // kept as "", not as an empty value text
        {L"\x00e4\x20ac\x1f600", "\"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\"", L"\x00e4\x20ac\x1f600"},
        {L"\\n", "\"\\\\n\"", L"\\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(FormatString(c.value), c.text);
        EXPECT_EQ(ParseString(c.text), c.readBack);
    }
    // Texts that are not enclosed in quotes read as empty; unknown escapes stay.
    EXPECT_EQ(ParseString("abc"), L"");
    EXPECT_EQ(ParseString("\"a"), L"");
    // The backslash before q is kept, while \r is decoded to a carriage return, although
    // FormatString drops that character when writing.
    EXPECT_EQ(ParseString("\"\\q\\r\""), L"\\q\r");
}

TEST(TextfileFormat, ByteTexts)
{
    EXPECT_EQ(FormatBytes(FormatBytes({0x0a, 0xff})), "0aff");
    EXPECT_EQ(FormatBytes(ByteArrayTuple(0, nullptr)), "");

    EXPECT_EQ(ToVector(*ParseBytes("0aff")), (std::vector<std::uint8_t>{0x0a, 0xff}));
    EXPECT_EQ(ToVector(*ParseBytes("0AfF")), (std::vector<std::uint8_t>{0x0a, 0xff}));
    EXPECT_EQ(ToVector(*ParseBytes("0af")), (std::vector<std::uint8_t>{0x0a})); // odd last character ignored
    // Empty text is a valid array of zero bytes, unlike the refused texts below.
    EXPECT_EQ(std::get<0>(*ParseBytes("")), 0u);
    // Every piece must be two hexadecimal digits.
    for (const char* bad : {"0g", "zz00", " a", "+a", "0x", "%x"})
        EXPECT_FALSE(ParseBytes(bad).has_value()) << bad;
}

TEST(TextfileFormat, WholeTextConversions)
{
    // The whole text must be one decimal number in range. A sign and leading zeros are fine;
    // spaces, a hex prefix or an exponent give no value, and so does 2147483648, one above the
    // maximum.
    const struct
    {
        const char* text;
        std::optional<std::int32_t> value;
    } ints[] = {
        {"5", 5},         {"+5", 5},           {"-0", 0},         {"007", 7},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", {}}, {" 5", {}},        {"5 ", {}},        {"", {}},
        {"0x10", {}},     {"1e3", {}},         {"five", {}},
    };
    for (const auto& c : ints)
        EXPECT_EQ(ParseInt32(c.text), c.value) << c.text;
    EXPECT_EQ(ParseInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(ParseInt64("9223372036854775808").has_value());

    // A bool is judged by its number, so 001 and +1 are true and -0 is false. Numbers other than 0
    // and 1 give no value, and neither does the word true.
    const struct
    {
        const char* text;
        std::optional<bool> value;
    } bools[] = {
        {"0", false}, {"1", true}, {"001", true}, {"+1", true}, {"-0", false},
        {"-1", {}},   {"2", {}},   {"", {}},      {"true", {}},
    };
    for (const auto& c : bools)
        EXPECT_EQ(ParseBool(c.text), c.value) << c.text;

    EXPECT_EQ(ParseDouble("0.10000000000000001"), 0.1);
    EXPECT_EQ(ParseDouble("-inf"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(ParseDouble("Infinity"), std::numeric_limits<double>::infinity());
    for (const char* nan : {"nan", "NaN", "-nan", "nan(123)"})
    {
        ASSERT_TRUE(ParseDouble(nan).has_value()) << nan;
        // NaN compares unequal to itself, so an equality check could not pass here.
        EXPECT_TRUE(std::isnan(*ParseDouble(nan))) << nan;
    }
    EXPECT_TRUE(std::signbit(*ParseDouble("-nan")));
    for (const char* bad : {"1e", "1e+", "1.5E-", "", " 1", "1,5", "0x1p3"})
        EXPECT_FALSE(ParseDouble(bad).has_value()) << bad;
}

TEST(TextfileFormat, VectorSplitting)
{
    // Quotes keep a space inside an element, and a backslash escapes a quote, a space or the n of
    // a line feed. On an error, elements finished earlier are kept and the broken one is dropped:
    // for "x" a\q b only x remains.
    const struct
    {
        const char* text;
        std::vector<std::string> tokens;
        std::string error;
    } cases[] = {
        {"1 2 3", {"1", "2", "3"}, ""},
        {"1  2", {"1", "", "2"}, ""}, // two separators: an empty element
        {"\"a b\" \"\"", {"a b", ""}, ""},
        {"\"a\\\"b\" c\\ d", {"a\"b", "c d"}, ""},
        {"\"x\" a\\q b", {"x"}, "unknown escape sequence"},
        {"a b\\", {"a"}, "cannot end with escape"},
        {"x\\ny", {"x\ny"}, ""},
    };
    for (const auto& c : cases)
    {
        std::string error;
        EXPECT_EQ(SplitVector(c.text, &error), c.tokens) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(TextfileFormat, LineParsing)
{
    // Tag, name and value are checked in that order, and the result names the first part that
    // fails. In Name=5 no white space ends the name, so the name is bad; in Name= 5 the name is
    // taken as Name= and no equals sign follows, so the value is bad.
    const struct
    {
        const char* line;
        LineResult result;
        const char* name;
        const char* value;
        std::uint64_t type;
    } cases[] = {
        {"[int32] IPC_Port_Service = 5939", LineResult::Accepted, "IPC_Port_Service", "5939", kEntryInt32},
        {"  \t[int64]   Big   =   -7   ", LineResult::Accepted, "Big", "-7", kEntryInt64},
        {"[float]Ratio = 0.5", LineResult::Accepted, "Ratio", "0.5", kEntryDouble}, // no space after the tag
        {"[strng] S = \"a b\" \r", LineResult::Accepted, "S", "\"a b\"", kEntryString},
        {"[bool ] V\t=\t1 0", LineResult::Accepted, "V", "1 0", kEntryBool},
        {"[bin  ] B = 0aff", LineResult::Accepted, "B", "0aff", kEntryBytes},
        {"", LineResult::Skipped, "", "", 0},
        {" \t ", LineResult::Skipped, "", "", 0},
        {"  # [int32] X = 1", LineResult::Skipped, "", "", 0},
        {"\r", LineResult::BadType, "", "", 0}, // an empty CR LF line is not white space
        {"[int33] X = 1", LineResult::BadType, "", "", 0},
        {"[_____] X = 1", LineResult::BadType, "", "", 0}, // written for odd types, never read
        {"[INT32] X = 1", LineResult::BadType, "", "", 0},
        {"[int3", LineResult::BadType, "", "", 0},          // truncated
        {"[int32]", LineResult::BadName, "", "", 0},
        {"[int32] Name", LineResult::BadName, "", "", 0},
        {"[int32] Name=5", LineResult::BadName, "", "", 0},
        {"[int32] Name= 5", LineResult::BadValue, "", "", 0}, // the name swallows the equals sign
        {"[int32] Name 5", LineResult::BadValue, "", "", 0},
        {"[int32] Name =", LineResult::BadValue, "", "", 0},
        {"[int32] Name =  \r", LineResult::BadValue, "", "", 0},
    };
    for (const auto& c : cases)
    {
        std::string name;
        TextfileEntry entry;
        ASSERT_EQ(ParseLine(c.line, name, entry), c.result) << c.line;
        if (c.result != LineResult::Accepted)
            continue;
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(entry.valueText, c.value);
        EXPECT_EQ(entry.type, c.type);
    }
    EXPECT_STREQ(LineErrorWord(LineResult::BadType), "type");
    EXPECT_STREQ(LineErrorWord(LineResult::BadName), "name");
    EXPECT_STREQ(LineErrorWord(LineResult::BadValue), "value");
}

TEST(TextfileFormat, HeadersAndLayout)
{
    EXPECT_TRUE(IsHeaderLine("Quorix Global Settings", 1));
    EXPECT_TRUE(IsHeaderLine("  Quorix Global Settings \r", 1));
    EXPECT_FALSE(IsHeaderLine("Quorix User Settings", 1));
    EXPECT_TRUE(IsHeaderLine("Quorix User Settings", 2));
    EXPECT_TRUE(IsHeaderLine("Quorix settings file", 3));
    // Surrounding spaces and a carriage return are tolerated, but a leading UTF-8 byte order mark
    // is not.
    EXPECT_FALSE(IsHeaderLine("\xEF\xBB\xBFQuorix Global Settings", 1));

    TextfileCache cache;
    cache[L"b"] = {"2", kEntryInt32};
    cache[L"A"] = {"\"x\"", kEntryString};
    cache[L"\x00e9"] = {"1 0", kEntryBool};
    // A type without a tag is still written, as [_____], but ParseLine refuses that tag, so the
    // entry is lost on the next read.
    cache[L"odd"] = {"1", 0x4000000000ULL};
    // Entries come out ordered by character code, not by insertion: A (0x41), b (0x62), odd
    // (0x6f), then 0xe9.
    EXPECT_EQ(BuildFileContent(1, cache),
              "Quorix Global Settings\n"
              "# It is not recommended to edit this file manually\n"
              "\n"
              "\n"
              "[strng] A = \"x\"\n"
              "[int32] b = 2\n"
              "[_____] odd = 1\n"
              "[bool ] \xc3\xa9 = 1 0\n");
    EXPECT_EQ(BuildFileContent(2, {}).substr(0, 21), "Quorix User Settings\n");
}

TEST(TextfileFormat, ArbitraryBytesNeverBreakTheReader)
{
    // Random lines built from the characters that matter to the format; run
    // under the address sanitizer this catches reads past the text.
    const char alphabet[] = "[]intsrgbol_ 0123456789abcdefxyz=\"\\\t\r#-+.e\xc3\xa9\x00";
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short cycles, so the upper half is used.
        return seed >> 16;
    };
    for (int round = 0; round < 3000; ++round)
    {
        // Two rounds in three start with a valid tag and name, so that many lines get past
        // ParseLine to the value parsers.
        std::string line = round % 3 == 0 ? "[strng] N = " : (round % 3 == 1 ? "[bin  ] B = " : "");
        const std::size_t length = next() % 40;
        // The minus one leaves out only the terminator, so the explicit zero byte before it can be
        // drawn. The two bytes of the accented letter are drawn one at a time, which also yields
        // broken UTF-8.
        for (std::size_t i = 0; i < length; ++i)
            line += alphabet[next() % (sizeof alphabet - 1)];
        std::string name;
        TextfileEntry entry;
        // An accepted line promises a nonempty name and value. Its value then goes through each
        // parser below whatever its tag says; those results are ignored, since only a crash or a
        // bad read matters.
        if (ParseLine(line, name, entry) == LineResult::Accepted)
        {
            EXPECT_FALSE(name.empty());
            EXPECT_FALSE(entry.valueText.empty());
            std::string error;
            for (const std::string& token : SplitVector(entry.valueText, &error))
                (void)ParseBytes(token);
            (void)ParseString(entry.valueText);
            (void)ParseDouble(entry.valueText);
            (void)ParseBytes(entry.valueText);
        }
    }
}

TEST(TextfileFormat, WholeTextReading)
{
    TextfileCache cache;
    ContentResult result = ParseContent("Quorix Global Settings\n"
                                         "# comment\n"
                                         "\n"
                                         "[int32] a = 1\n"
                                         "[xxxxx] b = 2\n"
                                         "[int32] a = 3\n"
                                         "[strng] \xc3\xa9 = \"x\"\n"
                                         // Names that are no UTF-8 text would be read under
                                         // another name (or none) and written back so.
                                         "[int32] c\xff = 4\n"
                                         "[int32] \xc3 = 5\n"
                                         "[int32] d\x01 = 6",
                                         1, cache);
    EXPECT_TRUE(result.headerMatches);
    ASSERT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache[L"a"].valueText, "3");
    EXPECT_EQ(cache[L"\x00e9"].valueText, "\"x\"");
    EXPECT_EQ(cache[L"d\x01"].valueText, "6");
    const std::vector<std::pair<std::size_t, LineResult>> refused = {
        {4, LineResult::BadType}, {7, LineResult::BadName}, {8, LineResult::BadName}};
    EXPECT_EQ(result.refusedLines, refused);

    // What is read is written back as it was read.
    TextfileCache again;
    // Refused lines never reached the cache, so the rebuilt text holds just the three good
    // entries.
    result = ParseContent(BuildFileContent(1, cache), 1, again);
    EXPECT_TRUE(result.refusedLines.empty());
    ASSERT_EQ(again.size(), cache.size());
    for (const auto& [name, entry] : cache)
        EXPECT_EQ(again[name].valueText, entry.valueText);

    TextfileCache other;
    // With the wrong header for kind 1 the entries are not read at all; the trimmed header is
    // returned so that a caller can report it.
    result = ParseContent("  Quorix User Settings \r\n[int32] a = 1\n", 1, other);
    EXPECT_FALSE(result.headerMatches);
    EXPECT_EQ(result.header, "Quorix User Settings");
    EXPECT_TRUE(other.empty());
    EXPECT_TRUE(ParseContent("", 1, other).header.empty());
}
