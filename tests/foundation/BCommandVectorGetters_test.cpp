// The vector getters decode in place; the element splitter of ByteArrayHelper
// (a copy per element, converted afterwards) is the reference they must agree
// with on every input: values, bytes consumed, and which inputs throw (the
// integer getter) or answer (0, empty) (the text and byte-array getters).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ByteTestSupport.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/ByteArrayHelper.h"
#include "foundation/text/ByteArrayTextConversion.h"
#include "foundation/text/CException.h"
#include "foundation/text/TextConversion.h"

using namespace qxhelper;
using namespace bytetest;

namespace
{
struct VectorCase
{
    const char* name;
    Bytes raw;
};

Bytes Element(const Bytes& body)
{
    const auto n = static_cast<std::uint32_t>(body.size());
    Bytes out(4 + body.size());
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

const std::vector<VectorCase>& VectorCases()
{
    static const std::vector<VectorCase> cases{
        {"empty parameter", {}},
        {"two integers", Join({Element({1, 0, 0, 0}), Element({0xFF, 0xFF, 0xFF, 0xFF})})},
        {"extreme integers",
         Join({Element({0, 0, 0, 0x80}), Element({0xFF, 0xFF, 0xFF, 0x7F}), Element({0, 0, 0, 0})})},
        {"text units", Join({Element({0x41, 0, 0xE9, 0}), Element({}), Element({0x42, 0})})},
        {"odd element", Join({Element({0x41, 0, 0x42})})},
        {"surrogate pair", Element({0x3D, 0xD8, 0x00, 0xDE})},
        {"lone high surrogate", Element({0x3D, 0xD8, 0x41, 0})},
        {"lone low surrogate", Element({0x41, 0, 0x00, 0xDE})},
        {"zero unit inside", Element({0x41, 0, 0, 0, 0x42, 0})},
        {"empty element only", Element({})},
        {"integer of three bytes", Element({1, 2, 3})},
        {"integer of five bytes", Element({1, 2, 3, 4, 5})},
        {"good integer then short one", Join({Element({7, 0, 0, 0}), Element({7, 0})})},
        {"one byte", {4}},
        {"three bytes of a length", {4, 0, 0}},
        {"length unreadable after an element", Join({Element({1, 0, 0, 0}), {4, 0, 0}})},
        {"length past the end", {9, 0, 0, 0, 1}},
        {"length past the end after an element", Join({Element({2, 0, 0, 0}), {5, 0, 0, 0, 1, 2, 3, 4}})},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 0}},
        {"bytes of 300", Join({Element(Bytes(300, 0xA5)), Element({1})})},
    };
    return cases;
}

// The command holds raw as parameter 9 in the two forms a getter meets: added
// by the program (its own array) and received (a slice of the wire bytes at
// an odd offset, since the type, count, id and length bytes come first).
std::vector<BCommand> Holders(const Bytes& raw)
{
    BCommand added(1);
    added.AddParamByteArray(9, Tuple(raw));
    BCommand received;
    received.Deserialize(added.Serialize());
    return {added, received};
}

template <typename T>
struct Outcome
{
    std::uint64_t consumed = 0;
    std::vector<T> values;
    std::string error;
};

template <typename T, typename Read>
Outcome<T> Capture(Read read)
{
    Outcome<T> out;
    try
    {
        auto result = read();
        out.consumed = std::get<0>(result);
        out.values = std::move(std::get<1>(result));
    }
    catch (const qxstd::CException& e)
    {
        out.error = e.what();
    }
    return out;
}

// The text converter the splitter has always used: the lenient decoder over
// the element's units.
std::wstring ReferenceText(const ByteArrayTuple& bytes)
{
    const std::uint8_t* data = std::get<1>(bytes).get();
    if (!data)
        return std::wstring();
    std::vector<char16_t> units(std::get<0>(bytes) / 2);
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return qxstd::Utf16ToWString(units.data(), units.data() + units.size());
}
} // namespace

TEST(BCommandVectorGetters, IntegersAgreeWithTheSplitter)
{
    for (const VectorCase& c : VectorCases())
    {
        SCOPED_TRACE(c.name);
        const auto expected =
            Capture<std::int32_t>([&] { return ByteArrayHelper::ByteArrayTupleToIntVector(Tuple(c.raw)); });
        for (const BCommand& holder : Holders(c.raw))
        {
            const auto got = Capture<std::int32_t>([&] { return holder.GetParamVectorOfInteger(9); });
            EXPECT_EQ(got.error, expected.error);
            EXPECT_EQ(got.consumed, expected.consumed);
            EXPECT_EQ(got.values, expected.values);
        }
    }
}

TEST(BCommandVectorGetters, TextsAgreeWithTheSplitter)
{
    for (const VectorCase& c : VectorCases())
    {
        SCOPED_TRACE(c.name);
        const auto expected = Capture<std::wstring>(
            [&] { return ByteArrayHelper::ByteArrayTupleToVector<std::wstring>(Tuple(c.raw), ReferenceText); });
        for (const BCommand& holder : Holders(c.raw))
        {
            const auto got = Capture<std::wstring>([&] { return holder.GetParamVectorOfString(9); });
            EXPECT_EQ(got.error, ""); // logged, never thrown
            EXPECT_EQ(got.consumed, expected.error.empty() ? expected.consumed : 0u);
            EXPECT_EQ(got.values, expected.error.empty() ? expected.values : std::vector<std::wstring>());
        }
    }
}

TEST(BCommandVectorGetters, ByteArraysAgreeWithTheSplitterAndOutliveTheCommand)
{
    for (const VectorCase& c : VectorCases())
    {
        SCOPED_TRACE(c.name);
        const auto expected =
            Capture<ByteArrayTuple>([&] { return ByteArrayHelper::ByteArrayTupleToByteArrayVector(Tuple(c.raw)); });
        std::vector<std::vector<ByteArrayTuple>> kept;
        std::uint64_t consumed[2] = {};
        {
            const std::vector<BCommand> holders = Holders(c.raw);
            for (std::size_t h = 0; h < holders.size(); ++h)
            {
                auto got = holders[h].GetParamVectorOfByteArray(9);
                consumed[h] = got.first;
                kept.push_back(std::move(got.second));
            }
        }
        // The commands and their wire bytes are gone: the elements must still hold theirs.
        for (std::size_t h = 0; h < kept.size(); ++h)
        {
            EXPECT_EQ(consumed[h], expected.error.empty() ? expected.consumed : 0u);
            const std::vector<ByteArrayTuple> want =
                expected.error.empty() ? expected.values : std::vector<ByteArrayTuple>();
            ASSERT_EQ(kept[h].size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i)
            {
                EXPECT_EQ(std::get<0>(kept[h][i]), std::get<0>(want[i]));
                EXPECT_EQ(Vec(kept[h][i]), Vec(want[i]));
                EXPECT_EQ(std::get<1>(kept[h][i]) == nullptr, std::get<1>(want[i]) == nullptr);
            }
        }
    }
}

TEST(BCommandVectorGetters, AbsentParameterIsEmpty)
{
    const BCommand c(1);
    EXPECT_EQ(c.GetParamVectorOfInteger(9), std::make_pair(std::uint64_t(0), std::vector<std::int32_t>()));
    EXPECT_EQ(c.GetParamVectorOfString(9), std::make_pair(std::uint64_t(0), std::vector<std::wstring>()));
    EXPECT_EQ(c.GetParamVectorOfByteArray(9).first, 0u);
    EXPECT_TRUE(c.GetParamVectorOfByteArray(9).second.empty());
}

namespace
{
// n units counting up from first through 26 values.
std::vector<char16_t> UnitRun(std::size_t n, char16_t first)
{
    std::vector<char16_t> units(n);
    for (std::size_t i = 0; i < n; ++i)
        units[i] = static_cast<char16_t>(first + i % 26);
    return units;
}

std::vector<char16_t> WithUnits(std::vector<char16_t> units, std::size_t at, std::vector<char16_t> inserted)
{
    units.insert(units.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
    return units;
}
} // namespace

// The unit-for-character path of the text decoder against the lenient decoder
// on units from every range, surrogates included, at an odd address; the
// longer texts put the surrogates behind whole vector blocks and in their
// tails, where a vectorized check could miss them.
TEST(BCommandVectorGetters, TextDecodingAgreesWithTheLenientDecoder)
{
    std::vector<std::vector<char16_t>> texts{
        {},
        {u'A'},
        {0x00E9, 0x4E2D, 0xFFFF, 0xFFFE, 0xE000, 0x0000, 0xD7FF},
        {0xD83D, 0xDE00},
        {0xD83D},
        {0xDE00, u'x'},
        {u'a', 0xD800, 0xD800, 0xDC00, u'b'},
        {0xDBFF, 0xDFFF, 0xF800},
        UnitRun(120, u'a'),
        UnitRun(37, 0x0400),
        WithUnits(UnitRun(33, u'a'), 33, {0xD83D, 0xDE00}),
        WithUnits(UnitRun(16, u'a'), 16, {0xDC00}),
        WithUnits(UnitRun(40, 0x4E00), 31, {0xD800}),
        WithUnits(UnitRun(23, u'a'), 7, {0xDBFF, 0xDFFF}),
    };
    for (std::size_t n = 1; n <= 34; ++n)
        texts.push_back(WithUnits(UnitRun(n, u'a'), n - 1, {0xDFFF}));
    for (const auto& units : texts)
    {
        Bytes raw{0xEE}; // the text starts at an odd address
        for (const char16_t u : units)
        {
            raw.push_back(static_cast<std::uint8_t>(u & 0xFF));
            raw.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        EXPECT_EQ(Utf16LeToWString(raw.data() + 1, units.size()),
                  qxstd::Utf16ToWString(units.data(), units.data() + units.size()));

        // The single-text getter goes the same way, after its terminator.
        Bytes terminated(raw.begin() + 1, raw.end());
        terminated.push_back(0);
        terminated.push_back(0);
        for (const BCommand& holder : Holders(terminated))
            EXPECT_EQ(holder.GetParamString(9).second, ReferenceText(Tuple(Bytes(raw.begin() + 1, raw.end()))));
    }
}

// A text parameter of odd length: the byte behind the last whole unit before
// the terminator is not part of the text, as the lenient decoder reads it.
TEST(BCommandVectorGetters, TextOfOddLengthDropsTheHalfUnit)
{
    const std::vector<Bytes> bodies{
        {0x41, 0, 0x42, 0, 0x43, 0, 0},
        {0x41, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x43, 0, 0},
        {0x41, 0, 0},
        {0x41, 0, 0, 0},
    };
    for (const Bytes& body : bodies)
    {
        const Bytes text(body.begin(), body.end() - 2);
        for (const BCommand& holder : Holders(body))
        {
            const auto got = holder.GetParamString(9);
            EXPECT_EQ(got.second, ReferenceText(Tuple(text)));
            EXPECT_EQ(got.first, got.second.size());
        }
    }
}
