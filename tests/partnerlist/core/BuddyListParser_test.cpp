// The buddy-list reader: a hand-written list at every split between
// parameters 15 and 94, each failure from a minimal input, the edge cases of
// the layout, and thousands of lists from an independent python writer and
// reader (tests/peers/buddy_list.py), intact and damaged.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "foundation/commands/BCommand.h"
#include "foundation/text/CException.h"
#include "foundation/text/TextConversion.h"
#include "partnerlist/core/BuddyListParser.h"
#include "tests/support/Hex.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace qxpartnerlistparser;

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Built from the source directory given at compile time, so the script is found whatever directory
// the test is started in.
const std::string Peer = std::string(QX_SOURCE_DIR) + "/tests/peers/buddy_list.py";

// Hex with any spaces, as the lists are written below.
Bytes Unhex(const std::string& text)
{
    // Gives 0 to 15 for a hex digit of either case and -1 for anything else, which the loop below
    // uses to skip spaces and line ends.
    const auto nibble = [](char c) -> int
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    // Holds the first digit of a pair, or -1 between pairs. For "14" the 1 is kept, then 1 << 4 |
    // 4 gives 0x14. A digit left without a partner at the end is dropped without notice.
    int high = -1;
    for (const char c : text)
    {
        const int value = nibble(c);
        if (value < 0)
            continue;
        if (high < 0)
            high = value;
        else
        {
            out.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    return out;
}

std::string Hex(const std::uint8_t* data, std::uint64_t length)
{
    return qxpeers::BytesToHex(data, static_cast<std::size_t>(length));
}

std::string Hex(const qxhelper::ByteArrayTuple& bytes)
{
    // An array without a buffer gives the empty string, so a field that was never set and one of
    // length 0 look the same in the comparisons.
    return std::get<1>(bytes) ? Hex(std::get<1>(bytes).get(), std::get<0>(bytes)) : std::string();
}

// Reads straight from the bytes with no command around them, which gives the result the split
// versions are compared with.
ParseListResult Parse(const Bytes& bytes) { return ParseBuddyList(bytes.data(), bytes.size()); }

// The command carrying the list as parameter 15 (the first split bytes) and
// 94 (the rest); an empty part is left out, as the server does.
qxhelper::BCommand ListCommand(const Bytes& bytes, std::size_t split)
{
    // The split may be anything from 0 to the size, both included. Beyond that the unsigned
    // subtraction for the second part would wrap to a huge length.
    qxhelper::BCommand command(8);
    command.AddParam(15, bytes.data(), split);
    command.AddParam(94, bytes.data() + split, bytes.size() - split);
    return command;
}

// The message of the failure, or "" when the list was read.
std::string FailureOf(const Bytes& bytes)
{
    // Only the reader's own exception type is turned into text. Any other exception passes through
    // and makes the test fail, rather than being taken for an expected error.
    try
    {
        Parse(bytes);
    }
    catch (const qxstd::CException& e)
    {
        return e.what();
    }
    return std::string();
}

// ---- the records as the python peer writes them ----------------------------

Json::Value Connection(const qxpartnerlist::PListConnectionData& data)
{
    // The keys have to be spelled as the peer spells them, since records are compared as whole
    // JSON texts and a missing or renamed key counts as a difference.
    Json::Value conn(Json::objectValue);
    conn["57"] = data.GetValue57();
    conn["58"] = data.GetValue58();
    conn["59"] = data.GetValue59();
    conn["60"] = data.GetValue60();
    conn["61"] = data.GetValue61();
    conn["62"] = data.GetValue62();
    conn["63"] = data.GetValue63();
    conn["64"] = data.GetValue64();
    // The values of tags 68 and 69 are stored as one pair. They are written apart here so that
    // swapped halves would be seen.
    conn["68"] = data.GetValues68And69().GetFirst();
    conn["69"] = data.GetValues68And69().GetSecond();
    conn["70"] = data.GetValue70();
    return conn;
}

Json::Value Text(const std::wstring& text) { return Json::Value(qxstd::ToUtf8(text)); }

Json::Value ToJson(const ParsedGroup& g)
{
    Json::Value v(Json::objectValue);
    v["groupId"] = g.groupId;
    v["name"] = Text(g.name);
    v["expandedState"] = g.expandedState;
    v["shared"] = g.shared;
    v["ownGroup"] = g.ownGroup;
    v["value82"] = Text(g.value82);
    v["value111"] = g.value111;
    v["sharedPermissions"] = g.sharedPermissions;
    v["value81"] = g.value81;
    // JSON has no type for raw bytes, so byte arrays are compared as lower-case hex on both sides.
    v["keyBlob"] = Hex(g.keyBlob);
    v["ownerAccountId"] = g.ownerAccountId;
    v["conn"] = Connection(g.connectionData);
    return v;
}

Json::Value ToJson(const ParsedBuddy& b)
{
    Json::Value v(Json::objectValue);
    v["buddyId"] = b.buddyId;
    v["accountId"] = b.accountId;
    v["marrockId"] = b.marrockId;
    v["groupId"] = b.groupId;
    v["alias"] = Text(b.alias);
    v["value33"] = Text(b.value33);
    v["identifier"] = Text(b.identifier);
    v["value40"] = b.value40;
    v["value113"] = b.value113;
    v["onlineState"] = b.onlineState;
    v["encryptedPassword"] = Hex(b.encryptedPassword);
    v["encryptedNote"] = Hex(b.encryptedNote);
    v["value117"] = Hex(b.value117);
    v["value28"] = b.value28;
    v["value27"] = b.value27;
    v["value45"] = b.value45;
    v["hadConnection"] = b.hadConnection;
    v["value52"] = b.value52;
    v["flag102"] = b.flag102;
    // This string may hold zero bytes and bytes that are not UTF-8, as the reader keeps them
    // unchanged. As hex they all survive the way through JSON.
    v["value114"] = Hex(reinterpret_cast<const std::uint8_t*>(b.value114.data()), b.value114.size());
    v["value104"] = b.value104;
    v["conn"] = Connection(b.connectionData);
    return v;
}

Json::Value ToJson(const ParsedContactComputer& c)
{
    Json::Value v(Json::objectValue);
    v["contactId"] = c.contactId;
    v["number"] = c.number;
    v["marrockId"] = c.marrockId;
    v["value40"] = c.value40;
    v["value113"] = c.value113;
    v["value45"] = c.value45;
    v["onlineState"] = c.onlineState;
    return v;
}

template <typename Record>
Json::Value ToJsonList(const std::vector<Record>& records)
{
    // Starting from an array value makes an empty list print as [] and not as null, which would
    // differ from the peer's text.
    Json::Value list(Json::arrayValue);
    for (const Record& record : records)
        list.append(ToJson(record));
    return list;
}

Json::Value ToJson(const ParseListResult& result)
{
    // The online states of the result are not written, so comparisons through JSON say nothing
    // about them; those with == on the whole result are separate.
    Json::Value v(Json::objectValue);
    v["groups"] = ToJsonList(result.groups);
    v["computers"] = ToJsonList(result.computers);
    v["contacts"] = ToJsonList(result.contacts);
    v["contactComputers"] = ToJsonList(result.contactComputers);
    return v;
}

// One text for equal documents, whatever number types the JSON reader chose.
std::string Canonical(const Json::Value& value)
{
    // Both sides go through this same writer, so spacing and escapes cannot differ. Object members
    // come out sorted by key, and a 5 prints alike whether it was read as signed or unsigned.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// The peer's standard output for the given arguments and standard input.
std::string RunPeerText(const std::string& arguments, const std::string& input = "")
{
    // The path is quoted for the shell, the arguments are not, so "write 1 2" reaches the script
    // as three arguments.
    const std::string command = "/usr/bin/python3 '" + Peer + "' " + arguments;
    const auto run = qxpeers::RunShell(command, input, qxpeers::Stderr::Shown);
    // EXPECT and not ASSERT, as an ASSERT cannot be used in a function that returns a value. The
    // output is handed back even after a failed run, so the callers check the number of lines
    // themselves.
    EXPECT_EQ(run.status, 0) << command;
    return run.out;
}

// The same, one JSON document per line.
std::vector<Json::Value> RunPeer(const std::string& arguments, const std::string& input = "")
{
    std::vector<Json::Value> lines;
    std::istringstream in(RunPeerText(arguments, input));
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(in, line))
    {
        Json::Value value;
        std::string errors;
        std::istringstream lineIn(line);
        // A line that cannot be read is reported and left out, so the result gets shorter and the
        // size checks of the callers stop them before they pair answers with the wrong inputs.
        if (!Json::parseFromStream(builder, lineIn, &value, &errors))
            ADD_FAILURE() << "peer printed no JSON: " << line;
        else
            lines.push_back(value);
    }
    return lines;
}

// What our reader makes of the bytes, in the peer's verdict form.
Json::Value Verdict(const Bytes& bytes)
{
    // A failure becomes an object with the single member "error", holding the message. Comparing
    // verdicts thus compares the error texts too, not just whether both sides failed.
    try
    {
        return ToJson(Parse(bytes));
    }
    catch (const qxstd::CException& e)
    {
        Json::Value failure(Json::objectValue);
        failure["error"] = e.what();
        return failure;
    }
}

// ---- the hand-written list ------------------------------------------------

const char* const HandWritten = "14 11 04000000 05000000 0A 04000000 41000000 "
                                "13 12 04000000 07000000 07 04000000 15CD5B07 11 04000000 05000000 "
                                "15 12 04000000 09000000 1A 04000000 01000000 27 04000000 02000000";

// The list is a run of markers and fields: 14, 13 and 15 (hex) open a group, a buddy and a contact
// computer, and a field is a tag byte, a four-byte little-endian length and the value. In the
// group, 11 04000000 05000000 is tag 17 with length 4 and value 5, the group id.
void ExpectHandWrittenRecords(const ParseListResult& result)
{
    ASSERT_EQ(result.groups.size(), 1u);
    EXPECT_EQ(result.groups[0].groupId, 5u);
    EXPECT_EQ(result.groups[0].name, L"A");
    // The list has no tag 65 for this group, so 2 is the value a group gets when the field is
    // missing.
    EXPECT_EQ(result.groups[0].expandedState, 2u);
    ASSERT_EQ(result.computers.size(), 1u);
    EXPECT_EQ(result.computers[0].buddyId, 7u);
    // The bytes 15CD5B07 are 0x075BCD15 in little-endian order, which is 123456789.
    EXPECT_EQ(result.computers[0].marrockId, 123456789u);
    EXPECT_EQ(result.computers[0].groupId, 5u);
    EXPECT_TRUE(result.contacts.empty());
    ASSERT_EQ(result.contactComputers.size(), 1u);
    EXPECT_EQ(result.contactComputers[0].contactId, 9u);
    EXPECT_EQ(result.contactComputers[0].number, 1u);
    EXPECT_EQ(result.contactComputers[0].onlineState, 2u);
    EXPECT_TRUE(result.onlineStates.empty());
}

TEST(BuddyListParserTest, HandWrittenListGivesItsThreeRecords) { ExpectHandWrittenRecords(Parse(Unhex(HandWritten))); }

TEST(BuddyListParserTest, HandWrittenListGivesTheSameRecordsAtEverySplit)
{
    const Bytes bytes = Unhex(HandWritten);
    const ParseListResult whole = Parse(bytes);
    // Both ends are included: the 75 bytes give 76 splits, the first and last with one part empty.
    // The cuts in between fall into markers, lengths and values alike, so the reader must join the
    // parts before it looks for fields.
    for (std::size_t split = 0; split <= bytes.size(); ++split)
    {
        const ParseListResult result = ParseBuddyListCommand(ListCommand(bytes, split));
        EXPECT_EQ(result, whole) << "split at " << split;
    }
    ExpectHandWrittenRecords(whole);
}

TEST(BuddyListParserTest, MissingOrEmptyParametersGiveEmptyLists)
{
    // Three ways of having no list: both parameters missing, both present but empty, and a byte
    // array without a buffer. None of them counts as a failure.
    const ParseListResult none = ParseBuddyListCommand(qxhelper::BCommand(8));
    EXPECT_EQ(none, ParseListResult());
    qxhelper::BCommand empty(8);
    empty.SetParamEmpty(15);
    empty.SetParamEmpty(94);
    EXPECT_EQ(ParseBuddyListCommand(empty), ParseListResult());
    EXPECT_EQ(ParseBuddyList(qxhelper::ByteArrayTuple()), ParseListResult());
}

// ---- failures ---------------------------------------------------------------

TEST(BuddyListParserTest, EachFailureComesFromAMinimalInput)
{
    // The inputs also fix which check comes first. An int of length 0 fails on its length and not
    // for lack of data, while one of length 4 with two bytes left passes that check and then runs
    // out. A group key of length FFFFFFFF has to be refused without the length wrapping round.
    const struct
    {
        const char* what;
        const char* hex;
        const char* message;
    } cases[] = {
        {"length cut short at top level", "01 0000", "not enough data"},
        {"length cut short in a record", "14 11 0400", "not enough data"},
        {"int of 2 bytes", "14 11 02000000 0500", "parameter length doesn't match an int"},
        {"int of 5 bytes", "13 12 05000000 0000000000", "parameter length doesn't match an int"},
        {"int of a contact computer", "15 27 00000000", "parameter length doesn't match an int"},
        {"int value cut short", "14 11 04000000 0500", "not enough data"},
        {"bool of 4 bytes", "13 32 04000000 01000000", "parameter length doesn't match a bool"},
        {"bool value missing", "13 32 01000000", "not enough data"},
        {"wide string too long", "14 0A 05000000 41000000", "string size too large"},
        {"narrow string too long", "13 72 02000000 41", "string size too large"},
        {"buffer too long", "13 23 03000000 0102", "extracted buffer size too large"},
        {"group key too long", "14 59 FFFFFFFF", "extracted buffer size too large"},
        {"skipped field too long", "13 6A 03000000 0102", "not enough data"},
    };
    std::string peerInput;
    for (const auto& c : cases)
    {
        EXPECT_EQ(FailureOf(Unhex(c.hex)), c.message) << c.what;
        const Bytes bytes = Unhex(c.hex);
        // One line per case, in table order, so that the peer's answers can be matched by index.
        peerInput += Hex(bytes.data(), bytes.size()) + "\n";
    }
    // The independent reader fails the same way on each.
    const std::vector<Json::Value> theirs = RunPeer("read", peerInput);
    // Has to hold before the loop, which uses the index of the answer to reach into the table.
    ASSERT_EQ(theirs.size(), sizeof(cases) / sizeof(cases[0]));
    for (std::size_t i = 0; i < theirs.size(); ++i)
        EXPECT_EQ(theirs[i]["error"].asString(), cases[i].message) << cases[i].what;
}

TEST(BuddyListParserTest, AFailureLateInTheListReturnsNothing)
{
    // Two good records, then a broken one: the whole read fails.
    const Bytes bytes = Unhex(std::string(HandWritten) + " 13 32 02000000 0101");
    EXPECT_THROW(Parse(bytes), qxstd::CSerializationException);
    // A split at 7 cuts through the value of the first group id, so the failure is also seen when
    // the list has to be joined first.
    EXPECT_THROW(ParseBuddyListCommand(ListCommand(bytes, 7)), qxstd::CException);
}

// ---- edge cases ---------------------------------------------------------------

TEST(BuddyListParserTest, EdgeCasesOfTheLayout)
{
    using Check = std::function<void(const ParseListResult&)>;
    // Each case pairs a short list with a check of its own. Tags are hex in the input and decimal
    // in the names: 18 is tag 24, 41 is tag 65 and 6A is tag 106.
    const struct
    {
        const char* what;
        const char* hex;
        Check check;
    } cases[] = {
        {"group without tag 65 is collapsed", "14 11 04000000 05000000",
         [](const ParseListResult& r)
         {
             ASSERT_EQ(r.groups.size(), 1u);
             // Both values come from defaults, as the input has nothing but the group id.
             EXPECT_EQ(r.groups[0].expandedState, 2u);
             EXPECT_EQ(r.groups[0].connectionData.GetValue59(), 0u);
         }},
        {"group with tag 65", "14 41 04000000 01000000",
         [](const ParseListResult& r) { EXPECT_EQ(r.groups.at(0).expandedState, 1u); }},
        {"buddy without tag 24 is a computer", "13 12 04000000 07000000",
         [](const ParseListResult& r)
         {
             EXPECT_EQ(r.computers.size(), 1u);
             EXPECT_TRUE(r.contacts.empty());
         }},
        {"buddy with tag 24 = 5 is a contact", "13 12 04000000 07000000 18 04000000 05000000",
         [](const ParseListResult& r)
         {
             // Tag 24 carries the account id, and its presence moves the record from the computers
             // to the contacts. The same buddy without it is a computer in the case before.
             EXPECT_TRUE(r.computers.empty());
             ASSERT_EQ(r.contacts.size(), 1u);
             EXPECT_EQ(r.contacts[0].accountId, 5u);
         }},
        {"tag 106 is passed over inside a buddy", "13 6A 03000000 AABBCC 09 04000000 41000000",
         [](const ParseListResult& r) { EXPECT_EQ(r.computers.at(0).alias, L"A"); }},
        {"tag 65 ends a buddy, and the fields up to the next marker are passed over",
         "13 12 04000000 07000000 41 04000000 01000000 09 04000000 41000000 14 11 04000000 05000000",
         [](const ParseListResult& r)
         {
             // After tag 65 has ended the buddy, the alias field (tag 9) belongs to no record and
             // must not reach the buddy already stored. Marker 14 then opens a group as usual.
             ASSERT_EQ(r.computers.size(), 1u);
             EXPECT_EQ(r.computers[0].buddyId, 7u);
             EXPECT_TRUE(r.computers[0].alias.empty());
             ASSERT_EQ(r.groups.size(), 1u);
             EXPECT_EQ(r.groups[0].groupId, 5u);
         }},
        {"a contact computer ends at a connection-data tag",
         "15 12 04000000 09000000 39 04000000 05000000 1A 04000000 01000000",
         [](const ParseListResult& r)
         {
             // Hex 39 is tag 57, which a buddy would take as connection data. A contact computer
             // has none, so the record ends there and the number in tag 26 behind it is lost,
             // leaving 0.
             ASSERT_EQ(r.contactComputers.size(), 1u);
             EXPECT_EQ(r.contactComputers[0].contactId, 9u);
             EXPECT_EQ(r.contactComputers[0].number, 0u);
         }},
        {"a record marker ends a record", "14 13 12 04000000 07000000",
         [](const ParseListResult& r)
         {
             // Marker 13 follows marker 14 directly, so the group has no fields at all but is
             // still added to the result.
             EXPECT_EQ(r.groups.size(), 1u);
             EXPECT_EQ(r.computers.at(0).buddyId, 7u);
         }},
        {"wide string 41 00 00 00 is A", "13 09 04000000 41000000",
         [](const ParseListResult& r) { EXPECT_EQ(r.computers.at(0).alias, L"A"); }},
        {"wide string of one byte is empty", "13 09 01000000 41",
         [](const ParseListResult& r) { EXPECT_TRUE(r.computers.at(0).alias.empty()); }},
        {"the terminator is dropped whatever it holds, an odd byte ignored", "14 0A 05000000 4100 4200 7F",
         [](const ParseListResult& r) { EXPECT_EQ(r.groups.at(0).name, L"A"); }},
        {"a surrogate pair is one character", "14 0A 06000000 3DD8 00DE 0000",
         [](const ParseListResult& r) { EXPECT_EQ(r.groups.at(0).name, std::wstring(1, wchar_t(0x1F600))); }},
        {"the first and the last pair of the surrogate range", "14 0A 0A000000 00D8 00DC FFDB FFDF 0000",
         [](const ParseListResult& r) {
             // D800 DC00 gives 0x10000 and DBFF DFFF gives 0x10FFFF, the two ends of what pairs
             // can express. The pair D83D DE00 of the case before is 0x10000 + (0x3D << 10) +
             // 0x200 = 0x1F600. Each is stored as one wchar_t, which needs a type of 32 bits.
             EXPECT_EQ(r.groups.at(0).name, (std::wstring{wchar_t(0x10000), wchar_t(0x10FFFF)}));
         }},
        {"a lone surrogate half is dropped, its neighbour kept", "14 0A 0A000000 3DD8 4100 00DE 4200 0000",
         [](const ParseListResult& r) { EXPECT_EQ(r.groups.at(0).name, L"AB"); }},
        {"narrow strings and buffers keep their bytes",
         "13 72 03000000 410042 23 02000000 0001 24 00000000 75 01000000 FF",
         [](const ParseListResult& r)
         {
             const ParsedBuddy& b = r.computers.at(0);
             // The length 3 is passed along because the text has a zero byte in the middle;
             // without it the expected string would end after the A.
             EXPECT_EQ(b.value114, std::string("A\0B", 3));
             EXPECT_EQ(Hex(b.encryptedPassword), "0001");
             EXPECT_EQ(std::get<0>(b.encryptedNote), 0u);
             EXPECT_EQ(Hex(b.value117), "ff");
         }},
        {"list ending right after each marker", "14",
         [](const ParseListResult& r) { EXPECT_EQ(r.groups.at(0), ParsedGroup()); }},
        {"buddy marker alone", "13", [](const ParseListResult& r) { EXPECT_EQ(r.computers.at(0), ParsedBuddy()); }},
        {"contact-computer marker alone", "15",
         [](const ParseListResult& r) { EXPECT_EQ(r.contactComputers.at(0), ParsedContactComputer()); }},
        {"an unknown top-level field running past the end ends the list", "14 11 04000000 05000000 01 10000000 00",
         [](const ParseListResult& r) { EXPECT_EQ(r.groups.size(), 1u); }},
        {"unknown top-level fields are passed over", "FE 02000000 1314 14 11 04000000 05000000",
         [](const ParseListResult& r)
         {
             // The value of the unknown field is 13 14, the same bytes as two markers. Had the
             // reader stepped into it instead of over it, a computer would appear here.
             EXPECT_TRUE(r.computers.empty());
             EXPECT_EQ(r.groups.at(0).groupId, 5u);
         }},
        {"a later field overwrites an earlier one", "14 11 04000000 05000000 11 04000000 06000000",
         [](const ParseListResult& r) { EXPECT_EQ(r.groups.at(0).groupId, 6u); }},
        {"connection data in a buddy, 68 and 69 as the pair's halves",
         "13 39 04000000 01000000 44 04000000 02000000 45 04000000 03000000 46 04000000 04000000",
         [](const ParseListResult& r)
         {
             const auto& data = r.computers.at(0).connectionData;
             // Hex 39, 44, 45 and 46 are the tags 57, 68, 69 and 70. Four different values show
             // that none lands in another's place.
             EXPECT_EQ(data.GetValue57(), 1u);
             EXPECT_EQ(data.GetValues68And69().GetFirst(), 2u);
             EXPECT_EQ(data.GetValues68And69().GetSecond(), 3u);
             EXPECT_EQ(data.GetValue70(), 4u);
         }},
        {"a non-zero bool byte is true", "14 4F 01000000 02 50 01000000 00",
         [](const ParseListResult& r)
         {
             // The byte for tag 79 is 2, so the reader has to test for non-zero and not compare
             // with 1.
             EXPECT_TRUE(r.groups.at(0).shared);
             EXPECT_FALSE(r.groups.at(0).ownGroup);
         }},
        {"ids keep their full unsigned range", "13 12 04000000 FFFFFFFF 07 04000000 00000080",
         [](const ParseListResult& r)
         {
             EXPECT_EQ(r.computers.at(0).buddyId, 0xFFFFFFFFu);
             // The bytes 00000080 are 0x80000000, the first value that would turn negative in a
             // signed 32-bit number.
             EXPECT_EQ(r.computers.at(0).marrockId, 0x80000000u);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ParseListResult result;
        // A throw ends the whole test here and not just the case, so the cases after it are not
        // run. The trace names the one that failed.
        ASSERT_NO_THROW(result = Parse(Unhex(c.hex)));
        // Checks that use at(0) throw if the record is missing, so a wrong result fails the test
        // instead of reading past the end of the vector.
        c.check(result);
    }
}

// Byte arrays of several buddies, a group key, and an array tag that follows
// a record ended by an unknown tag (so passed over, its bytes in no record).
const char* const WithArrays = "13 12 04000000 01000000 23 03000000 A1A2A3 24 02000000 B1B2 75 01000000 C1 "
                               "14 11 04000000 05000000 59 02000000 D1D2 "
                               "13 12 04000000 02000000 18 04000000 09000000 24 00000000 75 02000000 E1E2 "
                               "63 00000000 23 04000000 F1F2F3F4 "
                               "13 12 04000000 03000000 23 01000000 99";

// Guards against byte arrays that point into the list or share a buffer. Every split is tried,
// since an array that lies across the cut is put together from both parameters.
TEST(BuddyListParserTest, EachByteArrayHoldsItsOwnBytesAndOutlivesTheList)
{
    const Bytes bytes = Unhex(WithArrays);
    for (std::size_t split = 0; split <= bytes.size(); ++split)
    {
        SCOPED_TRACE("split at " + std::to_string(split));
        // Declared outside the inner block so that they are still there when the parse result and
        // the command have been destroyed.
        qxhelper::ByteArrayTuple password, note, value117, contactNote, contactValue117, lastPassword, key;
        {
            const ParseListResult result = ParseBuddyListCommand(ListCommand(bytes, split));
            ASSERT_EQ(result.computers.size(), 2u);
            ASSERT_EQ(result.contacts.size(), 1u);
            ASSERT_EQ(result.groups.size(), 1u);
            password = result.computers[0].encryptedPassword;
            note = result.computers[0].encryptedNote;
            value117 = result.computers[0].value117;
            contactNote = result.contacts[0].encryptedNote;
            contactValue117 = result.contacts[0].value117;
            // The second computer is the last record, buddy 3. The one with tag 24 went to the
            // contacts, and the array F1F2F3F4 behind the unknown tag 63 (hex) went nowhere.
            lastPassword = result.computers[1].encryptedPassword;
            key = result.groups[0].keyBlob;
        }
        // The arrays are read after the list is gone, and one is written:
        // none may see another's bytes.
        std::get<1>(note)[0] = 0x00;
        EXPECT_EQ(Hex(password), "a1a2a3");
        // The first byte is the 0 written above and the second still the B2 from the list. In the
        // input this array lies between A1A2A3 and C1, so a shared buffer would show in those two.
        EXPECT_EQ(Hex(note), "00b2");
        EXPECT_EQ(Hex(value117), "c1");
        EXPECT_EQ(std::get<0>(contactNote), 0u);
        // A field of length 0 leaves the array without a buffer, so code that reads it has to look
        // at the length or the pointer first.
        EXPECT_FALSE(std::get<1>(contactNote));
        EXPECT_EQ(Hex(contactValue117), "e1e2");
        EXPECT_EQ(Hex(lastPassword), "99");
        EXPECT_EQ(Hex(key), "d1d2");
    }
}

// ---- against the independent writer and reader -------------------------------

TEST(BuddyListParserTest, SeededPythonListsParseToTheWritersRecords)
{
    const std::vector<Json::Value> lists = RunPeer("write 20261216 2000");
    // The second argument is the number of lists asked for. A peer that stopped early would
    // otherwise let the test pass on fewer lists.
    ASSERT_EQ(lists.size(), 2000u);
    std::size_t records = 0;
    for (const Json::Value& list : lists)
    {
        const Bytes bytes = Unhex(list["hex"].asString());
        const std::string expected = Canonical(list["records"]);
        const ParseListResult result = Parse(bytes);
        // Stops at the first difference and prints the list as hex, so the case can be tried
        // alone.
        ASSERT_EQ(Canonical(ToJson(result)), expected) << list["hex"].asString();
        records +=
            result.groups.size() + result.computers.size() + result.contacts.size() + result.contactComputers.size();

        // The same list inside the command the peer built, split where it chose.
        const Bytes wire = Unhex(list["command"].asString());
        qxhelper::BCommand command;
        // The command comes as the bytes the peer wrote, so this also checks that the command
        // reader and the peer agree on how parameters 15 and 94 are laid out.
        command.Deserialize(wire.data(), wire.size());
        ASSERT_EQ(ParseBuddyListCommand(command), result) << "split at " << list["split"].asUInt();
    }
    // More than four records per list on average. If the writer gave mostly empty lists, the
    // comparisons above would pass without showing much.
    EXPECT_GT(records, 8000u) << "the lists should not be mostly empty";
}

TEST(BuddyListParserTest, DamagedPythonListsGetThePeersVerdict)
{
    const std::vector<Json::Value> lists = RunPeer("mutate 4711 2000");
    ASSERT_EQ(lists.size(), 2000u);
    std::size_t failures = 0;
    for (const Json::Value& list : lists)
    {
        const Bytes bytes = Unhex(list["hex"].asString());
        // For damaged input the peer's reader is the measure: both have to return the same
        // records, or both have to fail with the same message.
        const Json::Value mine = Verdict(bytes);
        failures += mine.isMember("error") ? 1 : 0;
        ASSERT_EQ(Canonical(mine), Canonical(list["result"])) << list["hex"].asString();
    }
    // Both sides of the verdict are exercised.
    EXPECT_GT(failures, 200u);
    // Between a tenth and nine tenths of the 2000 lists have to fail, so neither verdict makes up
    // nearly all of the comparisons.
    EXPECT_LT(failures, 1800u);
}

TEST(BuddyListParserTest, ThePeerReadsAndWritesOurRecordsAlike)
{
    // A list with fields of every value kind: the peer's reader sees the same
    // records, and the list it writes from them reads back to them.
    const Bytes bytes =
        Unhex(std::string(HandWritten) + " 13 12 04000000 08000000 18 04000000 2A000000 09 06000000 42004300 0000"
                                         " 72 01000000 7A 75 02000000 0102 66 01000000 01 44 04000000 03000000"
                                         " 14 59 03000000 AABBCC 4F 01000000 01 70 04000000 0C000000");
    // The added records are a contact and a second group. The contact has account 42 (2A), the
    // alias "BC" with its terminator in six bytes, a narrow string, a byte array, a bool and
    // connection data; the group has a key, a bool and the owner in tag 112.
    const ParseListResult ours = Parse(bytes);
    const std::vector<Json::Value> theirs = RunPeer("read", Hex(bytes.data(), bytes.size()) + "\n");
    ASSERT_EQ(theirs.size(), 1u);
    ASSERT_EQ(Canonical(theirs[0]), Canonical(ToJson(ours)));

    Json::StreamWriterBuilder builder;
    // No indentation keeps the document on one line, as the line end added below is what closes it
    // for the peer.
    builder["indentation"] = "";
    std::string written = RunPeerText("encode", Json::writeString(builder, ToJson(ours)) + "\n");
    while (!written.empty() && (written.back() == '\n' || written.back() == '\r'))
        written.pop_back();
    const ParseListResult again = Parse(Unhex(written));
    // Closes the circle: our records, written by the peer and read again, have to be equal in
    // every field that == compares.
    EXPECT_EQ(again, ours);
    EXPECT_EQ(again.contacts.at(0).value114, "z");
    // Index 1 is the added group, as index 0 is the one from the hand-written list. The value
    // 0C000000 is 12.
    EXPECT_EQ(again.groups.at(1).ownerAccountId, 12u);
}

} // namespace
