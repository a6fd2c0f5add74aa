// The reader of length-prefixed command lists, against its edge cases and
// against an independent python writer and reader of the layout
// (tests/peers/length_prefixed_list.py).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>

#include "ByteTestSupport.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/ByteArrayHelper.h"
#include "foundation/text/CException.h"
#include "tests/support/Hex.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace qxhelper;
using namespace bytetest;

namespace
{

const std::string HelperPeer = std::string(QX_SOURCE_DIR) + "/tests/peers/length_prefixed_list.py";

std::string Hex(const Bytes& bytes) { return qxpeers::BytesToHex(bytes); }

// Takes two digits per byte, so "4a00" becomes 0x4A, 0x00. A single digit left at the end is
// ignored, an empty text gives no bytes, and std::stoi throws on a pair that doesn't start as a
// number.
Bytes HelperUnhex(const std::string& text)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The peer's output lines for the given arguments and standard input.
std::vector<Json::Value> HelperRunPeer(const std::string& arguments, const std::string& input = "")
{
    // The shell splits the arguments at blanks, so callers can pass several in one string. The
    // quotes keep a script path with blanks in one piece.
    const std::string command = "/usr/bin/python3 '" + HelperPeer + "' " + arguments;
    std::vector<Json::Value> lines;
    // A bad exit status is recorded as a test failure but doesn't stop here; whatever the peer
    // printed is still parsed.
    const auto run = qxpeers::RunShell(command, input, qxpeers::Stderr::Shown);
    EXPECT_EQ(run.status, 0) << command;
    std::istringstream in(run.out);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(in, line))
    {
        Json::Value value;
        std::string errors;
        std::istringstream one(line);
        if (!Json::parseFromStream(builder, one, &value, &errors))
            ADD_FAILURE() << errors << " in " << line;
        // The value is added even when the line didn't parse. Callers match lines to inputs by
        // position, and a gap would shift the later ones.
        lines.push_back(value);
    }
    return lines;
}

// One-line JSON text: the two sides' numbers compare by value, not by their
// signed or unsigned storage.
std::string HelperText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // An empty indentation puts everything on one line. Json::Value keeps object members sorted by
    // name, so the order in which the two sides filled them doesn't show in the text.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string CutOff(std::uint64_t left)
{
    // Expected when 1 to 3 bytes remain, too few for the four-byte length.
    return "ByteArrayHelper::ByteArrayTupleToVector(): length could not be read, bytesLeft=" + std::to_string(left);
}

std::string Overrun(std::uint64_t length, std::uint64_t left)
{
    // The second figure counts the bytes behind the length field, not the field itself: a length
    // of 10 followed by 9 bytes gives (10) and (9).
    return "ByteArrayHelper::ByteArrayTupleToVector(): length (" + std::to_string(length) +
           ") is larger than bytes left in buffer (" + std::to_string(left) + ")";
}

// What our reader makes of a list, in the terms of the peer's read output.
Json::Value OurReading(const Bytes& list)
{
    Json::Value out;
    try
    {
        const auto result = ByteArrayHelper::ByteArrayTupleToCommandVector(Tuple(list));
        out["consumed"] = Json::UInt64(std::get<0>(result));
        out["entries"] = Json::arrayValue;
        for (const BCommand& command : std::get<1>(result))
        {
            Json::Value entry;
            entry["type"] = command.GetCommandType();
            // Serialising the parsed command again lets the whole content be compared with the
            // peer's bytes, not just the type.
            entry["wire"] = Hex(Vec(command.Serialize()));
            out["entries"].append(entry);
        }
    }
    catch (const qxstd::CException& e)
    {
        const std::string text = e.what();
        out["error"] = "entry"; // the command parser's own exception passed through
        // Starts from "entry" and corrects it if the text is one of the reader's own messages.
        // Fewer than four bytes can be left when a length is cut off, so 0 to 3 covers the
        // possible figures.
        for (std::uint64_t left = 0; left < 4; ++left)
            if (text == CutOff(left))
            {
                out["error"] = "length";
                out["bytesLeft"] = Json::UInt64(left);
            }
        if (text.rfind("ByteArrayHelper::ByteArrayTupleToVector(): length (", 0) == 0)
        {
            std::uint64_t length = 0, left = 0;
            std::sscanf(text.c_str(), "ByteArrayHelper::ByteArrayTupleToVector(): length (%" SCNu64 ") is larger than "
                                      "bytes left in buffer (%" SCNu64 ")", &length, &left);
            // sscanf says nothing about the text after the last figure it converts. Building the
            // message again from the two figures checks the complete wording.
            EXPECT_EQ(text, Overrun(length, left));
            out["error"] = "overrun";
            out["length"] = Json::UInt64(length);
            out["bytesLeft"] = Json::UInt64(left);
        }
    }
    return out;
}

} // namespace

TEST(ByteArrayHelper, CommandListEdgeCases)
{
    // An empty input is an empty list.
    const auto empty = ByteArrayHelper::ByteArrayTupleToCommandVector(ByteArrayTuple());
    EXPECT_EQ(std::get<0>(empty), 0u);
    EXPECT_TRUE(std::get<1>(empty).empty());

    // One element of length 0: the entry function gets an empty array and
    // decides; the command parser refuses it with its own exception.
    int calls = 0;
    // The result holds the number of bytes consumed and then the elements. The four length bytes
    // count as consumed, hence 4 for an element without content.
    const auto one = ByteArrayHelper::ByteArrayTupleToVector(Tuple({0, 0, 0, 0}), [&](const ByteArrayTuple& bytes) {
        ++calls;
        EXPECT_EQ(std::get<0>(bytes), 0u);
        return BCommand(9);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(std::get<0>(one), 4u);
    ASSERT_EQ(std::get<1>(one).size(), 1u);
    EXPECT_EQ(std::get<1>(one)[0].GetCommandType(), 9);
    // The parser's message is fetched by a direct call instead of being written out here. The
    // check that something was thrown is needed, or two calls that both succeed would compare
    // equal.
    const std::string parserText = ThrownText([] { BCommandFromByteArrayTuple(ByteArrayTuple()); });
    EXPECT_NE(parserText, "<nothing thrown>");
    EXPECT_EQ(ThrownText([] { ByteArrayHelper::ByteArrayTupleToCommandVector(Tuple({0, 0, 0, 0})); }), parserText);

    // Broken lengths, after a complete element or alone.
    const Bytes command = Vec(BCommand(5).Serialize());
    // The size is put into the lowest length byte alone, which holds only while the serialised
    // command is shorter than 256 bytes.
    Bytes threeTrailing = {static_cast<std::uint8_t>(command.size()), 0, 0, 0};
    threeTrailing.insert(threeTrailing.end(), command.begin(), command.end());
    threeTrailing.insert(threeTrailing.end(), {1, 2, 3});
    Bytes tenOfNine = {10, 0, 0, 0};
    // Appends nine filler bytes behind the length field, one fewer than the 10 it announces.
    tenOfNine.resize(4 + 9, 0x07);
    struct Case
    {
        const char* name;
        Bytes input;
        std::string text;
        int entries; // elements handed to the entry function before the failure
    };
    const Case cases[] = {
        {"three bytes after the last element", threeTrailing, CutOff(3), 1},
        {"length 10 with 9 bytes behind it", tenOfNine, Overrun(10, 9), 0},
        // A length of 4 and nothing behind it is no empty element.
        {"04 00 00 00", {4, 0, 0, 0}, Overrun(4, 0), 0},
    };
    for (const Case& c : cases)
    {
        int entries = 0;
        EXPECT_EQ(ThrownText([&] {
                      ByteArrayHelper::ByteArrayTupleToVector(Tuple(c.input), [&](const ByteArrayTuple& bytes) {
                          ++entries;
                          return BCommandFromByteArrayTuple(bytes);
                      });
                  }),
                  c.text)
            << c.name;
        // Elements are handed over as they are reached, not after the whole list has been checked.
        // In the first case one command has already been passed on when the three stray bytes
        // fail.
        EXPECT_EQ(entries, c.entries) << c.name;
    }
}

TEST(ByteArrayHelper, TheEntryFunctionsExceptionPassesThroughUnchanged)
{
    // Not derived from CException, so the test would notice a reader that turned foreign
    // exceptions into its own type.
    struct Refused : std::runtime_error
    {
        Refused() : std::runtime_error("refused by the entry") {}
    };
    // Two elements: length 1 with the byte 0x42, then length 0. The first call succeeds and the
    // second throws.
    const Bytes list = {1, 0, 0, 0, 0x42, 0, 0, 0, 0};
    int calls = 0;
    EXPECT_THROW(ByteArrayHelper::ByteArrayTupleToVector(Tuple(list),
                                                         [&](const ByteArrayTuple& bytes) -> BCommand {
                                                             if (++calls == 2)
                                                                 throw Refused();
                                                             return BCommand(Vec(bytes)[0]);
                                                         }),
                 Refused);
    EXPECT_EQ(calls, 2);
}

TEST(ByteArrayHelper, ListsFromThePythonWriterParseToTheSameCommands)
{
    const std::vector<Json::Value> lists = HelperRunPeer("write 20261216 150");
    ASSERT_EQ(lists.size(), 150u);
    for (const Json::Value& list : lists)
    {
        const Json::Value ours = OurReading(HelperUnhex(list["list"].asString()));
        SCOPED_TRACE(list["list"].asString().substr(0, 80));
        ASSERT_FALSE(ours.isMember("error")) << ours["error"].asString();
        // Two hex digits stand for one byte, so half the text length is the list's size. Equality
        // means the reader went to the very end.
        EXPECT_EQ(ours["consumed"].asUInt64(), list["list"].asString().size() / 2);
        ASSERT_EQ(ours["entries"].size(), list["commands"].size());
        for (Json::ArrayIndex i = 0; i < list["commands"].size(); ++i)
        {
            const std::string wire = list["commands"][i].asString();
            EXPECT_EQ(ours["entries"][i]["wire"].asString(), wire);
            // A serialised command starts with its type, so the first two hex digits must give the
            // same number.
            EXPECT_EQ(ours["entries"][i]["type"].asUInt(), std::stoul(wire.substr(0, 2), nullptr, 16));
        }
    }
}

// Cut, overwritten and lengthened lists: both readers agree on the commands,
// or on the failure and its figures.
TEST(ByteArrayHelper, BrokenListsReadTheSameInPython)
{
    const std::vector<Json::Value> lists = HelperRunPeer("write 4711 120");
    // A fixed seed repeats the same damage on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(20261216);
    std::vector<Bytes> inputs;
    for (const Json::Value& list : lists)
    {
        const Bytes whole = HelperUnhex(list["list"].asString());
        inputs.push_back(whole);
        // An empty list has no byte to cut or overwrite, and size() - 1 would wrap round to a huge
        // upper bound.
        if (whole.empty())
            continue;
        // Keeps between 0 and size - 1 bytes, so at least one is lost. A cut can still fall
        // between two elements and leave a valid, shorter list.
        inputs.emplace_back(whole.begin(), whole.begin() + std::uniform_int_distribution<std::size_t>(0, whole.size() - 1)(rng));
        Bytes overwritten = whole;
        overwritten[std::uniform_int_distribution<std::size_t>(0, whole.size() - 1)(rng)] =
            static_cast<std::uint8_t>(rng());
        inputs.push_back(overwritten);
        Bytes longer = whole;
        // Adds 1 to 7 bytes, of which about two in three are zero. Fully random bytes would nearly
        // always form a huge length; zeros also yield short and empty elements.
        for (std::size_t k = 1 + rng() % 7; k > 0; --k)
            longer.push_back(static_cast<std::uint8_t>(rng() % 3 ? 0 : rng()));
        inputs.push_back(longer);
    }
    std::string input;
    // An empty input becomes an empty line, which the peer must answer too, as the answers are
    // matched by position.
    for (const Bytes& b : inputs)
        input += Hex(b) + "\n";
    const std::vector<Json::Value> theirs = HelperRunPeer("read", input);
    ASSERT_EQ(theirs.size(), inputs.size());

    std::map<std::string, int> failures;
    for (std::size_t i = 0; i < inputs.size(); ++i)
    {
        SCOPED_TRACE(Hex(inputs[i]).substr(0, 120));
        Json::Value expected = theirs[i];
        // The peer also reports index, reason and used, which OurReading doesn't produce. They
        // have to go before the texts are compared.
        expected.removeMember("index");
        expected.removeMember("reason");
        if (expected.isMember("entries"))
            for (Json::Value& entry : expected["entries"])
                entry.removeMember("used");
        EXPECT_EQ(HelperText(OurReading(inputs[i])), HelperText(expected));
        if (expected.isMember("error"))
            ++failures[expected["error"].asString()];
    }
    // The mix must hold failures of each kind, or the comparison proves little.
    for (const char* kind : {"length", "overrun", "entry"})
        EXPECT_GT(failures[kind], 5) << kind;
}

TEST(ByteArrayHelper, APageListFromThePythonWriter)
{
    const auto run = qxpeers::RunProgram(
        {"/usr/bin/python3", HelperPeer, "pages", "Console_MainPage", "https://c.test/main", "Other", "x"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Takes the first line with its newline. If there is none, npos + 1 wraps to 0 and the text is
    // empty, so the assertion below tells missing output from an empty list, which would still
    // have its newline.
    std::string hex = run.out.substr(0, run.out.find('\n') + 1);
    ASSERT_FALSE(hex.empty());
    while (!hex.empty() && hex.back() == '\n')
        hex.pop_back();

    const auto pages = ByteArrayHelper::ByteArrayTupleToCommandVector(Tuple(HelperUnhex(hex)));
    // Each name and address pair on the command line becomes one command, with the name as
    // parameter 0 and the address as parameter 1.
    ASSERT_EQ(std::get<1>(pages).size(), 2u);
    const BCommand& main = std::get<1>(pages)[0];
    EXPECT_EQ(main.GetCommandClass(), 52);
    EXPECT_EQ(main.GetCommandType(), 1);
    EXPECT_EQ(main.GetParamString(0).second, L"Console_MainPage");
    EXPECT_EQ(main.GetParamString(1).second, L"https://c.test/main");
    EXPECT_EQ(std::get<1>(pages)[1].GetParamString(0).second, L"Other");
}
