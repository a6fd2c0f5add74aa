/*
 * Exercises the parameter store of a command in memory: how values are encoded, how strictly they
 * are read back, and what copies and moves share. Typed setters write little-endian bytes under a
 * one-byte id, and the getters return a pair of size and value in which size 0 stands for an
 * absent or unfit parameter. Many tests therefore compare the raw bytes as well as the value read
 * back. Request ids come from a counter shared by the whole process, and randomised and exhaustive
 * tests check the id search behind all of this.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "ByteTestSupport.h"
#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTextConversion.h"
#include "foundation/text/CException.h"

using namespace qxhelper;
using namespace bytetest;

namespace
{
Bytes Param(const BCommand& command, std::uint8_t id)
{
    return Vec(command.GetParam(id));
}

// Spells out the little-endian form by shifting, so the expectation does not depend on the byte
// order of the machine: 5 becomes 05 followed by seven zero bytes.
Bytes U64(std::uint64_t v)
{
    Bytes out;
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}
} // namespace

// The class is itself a parameter and is left out when it is 0. A command built with a request as
// its third argument takes that request's id as the one it answers.
TEST(BCommand, ConstructionClassAndReply)
{
    const BCommand plain(5, 0, nullptr);
    EXPECT_FALSE(plain.HasParam(BCmdParamCommandClass));
    EXPECT_EQ(plain.GetCommandClass(), 0);

    auto request = boost::make_shared<BCommand>(3, 7, nullptr);
    EXPECT_EQ(request->GetCommandClass(), 7);
    EXPECT_EQ(request->GetClassAndTypeText(), L"CC=7 CT=3");

    // A reply to a request without id 255 answers 0, in 4 bytes.
    const BCommand reply0(4, 7, request);
    EXPECT_EQ(Param(reply0, BCmdParamAnsweredRequestId), (Bytes{0, 0, 0, 0}));

    request->AddParamValue(BCmdParamRequestId, std::uint32_t(0x01020304));
    // The first reply was built before the request had an id; this one finds 0x01020304 and stores
    // it lowest byte first.
    const BCommand reply(4, 7, request);
    EXPECT_EQ(Param(reply, BCmdParamAnsweredRequestId), (Bytes{4, 3, 2, 1}));

    // A class parameter of the wrong length reads as 0.
    BCommand odd(1);
    odd.AddParamValue(BCmdParamCommandClass, std::uint32_t(7));
    EXPECT_EQ(odd.GetCommandClass(), 0);

    odd.SetParam249(3);
    EXPECT_EQ(odd.GetParam249(), 3u);
    // The result tells whether there was anything to remove, so a second call answers false.
    EXPECT_TRUE(odd.RemoveParam(BCmdParam249));
    EXPECT_FALSE(odd.RemoveParam(BCmdParam249));
    EXPECT_EQ(odd.GetParam249(), 0u);
}

// The parameter store's one search has short cuts for ids that continue a run
// (1, 2, 3, ...) and for ids behind the last; setters, removals and getters
// against an ordered map, over runs, jumps and random ids.
TEST(BCommand, StoreAgreesWithAnOrderedMap)
{
    // A fixed seed, so that a failing step can be reproduced.
    std::mt19937 rng(36);
    BCommand c(1);
    std::map<std::uint8_t, std::uint8_t> expected;
    // The next id of the current run. It counts on as unsigned and is cut to a byte on use, so a
    // run goes from 255 back to 0.
    unsigned next = 1;
    for (int step = 0; step < 3000; ++step)
    {
        // Half the steps continue the run, an eighth fall on 250 to 255, and the remaining three
        // eighths pick an id at random.
        const unsigned pick = rng() % 8;
        std::uint8_t id = 0;
        if (pick < 4)
            id = static_cast<std::uint8_t>(next++);
        else if (pick < 5)
            id = static_cast<std::uint8_t>(250 + rng() % 6);
        else
            id = static_cast<std::uint8_t>(rng());
        if (rng() % 4 == 0)
        {
            // The id may well be absent; both stores must agree on that, too.
            EXPECT_EQ(c.RemoveParam(id), expected.erase(id) == 1);
        }
        else
        {
            const auto value = static_cast<std::uint8_t>(rng());
            // Overwrites when the id is present, just as the map assignment below does.
            c.AddParamValue(id, value);
            expected[id] = value;
        }
        // Moves the run to another place about once in 64 steps, which leaves gaps and makes later
        // runs meet ids already stored.
        if (rng() % 64 == 0)
            next = rng() % 256;
        std::vector<std::uint8_t> ids;
        for (const auto& entry : expected)
            ids.push_back(entry.first);
        // Compares the whole order after each step. It is an assertion because one misplaced id
        // would make the following steps fail as well.
        ASSERT_EQ(c.GetParamIds(), ids) << "step " << step;
        const auto probe = static_cast<std::uint8_t>(rng());
        const auto found = expected.find(probe);
        EXPECT_EQ(c.HasParam(probe), found != expected.end());
        // An absent id yields size 0 and value 0, not what an earlier read left behind.
        const auto read = c.GetParamValue<std::uint8_t>(probe);
        EXPECT_EQ(read.first, found != expected.end() ? 1u : 0u);
        EXPECT_EQ(read.second, found != expected.end() ? found->second : 0);
        // Asks for the id that was just set or removed, the spot where a short cut in the search
        // would go wrong first.
        EXPECT_EQ(c.GetParamValue<std::uint8_t>(id).first, expected.count(id));
    }
}

// Fixes the bytes of each scalar type, then reads them back. The first half of each result is the
// number of bytes read, which must equal the size of the requested type.
TEST(BCommand, ScalarEncodingsAndStrictSizes)
{
    BCommand c(1);
    c.AddParamValue(1, std::uint8_t(0xAB));
    c.AddParamValue(2, true);
    c.AddParamValue(3, std::int32_t(-2));
    c.AddParamValue(4, std::uint32_t(0x11223344));
    c.AddParamValue(5, std::int64_t(-3));
    c.AddParamValue(6, std::uint64_t(0x0102030405060708));
    c.AddParamValue(7, 1.5);
    EXPECT_EQ(Param(c, 1), (Bytes{0xAB}));
    EXPECT_EQ(Param(c, 2), (Bytes{1}));
    // Negative numbers are written in two's complement at their own width: -2 gives FE FF FF FF,
    // and -3 below fills eight bytes.
    EXPECT_EQ(Param(c, 3), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Param(c, 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(Param(c, 5), U64(std::uint64_t(-3)));
    EXPECT_EQ(Param(c, 6), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    // The bit pattern of 1.5 as an IEEE 754 double: sign 0, exponent field 0x3FF and the top
    // fraction bit set.
    EXPECT_EQ(Param(c, 7), U64(0x3FF8000000000000ULL));

    EXPECT_EQ(c.GetParamValue<std::uint8_t>(1), std::make_pair(std::uint64_t(1), std::uint8_t(0xAB)));
    EXPECT_EQ(c.GetParamValue<bool>(2), std::make_pair(std::uint64_t(1), true));
    EXPECT_EQ(c.GetParamValue<std::int32_t>(3), std::make_pair(std::uint64_t(4), std::int32_t(-2)));
    EXPECT_EQ(c.GetParamValue<std::int64_t>(5), std::make_pair(std::uint64_t(8), std::int64_t(-3)));
    EXPECT_EQ(c.GetParamValue<double>(7), std::make_pair(std::uint64_t(8), 1.5));

    // A u32 read as u8 or u64 is never partly read.
    c.AddParamValue(7, std::uint32_t(9));
    EXPECT_EQ(c.GetParamValue<std::uint8_t>(7).first, 0u);
    EXPECT_EQ(c.GetParamValue<std::uint8_t>(7).second, 0);
    EXPECT_EQ(c.GetParamValue<std::uint64_t>(7).first, 0u);
    EXPECT_EQ(c.GetParamValue<std::uint32_t>(7), std::make_pair(std::uint64_t(4), std::uint32_t(9)));
    EXPECT_EQ(c.GetParamValue<std::uint32_t>(99).first, 0u);
}

// The setters differ on empty input: some leave the parameter alone, others store it with length
// 0. Callers depend on the difference between absent and empty.
TEST(BCommand, ByteParametersAndEmptyForms)
{
    BCommand c(1);
    c.AddParamValue(1, std::uint8_t(5));
    // Neither call has bytes to store, one for want of a pointer and the other of a length, so the
    // value 5 must survive both.
    c.AddParam(1, nullptr, 3);
    c.AddParam(1, "x", 0);
    EXPECT_EQ(Param(c, 1), (Bytes{5})) << "a zero-length AddParam leaves the parameter";

    // The tuple setter does replace the parameter, leaving it present with length 0.
    c.AddParamByteArray(1, ByteArrayTuple());
    EXPECT_TRUE(c.HasParam(1));
    EXPECT_EQ(std::get<0>(c.GetParam(1)), 0u);

    c.AddParamByteString(2, "");
    EXPECT_FALSE(c.HasParam(2));
    // Same argument as above, but this variant stores the empty string.
    c.AddParamByteStringOrEmpty(2, "");
    EXPECT_TRUE(c.HasParam(2));
    // The length is given explicitly because the text contains a zero byte, at which a plain C
    // string would end.
    c.AddParamByteString(3, std::string("a\0b", 3));
    EXPECT_EQ(c.GetParamByteString(3), std::make_pair(std::uint64_t(3), std::string("a\0b", 3)));
    EXPECT_EQ(c.GetParamByteString(4), std::make_pair(std::uint64_t(0), std::string()));

    // The byte-array setter shares, the wrapper setter copies.
    const ByteArrayTuple shared = Tuple({1, 2, 3});
    c.AddParamByteArray(5, shared);
    // Equal pointers prove that no copy was made, so a caller that goes on writing into the array
    // would change the parameter.
    EXPECT_EQ(std::get<1>(c.GetParam(5)).get(), std::get<1>(shared).get());
    const CByteArrayWrapper wrapper(shared, true);
    c.AddParamByteArrayWrapper(6, wrapper);
    EXPECT_NE(std::get<1>(c.GetParam(6)).get(), std::get<1>(shared).get());
    EXPECT_EQ(c.GetParamAsWrapper(6), wrapper);
    EXPECT_TRUE(c.GetParamAsWrapper(77).IsEmpty());

    boost::shared_array<std::uint8_t> out;
    // For an absent parameter the size is 0 and the array stays null; for a present one the array
    // shares the stored bytes.
    EXPECT_EQ(c.GetParamArray(77, out), 0u);
    EXPECT_FALSE(out);
    EXPECT_EQ(c.GetParamArray(5, out), 3u);
    EXPECT_EQ(out.get(), std::get<1>(shared).get());
}

// 0x80000000 is one more than a signed 32-bit length can express. The refusal must leave the
// earlier value of the parameter untouched.
TEST(BCommand, OverlongParametersAreRefused)
{
    BCommand c(1);
    c.AddParamValue(1, std::uint8_t(5));
    const std::uint8_t byte = 0;
    // The source is a single byte, so the length has to be rejected before anything is copied from
    // it. The tuple below has no bytes behind it at all, for the same reason.
    EXPECT_EQ(ThrownText([&] { c.AddParam(1, &byte, 0x80000000ULL); }), "parameter too long");
    // A tuple claiming more than the wire form can carry is refused like AddParam.
    EXPECT_EQ(ThrownText([&] { c.AddParamByteArray(1, ByteArrayTuple(0x80000000ULL, nullptr)); }),
              "parameter too long");
    EXPECT_EQ(Param(c, 1), (Bytes{5}));
}

// Strings are stored as two-byte little-endian units with a two-byte terminator. The size returned
// counts characters without the terminator: six bytes for "Ab" give 2.
TEST(BCommand, StringParameters)
{
    BCommand c(1);
    c.AddParamString(1, L"Ab");
    EXPECT_EQ(Param(c, 1), (Bytes{0x41, 0, 0x62, 0, 0, 0}));
    EXPECT_EQ(c.GetParamString(1), std::make_pair(std::uint64_t(2), std::wstring(L"Ab")));
    c.AddParamString(2, L"");
    // An empty string is stored as its terminator, so the parameter exists although the getter
    // reports size 0.
    EXPECT_EQ(Param(c, 2), (Bytes{0, 0}));
    EXPECT_EQ(c.GetParamString(2), std::make_pair(std::uint64_t(0), std::wstring()));

    // This code point does not fit into one two-byte unit, yet it has to come back as a single
    // character with a count of 1.
    const std::wstring smile(1, static_cast<wchar_t>(0x1F600));
    c.AddParamString(3, smile);
    EXPECT_EQ(c.GetParamString(3), std::make_pair(std::uint64_t(1), smile));

    // No terminator, too short, absent: all answer (0, empty).
    for (const Bytes& raw : {Bytes{0x41, 0, 0x62, 0}, Bytes{0x41, 0, 0x62, 0, 0, 1}, Bytes{0}})
    {
        // The second input ends in the bytes 0 and 1, which form the unit 0x0100 and not a
        // terminator.
        c.AddParamByteArray(4, Tuple(raw));
        EXPECT_EQ(c.GetParamString(4), std::make_pair(std::uint64_t(0), std::wstring()));
    }
    EXPECT_EQ(c.GetParamString(99).first, 0u);
}

// A uuid is stored as its sixteen bytes in order, without swapping. The getter wants exactly
// sixteen, while DeserializeUUID is satisfied with a longer buffer.
TEST(BCommand, UuidParameters)
{
    boost::uuids::uuid id;
    // Gives the bytes 00, 11, 22 up to FF, all different, so a change of order would be seen.
    for (int i = 0; i < 16; ++i)
        id.data[i] = static_cast<std::uint8_t>(i * 0x11);
    BCommand c(1);
    c.AddParamUUID(1, id);
    EXPECT_EQ(Param(c, 1), Bytes(id.begin(), id.end()));
    EXPECT_EQ(c.GetParamUUID(1), std::make_pair(std::uint64_t(16), id));
    c.AddParamByteArray(2, Tuple(Bytes(17, 1)));
    // Seventeen bytes are refused whole: size 0 and the nil uuid, not the first sixteen.
    EXPECT_EQ(c.GetParamUUID(2).first, 0u);
    EXPECT_TRUE(c.GetParamUUID(2).second.is_nil());

    boost::uuids::uuid sevens;
    std::memset(sevens.data, 7, 16);
    EXPECT_EQ(DeserializeUUID(Tuple(Bytes(20, 7))), sevens);
    EXPECT_EQ(ThrownText([] { DeserializeUUID(Tuple(Bytes(15, 1))); }), "DeserializeUUID(): buffer size does not fit");
}

// Vectors are written as one element after another, each with a 32-bit length in front. There is
// no element count; the end of the parameter ends the vector.
TEST(BCommand, VectorParameters)
{
    BCommand c(1);
    c.AddParamVectorOfInteger(1, {1, -1});
    EXPECT_EQ(Param(c, 1), (Bytes{4, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The size returned is that of the whole parameter, two elements of 4 + 4 bytes, and not the
    // number of elements.
    EXPECT_EQ(c.GetParamVectorOfInteger(1), std::make_pair(std::uint64_t(16), std::vector<std::int32_t>{1, -1}));

    c.AddParamVectorOfString(2, {L"A", L""});
    // Strings inside a vector have no terminator, since the length already bounds them: "A" takes
    // two bytes and the empty string is a bare length of 0.
    EXPECT_EQ(Param(c, 2), (Bytes{2, 0, 0, 0, 0x41, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.GetParamVectorOfString(2).second, (std::vector<std::wstring>{L"A", L""}));

    c.AddParamVectorOfByteArray(3, {Tuple({9}), ByteArrayTuple()});
    EXPECT_EQ(Param(c, 3), (Bytes{1, 0, 0, 0, 9, 0, 0, 0, 0}));
    const auto arrays = c.GetParamVectorOfByteArray(3).second;
    ASSERT_EQ(arrays.size(), 2u);
    EXPECT_EQ(Vec(arrays[0]), (Bytes{9}));
    EXPECT_EQ(std::get<0>(arrays[1]), 0u);

    // Empty vectors store nothing.
    c.AddParamVectorOfInteger(4, {});
    c.AddParamVectorOfString(4, {});
    c.AddParamVectorOfByteArray(4, {});
    EXPECT_FALSE(c.HasParam(4));
    EXPECT_EQ(c.GetParamVectorOfInteger(4).first, 0u);

    // Malformed: the integer getter throws, the string and byte-array getters log and answer empty.
    c.AddParamByteArray(5, Tuple({9, 0, 0, 0, 1}));
    EXPECT_THROW(c.GetParamVectorOfInteger(5), qxstd::CException);
    EXPECT_EQ(c.GetParamVectorOfString(5), std::make_pair(std::uint64_t(0), std::vector<std::wstring>()));
    EXPECT_EQ(c.GetParamVectorOfByteArray(5).first, 0u);
    EXPECT_TRUE(c.GetParamVectorOfByteArray(5).second.empty());

    // i64 vectors: consecutive 8-byte values, remainder ignored.
    Bytes raw = U64(5);
    const Bytes second = U64(std::uint64_t(-6));
    raw.insert(raw.end(), second.begin(), second.end());
    raw.push_back(0xEE);
    c.AddParamByteArray(6, Tuple(raw));
    EXPECT_EQ(c.GetParamVectorOfInt64(6), (std::vector<std::int64_t>{5, -6}));
    // Too short for even one value, which gives an empty vector and no exception.
    c.AddParamByteArray(6, Tuple({1, 2, 3}));
    EXPECT_TRUE(c.GetParamVectorOfInt64(6).empty());
}

// A value of variable type takes two parameters: its bytes under one id and a 64-bit descriptor of
// its type under another. Reading needs both, and the descriptor alone decides how the bytes are
// understood.
TEST(BCommand, AnyParametersCarryTheirDescriptor)
{
    struct Case
    {
        PropertyValue value;
        // One bit stands for the element type and 0x4000000000 is added for a vector: 0x200000000
        // is a 32-bit integer, 0x4200000000 a vector of them.
        std::uint64_t descriptor;
        Bytes bytes;
        // The size GetParamAny reports. Its unit depends on the type: bytes for scalars,
        // characters for a string, elements for a vector.
        std::uint64_t size;
    };
    const std::vector<Case> cases = {
        {PropertyValue(std::int32_t(7)), 0x200000000, {7, 0, 0, 0}, 4},
        {PropertyValue(L"Ab"), 0x800000000, {0x41, 0, 0x62, 0, 0, 0}, 2},
        {PropertyValue(true), 0x1000000000, {1}, 1},
        {PropertyValue(Tuple({1, 2})), 0x2000000000, {1, 2}, 2},
        {PropertyValue(std::vector<std::int32_t>{3}), 0x4200000000, {4, 0, 0, 0, 3, 0, 0, 0}, 1},
        {PropertyValue(std::vector<std::wstring>{L"A"}), 0x4800000000, {2, 0, 0, 0, 0x41, 0}, 1},
        {PropertyValue(std::vector<bool>{true, false}), 0x5000000000, {1, 0, 0, 0, 1, 1, 0, 0, 0, 0}, 2},
        {PropertyValue(std::int64_t(-1)), 0x400000000, Bytes(8, 0xFF), 8},
        {PropertyValue(std::vector<ByteArrayTuple>{Tuple({5})}), 0x6000000000, {1, 0, 0, 0, 5}, 1},
        {PropertyValue(std::vector<std::int64_t>{1, 2}), 0x4400000000, [] {
             Bytes b = U64(1);
             const Bytes two = U64(2);
             b.insert(b.end(), two.begin(), two.end());
             return b;
         }(),
         2},
        {PropertyValue(2.0), 0x100000000, U64(0x4000000000000000ULL), 8},
    };
    for (const Case& c : cases)
    {
        BCommand command(3);
        // The value goes to parameter 2 and its descriptor to parameter 5; GetParamAny takes the
        // two ids in the same order.
        command.AddParamAny(2, c.value, 5);
        EXPECT_EQ(Param(command, 5), U64(c.descriptor)) << std::hex << c.descriptor;
        EXPECT_EQ(Param(command, 2), c.bytes) << std::hex << c.descriptor;
        const auto back = command.GetParamAny(2, 5);
        EXPECT_EQ(back.first, c.size) << std::hex << c.descriptor;
        EXPECT_TRUE(back.second == c.value) << std::hex << c.descriptor;
    }
}

// Covers the cases in which value and descriptor do not both exist or do not match.
TEST(BCommand, AnyParameterEdgeForms)
{
    BCommand c(3);
    c.AddParamAny(2, PropertyValue(), 5);
    EXPECT_EQ(c.GetParamCount(), 0u) << "undefined stores nothing, not even the descriptor";

    for (const PropertyValue& empty :
         {PropertyValue(std::vector<std::int32_t>{}), PropertyValue(std::vector<std::wstring>{}),
          PropertyValue(std::vector<bool>{}), PropertyValue(std::vector<ByteArrayTuple>{}),
          PropertyValue(std::vector<std::int64_t>{})})
    {
        // An empty vector has no bytes to store, but its descriptor is written. That is enough to
        // read back an empty vector of the same element type.
        BCommand v(3);
        v.AddParamAny(2, empty, 5);
        EXPECT_FALSE(v.HasParam(2));
        EXPECT_TRUE(v.HasParam(5));
        const auto back = v.GetParamAny(2, 5);
        EXPECT_EQ(back.first, 0u);
        EXPECT_TRUE(back.second == empty);
    }

    // The vector bit without a type bit: nothing says how the elements are to be read, so the
    // getter throws.
    c.AddParamValue(5, std::uint64_t(0x4000000000));
    EXPECT_EQ(ThrownText([&] { c.GetParamAny(2, 5); }), "AddParamAny F_Vector unknown type");

    // No descriptor, or one of the wrong length: undefined.
    BCommand none(3);
    none.AddParamValue(2, std::int32_t(1));
    EXPECT_EQ(none.GetParamAny(2, 5).second.Index(), PV_Undefined);
    none.AddParamValue(5, std::uint32_t(0x2));
    EXPECT_EQ(none.GetParamAny(2, 5).second.Index(), PV_Undefined);

    // A malformed element of a vector propagates.
    BCommand bad(3);
    // One element of two bytes under a descriptor for bools, each of which must be a single byte.
    bad.AddParamByteArray(2, Tuple({2, 0, 0, 0, 1, 0}));
    bad.AddParamValue(5, std::uint64_t(0x5000000000));
    EXPECT_EQ(ThrownText([&] { bad.GetParamAny(2, 5); }), "BCommand::DeserializeBool(): buffer size does not fit");

    // Mismatched value against its descriptor: a 1-byte value under an i32 descriptor reads size 0.
    BCommand mismatch(3);
    mismatch.AddParamValue(2, true);
    mismatch.AddParamValue(5, std::uint64_t(0x200000000));
    const auto read = mismatch.GetParamAny(2, 5);
    // The type still follows the descriptor, so a caller has to look at the size to notice that no
    // value was read.
    EXPECT_EQ(read.first, 0u);
    EXPECT_EQ(read.second.Index(), PV_Int32);
}

// A copy shares the parameter bytes and takes over the header's plain values, but the nested
// command stays with its owner. A move takes the contents and leaves type 0 and no parameters
// behind.
TEST(BCommand, CopiesShareBytesButNotTheSubCommand)
{
    BCommand original(9, 2, nullptr);
    original.AddParamByteArray(1, Tuple({1, 2}));
    original.GetIpcHeader().value2 = 0x1234;
    original.GetIpcHeader().subCommand = boost::make_shared<BCommand>(4);

    BCommand copy(original);
    EXPECT_EQ(copy.GetCommandType(), 9);
    EXPECT_EQ(std::get<1>(copy.GetParam(1)).get(), std::get<1>(original.GetParam(1)).get());
    EXPECT_EQ(copy.GetIpcHeader().value2, 0x1234);
    EXPECT_FALSE(copy.GetIpcHeader().subCommand);

    BCommand assigned(1);
    auto ownSub = boost::make_shared<BCommand>(6);
    assigned.GetIpcHeader().subCommand = ownSub;
    assigned.AddParamValue(7, true);
    assigned = original;
    EXPECT_FALSE(assigned.HasParam(7));
    // Assignment does not clear the target's nested command either; the target keeps the one it
    // had, while the values around it are replaced.
    EXPECT_EQ(assigned.GetIpcHeader().subCommand, ownSub);
    EXPECT_EQ(assigned.GetIpcHeader().value2, 0x1234);

    BCommand moved(std::move(copy));
    EXPECT_EQ(moved.GetCommandType(), 9);
    EXPECT_TRUE(moved.HasParam(1));
    EXPECT_EQ(copy.GetCommandType(), 0);
    EXPECT_EQ(copy.GetParamCount(), 0u);

    BCommand target(2);
    target.AddParamValue(8, true);
    target = std::move(moved);
    EXPECT_EQ(target.GetCommandType(), 9);
    // Parameters held before the move are dropped, not merged with the new ones.
    EXPECT_FALSE(target.HasParam(8));
    EXPECT_EQ(moved.GetCommandType(), 0);
}

// Zero is left out of the sequence, since a reply to a request without an id answers 0 and the two
// could not be told apart.
TEST(BCommand, RequestIdsNeverZero)
{
    const std::uint32_t first = GenerateCommandId();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(GenerateCommandId(), first + 1);

    // The counter holds the id drawn last, so the next call gives 0xFFFFFFFF. The one after it
    // would wrap to 0 and has to go on to 1.
    Detail::SetCommandIdCounter(0xFFFFFFFE);
    EXPECT_EQ(GenerateCommandId(), 0xFFFFFFFFu);
    EXPECT_EQ(GenerateCommandId(), 1u);
    Detail::SetCommandIdCounter(0xFFFFFFFF);
    EXPECT_EQ(GenerateCommandId(), 1u);
}

// Four threads draw 20000 ids each from the shared counter. A lost update would hand out some id
// twice.
TEST(BCommand, RequestIdsAreUniqueAcrossThreads)
{
    constexpr int threads = 4, perThread = 20000;
    // Sized before the threads start, so the outer vector does not move and each thread appends to
    // an element of its own without a lock.
    std::vector<std::vector<std::uint32_t>> drawn(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&drawn, t] {
            for (int i = 0; i < perThread; ++i)
                drawn[t].push_back(GenerateCommandId());
        });
    // The lists may be read once all threads have finished writing them.
    for (auto& worker : workers)
        worker.join();
    std::set<std::uint32_t> all;
    for (const auto& ids : drawn)
        all.insert(ids.begin(), ids.end());
    // The set drops duplicates, so it reaches 80000 entries if and only if all ids differ.
    EXPECT_EQ(all.size(), std::size_t(threads * perThread));
    EXPECT_EQ(all.count(0), 0u);
}

// Every id is found exactly when it is there, whatever the ids around it:
// runs from the first id, gaps, both ends of the range, and one or all ids.
TEST(BCommand, EveryIdIsFoundExactlyWhenPresent)
{
    // No ids, one at either end of the range, short runs and gaps. Two dense runs are added below,
    // the longer with 253 ids, which still fits the count byte when the command is serialized.
    std::vector<std::set<int>> idSets = {
        {}, {0}, {255}, {1, 2, 3, 243, 253}, {0, 2, 7, 128, 200, 255}, {5, 6, 7, 8, 9, 10, 100, 101}};
    std::set<int> dense, all;
    for (int id = 1; id <= 98; ++id)
        dense.insert(id);
    for (int id = 0; id <= 252; ++id)
        all.insert(id);
    idSets.push_back(dense);
    idSets.push_back(all);
    for (const auto& ids : idSets)
    {
        BCommand built(5, 0, nullptr);
        // The value depends on the id, so finding a neighbouring record in place of the right one
        // is noticed.
        for (int id : ids)
            built.AddParamValue(static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id ^ 0x5a));
        const std::vector<std::uint8_t> present = built.GetParamIds();
        const std::set<int> expected(present.begin(), present.end());
        BCommand parsed(0, 0, nullptr);
        // Fills a second store by parsing, so the search is tested on a command built by setters
        // and on one built from its wire form.
        parsed.Deserialize(built.Serialize());
        for (const BCommand* c : {&built, &parsed})
        {
            // Runs over the whole range of ids, absent ones included. The int counter can pass 255
            // and end the loop, which a byte could not.
            for (int id = 0; id <= 255; ++id)
            {
                const auto at = static_cast<std::uint8_t>(id);
                ASSERT_EQ(c->HasParam(at), expected.count(id) == 1) << "id " << id << " of " << ids.size();
                if (ids.count(id))
                {
                    EXPECT_EQ(Param(*c, at), (Bytes{static_cast<std::uint8_t>(id ^ 0x5a)})) << "id " << id;
                }
            }
        }
    }
}
