// Log lines of the command parser and the frame reader. The logger is one per
// process, so each case logs in a forked child below a private root and the
// parent reads the file it left.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/IpcStructParser.h"
#include "foundation/logging/Log.h"
#include "foundation/streams/StreamDataBase.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/version/Flavour.h"

using namespace qxhelper;

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Runs body with logging on at every level and answers the lines it wrote
// (the logger's own start line left out).
std::vector<std::string> LoggedBy(const std::function<void()>& body)
{
    qxtest::TempRoot root;
    root.MakeDir("var/log/halyard");
    const int code = qxtest::RunInChild([&] {
        // Root, name and level are set before logging is switched on, so that the first line
        // already goes to the file the parent reads.
        Detail::SetSystemRootPrefix(root.Path());
        SetApplicationName(L"halyard");
        qxversion::SetFlavour(29);
        SetLogLevel(50);
        SetLoggingEnabled(true);
        body();
        return 0;
    });
    // A body can report failure only through the exit code, as FrameReaderRefusalsAreLogged does
    // with 3; that ends up here as a failed expectation.
    EXPECT_EQ(code, 0);
    std::vector<std::string> lines;
    for (const auto& line : qxtest::ReadLines(root / "var/log/halyard/halyard_logfile.log"))
        if (line.find("Logger started.") == std::string::npos)
            lines.push_back(line);
    return lines;
}

// Counts lines, not occurrences: a line holding the text twice adds 1.
std::size_t CountWith(const std::vector<std::string>& lines, const std::string& text)
{
    std::size_t n = 0;
    for (const auto& line : lines)
        n += line.find(text) != std::string::npos;
    return n;
}

// The outcome of parsing is dropped on purpose, as callers look only at what was logged.
void Parse(const Bytes& bytes)
{
    BCommand c;
    c.Deserialize(bytes.data(), bytes.size());
}

Bytes Frame(const Bytes& body)
{
    // Sized once and filled in place: appending to a vector made from a short
    // list trips GCC 12's bounds warning at -O3 (a false alarm in memcpy).
    const auto n = static_cast<std::uint32_t>(body.size());
    // The first byte is the header size, 8, and the last four hold the body length with the low
    // byte first. A body of 8 bytes gets 08 00 01 00 08 00 00 00.
    const std::uint8_t head[] = {8, 0, 1, 0, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                 static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    Bytes frame(sizeof head + body.size());
    std::copy(std::begin(head), std::end(head), frame.begin());
    std::copy(body.begin(), body.end(), frame.begin() + sizeof head);
    return frame;
}

// Buffer and parser are new on each call, so no bytes or state carry over from one case to the
// next.
std::int32_t Feed(const Bytes& stream)
{
    StreamDataBase buffer;
    buffer.AddData(stream.data(), stream.size(), false);
    IpcStructParser parser;
    return parser.ParseIpcStruct(buffer);
}
} // namespace

TEST(BCommandLog, BytesBehindTheLastParameter)
{
    struct Case
    {
        Bytes tail;
        std::size_t nullLines;
        std::size_t tooManyLines;
    };
    // The two complaints are independent. Three zeros are accepted silently, a single non-zero
    // byte brings the first, 20 zeros bring the second, and 20 bytes with 41 among them bring
    // both.
    const std::vector<Case> cases = {
        {{0, 0, 0}, 0, 0},
        {{0x00, 0x07}, 1, 0},
        {Bytes(20, 0), 0, 1},
        {[] {
             Bytes b(20, 0);
             b[3] = 0x41;
             return b;
         }(),
         1, 1},
    };
    for (const Case& c : cases)
    {
        // The parser consumes the two leading bytes, so the length it reports is that of the tail
        // alone: 20 for an input of 22.
        Bytes input(2 + c.tail.size(), 0);
        input[0] = 0x05;
        std::copy(c.tail.begin(), c.tail.end(), input.begin() + 2);
        const auto lines = LoggedBy([&] { Parse(input); });
        EXPECT_EQ(CountWith(lines, "BCommand::Deserialize: Not all bytes left are NULL. Dump: "), c.nullLines);
        EXPECT_EQ(CountWith(lines, "BCommand::Deserialize: Too many bytes left " + std::to_string(c.tail.size()) +
                                       " Dump: "),
                  c.tooManyLines);
        // The total must match too, so a further line of any kind fails the case.
        EXPECT_EQ(lines.size(), c.nullLines + c.tooManyLines);
    }
}

TEST(BCommandLog, PeerBytesAreEscapedAndCapped)
{
    Bytes input{0x05, 0x00, 0x0A, 0x0D, 'x', 0x1B};
    // Leaves 5000 bytes behind the first two: 0A 0D 78 1B and then 4996 times y.
    input.resize(2 + 5000, 'y');
    const auto lines = LoggedBy([&] { Parse(input); });
    const auto nulls = CountWith(lines, "Not all bytes left are NULL. Dump: 0a 0d 78 1b 79");
    EXPECT_EQ(nulls, 1u);
    for (const auto& line : lines)
    {
        // A full dump at three characters a byte would take about 15000, so this bound shows that
        // the dump is cut short.
        EXPECT_LT(line.size(), 400u);
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
        EXPECT_EQ(line.find("yyyy"), std::string::npos);
    }
    // The line feed did not split the entry: every line is a whole log entry.
    EXPECT_EQ(lines.size(), 2u);
}

TEST(BCommandLog, FrameReaderRefusalsAreLogged)
{
    struct Case
    {
        Bytes stream;
        std::string text;
    };
    // The second stream is a bare header: its length is refused before any body arrives. The last
    // body ends in 00 07, the same tail that only brings a log line in
    // BytesBehindTheLastParameter, but the frame reader rejects the command for it.
    const std::vector<Case> cases = {
        {{0x09, 0x00, 1, 0, 2, 0, 0, 0}, "IpcStructParser::ParseIpcStruct() Received wrong data size=9, expected 8. Dump:"},
        {{8, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         "IpcStructParser::ParseIpcStruct() Body length 4294967295 exceeds the limit of 67108864"},
        {Frame({0x05, 0x01, 0x03, 0x05, 0, 0, 0, 0x01}),
         "IpcStructParser::ParseIpcStruct() Malformed command in a body of 8 bytes. Dump:"},
        {Frame({0x05, 0x00, 0x00, 0x07}), "IpcStructParser::ParseIpcStruct() Malformed command in a body of 4 bytes."},
    };
    for (const Case& c : cases)
    {
        const auto lines = LoggedBy([&] {
            // This runs in the forked child, where a failed expectation would not reach the
            // parent's test result. The exit code does, through the check in LoggedBy.
            if (Feed(c.stream) != IpcStructParser::Malformed)
                std::_Exit(3);
        });
        EXPECT_EQ(CountWith(lines, c.text), 1u) << c.text;
    }
}

TEST(BCommandLog, GetterComplaints)
{
    const auto lines = LoggedBy([] {
        BCommand c(3, 7, nullptr);
        // The last byte is zero, yet the string counts as not terminated: one zero byte is not
        // enough to end it.
        const std::uint8_t raw[] = {0x41, 0, 0x62, 0};
        c.AddParam(4, raw, sizeof(raw));
        c.GetParamString(4);
        // A length of 9, low byte first, followed by a single byte. Both vector getters trip over
        // it, and each catches the exception and logs it, so the child goes on.
        const std::uint8_t broken[] = {9, 0, 0, 0, 1};
        c.AddParam(5, broken, sizeof(broken));
        c.GetParamVectorOfString(5);
        c.GetParamVectorOfByteArray(5);
        CommandTracking chain;
        chain.NewChain();
        c.AddBCommandHeaderWithNewTracking(chain);
        // The first call adds the header silently; only this second one is logged, which is why
        // the count below is 1.
        c.AddBCommandHeaderWithNewTracking(chain);
    });
    EXPECT_EQ(CountWith(lines, "BCommand::GetParamString(): string not null-terminated, BCmd: CC=7 CT=3, Param: 4"), 1u);
    const std::string reason = "ByteArrayHelper::ByteArrayTupleToVector(): length (9) is larger than bytes left in "
                               "buffer (1)";
    EXPECT_EQ(CountWith(lines, "BCommand::GetParamVectorOfString(): Caught exception for paramid 5, bcmd CC=7 CT=3: " +
                                   reason),
              1u);
    EXPECT_EQ(CountWith(lines, "BCommand::GetParamVectorOfByteArray(): Caught exception for paramid 5, bcmd CC=7 "
                               "CT=3: " +
                                   reason),
              1u);
    EXPECT_EQ(CountWith(lines, "BCommand::AddBCommandHeaderWithNewTracking(): Command already has header [CC=7 CT=3]"),
              1u);
}
