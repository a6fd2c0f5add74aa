/*
 * Checks how byte buffers are created, copied, shared, split into elements and converted to and
 * from text. A ByteArrayTuple carries a size and a shared array; Tuple builds one from a list of
 * bytes and Vec turns it back into a vector for comparison. Where the question is whether an array
 * was shared or copied, the tests compare the addresses instead of the contents. The malformed
 * inputs are checked by their exact exception text, which ThrownText returns.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ByteTestSupport.h"
#include "foundation/commands/ByteArrayHelper.h"
#include "foundation/text/ByteArrayTextConversion.h"
#include "foundation/text/CByteArrayWrapper.h"
#include "foundation/text/CException.h"

using namespace qxhelper;
using namespace bytetest;

TEST(ByteArrayTuple, FreshTuples)
{
    // A size of 0 gives a null array, not an allocated one of length zero, so code that takes the
    // pointer must expect null.
    EXPECT_FALSE(std::get<1>(CreateByteArrayTuple(0)));
    EXPECT_FALSE(std::get<1>(CreateZeroedByteArrayTuple(0)));
    EXPECT_EQ(Vec(CreateZeroedByteArrayTuple(3)), (std::vector<std::uint8_t>{0, 0, 0}));
    const std::uint8_t src[] = {1, 2};
    EXPECT_EQ(Vec(CreateByteArrayTupleCopy(src, 2)), (std::vector<std::uint8_t>{1, 2}));
}

TEST(CByteArrayWrapper, CopiesDeepAndMovesShallow)
{
    const std::uint8_t src[] = {1, 2, 3};
    CByteArrayWrapper a(src, 3);
    CByteArrayWrapper copy(a);
    // Different addresses with equal contents prove a deep copy; equality alone would also hold
    // for a shared array.
    EXPECT_NE(copy.GetData().get(), a.GetData().get());
    EXPECT_EQ(copy, a);

    CByteArrayWrapper assigned;
    assigned = a;
    EXPECT_NE(assigned.GetData().get(), a.GetData().get());
    // Through a reference, as self-assignment happens in real code.
    const CByteArrayWrapper& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned, a);

    // The address has to be noted before the move, because afterwards the source no longer has it.
    const std::uint8_t* array = a.GetData().get();
    CByteArrayWrapper moved(std::move(a));
    EXPECT_EQ(moved.GetData().get(), array);
    // The moved-from wrapper keeps its size value but has no array.
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.GetSize(), 3u);

    CByteArrayWrapper target;
    target = std::move(moved);
    EXPECT_EQ(target.GetData().get(), array);
    // IsEmpty goes by the array. After a move GetSize can still be 3, so it can't tell whether
    // there is data to read.
    EXPECT_TRUE(moved.IsEmpty());
}

TEST(CByteArrayWrapper, SharingConstructors)
{
    ByteArrayTuple tuple = Tuple({9, 8, 7});
    // The second argument chooses between sharing and copying: true and 1 keep the tuple's array,
    // false and 2 make a new one.
    EXPECT_EQ(CByteArrayWrapper(tuple, true).GetData().get(), std::get<1>(tuple).get());
    EXPECT_NE(CByteArrayWrapper(tuple, false).GetData().get(), std::get<1>(tuple).get());
    EXPECT_EQ(CByteArrayWrapper(tuple, 1).GetData().get(), std::get<1>(tuple).get());
    EXPECT_NE(CByteArrayWrapper(tuple, 2).GetData().get(), std::get<1>(tuple).get());

    // The way out copies even if the wrapper shares its array, so writing to the result doesn't
    // change the source tuple.
    const ByteArrayTuple out = CByteArrayWrapper(tuple, true).ToByteArrayTuple();
    EXPECT_NE(std::get<1>(out).get(), std::get<1>(tuple).get());
    EXPECT_EQ(Vec(out), Vec(tuple));
}

TEST(CByteArrayWrapper, EqualityAndConcat)
{
    const std::uint8_t x[] = {1, 2, 3}, y[] = {1, 2, 4};
    // The three comparisons cover a difference in the last byte, two wrappers without an array,
    // and equal leading bytes with sizes 2 and 3.
    EXPECT_NE(CByteArrayWrapper(x, 3), CByteArrayWrapper(y, 3));
    EXPECT_EQ(CByteArrayWrapper(), CByteArrayWrapper());
    EXPECT_NE(CByteArrayWrapper(x, 2), CByteArrayWrapper(x, 3));

    const std::uint8_t two[] = {1, 2}, three[] = {3, 4, 5};
    const CByteArrayWrapper joined = CByteArrayWrapper(two, 2).Concat(CByteArrayWrapper(three, 3));
    ASSERT_EQ(joined.GetSize(), 5u);
    EXPECT_EQ(Vec(joined.ToByteArrayTuple()), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    // An empty left side has no array to copy from, and the result must still equal the right
    // side.
    EXPECT_EQ(CByteArrayWrapper().Concat(CByteArrayWrapper(two, 2)), CByteArrayWrapper(two, 2));
}

TEST(ByteArrayHelper, ConvertStringToByteArrayTuple)
{
    // The second argument is the number of terminating bytes wanted here: with 1, "abc" takes four
    // bytes, with 0 it takes three.
    EXPECT_EQ(Vec(ConvertStringToByteArrayTuple("abc", 1)), (std::vector<std::uint8_t>{0x61, 0x62, 0x63, 0x00}));
    EXPECT_EQ(Vec(ConvertStringToByteArrayTuple("abc", 0)), (std::vector<std::uint8_t>{0x61, 0x62, 0x63}));
    EXPECT_EQ(std::get<0>(ConvertStringToByteArrayTuple("", 0)), 0u);
}

TEST(ByteArrayHelper, SplitsLengthPrefixedElements)
{
    int calls = 0;
    const auto empty = ByteArrayHelper::ByteArrayTupleToVector<int>(ByteArrayTuple(), [&](const ByteArrayTuple&) {
        ++calls;
        return 0;
    });
    EXPECT_EQ(std::get<0>(empty), 0u);
    EXPECT_TRUE(std::get<1>(empty).empty());
    EXPECT_EQ(calls, 0);

    // The length is stored lowest byte first, so 2, 0, 0, 0 announces two bytes. The consumed
    // count is 4 + 2 = 6.
    const auto one = ByteArrayHelper::ByteArrayTupleToByteArrayVector(Tuple({2, 0, 0, 0, 0x41, 0x00}));
    EXPECT_EQ(std::get<0>(one), 6u);
    ASSERT_EQ(std::get<1>(one).size(), 1u);
    EXPECT_EQ(Vec(std::get<1>(one)[0]), (std::vector<std::uint8_t>{0x41, 0x00}));

    // An element of length 0 is kept as an empty entry, so positions in the result match those in
    // the list.
    const auto mixed = ByteArrayHelper::ByteArrayTupleToByteArrayVector(Tuple({0, 0, 0, 0, 1, 0, 0, 0, 7}));
    ASSERT_EQ(std::get<1>(mixed).size(), 2u);
    EXPECT_EQ(std::get<0>(std::get<1>(mixed)[0]), 0u);
    EXPECT_EQ(Vec(std::get<1>(mixed)[1]), (std::vector<std::uint8_t>{7}));
}

TEST(ByteArrayHelper, RefusesMalformedElements)
{
    struct Case
    {
        std::vector<std::uint8_t> input;
        std::string text;
    };
    // In the third case the first element takes the 9 and leaves three bytes, too few for a
    // length. In the last one the length must be treated as unsigned, and adding 4 to it in 32
    // bits would wrap to 3 and seem to fit.
    const std::vector<Case> cases = {
        {{5, 0, 0, 0, 0x41},
         "ByteArrayHelper::ByteArrayTupleToVector(): length (5) is larger than bytes left in buffer (1)"},
        {{1, 0}, "ByteArrayHelper::ByteArrayTupleToVector(): length could not be read, bytesLeft=2"},
        {{1, 0, 0, 0, 9, 0, 0, 0},
         "ByteArrayHelper::ByteArrayTupleToVector(): length could not be read, bytesLeft=3"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 1},
         "ByteArrayHelper::ByteArrayTupleToVector(): length (4294967295) is larger than bytes left in buffer (1)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThrownText([&] { ByteArrayHelper::ByteArrayTupleToByteArrayVector(Tuple(c.input)); }), c.text);
}

TEST(ByteArrayHelper, TypedElementReaders)
{
    // FE FF FF FF, lowest byte first, is -2 in two's complement. An element of any size other than
    // four, like the three bytes below, is refused.
    const auto ints = ByteArrayHelper::ByteArrayTupleToIntVector(Tuple({4, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(std::get<1>(ints), (std::vector<std::int32_t>{-2}));
    EXPECT_EQ(ThrownText([] { ByteArrayHelper::ByteArrayTupleToIntVector(Tuple({3, 0, 0, 0, 1, 2, 3})); }),
              "DeserializeInteger(): buffer size does not fit");
    // Any nonzero byte counts as true, as the 2 shows, but the element must be exactly one byte
    // long.
    EXPECT_EQ(std::get<1>(ByteArrayHelper::ByteArrayTupleToBoolVector(Tuple({1, 0, 0, 0, 2, 1, 0, 0, 0, 0}))),
              (std::vector<bool>{true, false}));
    EXPECT_EQ(ThrownText([] { ByteArrayHelper::ByteArrayTupleToBoolVector(Tuple({2, 0, 0, 0, 1, 0})); }),
              "BCommand::DeserializeBool(): buffer size does not fit");
    EXPECT_EQ(std::get<1>(ByteArrayHelper::ByteArrayTupleToWStringVector(Tuple({2, 0, 0, 0, 0x41, 0}))),
              (std::vector<std::wstring>{L"A"}));
}

TEST(ByteArrayTextConversion, Utf16ByteForm)
{
    EXPECT_EQ(Vec(WStringToByteArrayTuple(L"Ab", true)), (std::vector<std::uint8_t>{0x41, 0, 0x62, 0, 0, 0}));
    EXPECT_EQ(Vec(WStringToByteArrayTuple(L"Ab", false)), (std::vector<std::uint8_t>{0x41, 0, 0x62, 0}));
    // Needs a wchar_t of more than 16 bits, as on Linux. 0x1F600 - 0x10000 is 0xF600; its upper
    // ten bits give 0xD83D and its lower ten 0xDE00, each written lowest byte first.
    const std::wstring smile(1, static_cast<wchar_t>(0x1F600));
    EXPECT_EQ(Vec(WStringToByteArrayTuple(smile, false)), (std::vector<std::uint8_t>{0x3d, 0xd8, 0x00, 0xde}));
    EXPECT_EQ(Vec(WStringToByteArrayTuple(L"", true)), (std::vector<std::uint8_t>{0, 0}));
    // Half of a surrogate pair has no valid form, so it is dropped without an error and the text
    // before it stays.
    const std::wstring invalid{L'a', static_cast<wchar_t>(0xD800)};
    EXPECT_EQ(Vec(WStringToByteArrayTuple(invalid, false)), (std::vector<std::uint8_t>{0x61, 0}));
}

TEST(ByteArrayTextConversion, Utf16ToText)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        bool terminator;
        std::wstring expected;
    };
    // A single byte makes no complete unit and gives an empty text. A zero unit in the middle is
    // kept, which is why that expected string is built with an explicit length of 3.
    const std::vector<Case> cases = {
        {{0x41, 0, 0x62, 0, 0, 0}, true, L"Ab"},
        {{0x41}, true, L""},
        {{}, true, L""},
        {{0x41, 0, 0x62, 0}, false, L"Ab"},
        {{0x41, 0, 0x62, 0}, true, L"A"}, // the last unit goes whatever its value
        {{0x41, 0, 0x62}, false, L"A"},   // odd byte ignored
        {{0x41, 0, 0, 0, 0x62, 0}, false, std::wstring(L"A\0b", 3)},
        {{0x00, 0xDC, 0x41, 0}, false, L"A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ByteArrayTupleToWString(Tuple(c.bytes), c.terminator), c.expected);

    // Data at an odd address.
    std::vector<std::uint8_t> shifted{0xEE, 0x41, 0, 0x62, 0};
    boost::shared_array<std::uint8_t> owner(new std::uint8_t[shifted.size()]);
    std::memcpy(owner.get(), shifted.data(), shifted.size());
    // This pointer shares ownership with owner but starts one byte later, so the array is still
    // freed from its true beginning. The text then begins at an odd address, where reading it
    // through a 16-bit pointer would be misaligned.
    boost::shared_array<std::uint8_t> odd(owner, owner.get() + 1);
    EXPECT_EQ(ByteArrayTupleToWString(ByteArrayTuple(4, odd), false), L"Ab");
}

TEST(ByteArrayTextConversion, NarrowBytes)
{
    // The explicit length keeps the zero byte in the string. 0xFF never occurs in UTF-8, so the
    // round trip also shows that the bytes pass through without conversion.
    const std::string raw("a\0\xff", 3);
    EXPECT_EQ(ByteArrayTupleToString(StringBytesToByteArrayTuple(raw)), raw);
    EXPECT_EQ(std::get<0>(StringBytesToByteArrayTuple("")), 0u);
    EXPECT_EQ(ByteArrayTupleToString(ByteArrayTuple()), "");
}
