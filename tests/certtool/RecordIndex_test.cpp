#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CertTestSupport.h"
#include "RecordLines.h"
#include "certtool/IssuedRecord.h"
#include "certtool/RecordIndex.h"
#include "certtool/RecordLine.h"
#include "certtool/RecordReader.h"

// The record read as a stream, whatever the size of its lines and of the
// chunks it is read in, and its index: every look it answers is the record's
// own answer, also when the index was damaged, is out of date or is gone.

namespace
{

using qxcertificate::Detail::IssuedRecord;
using qxcertificate::Detail::RecordEntry;
using qxcertificate::Detail::RecordIndex;
using qxcertificate::Detail::RecordReader;

struct ReadLine
{
    RecordReader::Next next;
    std::string text;
    std::uint64_t offset;
    std::uint64_t number;
    bool operator==(const ReadLine& other) const
    {
        return next == other.next && text == other.text && offset == other.offset && number == other.number;
    }
};

std::vector<ReadLine> ReadAll(const std::string& path, std::size_t chunk)
{
    std::vector<ReadLine> lines;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    RecordReader reader(fd, 0, chunk);
    std::string_view line;
    for (RecordReader::Next next; (next = reader.Read(line)) != RecordReader::Next::End;)
    {
        lines.push_back({next, std::string(line), reader.Offset(), reader.Number()});
        if (lines.size() > 100)
            break;
    }
    ::close(fd);
    return lines;
}

TEST(KeysmithRecordReader, LinesComeWholeWhateverTheChunk)
{
    certtest::TempDir dir;
    const std::string longLine(5000, 'x');
    certtest::WriteFile(dir.File("r"), "# head\n\nab\tcd\n" + longLine + "\nlast without a break");
    using N = RecordReader::Next;
    const std::vector<ReadLine> expected = {
        {N::Line, "# head", 0, 1},
        {N::Line, "", 7, 2},
        {N::Line, "ab\tcd", 8, 3},
        {N::Line, longLine, 14, 4},
        {N::Unfinished, "last without a break", 5015, 5},
    };
    for (const std::size_t chunk : {1u, 3u, 7u, 4096u, 1u << 20})
        EXPECT_EQ(ReadAll(dir.File("r"), chunk), expected) << "chunk " << chunk;
}

// A line longer than the bound is skipped and said, the lines around it are
// read; one of exactly the bound is read whole.
TEST(KeysmithRecordReader, ALineLongerThanTheBoundIsSkipped)
{
    certtest::TempDir dir;
    const std::string longest(RecordReader::MaxLine, 'y');
    certtest::WriteFile(dir.File("r"), "a\n" + longest + "z\nb\n" + longest + "\n");
    using N = RecordReader::Next;
    const std::vector<ReadLine> expected = {
        {N::Line, "a", 0, 1},
        {N::TooLong, "", 2, 2},
        {N::Line, "b", 2 + longest.size() + 2, 3},
        {N::Line, longest, 2 + longest.size() + 4, 4},
    };
    for (const std::size_t chunk : {4096u, 256u * 1024})
        EXPECT_EQ(ReadAll(dir.File("r"), chunk), expected) << "chunk " << chunk;
}

// A line of the record stays one line for every reader: a Unicode line
// reader (Python's) splits on more than the line break, and the record
// escapes each of those characters. The text reads back as it was written.
TEST(KeysmithRecordReader, ALineStaysOneForAUnicodeLineReader)
{
    RecordEntry entry;
    entry.serial = "01";
    entry.fingerprint = certtest::MadeUpFingerprint(1);
    entry.subject = "O = a\nb\rc\vd\fe\x1c"
                    "f\x1dg\x1eh\xc2\x85i\xe2\x80\xa8j\xe2\x80\xa9k\tl";
    entry.start = "2025-01-01 00:00:00";
    entry.end = "2030-01-01 00:00:00";
    entry.road = "request";
    certtest::TempDir dir;
    const std::string line = qxcertificate::Detail::RecordLine::Format(entry);
    certtest::WriteFile(dir.File("line"), line + "\n");
    EXPECT_EQ(certtest::Shell("/usr/bin/python3 -c " +
                              certtest::Quote("import sys; print(len(open(sys.argv[1], encoding='utf-8', "
                                              "errors='surrogateescape').read().splitlines()))") +
                              " " + certtest::Quote(dir.File("line")))
                  .out,
              "1\n");
    RecordEntry read;
    ASSERT_TRUE(qxcertificate::Detail::RecordLine::Parse(line, read));
    EXPECT_EQ(read.subject,
              "O = a\\x0ab\\x0dc\\x0bd\\x0ce\\x1cf\\x1dg\\x1eh\\xc2\\x85i\\xe2\\x80\\xa8j\\xe2\\x80\\xa9k\\x09l");
}

class KeysmithRecordIndex : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(::chmod(folder.Path().c_str(), 0700), 0); }

    static RecordEntry Entry(std::uint64_t i, const std::string& road = "request",
                             const std::string& end = "2030-01-01 00:00:00")
    {
        RecordEntry entry;
        entry.serial = std::to_string(i);
        entry.fingerprint = certtest::MadeUpFingerprint(i);
        entry.subject = "CN = device-" + std::to_string(i);
        entry.purposes = {"clientAuth"};
        entry.start = "2025-01-01 00:00:00";
        entry.end = end;
        entry.road = road;
        return entry;
    }

    // Adds entries first to first + count - 1, a hundred a time.
    void Add(std::uint64_t first, std::uint64_t count, const std::string& road = "request")
    {
        for (std::uint64_t at = first; at < first + count; at += 100)
        {
            std::vector<RecordEntry> entries;
            for (std::uint64_t i = at; i < std::min(first + count, at + 100); ++i)
                entries.push_back(Entry(i, road));
            ASSERT_TRUE(record.Add(entries)) << at;
        }
    }

    // The newest road of certificate i, as the record answers it; empty
    // when it has none.
    std::string RoadOf(std::uint64_t i) const
    {
        RecordEntry entry;
        const std::string fingerprint = certtest::MadeUpFingerprint(i);
        if (!record.Find(fingerprint, entry))
            return {};
        return entry.fingerprint == fingerprint ? entry.road : "another certificate's line";
    }

    bool IndexCurrent() const
    {
        struct stat info = {};
        const int dir = ::open(folder.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const bool current =
            ::stat(record.Path().c_str(), &info) == 0 && RecordIndex(dir, folder.Path() + "/", info).Current();
        ::close(dir);
        return current;
    }

    std::string IndexPath() const { return folder.File(RecordIndex::FileName); }

    certtest::TempDir folder;
    IssuedRecord record{folder.Path()};
};

// Three thousand lines added a hundred at a time (the index's table grows
// past its first size several times), some certificates twice: each look
// finds the newest line; the one that ends last among those issued outside
// the store is found, the store's own ignored.
TEST_F(KeysmithRecordIndex, LooksAgreeWithTheRecord)
{
    Add(0, 3000);
    Add(1000, 200, "reissue");
    ASSERT_TRUE(record.Add({Entry(5000, "renew", "2099-01-01 00:00:00"), Entry(4000, "job", "2040-06-01 00:00:00"),
                            Entry(4001, "request", "2039-01-01 00:00:00")}));
    EXPECT_TRUE(IndexCurrent());
    for (std::uint64_t i = 0; i < 3000; i += 7)
        EXPECT_EQ(RoadOf(i), i >= 1000 && i < 1200 ? "reissue" : "request") << i;
    EXPECT_EQ(RoadOf(5000), "renew");
    EXPECT_EQ(RoadOf(3000), "");
    RecordEntry latest;
    ASSERT_TRUE(record.LatestEnd(latest));
    EXPECT_EQ(latest.fingerprint, certtest::MadeUpFingerprint(4000));
    EXPECT_EQ(latest.end, "2040-06-01 00:00:00");
    // A run that finds it current leaves it as it is.
    const std::string index = certtest::ReadFile(IndexPath());
    EXPECT_TRUE(record.Prepare());
    EXPECT_EQ(certtest::ReadFile(IndexPath()), index);
}

// However the index was damaged, or left behind by a record that grew
// without it, each look is still the record's own answer, lines added after
// the damage are found as well, and the next run that may write the store
// makes the index again.
TEST_F(KeysmithRecordIndex, ADamagedOrStaleIndexMisleadsNoLook)
{
    const std::string slots =
        "/usr/bin/python3 -c " +
        certtest::Quote("import sys, struct\n"
                        "data = bytearray(open(sys.argv[1], 'rb').read())\n"
                        "for at in range(256, len(data), 16):\n"
                        "    if data[at + 8:at + 16] != bytes(8): data[at + 8:at + 16] = struct.pack('<Q', "
                        "int(sys.argv[2]) + 1)\n"
                        "open(sys.argv[1], 'wb').write(data)") +
        " " + IndexPath() + " ";
    const struct
    {
        const char* name;
        std::string damage;
        bool remade; // by the next Prepare
    } cases[] = {
        {"its table overwritten", "dd if=/dev/urandom of=" + IndexPath() + " bs=1 seek=256 count=100000 conv=notrunc",
         false},
        // Every slot leads to the same line, a whole one of another certificate.
        {"its slots leading elsewhere", "", false},
        {"its header's checksum", "printf 'X' | dd of=" + IndexPath() + " bs=1 seek=100 conv=notrunc", true},
        {"cut short", "truncate -s 300 " + IndexPath(), true},
        {"gone", "rm " + IndexPath(), true},
        {"a folder in its place", "rm " + IndexPath() + " && mkdir " + IndexPath(), false},
        {"lines added without it", "", true},
    };
    std::uint64_t next = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Add(next, 500);
        next += 500;
        if (std::string(c.name) == "lines added without it")
        {
            certtest::AppendMadeUpLines(record.Path(), next, 50, "2045-01-01 00:00:00");
            next += 50;
        }
        else if (c.damage.empty())
        {
            // The offset of a line the record holds: the first made-up one's.
            const auto at = certtest::ReadFile(record.Path()).find(certtest::MadeUpFingerprint(0));
            ASSERT_EQ(
                certtest::Shell(slots + std::to_string(certtest::ReadFile(record.Path()).rfind('\n', at) + 1)).status,
                0);
        }
        else
            ASSERT_EQ(certtest::Shell(c.damage + " 2>/dev/null").status, 0);
        Add(next, 100);
        next += 100;
        for (std::uint64_t i = 0; i < next; i += 13)
            EXPECT_EQ(RoadOf(i), "request") << i;
        EXPECT_EQ(RoadOf(next - 1), "request");
        EXPECT_EQ(RoadOf(next + 1000), "");
        RecordEntry latest;
        ASSERT_TRUE(record.LatestEnd(latest));
        EXPECT_EQ(latest.end,
                  std::string(c.name) == "lines added without it" ? "2045-01-01 00:00:00" : "2030-01-01 00:00:00");
        const auto prepared = record.Prepare();
        EXPECT_TRUE(prepared) << prepared.Text();
        if (c.remade)
        {
            EXPECT_TRUE(IndexCurrent());
        }
        certtest::Shell("rm -rf " + IndexPath());
        ASSERT_TRUE(record.Prepare());
    }
}

// Without an index (a folder in its place, which it cannot be written over)
// every look reads the record and gives the same answers as with it: a line
// too long to read in the middle hides none after it, and the store's own
// lines, whatever their end, do not hold back the latest end.
TEST_F(KeysmithRecordIndex, TheRecordAloneGivesTheSameAnswers)
{
    Add(0, 200);
    certtest::WriteFile(record.Path(),
                        certtest::ReadFile(record.Path()) + std::string(RecordReader::MaxLine + 1, 'x') + "\n");
    Add(200, 200);
    ASSERT_TRUE(record.Add({Entry(500, "renew", "2099-01-01 00:00:00"), Entry(501, "job", "2040-06-01 00:00:00")}));
    const auto answers = [this]
    {
        std::vector<std::string> roads;
        for (std::uint64_t i = 0; i < 400; i += 9)
            roads.push_back(RoadOf(i));
        roads.push_back(RoadOf(399));
        roads.push_back(RoadOf(500));
        RecordEntry latest;
        EXPECT_TRUE(record.LatestEnd(latest));
        roads.push_back(latest.end);
        return roads;
    };
    std::vector<std::string> expected(45, "request");
    expected.insert(expected.end(), {"request", "renew", "2040-06-01 00:00:00"});
    EXPECT_TRUE(IndexCurrent());
    EXPECT_EQ(answers(), expected);
    ASSERT_EQ(
        certtest::Shell("rm " + certtest::Quote(IndexPath()) + " && mkdir " + certtest::Quote(IndexPath())).status, 0);
    ASSERT_TRUE(record.Prepare());
    EXPECT_FALSE(IndexCurrent());
    EXPECT_EQ(answers(), expected);
}

} // namespace
