// The command wire form against an independent python3 implementation
// (tests/peers/bcommand_wire.py): typed commands built on both sides must have
// the same bytes, each side must read the other's, both parsers must agree on
// broken input, and frames sent over a loopback socket must come out whole.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/IpcStructParser.h"
#include "foundation/commands/ManagementInfo.h"
#include "foundation/streams/StreamDataBase.h"
#include "foundation/text/ByteArrayTextConversion.h"
#include "foundation/text/CException.h"
#include "foundation/text/TextConversion.h"
#include "tests/support/Hex.h"
#include "tests/support/RunProgram.h"

using namespace qxhelper;

namespace
{
using Bytes = std::vector<std::uint8_t>;

const std::string Peer = std::string(QX_SOURCE_DIR) + "/tests/peers/bcommand_wire.py";

std::string PeerHex(const std::uint8_t* data, std::size_t n) { return qxpeers::BytesToHex(data, n); }

// A null array is written as no digits, whatever length the tuple states, so null and empty tuples
// both give an empty string.
std::string PeerHex(const ByteArrayTuple& t)
{
    return PeerHex(std::get<1>(t).get(), std::get<1>(t) ? std::get<0>(t) : 0);
}

// Takes two digits per byte, so "0aff" gives 0x0A, 0xFF. A last single digit is dropped, and empty
// text gives no bytes. std::stoi throws when a pair does not start with a hex digit.
Bytes Unhex(const std::string& text)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

ByteArrayTuple TupleFromHex(const std::string& text)
{
    const Bytes bytes = Unhex(text);
    return CreateByteArrayTupleCopy(bytes.data(), bytes.size());
}

// Runs the peer with the given arguments (and optional stdin file) and
// answers its output lines.
std::vector<std::string> RunPeer(const std::string& arguments, const std::string& input = "")
{
    std::string command = "/usr/bin/python3 " + Peer + " " + arguments;
    if (!input.empty())
        command += " < " + input;
    // A failing peer is recorded with EXPECT, since ASSERT cannot be used in a function that
    // returns a value. The test therefore runs on, and callers must check the number of lines
    // before they index them.
    const auto run = qxpeers::RunShell(command, std::string(), qxpeers::Stderr::Shown);
    EXPECT_EQ(run.status, 0) << command;
    // Whole lines only, as the peer ends each of its answers.
    return run.OutLines();
}

// Text that does not parse marks the test as failed but still returns a value, so the caller goes
// on with whatever was read.
Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
    return value;
}

// Each array element is one code point and becomes one wchar_t. Where wchar_t has 32 bits, as on
// Linux, 0x1F600 stays a single character and no surrogate pair is needed.
std::wstring Text(const Json::Value& codePoints)
{
    std::wstring text;
    for (const auto& cp : codePoints)
        text.push_back(static_cast<wchar_t>(cp.asUInt()));
    return text;
}

std::vector<std::wstring> Texts(const Json::Value& list)
{
    std::vector<std::wstring> out;
    for (const auto& item : list)
        out.push_back(Text(item));
    return out;
}

std::vector<ByteArrayTuple> ByteArrays(const Json::Value& list)
{
    std::vector<ByteArrayTuple> out;
    for (const auto& item : list)
        out.push_back(TupleFromHex(item.asString()));
    return out;
}

// An id of the wrong size fails the test without reading or writing out of bounds: at most 16
// bytes are copied, and a short input leaves the rest of the id zero.
boost::uuids::uuid Uuid(const Json::Value& value)
{
    const Bytes raw = Unhex(value.asString());
    boost::uuids::uuid id{};
    EXPECT_EQ(raw.size(), id.size()) << "not a 16-byte id: " << value.asString();
    std::copy_n(raw.begin(), std::min(raw.size(), id.size()), id.begin());
    return id;
}

// The peer's "alt" number picks the type held by the PropertyValue, so the numbers here must stay
// in step with those the peer writes. The casts fix the exact integer type handed to the
// constructor. Any number outside 1 to 10 is read as a double.
PropertyValue AnyValue(const Json::Value& e)
{
    const Json::Value& v = e["value"];
    switch (e["alt"].asInt())
    {
    case 1:
        return PropertyValue(static_cast<std::int32_t>(v.asInt()));
    case 2:
        return PropertyValue(Text(v));
    case 3:
        return PropertyValue(v.asBool());
    case 4:
        return PropertyValue(TupleFromHex(v.asString()));
    case 5:
    {
        std::vector<std::int32_t> out;
        for (const auto& x : v)
            out.push_back(x.asInt());
        return PropertyValue(out);
    }
    case 6:
        return PropertyValue(Texts(v));
    case 7:
    {
        std::vector<bool> out;
        for (const auto& x : v)
            out.push_back(x.asBool());
        return PropertyValue(out);
    }
    case 8:
        return PropertyValue(static_cast<std::int64_t>(v.asInt64()));
    case 9:
        return PropertyValue(ByteArrays(v));
    case 10:
    {
        std::vector<std::int64_t> out;
        for (const auto& x : v)
            out.push_back(x.asInt64());
        return PropertyValue(out);
    }
    default:
        return PropertyValue(v.asDouble());
    }
}

// The cast in each branch decides which type AddParamValue sees: asUInt() alone would offer the
// same type for "u8" and "u32". A new kind needs a branch here and one in CheckEntry, which passes
// over kinds it does not know, while this function reports them as failures.
void AddEntry(BCommand& c, const Json::Value& e)
{
    const auto id = static_cast<std::uint8_t>(e["id"].asUInt());
    const std::string kind = e["kind"].asString();
    const Json::Value& v = e["value"];
    if (kind == "u8")
        c.AddParamValue(id, static_cast<std::uint8_t>(v.asUInt()));
    else if (kind == "bool")
        c.AddParamValue(id, v.asBool());
    else if (kind == "i32")
        c.AddParamValue(id, static_cast<std::int32_t>(v.asInt()));
    else if (kind == "u32")
        c.AddParamValue(id, static_cast<std::uint32_t>(v.asUInt()));
    else if (kind == "i64")
        c.AddParamValue(id, static_cast<std::int64_t>(v.asInt64()));
    else if (kind == "u64")
        c.AddParamValue(id, static_cast<std::uint64_t>(v.asUInt64()));
    else if (kind == "double")
        c.AddParamValue(id, v.asDouble());
    else if (kind == "uuid")
        c.AddParamUUID(id, Uuid(v));
    else if (kind == "string")
        c.AddParamString(id, Text(v));
    else if (kind == "bytes")
        c.AddParamByteArray(id, TupleFromHex(v.asString()));
    else if (kind == "vec_i32")
    {
        std::vector<std::int32_t> values;
        for (const auto& x : v)
            values.push_back(x.asInt());
        c.AddParamVectorOfInteger(id, values);
    }
    else if (kind == "vec_string")
        c.AddParamVectorOfString(id, Texts(v));
    else if (kind == "vec_bytes")
        c.AddParamVectorOfByteArray(id, ByteArrays(v));
    else if (kind == "any")
        c.AddParamAny(id, AnyValue(e), static_cast<std::uint8_t>(e["descid"].asUInt()));
    else
        ADD_FAILURE() << "unknown kind " << kind;
}

// Reads each entry back with the typed getter of its kind.
void CheckEntry(const BCommand& c, const Json::Value& e)
{
    const auto id = static_cast<std::uint8_t>(e["id"].asUInt());
    const std::string kind = e["kind"].asString();
    const Json::Value& v = e["value"];
    SCOPED_TRACE(kind + " under id " + std::to_string(id));
    if (kind == "u8")
    {
        EXPECT_EQ(c.GetParamValue<std::uint8_t>(id).second, v.asUInt());
    }
    else if (kind == "bool")
    {
        EXPECT_EQ(c.GetParamValue<bool>(id).second, v.asBool());
    }
    else if (kind == "i32")
    {
        EXPECT_EQ(c.GetParamValue<std::int32_t>(id).second, v.asInt());
    }
    else if (kind == "u32")
    {
        EXPECT_EQ(c.GetParamValue<std::uint32_t>(id).second, v.asUInt());
    }
    else if (kind == "i64")
    {
        EXPECT_EQ(c.GetParamValue<std::int64_t>(id).second, v.asInt64());
    }
    else if (kind == "u64")
    {
        EXPECT_EQ(c.GetParamValue<std::uint64_t>(id).second, v.asUInt64());
    }
    else if (kind == "double")
    {
        EXPECT_EQ(c.GetParamValue<double>(id).second, v.asDouble());
    }
    else if (kind == "uuid")
    {
        // Compares the whole pair, so the reported length of 16 is checked along with the id.
        EXPECT_EQ(c.GetParamUUID(id), std::make_pair(std::uint64_t(16), Uuid(v)));
    }
    else if (kind == "string")
    {
        EXPECT_EQ(c.GetParamString(id).second, Text(v));
    }
    else if (kind == "bytes")
    {
        EXPECT_EQ(PeerHex(c.GetParam(id)), v.asString());
    }
    else if (kind == "vec_i32")
    {
        std::vector<std::int32_t> values;
        for (const auto& x : v)
            values.push_back(x.asInt());
        EXPECT_EQ(c.GetParamVectorOfInteger(id).second, values);
    }
    else if (kind == "vec_string")
    {
        EXPECT_EQ(c.GetParamVectorOfString(id).second, Texts(v));
    }
    else if (kind == "vec_bytes")
    {
        const auto got = c.GetParamVectorOfByteArray(id).second;
        // The sizes must match before the loop indexes got by the positions of v. On a mismatch
        // only this function returns, and the caller goes on to the next entry.
        ASSERT_EQ(got.size(), v.size());
        for (Json::ArrayIndex i = 0; i < v.size(); ++i)
            EXPECT_EQ(PeerHex(got[i]), v[i].asString());
    }
    else if (kind == "any")
    {
        // The descid has to be the one AddEntry passed for this entry, and the expected value is
        // rebuilt by the same AnyValue.
        EXPECT_TRUE(c.GetParamAny(id, static_cast<std::uint8_t>(e["descid"].asUInt())).second == AnyValue(e));
    }
}

// The process id keeps test processes that run at the same time from sharing a file. Within one
// process the stem has to differ.
std::string TempFile(const std::string& stem)
{
    return std::string(QX_BINARY_DIR) + "/" + stem + "_" + std::to_string(getpid()) + ".txt";
}
} // namespace

TEST(BCommandPeer, TypedCommandsMatchPythonBothWays)
{
    const auto lines = RunPeer("generate 20261216 300");
    ASSERT_EQ(lines.size(), 300u);
    for (const std::string& line : lines)
    {
        const Json::Value command = ParseJson(line);
        const std::string wire = command["wire"].asString();
        // The trace shows at most the first 80 hex digits, which is 40 bytes of the wire form.
        SCOPED_TRACE(wire.substr(0, 80));

        BCommand built(static_cast<std::uint8_t>(command["type"].asUInt()));
        for (const auto& entry : command["params"])
            AddEntry(built, entry);
        EXPECT_EQ(PeerHex(built.Serialize()), wire);

        // Reads the peer's bytes rather than those of built, so an error in writing cannot hide a
        // matching error in reading.
        BCommand parsed;
        parsed.Deserialize(TupleFromHex(wire));
        EXPECT_EQ(parsed.GetCommandType(), command["type"].asUInt());
        for (const auto& entry : command["params"])
            CheckEntry(parsed, entry);
    }
}

TEST(BCommandPeer, PythonDecodesOurCommandsAndAgreesOnBrokenOnes)
{
    // The fixed seed gives the same inputs on each run, because the standard defines the output of
    // mt19937 exactly. Adding or removing a call to rng changes every input after it.
    std::mt19937 rng(4711);
    std::vector<Bytes> inputs;
    for (int i = 0; i < 300; ++i)
    {
        BCommand c(static_cast<std::uint8_t>(rng()));
        // From 0 to 11 parameters, each with a value of 0 to 63 bytes. The ids are random bytes,
        // so one command may be given the same id more than once.
        const int count = rng() % 12;
        for (int p = 0; p < count; ++p)
        {
            Bytes value(rng() % 64);
            for (auto& b : value)
                b = static_cast<std::uint8_t>(rng());
            if (value.empty())
                c.SetParamEmpty(static_cast<std::uint8_t>(rng()));
            else
                c.AddParam(static_cast<std::uint8_t>(rng()), value.data(), value.size());
        }
        const ByteArrayTuple wire = c.Serialize();
        const Bytes bytes(std::get<1>(wire).get(), std::get<1>(wire).get() + std::get<0>(wire));
        // The intact command goes in first and its damaged twin second, so even indexes are intact
        // and odd ones damaged. The final check of the loop over the answers depends on this
        // order.
        inputs.push_back(bytes);
        // A damaged twin: cut short, one byte changed, or a byte appended.
        Bytes damaged = bytes;
        switch (rng() % 3)
        {
        case 0:
            // The remainder is below the current size, so at least one byte is lost, and all of
            // them may be.
            damaged.resize(rng() % damaged.size());
            break;
        case 1:
            // The new byte can equal the old one, and a changed value byte can still leave a
            // readable command. That is why the peer's answer, and not the kind of damage, decides
            // below whether an error is expected.
            damaged[rng() % damaged.size()] = static_cast<std::uint8_t>(rng());
            break;
        default:
            damaged.push_back(static_cast<std::uint8_t>(rng()));
            break;
        }
        inputs.push_back(damaged);
    }

    const std::string file = TempFile("bcommand_peer_decode");
    {
        // The stream lives in its own block so that it is flushed and closed before the peer reads
        // the file. An input cut to nothing becomes an empty line, which still needs its own
        // answer.
        std::ofstream out(file);
        for (const Bytes& input : inputs)
            out << PeerHex(input.data(), input.size()) << "\n";
    }
    const auto lines = RunPeer("decode", file);
    std::remove(file.c_str());
    ASSERT_EQ(lines.size(), inputs.size());

    for (std::size_t i = 0; i < inputs.size(); ++i)
    {
        const Bytes& input = inputs[i];
        const Json::Value answer = ParseJson(lines[i]);
        SCOPED_TRACE(PeerHex(input.data(), input.size()));
        BCommand ours;
        // Stays empty when nothing is thrown, so a peer error that we do not share also shows up
        // as a mismatch below.
        std::string error;
        try
        {
            ours.Deserialize(input.data(), input.size());
        }
        catch (const qxstd::CException& e)
        {
            error = e.what();
        }
        // Both sides must refuse the same inputs with the same message, so changing the text of a
        // parser exception means changing the peer too.
        if (answer.isMember("error"))
        {
            EXPECT_EQ(error, answer["error"].asString());
            continue;
        }
        ASSERT_EQ(error, "");
        EXPECT_EQ(ours.GetCommandType(), answer["type"].asUInt());
        // A fresh command is used, so nothing read by the earlier Deserialize can affect the count
        // of bytes used.
        EXPECT_EQ(BCommand().TryDeserialize(input.data(), input.size()), answer["used"].asUInt());
        EXPECT_EQ(ours.GetParamCount(), answer["params"].size());
        // JSON member names are strings, so the peer's ids arrive as decimal text: "200" is turned
        // back into id 200.
        for (const auto& id : answer["params"].getMemberNames())
            EXPECT_EQ(PeerHex(ours.GetParam(static_cast<std::uint8_t>(std::stoi(id)))), answer["params"][id].asString());
        EXPECT_EQ(PeerHex(ours.Serialize()), answer["reencoded"].asString());
        // Only intact inputs must come back byte for byte. A damaged one that still parses may be
        // written differently, so for those the two sides only have to agree with each other.
        if (i % 2 == 0)
        {
            EXPECT_EQ(answer["reencoded"].asString(), PeerHex(input.data(), input.size()));
        }
    }
}

TEST(BCommandPeer, TextConversionsMatchPython)
{
    const auto lines = RunPeer("texts 99 200");
    ASSERT_EQ(lines.size(), 200u);
    for (const std::string& line : lines)
    {
        const Json::Value sample = ParseJson(line);
        const std::wstring text = Text(sample["cps"]);
        const std::string utf8 = sample["utf8"].asString();
        const std::string utf16 = sample["utf16"].asString();
        SCOPED_TRACE(utf8);

        const std::string narrow = qxstd::ToUtf8(text);
        EXPECT_EQ(PeerHex(reinterpret_cast<const std::uint8_t*>(narrow.data()), narrow.size()), utf8);
        const Bytes raw = Unhex(utf8);
        EXPECT_EQ(qxstd::FromUtf8(std::string(raw.begin(), raw.end())), text);

        EXPECT_EQ(PeerHex(WStringToByteArrayTuple(text, false)), utf16);
        EXPECT_EQ(ByteArrayTupleToWString(TupleFromHex(utf16), false), text);
        const std::u16string units = qxstd::ConvertToUtf16(text);
        // Each UTF-16 unit takes four hex digits: "A" is one unit and four digits, while U+1F600
        // is a surrogate pair with two units and eight digits.
        EXPECT_EQ(units.size() * 4, utf16.size());
        EXPECT_EQ(qxstd::Utf16ToWString(units), text);
    }
}

namespace
{
// Connects to the peer's port and feeds what arrives into the frame reader
// until count commands are complete, the peer closes, or the time-out passes.
std::vector<BCommandPtr> ReceiveFrames(int port, std::size_t count, std::int32_t& lastResult)
{
    std::vector<BCommandPtr> got;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        close(fd);
        ADD_FAILURE() << "connect failed";
        return got;
    }
    StreamDataBase buffer;
    IpcStructParser parser;
    // Set before any data arrives, so a peer that closes at once leaves NeedMoreData and not a
    // stale value from the caller.
    lastResult = IpcStructParser::NeedMoreData;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::uint8_t chunk[8192];
    while (got.size() < count && std::chrono::steady_clock::now() < deadline)
    {
        pollfd ready{fd, POLLIN, 0};
        // A wait of at most 200 ms lets the loop look at the deadline again even when the peer
        // sends nothing.
        if (poll(&ready, 1, 200) <= 0)
            continue;
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        // Zero means the peer closed the connection and a negative value is an error. Both end the
        // loop with the frames gathered so far, and the caller notices any that are missing.
        if (n <= 0)
            break;
        buffer.AddData(chunk, static_cast<std::size_t>(n), false);
        // One chunk may hold several frames, or only part of one, so the parser is called until it
        // has no complete command left. This can take got past count, which the caller's size
        // check would show.
        while ((lastResult = parser.ParseIpcStruct(buffer)) == IpcStructParser::CommandReady)
            got.push_back(parser.TakeCommand());
        if (lastResult == IpcStructParser::Malformed)
            break;
    }
    close(fd);
    return got;
}

// The order matters: the peer first prints its port, then one JSON line per frame, and only after
// all those lines are read does this side connect and compare what arrives with them.
void FramesOverLoopback(const std::string& mode, int seed, std::size_t count)
{
    const std::string command = "/usr/bin/python3 " + Peer + " serve " + std::to_string(seed) + " " +
                                std::to_string(count) + " " + mode;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[1 << 16];
    int port = 0;
    ASSERT_TRUE(std::fgets(line, sizeof(line), pipe));
    ASSERT_EQ(std::sscanf(line, "port %d", &port), 1);
    std::vector<std::string> wires;
    // fgets hands over at most 65535 characters at a time, so a longer JSON line comes in pieces.
    // With 100000 characters and a newline, the first call gives 65535 and the second 34466, and
    // only then is the line parsed.
    std::string pending;
    while (wires.size() < count && std::fgets(line, sizeof(line), pipe))
    {
        pending += line;
        if (pending.back() != '\n')
            continue;
        wires.push_back(ParseJson(pending)["wire"].asString());
        pending.clear();
    }
    ASSERT_EQ(wires.size(), count);

    std::int32_t last = 0;
    const auto got = ReceiveFrames(port, count, last);
    // pclose waits for the peer to exit, so it comes after ReceiveFrames has closed the socket. It
    // also stands before the size check, which may return early.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_NE(last, IpcStructParser::Malformed);
    ASSERT_EQ(got.size(), count);
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(PeerHex(got[i]->Serialize()), wires[i]) << i;
}
} // namespace

// Tiny writes make it likely that the parser meets frames that are still incomplete, though TCP
// may join several bytes into one read.
TEST(BCommandPeer, FramesOverLoopbackOneByteAtATime)
{
    FramesOverLoopback("bytewise", 11, 25);
}

// Larger runs of data exercise the other case, where one read can carry several frames and the
// start of the next.
TEST(BCommandPeer, FramesOverLoopbackInBursts)
{
    FramesOverLoopback("bursts", 12, 200);
}

TEST(BCommandPeer, ManagementInfoFromPython)
{
    const auto lines = RunPeer("managementinfo");
    ASSERT_EQ(lines.size(), 1u);
    const auto info = ManagedDeviceCommands::ManagementInfo::Deserialize(TupleFromHex(lines[0]));
    boost::uuids::uuid expected;
    // The expected id is the run of bytes 0x10 to 0x1F, so swapped or shifted bytes would show.
    for (int i = 0; i < 16; ++i)
        expected.data[i] = static_cast<std::uint8_t>(0x10 + i);
    EXPECT_EQ(info.GetManagementId(), expected);
    EXPECT_EQ(info.GetValue(3), 0u) << "a 2-byte parameter 3 reads as 0";
    // Each number has its own expected value, such as 0x2002 for 2 and 0xA00A for 10, so a value
    // stored under the wrong number is noticed. Number 3 is left out because it is checked above.
    for (const std::uint32_t n : {2u, 4u, 5u, 6u, 7u, 8u, 9u, 10u})
    {
        EXPECT_EQ(info.GetValue(static_cast<int>(n)), 0x1000u * n + n) << n;
    }
    EXPECT_EQ(info.GetValue(11), 0u);
}
