/*
 * Checks the byte form of commands against literal bytes and against a second, deliberately simple
 * reader and writer. A command is a type byte, a count byte and then records of id, little-endian
 * 32-bit length and payload; IPC and tracking headers travel as parameters inside it, and a frame
 * puts eight bytes in front. Most tests go from bytes through a parse to the getters and back
 * through Serialize, so reading and writing are held to the same layout. ReadPlainly and
 * WritePlainly supply the expected result for seeded random input, and WireFrame builds the
 * streams that IpcStructParser has to cut.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <boost/make_shared.hpp>

#include "ByteTestSupport.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/IpcStructParser.h"
#include "foundation/commands/IpcStructWriter.h"
#include "foundation/ids/Uuid.h"
#include "foundation/streams/StreamDataBase.h"
#include "foundation/text/CException.h"

using namespace qxhelper;
using namespace bytetest;

namespace
{
// Builds the expected frame by hand, so the parser and IpcStructWriter are tested against bytes
// that neither of them produced. The first two bytes give the header size, 8, and the last four
// the body length, lowest byte first: a 9-byte body gets the header 8 0 1 0 9 0 0 0.
Bytes WireFrame(const Bytes& body)
{
    // Sized once and filled in place: appending to a vector made from a short
    // list trips GCC 12's bounds warning at -O3 (a false alarm in memcpy).
    const auto n = static_cast<std::uint32_t>(body.size());
    const std::uint8_t head[] = {8, 0, 1, 0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                 static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    Bytes frame(sizeof head + body.size());
    std::copy(std::begin(head), std::end(head), frame.begin());
    std::copy(body.begin(), body.end(), frame.begin() + sizeof head);
    return frame;
}
} // namespace

// Covers whole and partial writing. GetSerializedSize has to match what Serialize yields, because
// a caller of SerializeInto sizes its windows by it.
TEST(BCommandWireFormat, SerializesByteForByte)
{
    EXPECT_EQ(Vec(BCommand(5).Serialize()), (Bytes{0x05, 0x00}));

    BCommand one(5);
    one.AddParamByteArray(3, Tuple({1, 2}));
    EXPECT_EQ(Vec(one.Serialize()), (Bytes{0x05, 0x01, 0x03, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02}));
    // Two bytes for type and count, five for the record's id and length, two for the payload.
    EXPECT_EQ(one.GetSerializedSize(), 9u);

    // Ascending ids whatever the order of adding; an empty parameter has length 0.
    BCommand several(7);
    several.AddParamValue(200, std::uint8_t(0xAA));
    several.SetParamEmpty(3);
    several.AddParamValue(10, std::uint8_t(0xBB));
    EXPECT_EQ(Vec(several.Serialize()), (Bytes{7, 3, 3, 0, 0, 0, 0, 10, 1, 0, 0, 0, 0xBB, 200, 1, 0, 0, 0, 0xAA}));

    // A window of the wire form.
    Bytes window(4, 0xEE);
    // The arguments are target, offset into the wire form and the most bytes to write. Offset 3 is
    // where the length field of parameter 3 begins, so the window holds 2, 0, 0, 0 and a record is
    // split in the middle.
    one.SerializeInto(window.data(), 3, 4);
    EXPECT_EQ(window, (Bytes{0x02, 0x00, 0x00, 0x00}));
    Bytes tail(4, 0xEE);
    // Just two bytes are left from offset 7, so the write stops early and the rest of the target
    // keeps its 0xEE filling.
    one.SerializeInto(tail.data(), 7, 4);
    EXPECT_EQ(tail, (Bytes{0x01, 0x02, 0xEE, 0xEE}));
}

// The count is a single byte, so 256 parameters can be held in memory but cannot be written.
// Serialize has to throw here, since a count cut to eight bits would announce 0 records.
TEST(BCommandWireFormat, RefusesCommandsWithoutWireForm)
{
    BCommand full(1);
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int id = 0; id < 256; ++id)
        full.AddParamValue(static_cast<std::uint8_t>(id), std::uint8_t(1));
    EXPECT_THROW(full.Serialize(), qxstd::CException);
    full.RemoveParam(0);
    // Removing one parameter is enough to make the command writable again: 2 + 255 * 6 = 1532
    // bytes, each record being five bytes of head and one of value.
    EXPECT_EQ(std::get<0>(full.Serialize()), 2u + 255u * 6u);
}

// Feeds well-formed and broken input to the parse functions. The same command object is parsed
// into repeatedly at first, which also shows that each parse starts afresh.
TEST(BCommandWireFormat, ParsesAndRefuses)
{
    BCommand c;
    c.Deserialize(Tuple({0x05, 0x00}));
    EXPECT_EQ(c.GetCommandType(), 5);
    EXPECT_EQ(c.GetParamCount(), 0u);

    // A record of length 0 is a parameter that is present and empty, which differs from one that
    // is absent.
    c.Deserialize(Tuple({0x05, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(c.HasParam(3));
    EXPECT_EQ(std::get<0>(c.GetParam(3)), 0u);

    // Records in any order.
    c.Deserialize(Tuple({0x05, 0x02, 0x09, 0x01, 0, 0, 0, 0xAA, 0x02, 0x01, 0, 0, 0, 0xBB}));
    EXPECT_EQ(c.GetParamIds(), (std::vector<std::uint8_t>{2, 9}));

    // A broken input and the exact text the throwing parse must give for it. The text names the
    // field at which the data ran out.
    struct Case
    {
        Bytes input;
        std::string text;
    };
    // Each input stops one field later than the one before, up to the payload. The length
    // 0xFFFFFFFF must be compared with the bytes that remain; adding it to a 32-bit position would
    // wrap and let it pass.
    const std::vector<Case> cases = {
        {{}, "not enough data commandtype"},
        {{0x05}, "not enough data paramcount"},
        {{0x05, 0x01}, "not enough data paramtype"},
        {{0x05, 0x01, 0x03, 0x05}, "not enough data paramLen"},
        {{0x05, 0x01, 0x03, 0x05, 0x00, 0x00, 0x00, 0x01}, "not enough data paramptr"},
        {{0x05, 0x01, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, "not enough data paramptr"},
        {{0x05, 0x02, 0x03, 0, 0, 0, 0, 0x03, 0, 0, 0, 0}, "more than one parameter of the same type"},
        // Ascending ids carry no record of what was seen until one comes out
        // of order: a repeat of an id from before that point still counts.
        {{0x05, 0x03, 0x02, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0x02, 0, 0, 0, 0},
         "more than one parameter of the same type"},
        {{0x05, 0x04, 0x02, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 0x03, 0, 0, 0, 0, 0x04, 0, 0, 0, 0},
         "more than one parameter of the same type"},
    };
    for (const Case& k : cases)
    {
        // Every refusal is tried on a fresh command through the throwing form, both quiet forms
        // and the shared factory, so the four cannot drift apart. The pointer form answers with
        // the number of bytes consumed; 0 can stand for refusal because the shortest command takes
        // two.
        BCommand target;
        EXPECT_EQ(ThrownText([&] { target.Deserialize(k.input.data(), k.input.size()); }), k.text);
        BCommand quiet;
        EXPECT_EQ(quiet.TryDeserialize(k.input.data(), k.input.size()), 0u) << k.text;
        EXPECT_FALSE(quiet.TryDeserialize(Tuple(k.input))) << k.text;
        EXPECT_FALSE(BCommand::CreateSharedFromByteArray(Tuple(k.input))) << k.text;
    }
}

// IPC header values live beside the parameters, not among them. A parse replaces the type and the
// parameters but must leave value1 at 77, as the header is filled by ReadIpcHeader and not by
// Deserialize.
TEST(BCommandWireFormat, ParseReplacesEarlierContentButKeepsHeaderValues)
{
    BCommand c(9);
    c.AddParamValue(1, true);
    c.GetIpcHeader().value1 = 77;
    c.Deserialize(Tuple({0x05, 0x00}));
    EXPECT_FALSE(c.HasParam(1));
    EXPECT_EQ(c.GetIpcHeader().value1, 77u);
}

// The entry points differ in how they treat bytes behind the command. The tuple form of
// TryDeserialize and the factories want the input used up to its end, while Deserialize and the
// pointer form accept a remainder.
TEST(BCommandWireFormat, ExactAndTolerantForms)
{
    const ByteArrayTuple padded = Tuple({0x05, 0x00, 0x00});
    BCommand c;
    EXPECT_FALSE(c.TryDeserialize(padded));
    // CreateFromByteArray has no way to return nothing, so a refusal shows as a default command of
    // type 0 without parameters. Its shared counterpart answers with a null pointer.
    EXPECT_EQ(BCommand::CreateFromByteArray(padded).GetCommandType(), 0);
    EXPECT_EQ(BCommand::CreateFromByteArray(padded).GetParamCount(), 0u);
    EXPECT_FALSE(BCommand::CreateSharedFromByteArray(padded));
    EXPECT_NO_THROW(c.Deserialize(padded));
    EXPECT_EQ(c.GetCommandType(), 5);
    // Returns 2 of the 3 bytes, which lets the caller see and judge the remainder itself.
    EXPECT_EQ(c.TryDeserialize(std::get<1>(padded).get(), 3), 2u);

    const ByteArrayTuple exact = Tuple({0x05, 0x01, 0x03, 0x02, 0, 0, 0, 1, 2});
    EXPECT_EQ(BCommand::CreateFromByteArray(exact).GetCommandType(), 5);
    ASSERT_TRUE(BCommand::CreateSharedFromByteArray(exact));
    EXPECT_EQ(Vec(BCommand::CreateSharedFromByteArray(exact)->GetParam(3)), (Bytes{1, 2}));
    EXPECT_EQ(BCommandFromByteArrayTuple(exact).GetCommandType(), 5);
    EXPECT_THROW(BCommandFromByteArrayTuple(Tuple({0x05})), qxstd::CException);
}

// The readers for single values insist on the exact size, both below and above it. Integers are
// little-endian, and a bool counts each non-zero byte as true, so 2 is accepted.
TEST(BCommandWireFormat, PrimitiveReaders)
{
    EXPECT_TRUE(BCommand::DeserializeBool(Tuple({2})));
    EXPECT_FALSE(BCommand::DeserializeBool(Tuple({0})));
    EXPECT_EQ(DeserializeInteger(Tuple({1, 2, 3, 4})), 0x04030201u);
    for (const Bytes& wrong : {Bytes{1, 2, 3}, Bytes{1, 2, 3, 4, 5}, Bytes{}})
        EXPECT_EQ(ThrownText([&] { DeserializeInteger(Tuple(wrong)); }), "DeserializeInteger(): buffer size does not fit");
    EXPECT_EQ(ThrownText([] { BCommand::DeserializeBool(Tuple({1, 1})); }),
              "BCommand::DeserializeBool(): buffer size does not fit");
}

// The IPC header is packed into one parameter as entries of a tag byte and a little-endian value.
// The widths differ by tag: eight bytes for 0, two for 2, four for 1, 3 and 4, and a
// length-prefixed command for 5.
TEST(BCommandWireFormat, IpcHeaderEntries)
{
    BCommand only2(1);
    only2.GetIpcHeader().value2 = 0x1234;
    only2.WriteIpcHeader();
    // Fields left at their defaults produce no entry, so the parameter is the tag 2 and the two
    // bytes of 0x1234.
    EXPECT_EQ(Vec(only2.GetParam(BCmdParamIpcHeader)), (Bytes{0x02, 0x34, 0x12}));

    // No header values: nothing written, an existing parameter stays.
    BCommand none(1);
    none.AddParamByteArray(BCmdParamIpcHeader, Tuple({9}));
    none.WriteIpcHeader();
    EXPECT_EQ(Vec(none.GetParam(BCmdParamIpcHeader)), (Bytes{9}));

    BCommand all(1);
    // The reference reaches into the command itself, so the assignments below set what
    // WriteIpcHeader packs, and h can still serve as the expected value after the round trip.
    IpcHeader& h = all.GetIpcHeader();
    h.value0 = 0x0102030405060708ULL;
    h.value1 = 0x11;
    h.value2 = 0x22;
    h.value3 = 0x33;
    // Zero is a valid value4, so a separate flag decides whether the entry is written. Without it,
    // tag 4 with four zero bytes could not be told from no entry.
    h.hasValue4 = true;
    h.value4 = 0;
    h.subCommand = boost::make_shared<BCommand>(5);
    all.WriteIpcHeader();
    // The nested command follows tag 5 with its length 2, its bytes 5 and 0, and then four zero
    // bytes that the length does not count. In all 9 + 5 + 3 + 5 + 5 + 11 = 38 bytes.
    const Bytes expected{0, 8, 7, 6, 5, 4, 3, 2, 1, 1, 0x11, 0, 0, 0, 2, 0x22, 0, 3, 0x33, 0, 0, 0,
                         4, 0, 0, 0, 0, 5, 2, 0, 0, 0, 5, 0, 0, 0, 0, 0};
    EXPECT_EQ(Vec(all.GetParam(BCmdParamIpcHeader)), expected);

    // Back again on a received copy of the wire form.
    BCommand received = BCommand::CreateFromByteArray(all.Serialize());
    received.ReadIpcHeader();
    // A successful read consumes the parameter; the values are found in the header from then on.
    EXPECT_FALSE(received.HasParam(BCmdParamIpcHeader));
    const IpcHeader& r = received.GetIpcHeader();
    EXPECT_EQ(r.value0, h.value0);
    EXPECT_EQ(r.value1, 0x11u);
    EXPECT_EQ(r.value2, 0x22);
    EXPECT_EQ(r.value3, 0x33u);
    EXPECT_TRUE(r.hasValue4);
    ASSERT_TRUE(r.subCommand);
    EXPECT_EQ(r.subCommand->GetCommandType(), 5);
}

// Reading the header is all or nothing: a fault in an entry throws, leaves the header values as
// they were and keeps the parameter in place.
TEST(BCommandWireFormat, IpcHeaderRefusesTruncatedEntries)
{
    // The last two inputs concern the nested command. A length of 9 runs past the six bytes that
    // follow it; a length of 1 fits with its four padding bytes, but a lone type byte is not a
    // command.
    const std::vector<Bytes> truncated = {
        {0, 1, 2, 3},              // u64 cut short
        {1, 1, 2},                 // u32 cut short
        {2, 0x34},                 // u16 cut short
        {4},                       // tag without value
        {5, 2, 0, 0},              // length cut short
        {5, 2, 0, 0, 0, 5, 0},     // sub-command without its padding
        {5, 9, 0, 0, 0, 5, 0, 0, 0, 0, 0}, // declared length beyond the parameter
        {5, 1, 0, 0, 0, 5, 0, 0, 0, 0},    // nested form malformed
    };
    for (const Bytes& raw : truncated)
    {
        BCommand c(1);
        // A value set beforehand, to show that a failed read neither clears nor overwrites the
        // header.
        c.GetIpcHeader().value1 = 42;
        c.AddParamByteArray(BCmdParamIpcHeader, Tuple(raw));
        EXPECT_THROW(c.ReadIpcHeader(), qxstd::CException) << raw.size();
        EXPECT_EQ(c.GetIpcHeader().value1, 42u) << "nothing applied";
        EXPECT_FALSE(c.GetIpcHeader().subCommand);
        EXPECT_TRUE(c.HasParam(BCmdParamIpcHeader));
    }

    // Unknown tags are stepped over one byte at a time; the nested form is
    // skipped by its declared length even when it tolerated trailing zeros.
    BCommand c(1);
    // Tag 9 is stepped over. Tag 5 declares three bytes, 6 0 0, of which the nested command uses
    // two; four padding bytes follow, then tag 2 with value 1. Advancing by the two bytes used
    // would land on the last padding zero, read it as tag 0 and find too little data for its
    // eight-byte value.
    c.AddParamByteArray(BCmdParamIpcHeader, Tuple({9, 5, 3, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 2, 0x01, 0x00}));
    c.ReadIpcHeader();
    ASSERT_TRUE(c.GetIpcHeader().subCommand);
    EXPECT_EQ(c.GetIpcHeader().subCommand->GetCommandType(), 6);
    EXPECT_EQ(c.GetIpcHeader().value2, 1);
    EXPECT_FALSE(c.HasParam(BCmdParamIpcHeader));
}

// The tracking header is a complete command stored as the payload of a parameter. The sender's
// current id becomes the parent of the receiver's record, the root is handed on, and a new current
// id is drawn for the message.
TEST(BCommandWireFormat, TrackingHeader)
{
    CommandTracking chain;
    chain.NewChain();
    BCommand c(1);
    c.AddBCommandHeaderWithNewTracking(chain);
    ASSERT_TRUE(c.HasParam(BCmdParamTrackingHeader));

    // Its bytes: a command of type 8, class 16 with parameters 1, 2, 3 (16 bytes each).
    const Bytes raw = Vec(c.GetParam(BCmdParamTrackingHeader));
    // Four records: three ids of 16 bytes and the class of one byte, 71 bytes in all. The asserted
    // size also guards the fixed offsets used below.
    ASSERT_EQ(raw.size(), 2u + 4 * 5 + 3 * 16 + 1);
    EXPECT_EQ(raw[0], 8);
    EXPECT_EQ(raw[1], 4);
    EXPECT_EQ(Bytes(raw.begin() + 2, raw.begin() + 7), (Bytes{1, 16, 0, 0, 0}));
    EXPECT_EQ(Bytes(raw.begin() + 23, raw.begin() + 28), (Bytes{2, 16, 0, 0, 0}));
    // With a 2-byte start and 21 bytes per id record, the second record begins at 23 and its
    // payload at 28. It holds the chain's current id, which GetTracking reports as the parent.
    EXPECT_EQ(Bytes(raw.begin() + 28, raw.begin() + 44), Bytes(chain.GetCurrent().begin(), chain.GetCurrent().end()));
    EXPECT_EQ(Bytes(raw.begin() + 44, raw.begin() + 49), (Bytes{3, 16, 0, 0, 0}));
    EXPECT_EQ(Bytes(raw.end() - 6, raw.end()), (Bytes{254, 1, 0, 0, 0, 16}));

    const CommandTracking back = c.GetTracking();
    EXPECT_EQ(back.GetRoot(), chain.GetRoot());
    ASSERT_TRUE(back.GetParent());
    EXPECT_EQ(*back.GetParent(), chain.GetCurrent());
    EXPECT_NE(back.GetCurrent(), chain.GetCurrent());

    // A second header is refused; an unset record adds nothing.
    const Bytes before = raw;
    // A replaced header would carry another fresh id, so equal bytes prove that the first one
    // stayed.
    c.AddBCommandHeaderWithNewTracking(chain);
    EXPECT_EQ(Vec(c.GetParam(BCmdParamTrackingHeader)), before);
    BCommand unset(1);
    unset.AddBCommandHeaderWithNewTracking(CommandTracking());
    EXPECT_FALSE(unset.HasParam(BCmdParamTrackingHeader));

    // Broken or foreign headers give the default record.
    for (const Bytes& bad : {Bytes{8, 0, 0}, Bytes{7, 0}, Bytes{8, 1, 1, 2, 0, 0, 0}})
    {
        BCommand foreign(1);
        foreign.AddParamByteArray(BCmdParamTrackingHeader, Tuple(bad));
        EXPECT_FALSE(foreign.GetTracking().IsSet());
    }
}

// Two frames back to back are delivered in the smallest possible pieces, so every split inside a
// header, a length or a body is passed through.
TEST(IpcStructParser, CutsFramesFromAStream)
{
    BCommand first(5);
    first.AddParamByteArray(3, Tuple({1, 2}));
    BCommand second(6);
    second.AddParamString(1, L"Ab");
    Bytes stream = WireFrame(Vec(first.Serialize()));
    const Bytes more = WireFrame(Vec(second.Serialize()));
    stream.insert(stream.end(), more.begin(), more.end());

    // One byte at a time: "more data" until each body is complete.
    StreamDataBase buffer;
    IpcStructParser parser;
    std::vector<BCommandPtr> got;
    for (std::size_t i = 0; i < stream.size(); ++i)
    {
        buffer.AddData(&stream[i], 1, false);
        std::int32_t result;
        // One arrival may complete more than one command, so the parser is called until it asks
        // for more data. Each finished command is taken before the next call.
        while ((result = parser.ParseIpcStruct(buffer)) == IpcStructParser::CommandReady)
            got.push_back(parser.TakeCommand());
        ASSERT_EQ(result, IpcStructParser::NeedMoreData) << i;
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(Vec(got[0]->GetParam(3)), (Bytes{1, 2}));
    EXPECT_EQ(got[1]->GetParamString(1).second, L"Ab");
    EXPECT_TRUE(buffer.IsEmpty());
    // TakeCommand hands the command over, so asking again yields null.
    EXPECT_FALSE(parser.TakeCommand());

    // Trailing zero bytes in a body are tolerated.
    Bytes padded = Vec(first.Serialize());
    // The frame announces 29 bytes for a 9-byte command. The zeros belong to the body and have to
    // leave the stream with it, or the next header would be read from the wrong place.
    padded.insert(padded.end(), 20, 0);
    const Bytes frame = WireFrame(padded);
    buffer.AddData(frame.data(), frame.size(), false);
    EXPECT_EQ(parser.ParseIpcStruct(buffer), IpcStructParser::CommandReady);
    EXPECT_EQ(parser.TakeCommand()->GetCommandType(), 5);
}

// Follows a large body through the parser's own buffer. GetHeldBytes lets a caller limit memory
// per connection, so it must count a large body in full as soon as its header is known, and count
// no byte twice.
TEST(IpcStructParser, TakesALargeBodyAsItArrivesIntoOneBuffer)
{
    // A body above the large-frame size leaves the stream as it arrives and
    // counts at its announced length from its header on.
    Bytes pattern(IpcStructParser::LargeBodySize + 4321);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::uint8_t>(i * 7);
    BCommand large(9, 3, nullptr);
    large.AddParamByteArray(1, Tuple(pattern));
    large.AddParamValue(2, std::uint32_t(0x01020304));
    Bytes body = Vec(large.Serialize());
    body.insert(body.end(), 16, 0);
    const Bytes frame = WireFrame(body);

    StreamDataBase buffer;
    IpcStructParser parser;
    // The header and the first 100 bytes of the body. The parser has to empty the stream although
    // the body is far from complete.
    buffer.AddData(frame.data(), 8 + 100, false);
    ASSERT_EQ(parser.ParseIpcStruct(buffer), IpcStructParser::NeedMoreData);
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(parser.GetHeldBytes(buffer), body.size());
    constexpr std::size_t Chunk = 65536;
    std::int32_t result = IpcStructParser::NeedMoreData;
    for (std::size_t at = 8 + 100; at < frame.size(); at += Chunk)
    {
        // The result of the previous round is checked at the top, so the command may become ready
        // with the last chunk but not before it.
        ASSERT_EQ(result, IpcStructParser::NeedMoreData) << at;
        buffer.AddData(frame.data() + at, std::min(Chunk, frame.size() - at), false);
        // Asked between adding and parsing, while the chunk still lies in the stream. Those bytes
        // are part of the announced length already and must not be added to it.
        EXPECT_EQ(parser.GetHeldBytes(buffer), body.size()) << at;
        result = parser.ParseIpcStruct(buffer);
    }
    ASSERT_EQ(result, IpcStructParser::CommandReady);
    // Never the whole body in the stream as well.
    EXPECT_LE(buffer.GetCapacity(), 2 * Chunk);
    EXPECT_EQ(parser.GetHeldBytes(buffer), 0u);
    const BCommandPtr got = parser.TakeCommand();
    EXPECT_EQ(Vec(got->GetParam(1)), pattern);
    EXPECT_EQ(got->GetParamValue<std::uint32_t>(2).second, 0x01020304u);
    EXPECT_EQ(got->GetCommandClass(), 3);

    // The stream's bytes past the frame count as they are.
    const Bytes next = WireFrame(Vec(BCommand(5).Serialize()));
    buffer.AddData(frame.data(), 8, false);
    EXPECT_EQ(parser.ParseIpcStruct(buffer), IpcStructParser::NeedMoreData);
    buffer.AddData(frame.data() + 8, body.size(), false);
    buffer.AddData(next.data(), next.size(), false);
    // The stream now holds the rest of the large body and a small frame behind it. The body counts
    // once, by its announced length, and the small frame by its bytes.
    EXPECT_EQ(parser.GetHeldBytes(buffer), body.size() + next.size());

    // A large body that leaves bytes other than zero behind is refused whole.
    Bytes dirty = body;
    // Turns the last of the sixteen padding zeros into a 1, leaving the command in front of it
    // well-formed.
    dirty.back() = 1;
    const Bytes dirtyFrame = WireFrame(dirty);
    StreamDataBase dirtyBuffer;
    IpcStructParser dirtyParser;
    dirtyBuffer.AddData(dirtyFrame.data(), dirtyFrame.size(), false);
    EXPECT_EQ(dirtyParser.ParseIpcStruct(dirtyBuffer), IpcStructParser::Malformed);
    EXPECT_FALSE(dirtyParser.TakeCommand());
}

// Compares the writer with the hand-built frame for a two-byte body and for one above 70000 bytes,
// where the third byte of the length is in use as well.
TEST(IpcStructWriter, WritesTheFrameLayoutByteForByte)
{
    BCommand empty(2);
    BCommand big(7, 3, nullptr);
    big.AddParamByteArray(1, Tuple(Bytes(70000, 0x5a)));
    for (const BCommand* command : {&empty, &big})
        EXPECT_EQ(IpcStructWriter::Frame(*command), WireFrame(Vec(command->Serialize())));
}

// Malformed has to be told apart from incomplete: a broken frame will not improve with more data,
// a short one will.
TEST(IpcStructParser, RefusesBrokenFrames)
{
    const Bytes good = Vec(BCommand(5).Serialize());
    // A label for the failure message and the raw stream to feed.
    struct Case
    {
        const char* what;
        Bytes stream;
    };
    // The first four are refused from the header alone, without waiting for a body. A header size
    // of 0 is caught with two bytes present, and 0x04000001 announces one byte more than 64 MiB.
    // The empty body fails because a command needs at least a type and a count.
    const std::vector<Case> cases = {
        {"header size 9", {0x09, 0x00, 1, 0, 2, 0, 0, 0, 5, 0}},
        {"header size 0", {0x00, 0x00}},
        {"body above the limit", {8, 0, 1, 0, 0x01, 0x00, 0x00, 0x04}},
        {"body of 4 GiB", {8, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"empty body", WireFrame({})},
        {"truncated parameter", WireFrame({0x05, 0x01, 0x03, 0x05, 0, 0, 0, 0x01})},
        {"duplicate parameter", WireFrame({0x05, 0x02, 0x03, 0, 0, 0, 0, 0x03, 0, 0, 0, 0})},
        {"non-zero bytes behind the command", WireFrame({0x05, 0x00, 0x00, 0x07})},
    };
    for (const Case& c : cases)
    {
        StreamDataBase buffer;
        buffer.AddData(c.stream.data(), c.stream.size(), false);
        IpcStructParser parser;
        EXPECT_EQ(parser.ParseIpcStruct(buffer), IpcStructParser::Malformed) << c.what;
        EXPECT_FALSE(parser.TakeCommand()) << c.what;
    }

    // A frame that is only partly there is not an error.
    StreamDataBase buffer;
    const Bytes frame = WireFrame(good);
    // Everything but the last byte. Adding it must complete the same frame, so the first call may
    // not have dropped anything.
    buffer.AddData(frame.data(), frame.size() - 1, false);
    IpcStructParser parser;
    EXPECT_EQ(parser.ParseIpcStruct(buffer), IpcStructParser::NeedMoreData);
    buffer.AddData(&frame.back(), 1, false);
    EXPECT_EQ(parser.ParseIpcStruct(buffer), IpcStructParser::CommandReady);
}

namespace
{
// The wire form read the plain way, record by record into an ordered map:
// what the parser must accept, refuse and keep.
struct PlainReading
{
    // The text the throwing parse must give; empty means the input is accepted.
    std::string failure;
    // Set once all records are read and 0 after each failure, which is how TryDeserialize reports
    // refusal.
    std::uint64_t consumed = 0;
    std::uint8_t type = 0;
    // Keeps the records read before a fault, because Deserialize leaves those in the command too.
    std::map<std::uint8_t, Bytes> params;
};

// Walks the input with one position and copies each payload. The order of the checks is part of
// the expectation: an input with two faults must name the one that the parser meets first.
PlainReading ReadPlainly(const Bytes& in)
{
    PlainReading r;
    if (in.empty())
    {
        r.failure = "not enough data commandtype";
        return r;
    }
    // Taken before the count is looked for, so an input of one byte still sets the type.
    r.type = in[0];
    if (in.size() < 2)
    {
        r.failure = "not enough data paramcount";
        return r;
    }
    std::uint64_t p = 2;
    for (unsigned i = 0; i < in[1]; ++i)
    {
        // The position does not pass the end, since each step is checked before it is taken; the
        // unsigned subtraction therefore cannot wrap.
        if (in.size() - p < 1)
        {
            r.failure = "not enough data paramtype";
            return r;
        }
        if (in.size() - p < 5)
        {
            r.failure = "not enough data paramLen";
            return r;
        }
        const std::uint64_t n = std::uint64_t(in[p + 1]) | std::uint64_t(in[p + 2]) << 8 |
                                std::uint64_t(in[p + 3]) << 16 | std::uint64_t(in[p + 4]) << 24;
        // At least five bytes remain here, so the right side is not negative. The declared length
        // stands alone on the left and is not added to anything before it has been checked.
        if (n > in.size() - p - 5)
        {
            r.failure = "not enough data paramptr";
            return r;
        }
        // Checked after the length: a repeated id whose payload is also cut short is reported as
        // missing data.
        if (r.params.count(in[p]) != 0)
        {
            r.failure = "more than one parameter of the same type";
            return r;
        }
        r.params[in[p]] = Bytes(in.begin() + static_cast<std::ptrdiff_t>(p + 5),
                                in.begin() + static_cast<std::ptrdiff_t>(p + 5 + n));
        p += 5 + n;
    }
    r.consumed = p;
    return r;
}

// The map iterates by ascending id, which is the order Serialize must produce. The cast of the
// count holds because the map comes from an input whose count byte allows at most 255 records.
Bytes WritePlainly(std::uint8_t type, const std::map<std::uint8_t, Bytes>& params)
{
    Bytes out{type, static_cast<std::uint8_t>(params.size())};
    for (const auto& [id, bytes] : params)
    {
        const auto n = static_cast<std::uint32_t>(bytes.size());
        out.insert(out.end(), {id, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                               static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)});
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// Inputs near the wire form: well-formed commands with records in any order,
// then cut, padded, miscounted, given a duplicate id or a wild length; and
// plain noise.
Bytes RandomInput(std::mt19937& rng)
{
    auto below = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
    Bytes in;
    // One input in eight is noise of up to 39 bytes, without any structure.
    if (below(8) == 0)
    {
        in.resize(below(40));
        for (auto& b : in)
            b = static_cast<std::uint8_t>(rng());
        return in;
    }
    // Shuffling all 256 ids and using the first few gives distinct ids, so a duplicate arises
    // through the changes made further down.
    std::vector<std::uint8_t> ids(256);
    for (unsigned i = 0; i < 256; ++i)
        ids[i] = static_cast<std::uint8_t>(i);
    std::shuffle(ids.begin(), ids.end(), rng);
    const unsigned count = below(10) == 0 ? below(256) : below(12);
    // A third of the commands are sorted, to exercise the parser's path for ascending ids as well
    // as the one for ids out of order.
    const bool ascending = below(3) == 0;
    if (ascending)
        std::sort(ids.begin(), ids.begin() + count);
    in = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(count)};
    std::vector<std::size_t> records;
    for (unsigned i = 0; i < count; ++i)
    {
        // Payloads stay below 40 bytes, or below 6 when there are many records, so the length fits
        // its lowest byte and the other three are zero. A quarter of them are empty on purpose.
        const unsigned n = below(4) == 0 ? 0 : below(count > 20 ? 6 : 40);
        // Remembers where each record's id lies, so that the changes below can hit an id or a
        // length exactly.
        records.push_back(in.size());
        in.insert(in.end(), {ids[i], static_cast<std::uint8_t>(n), 0, 0, 0});
        for (unsigned k = 0; k < n; ++k)
            in.push_back(static_cast<std::uint8_t>(rng()));
    }
    // Five of the seven outcomes change the input and two leave it whole. That keeps enough
    // accepted commands for the writing half of the test.
    switch (below(7))
    {
    case 0: // cut anywhere
        in.resize(below(static_cast<unsigned>(in.size()) + 1));
        break;
    case 1: // trailing bytes, zero or not
        in.insert(in.end(), below(20), below(2) == 0 ? 0 : static_cast<std::uint8_t>(rng()));
        break;
    case 2: // another count
        in[1] = static_cast<std::uint8_t>(rng());
        break;
    case 3: // an id seen twice
        // Copies the id of one record over another. Both draws may pick the same record, and then
        // the input stays valid; the plain reading decides which it is.
        if (count >= 2)
            in[records[below(count)]] = in[records[below(count)]];
        break;
    case 4: // a wild length
        // Offsets 1 to 4 of a record are its length bytes. A change in the highest one announces
        // many megabytes or more, one in the lowest may shift all records behind it.
        if (count >= 1)
            in[records[below(count)] + 1 + below(4)] = static_cast<std::uint8_t>(rng());
        break;
    default:
        break;
    }
    return in;
}
} // namespace

TEST(BCommandWireFormat, ParserAgreesWithAPlainReadingOfTheWireForm)
{
    // The seed is fixed, so a round named in a failure can be repeated.
    std::mt19937 rng(20261216);
    unsigned accepted = 0;
    for (int round = 0; round < 5000; ++round)
    {
        const Bytes in = RandomInput(rng);
        const PlainReading expected = ReadPlainly(in);
        SCOPED_TRACE("round " + std::to_string(round));

        BCommand quiet;
        EXPECT_EQ(quiet.TryDeserialize(in.data(), in.size()), expected.consumed);
        // The tuple form accepts an input only if the command also ends where the input ends.
        EXPECT_EQ(quiet.TryDeserialize(Tuple(in)), expected.failure.empty() && expected.consumed == in.size());

        // Throwing form: same verdict, and a refused input leaves the type and
        // the records read before the fault, as it always has.
        BCommand loud(9);
        loud.AddParamValue(77, true);
        const std::string thrown = ThrownText([&] { loud.Deserialize(in.data(), in.size()); });
        EXPECT_EQ(thrown, expected.failure.empty() ? "<nothing thrown>" : expected.failure);
        EXPECT_EQ(loud.GetCommandType(), expected.type);
        ASSERT_EQ(loud.GetParamCount(), expected.params.size());
        std::vector<std::uint8_t> ids;
        for (const auto& [id, bytes] : expected.params)
        {
            ids.push_back(id);
            EXPECT_EQ(Vec(loud.GetParam(id)), bytes) << static_cast<unsigned>(id);
        }
        EXPECT_EQ(loud.GetParamIds(), ids);
        if (!expected.failure.empty())
            continue;
        ++accepted;

        // Written out again: records by ascending id, whole or in a window.
        const Bytes wire = WritePlainly(expected.type, expected.params);
        EXPECT_EQ(Vec(loud.Serialize()), wire);
        ASSERT_EQ(loud.GetSerializedSize(), wire.size());
        // The wire form has at least two bytes, so the remainder is defined. A third of the rounds
        // start at 0 to cover the whole form.
        const std::uint64_t offset = rng() % 3 == 0 ? 0 : rng() % wire.size();
        const std::uint64_t limit = rng() % (wire.size() + 4);
        // Two bytes more than the limit allows, as guards against writing too far. The limit
        // itself may exceed the wire form by up to three bytes.
        Bytes window(limit + 2, 0xEE);
        loud.SerializeInto(window.data(), offset, limit);
        for (std::uint64_t i = 0; i < window.size(); ++i)
        {
            const bool inside = i < limit && offset + i < wire.size();
            ASSERT_EQ(window[i], inside ? wire[offset + i] : 0xEE) << "offset " << offset << " limit " << limit;
        }
    }
    // The generator must reach the accepting paths, not only the refusals.
    EXPECT_GT(accepted, 1000u);
}

// Parameters handed out share ownership of the received bytes, so they have to survive changes to
// the command, a new parse and its destruction. Copies of the command share the same bytes.
TEST(BCommandWireFormat, ParsedParametersOutliveTheirCommandAndItsInput)
{
    Bytes in{4, 3, 9, 2, 0, 0, 0, 0xA1, 0xA2, 1, 3, 0, 0, 0, 0xB1, 0xB2, 0xB3, 5, 0, 0, 0, 0};
    auto parsed = std::make_unique<BCommand>();
    parsed->Deserialize(in.data(), in.size());
    std::fill(in.begin(), in.end(), 0); // the command holds its own copy

    const ByteArrayTuple nine = parsed->GetParam(9);
    boost::shared_array<std::uint8_t> one;
    EXPECT_EQ(parsed->GetParamArray(1, one), 3u);
    // Copied before the changes below, so it must go on showing all three parameters as they were
    // received.
    const BCommand copy(*parsed);
    EXPECT_EQ(std::get<1>(copy.GetParam(9)).get(), std::get<1>(nine).get()) << "copies share the bytes";
    EXPECT_EQ(Vec(parsed->GetParam(5)), Bytes{});

    // Replacing or removing one parameter leaves the others as received.
    parsed->AddParamValue(9, std::uint8_t(0x77));
    parsed->RemoveParam(1);
    parsed->AddParamValue(0, std::uint8_t(0x10));
    // Parameter 1 is gone, 9 has its new value, 0 is sorted in front, and 5 is still present and
    // empty.
    EXPECT_EQ(Vec(parsed->Serialize()), (Bytes{4, 3, 0, 1, 0, 0, 0, 0x10, 5, 0, 0, 0, 0, 9, 1, 0, 0, 0, 0x77}));

    // A new parse and the end of the command keep what was handed out.
    parsed->Deserialize(Tuple({1, 1, 9, 1, 0, 0, 0, 0xCC}));
    EXPECT_EQ(Vec(parsed->GetParam(9)), Bytes{0xCC});
    // Destroys the command; nine and one now depend on their own share of the bytes.
    parsed.reset();
    EXPECT_EQ(Vec(nine), (Bytes{0xA1, 0xA2}));
    EXPECT_EQ(Bytes(one.get(), one.get() + 3), (Bytes{0xB1, 0xB2, 0xB3}));
    EXPECT_EQ(Vec(copy.GetParam(1)), (Bytes{0xB1, 0xB2, 0xB3}));
    EXPECT_EQ(Vec(copy.Serialize()),
              (Bytes{4, 3, 1, 3, 0, 0, 0, 0xB1, 0xB2, 0xB3, 5, 0, 0, 0, 0, 9, 2, 0, 0, 0, 0xA1, 0xA2}));

    // Moved-from commands are empty; the target keeps the received bytes.
    BCommand source = BCommand::CreateFromByteArray(copy.Serialize());
    BCommand target(2);
    target = std::move(source);
    // Reading a moved-from command is intended here: BCommand is expected to leave it empty and
    // usable.
    EXPECT_EQ(source.GetParamCount(), 0u);
    EXPECT_EQ(Vec(target.GetParam(9)), (Bytes{0xA1, 0xA2}));
    BCommand constructed(std::move(target));
    EXPECT_EQ(target.GetParamCount(), 0u);
    EXPECT_EQ(Vec(constructed.GetParam(1)), (Bytes{0xB1, 0xB2, 0xB3}));
}

// Descending ids are the opposite of the order in which records are written, so each new one has
// to go in front of those already stored.
TEST(BCommandWireFormat, AllIdsInReverseOrder)
{
    // 255 records, the most the count allows, from id 255 down to 1.
    Bytes in{6, 255};
    for (int id = 255; id >= 1; --id)
        in.insert(in.end(), {static_cast<std::uint8_t>(id), 1, 0, 0, 0, static_cast<std::uint8_t>(id ^ 0x5A)});
    BCommand c;
    ASSERT_EQ(c.TryDeserialize(in.data(), in.size()), in.size());
    const std::vector<std::uint8_t> ids = c.GetParamIds();
    ASSERT_EQ(ids.size(), 255u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(ids.front(), 1);
    // The value is derived from the id, so a record filed under the wrong id would be noticed.
    for (int id = 1; id <= 255; ++id)
        EXPECT_EQ(c.GetParamValue<std::uint8_t>(static_cast<std::uint8_t>(id)).second, id ^ 0x5A);
    const Bytes out = Vec(c.Serialize());
    EXPECT_EQ(out.size(), in.size());
    // The record that came last in the input is written first: id 1, length 1, value 0x5B.
    EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 8), (Bytes{1, 1, 0, 0, 0, 1 ^ 0x5A}));
}
