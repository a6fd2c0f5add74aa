/*
 * Fixes how PropertyValue chooses, compares and hands out its alternatives, and how a property's
 * flag word selects the way it is stored. The tests are mostly tables with one row per rule, and
 * they share no state. The two halves meet in the alternative: a value reports the one it holds,
 * and a descriptor names the one its storage operation uses.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/properties/PropertyFlags.h"
#include "foundation/properties/PropertyValue.h"
#include "foundation/text/ByteArrayTuple.h"

using namespace qxhelper;

namespace
{
// The vector ends with this call, so the tuple must own a copy of the bytes and not point into it.
ByteArrayTuple Bytes(std::vector<std::uint8_t> bytes)
{
    return CreateByteArrayTupleCopy(bytes.data(), bytes.size());
}
} // namespace

TEST(PropertyValue, AlternativeIndices)
{
    struct Case
    {
        PropertyValue value;
        int index;
    };
    // Some rows guard against C++ conversions: a wide literal is a pointer and could turn into a
    // bool, and true could turn into an integer. 5LL may be a type other than std::int64_t and
    // must still land in PV_Int64. An empty vector keeps its element type.
    const std::vector<Case> cases = {
        {PropertyValue(), PV_Undefined},
        {PropertyValue(std::int32_t(1)), PV_Int32},
        {PropertyValue(L"text"), PV_String},
        {PropertyValue(true), PV_Bool},
        {PropertyValue(Bytes({1})), PV_ByteArray},
        {PropertyValue(std::vector<std::int32_t>{1}), PV_Int32Vector},
        {PropertyValue(std::vector<std::wstring>{L"a"}), PV_StringVector},
        {PropertyValue(std::vector<bool>{true}), PV_BoolVector},
        {PropertyValue(std::int64_t(1)), PV_Int64},
        {PropertyValue(std::vector<ByteArrayTuple>{}), PV_ByteArrayVector},
        {PropertyValue(std::vector<std::int64_t>{}), PV_Int64Vector},
        {PropertyValue(1.5), PV_Double},
        {PropertyValue(5LL), PV_Int64},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.Index(), c.index);
}

TEST(PropertyValue, Equality)
{
    struct Case
    {
        PropertyValue a;
        PropertyValue b;
        bool equal;
    };
    // The alternative is compared before the content, so an Int32 of 5 differs from an Int64 of 5,
    // and empty vectors of different types differ. Doubles are equal within a small absolute
    // margin: 0.1 + 0.2 misses 0.3 by about 5.6e-17 and passes, while a gap of 1e-7 does not. Byte
    // arrays compare by content, not by address.
    const std::vector<Case> cases = {
        {PropertyValue(std::int32_t(1)), PropertyValue(true), false},
        {PropertyValue(std::int32_t(5)), PropertyValue(std::int64_t(5)), false},
        {PropertyValue(), PropertyValue(), true},
        {PropertyValue(), PropertyValue(L""), false},
        {PropertyValue(), PropertyValue(std::int32_t(0)), false},
        {PropertyValue(0.1 + 0.2), PropertyValue(0.3), true},
        {PropertyValue(1e-300), PropertyValue(0.0), true},
        {PropertyValue(1.0), PropertyValue(1.0000001), false},
        {PropertyValue(Bytes({1, 2})), PropertyValue(Bytes({1, 2})), true},
        {PropertyValue(Bytes({1, 2})), PropertyValue(Bytes({1, 3})), false},
        {PropertyValue(Bytes({})), PropertyValue(ByteArrayTuple()), true},
        {PropertyValue(std::vector<std::int32_t>{}), PropertyValue(std::vector<std::int32_t>{}), true},
        {PropertyValue(std::vector<std::int32_t>{}), PropertyValue(std::vector<std::int64_t>{}), false},
        {PropertyValue(std::vector<bool>{true, false}), PropertyValue(std::vector<bool>{true, false}), true},
        {PropertyValue(std::vector<bool>{true, false}), PropertyValue(std::vector<bool>{true, true}), false},
        {PropertyValue(std::vector<ByteArrayTuple>{Bytes({7})}), PropertyValue(std::vector<ByteArrayTuple>{Bytes({7})}),
         true},
        {PropertyValue(std::vector<ByteArrayTuple>{Bytes({7})}), PropertyValue(std::vector<ByteArrayTuple>{Bytes({8})}),
         false},
        {PropertyValue(std::vector<std::wstring>{L"a"}), PropertyValue(std::vector<std::wstring>{L"a", L"b"}), false},
        {PropertyValue(L"x"), PropertyValue(L"x"), true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
        // Both operators are called, so that they cannot drift apart.
        EXPECT_EQ(cases[i].a != cases[i].b, !cases[i].equal) << "case " << i;
    }
}

TEST(PropertyValue, StrictTypedAccess)
{
    const PropertyValue value(std::int32_t(5));
    EXPECT_EQ(boost::get<std::int32_t>(value), 5);
    // Access does not widen: a stored Int32 is not readable as Int64. The reference form throws on
    // the wrong type, while the pointer form below returns null.
    EXPECT_THROW(boost::get<std::int64_t>(value), boost::bad_get);
    EXPECT_EQ(boost::get<bool>(&value.AsVariant()), nullptr);

    // A copy shares the byte array's bytes.
    const PropertyValue bytes(Bytes({1, 2}));
    const PropertyValue copy(bytes);
    // Addresses are compared, because equal contents would also pass with a deep copy.
    EXPECT_EQ(std::get<1>(boost::get<ByteArrayTuple>(copy)).get(), std::get<1>(boost::get<ByteArrayTuple>(bytes)).get());
}

TEST(PropertyFlags, DescriptorToStorageOperation)
{
    using Op = PropertyStorageOperation;
    struct Case
    {
        PropertyFlags descriptor;
        Op operation;
        int alternative;
    };
    // Bits 32 to 37 stand for double, i32, i64, string, bool and byte array; exactly one must be
    // set. Bit 38 makes it a vector, and either bit 39 or bit 40 makes it encrypted. For example,
    // 0xC800000000 has bits 39, 38 and 35 and gives an encrypted string vector. It is stored as
    // alternative 6, like the plain one. Lower bits, as in 0x240000001, do not change the result.
    const std::vector<Case> cases = {
        {0x240000001, Op::Int32, 1},
        {0x100000000, Op::Double, 11},
        {0x400000002, Op::Int64, 8},
        {0x800000000, Op::String, 2},
        {0x1000000000, Op::Bool, 3},
        {0x2000000000, Op::ByteArray, 4},
        {0x4200000000, Op::IntVector, 5},
        {0x4400000000, Op::Int64Vector, 10},
        {0x4800000000, Op::StringVector, 6},
        {0x5000000000, Op::BoolVector, 7},
        {0x6000000000, Op::ByteArrayVector, 9},
        {0x8840000009, Op::CryptedString, 2},
        {0x10800000000, Op::CryptedString, 2},
        {0x12040000609, Op::CryptedByteArray, 4},
        {0xA000000000, Op::CryptedByteArray, 4},
        {0xC200000000, Op::CryptedIntVector, 5},
        {0x14200000000, Op::CryptedIntVector, 5},
        {0xC800000000, Op::CryptedStringVector, 6},
        {0x14800000000, Op::CryptedStringVector, 6},
        {0x18800000009, Op::None, -1}, // bits 39 and 40 together
        {0x0000000001, Op::None, -1},  // no type bit
        {0xA00000000, Op::None, -1},   // two type bits
        {0x8200000000, Op::None, -1},  // encrypted scalar i32
        {0xD000000000, Op::None, -1},  // encrypted bool vector
        {0x4000000000, Op::None, -1},  // vector bit alone
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(GetStorageOperation(c.descriptor), c.operation) << std::hex << c.descriptor;
        // Combinations without an operation must also have no alternative, given as -1.
        EXPECT_EQ(GetStoredAlternative(c.descriptor), c.alternative) << std::hex << c.descriptor;
    }
    // The low part 0x40000009 is removed; bits 39 and 35, encrypted and string, remain.
    EXPECT_EQ(GetTypeWord(0x8840000009), 0x8800000000u);
    EXPECT_STREQ(PropertyChangedByText(ChangedByUser), L"ChangedByUser");
    EXPECT_STREQ(PropertyChangedByText(ChangedByLogic), L"ChangedByLogic");
}
