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
        return record.Find(certtest::MadeUpFingerprint(i), entry) ? entry.road : std::string();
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
// without it, each look is still the record's own answer, and the next run
// that may write the store makes the index again.
TEST_F(KeysmithRecordIndex, ADamagedOrStaleIndexMisleadsNoLook)
{
    const struct
    {
        const char* name;
        std::string damage;
        bool remade; // by the next Prepare
    } cases[] = {
        {"its table overwritten", "dd if=/dev/urandom of=" + IndexPath() + " bs=1 seek=256 count=4096 conv=notrunc",
         true},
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
        if (c.damage.empty())
        {
            certtest::AppendMadeUpLines(record.Path(), next, 50, "2045-01-01 00:00:00");
            next += 50;
        }
        else
            ASSERT_EQ(certtest::Shell(c.damage + " 2>/dev/null").status, 0);
        for (std::uint64_t i = 0; i < next; i += 13)
            EXPECT_EQ(RoadOf(i), "request") << i;
        EXPECT_EQ(RoadOf(next - 1), "request");
        EXPECT_EQ(RoadOf(next + 1000), "");
        RecordEntry latest;
        ASSERT_TRUE(record.LatestEnd(latest));
        EXPECT_EQ(latest.end, c.damage.empty() ? "2045-01-01 00:00:00" : "2030-01-01 00:00:00");
        const auto prepared = record.Prepare();
        EXPECT_TRUE(prepared) << prepared.Text();
        EXPECT_EQ(IndexCurrent(), c.remade);
        certtest::Shell("rm -rf " + IndexPath());
        ASSERT_TRUE(record.Prepare());
    }
}

} // namespace
