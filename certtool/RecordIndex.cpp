/*
 * Keeps a hash table in its own file that leads from a certificate's fingerprint to the place of
 * its line in the record. The constructor takes over a stored header only when it is whole and
 * matches the record's size and modification time; until then Find and LatestEnd answer false.
 * Make reads the record from its start and replaces the file, while Add puts new lines into the
 * existing table or rebuilds it larger from its own slots. The record's new status goes in with
 * the header, so an update cut short does not pass for current. Offsets are stored plus one, so
 * that 0 can mean none.
 */
#include "certtool/RecordIndex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "certtool/ErrnoText.h"
#include "certtool/PrintableText.h"
#include "certtool/RecordLine.h"
#include "certtool/RecordReader.h"
#include "foundation/files/FileIo.h"

namespace qxcertificate
{
namespace Detail
{

const std::string RecordIndex::FileName = "QuorixAuthority.issued.index";

namespace
{

// Written and read as raw bytes, so the order and width of the fields are the file's format: a
// change to them needs another kVersion, or files in the former layout would be misread. The
// checksum stays last because it covers the 88 bytes before it.
struct IndexHeader
{
    char magic[8];
    std::uint64_t version;
    std::uint64_t capacity;
    std::uint64_t count;
    std::uint64_t recordSize;
    std::int64_t recordMtimeSec;
    std::int64_t recordMtimeNsec;
    std::uint64_t latestEnd; // offset + 1 of its line; 0 for none
    char latestEndText[24];
    std::uint64_t checksum; // of the bytes before it
};

const char kMagic[8] = {'q', 'x', 'r', 'e', 'c', 'i', 'd', 'x'};
constexpr std::uint64_t kVersion = 1;
constexpr std::uint64_t kSlotsAt = 256; // after the header
static_assert(sizeof(IndexHeader) <= kSlotsAt, "the header fits before the slots");
// A power of two that CapacityFor only ever doubles, so capacity - 1 serves as the bit mask for
// probing.
constexpr std::uint64_t kLeastCapacity = 64;
// 256 slots of 16 bytes: Find reads at most 4096 bytes at a time.
constexpr std::size_t kSlotsPerRead = 256;
constexpr std::size_t kEndLength = 19; // "YYYY-MM-DD HH:MM:SS"

// FNV-1a in 64 bits, where the multiplication is meant to wrap. It gives both the slot keys and
// the header's checksum, so changing it makes existing index files useless.
std::uint64_t Fnv(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// Checks digits and separators by position, not ranges: a month of 13 passes. The fixed width,
// with the year first, is what lets callers compare two such texts with > to learn which time is
// later.
bool TimeTextShape(std::string_view text)
{
    if (text.size() != kEndLength)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (expected == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != expected)
            return false;
    }
    return true;
}

// All three must be equal, not merely newer, so a record put back from an older copy is noticed
// too.
bool SameRecord(const IndexHeader& header, const struct stat& record)
{
    return header.recordSize == static_cast<std::uint64_t>(record.st_size) &&
           header.recordMtimeSec == static_cast<std::int64_t>(record.st_mtim.tv_sec) &&
           header.recordMtimeNsec == static_cast<std::int64_t>(record.st_mtim.tv_nsec);
}

// Fills the whole size or fails; a file that ends early is a failure. pread takes its own
// position, so the descriptor's is neither used nor moved.
bool ReadAll(int fd, void* data, std::size_t size, std::uint64_t at)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0)
    {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool WriteAllAt(int fd, const void* data, std::size_t size, std::uint64_t at)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t put = ::pwrite(fd, bytes, size, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
        {
            // A write of nothing sets no errno, yet the callers build their message from it.
            if (put == 0)
                errno = EIO;
            return false;
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
        at += static_cast<std::uint64_t>(put);
    }
    return true;
}

// Puts key at its place in the table (a power of two in size): the slot
// that holds the key already (its line is the newer one now), or the first
// empty one on the way. Answers whether a slot was taken.
bool Place(std::vector<std::uint64_t>& table, std::uint64_t key, std::uint64_t offset)
{
    const std::uint64_t mask = table.size() / 2 - 1;
    // Starts at the key's low bits and wraps at the end: with 64 slots the mask is 63, so key 130
    // starts at slot 2, held in words 4 and 5. The loop ends only at an empty slot or the same
    // key, so the caller must pass a table with room; CapacityFor sees to that.
    for (std::uint64_t at = key & mask;; at = (at + 1) & mask)
    {
        if (table[2 * at + 1] == 0 || table[2 * at] == key)
        {
            const bool taken = table[2 * at + 1] == 0;
            table[2 * at] = key;
            table[2 * at + 1] = offset + 1;
            return taken;
        }
    }
}

// The smallest allowed power of two that entries fill to half at most: 32 entries give 64 slots,
// 33 give 128.
std::uint64_t CapacityFor(std::uint64_t entries)
{
    std::uint64_t capacity = kLeastCapacity;
    while (capacity < 2 * entries)
        capacity *= 2;
    return capacity;
}

// True only for a header that can be relied on for probing. The checksum covers the header alone,
// not the slots.
bool ReadHeader(int folderFd, IndexHeader& header, std::uint64_t slotSize)
{
    // O_NOFOLLOW refuses a symbolic link in the index's place, and O_NONBLOCK keeps the open from
    // waiting on a FIFO, which the S_ISREG test then turns down.
    qxfiles::UniqueFd file(
        ::openat(folderFd, RecordIndex::FileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info = {};
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !ReadAll(file.Get(), &header, sizeof header, 0))
        return false;
    // The mask needs a power of two, and a count of at most half leaves empty slots that end a
    // search. The file size must fit as well: 64 slots make 256 + 64 * 16 = 1280 bytes.
    const bool powerOfTwo = header.capacity >= kLeastCapacity && (header.capacity & (header.capacity - 1)) == 0;
    return std::memcmp(header.magic, kMagic, sizeof kMagic) == 0 && header.version == kVersion &&
           header.checksum == Fnv(&header, offsetof(IndexHeader, checksum)) && powerOfTwo &&
           header.count * 2 <= header.capacity &&
           static_cast<std::uint64_t>(info.st_size) == kSlotsAt + header.capacity * slotSize;
}

} // namespace

// An index that is absent, damaged or out of date is no error here: the members keep their
// defaults and Current() is false. folderFd is kept but not closed by this class, so it must stay
// open as long as the index is used.
RecordIndex::RecordIndex(int folderFd, std::string folder, const struct stat& record)
    : m_folderFd(folderFd), m_folder(std::move(folder))
{
    IndexHeader header = {};
    if (!ReadHeader(m_folderFd, header, sizeof(Slot)) || !SameRecord(header, record))
        return;
    m_current = true;
    m_capacity = header.capacity;
    m_count = header.count;
    m_latestEnd = header.latestEnd;
    // strnlen stops at the field's end even if no zero byte is in it.
    m_latestEndText.assign(header.latestEndText, strnlen(header.latestEndText, sizeof header.latestEndText));
}

bool RecordIndex::IsTimeText(std::string_view text) { return TimeTextShape(text); }

bool RecordIndex::IsStoreRoad(std::string_view road)
{
    return road == "create" || road == "renew" || road == "earlier";
}

// Hashes the text exactly as given, so letter case and colons count. A hash of 0 becomes 1, and
// since searching and storing both come through here, they agree on it.
std::uint64_t RecordIndex::Key(std::string_view fingerprint)
{
    const std::uint64_t key = Fnv(fingerprint.data(), fingerprint.size());
    return key == 0 ? 1 : key;
}

// Compares hashes, not fingerprints, so the line at offset may belong to another certificate with
// the same hash. False also covers a failed open or read; offset is then left alone.
bool RecordIndex::Find(std::string_view fingerprint, std::uint64_t& offset) const
{
    if (!m_current)
        return false;
    qxfiles::UniqueFd file(::openat(m_folderFd, FileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.Valid())
        return false;
    const std::uint64_t key = Key(fingerprint);
    Slot slots[kSlotsPerRead];
    for (std::uint64_t at = key & (m_capacity - 1), looked = 0; looked < m_capacity;)
    {
        // The block of slots that holds this one, from this one on.
        const std::uint64_t first = at;
        // Reads up to the next multiple of 256 slots or the table's end. With 1024 slots and a
        // start at 300, the first read takes the 212 slots up to 511 and the next starts at 512.
        const std::uint64_t count = std::min<std::uint64_t>(kSlotsPerRead - first % kSlotsPerRead, m_capacity - first);
        if (!ReadAll(file.Get(), slots, count * sizeof(Slot), kSlotsAt + first * sizeof(Slot)))
            return false;
        for (std::uint64_t i = 0; i < count; ++i, ++looked)
        {
            // An empty slot ends the search, since Place would have used it for this key. That
            // holds because slots are never emptied again.
            if (slots[i].offset == 0)
                return false;
            if (slots[i].key == key)
            {
                offset = slots[i].offset - 1;
                return true;
            }
        }
        // Past the last slot this wraps to 0; looked, not at, ends a search that finds no empty
        // slot.
        at = (first + count) & (m_capacity - 1);
    }
    return false;
}

bool RecordIndex::LatestEnd(std::uint64_t& offset, std::string& end) const
{
    if (!m_current || m_latestEnd == 0)
        return false;
    offset = m_latestEnd - 1;
    end = m_latestEndText;
    return true;
}

// Replaces the whole file. The members change only after the rename has succeeded, so after a
// failure the object and the index in the folder are as they were.
Status RecordIndex::Write(const std::vector<Slot>& slots, std::uint64_t count, std::uint64_t latestEnd,
                          const std::string& latestEndText, const struct stat& record)
{
    IndexHeader header = {};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kVersion;
    header.capacity = slots.size();
    header.count = count;
    header.recordSize = static_cast<std::uint64_t>(record.st_size);
    header.recordMtimeSec = record.st_mtim.tv_sec;
    header.recordMtimeNsec = record.st_mtim.tv_nsec;
    header.latestEnd = latestEnd;
    // At most 23 bytes are copied into the zeroed field, which keeps a zero at its end.
    std::memcpy(header.latestEndText, latestEndText.data(),
                std::min(latestEndText.size(), sizeof header.latestEndText - 1));
    header.checksum = Fnv(&header, offsetof(IndexHeader, checksum));
    std::string content(kSlotsAt, '\0');
    std::memcpy(&content[0], &header, sizeof header);
    content.append(reinterpret_cast<const char*>(slots.data()), slots.size() * sizeof(Slot));
    // Written beside the index and renamed over it: a run killed half-way
    // leaves a scratch file that the next run removes (PairedFiles).
    const std::string scratch = "." + FileName + ".tmp-" + std::to_string(::getpid());
    const std::string path = m_folder + FileName;
    ::unlinkat(m_folderFd, scratch.c_str(), 0);
    // O_EXCL insists on a new file, which is why a leftover of the same name is removed first. It
    // lies in the index's own folder because a rename replaces a file in one step only within a
    // file system.
    qxfiles::UniqueFd file(
        ::openat(m_folderFd, scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // The mode given to openat is cut by the umask, hence fchmod. close is checked before the
    // rename because it can still report a failed write, and Release gives up the descriptor so
    // that it is not closed twice.
    if (!file.Valid() || ::fchmod(file.Get(), 0644) != 0 ||
        !qxfiles::FileIo::WriteAll(file.Get(), content.data(), content.size()) || ::close(file.Release()) != 0 ||
        ::renameat(m_folderFd, scratch.c_str(), m_folderFd, FileName.c_str()) != 0)
    {
        // The message is made first, as unlinkat may change errno.
        const Status failed = Status::Failure(ErrnoText("Cannot write the index " + PrintableText(path)));
        ::unlinkat(m_folderFd, scratch.c_str(), 0);
        return failed;
    }
    m_current = true;
    m_capacity = slots.size();
    m_count = count;
    m_latestEnd = latestEnd;
    m_latestEndText = latestEndText;
    return Status::Ok();
}

// One pass gathers keys and offsets, and the table is built afterwards, when its size is known.
// The record argument must be the status of the file at recordFd: it is what later runs compare
// with.
Status RecordIndex::Make(int recordFd, const struct stat& record, Made& made)
{
    made = Made();
    // In the record's order, with repeats. Placed in that order, the last line of a fingerprint
    // wins.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lines; // key, offset
    std::uint64_t latestEnd = 0;
    std::string latestEndText;
    RecordReader reader(recordFd);
    std::string_view line;
    for (RecordReader::Next next; (next = reader.Read(line)) != RecordReader::Next::End;)
    {
        if (next == RecordReader::Next::Failed)
        {
            return Status::Failure(std::strerror(reader.Error()), ReadFailed);
        }
        if (next == RecordReader::Next::Unfinished)
            break; // never finished: not one of the record's lines
        made.lines = reader.Number();
        RecordFields fields;
        const bool entry =
            next == RecordReader::Next::Line && !RecordLine::IsComment(line) && RecordLine::Split(line, fields).IsOk();
        // A line that is too long comes back empty and would pass for a comment, so it is tested
        // for by itself. The increment stands last in the condition, so it runs only for
        // unreadable lines.
        if (!entry && (next == RecordReader::Next::TooLong || !RecordLine::IsComment(line)) && made.unreadable++ == 0)
            made.firstUnreadable = reader.Number();
        // A line that cannot be read is still found by its fingerprint, so
        // that its certificate is told what is wrong with it.
        const std::string_view fingerprint = entry ? fields.fingerprint : RecordLine::FingerprintOf(line);
        if (!fingerprint.empty())
            lines.emplace_back(Key(fingerprint), reader.Offset());
        // The shape is tested first because a text such as "x" would sort above any date. Among
        // equal ends the earliest line stays, as > is strict.
        if (entry && !IsStoreRoad(fields.road) && RecordIndex::IsTimeText(fields.end) && fields.end > latestEndText)
        {
            latestEnd = reader.Offset() + 1;
            latestEndText = std::string(fields.end);
        }
    }
    std::vector<std::uint64_t> table(2 * CapacityFor(lines.size()), 0);
    std::uint64_t count = 0;
    for (const auto& entry : lines)
        count += Place(table, entry.first, entry.second) ? 1 : 0;
    std::vector<Slot> slots(table.size() / 2);
    // A Slot is two 64-bit words, key then offset + 1, the same layout as the pairs that Place
    // fills.
    std::memcpy(slots.data(), table.data(), table.size() * sizeof(std::uint64_t));
    return Write(slots, count, latestEnd, latestEndText, record);
}

Status RecordIndex::Add(const std::vector<Added>& lines, const struct stat& now)
{
    const std::string path = m_folder + FileName;
    if (!m_current)
        return Status::Failure("the index " + PrintableText(path) + " is out of date");
    // Worked out in local copies; the members take them over only once the file is written.
    std::uint64_t latestEnd = m_latestEnd;
    std::string latestEndText = m_latestEndText;
    for (const auto& line : lines)
        if (!IsStoreRoad(line.road) && RecordIndex::IsTimeText(line.end) && line.end > latestEndText)
        {
            latestEnd = line.offset + 1;
            latestEndText = line.end;
        }
    // The whole table is read, placed anew at twice the size and written,
    // when the lines would fill it past half.
    qxfiles::UniqueFd file(::openat(m_folderFd, FileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.Valid())
        return Status::Failure(ErrnoText("Cannot open the index " + PrintableText(path)));
    // Counts each line as a new slot, though some may replace one. With 64 slots and 31 in use,
    // one line goes in place (64 > 64 is false); with 32 in use the table grows. Without growth
    // the vector below stays empty.
    const bool grow = (m_count + lines.size()) * 2 > m_capacity;
    std::vector<std::uint64_t> table(2 * (grow ? m_capacity : 0), 0);
    if (grow && !ReadAll(file.Get(), table.data(), table.size() * sizeof(std::uint64_t), kSlotsAt))
        return Status::Failure(ErrnoText("Cannot read the index " + PrintableText(path)));
    if (grow)
    {
        // Sized by what the table holds, whatever its header says.
        std::uint64_t held = 0;
        for (std::size_t i = 0; i < table.size(); i += 2)
            held += table[i + 1] != 0 ? 1 : 0;
        std::vector<std::uint64_t> larger(2 * CapacityFor(held + lines.size()), 0);
        std::uint64_t count = 0;
        // The old slots go in before the new lines, so a new line replaces the older one of its
        // fingerprint. Place adds the 1 to the offset again.
        for (std::size_t i = 0; i < table.size(); i += 2)
            if (table[i + 1] != 0)
                count += Place(larger, table[i], table[i + 1] - 1) ? 1 : 0;
        for (const auto& line : lines)
            count += Place(larger, Key(line.fingerprint), line.offset) ? 1 : 0;
        std::vector<Slot> slots(larger.size() / 2);
        std::memcpy(slots.data(), larger.data(), larger.size() * sizeof(std::uint64_t));
        return Write(slots, count, latestEnd, latestEndText, now);
    }
    // In place: each line's slot, then the header that says they are there.
    // A table with no slot for it on the whole way round is a damaged one.
    std::uint64_t count = m_count;
    for (const auto& line : lines)
    {
        const std::uint64_t key = Key(line.fingerprint);
        bool placed = false;
        for (std::uint64_t at = key & (m_capacity - 1), looked = 0; !placed && looked < m_capacity;
             at = (at + 1) & (m_capacity - 1), ++looked)
        {
            Slot slot = {};
            if (!ReadAll(file.Get(), &slot, sizeof slot, kSlotsAt + at * sizeof(Slot)))
                return Status::Failure(ErrnoText("Cannot read the index " + PrintableText(path)));
            // Another key's slot: go on to the next one, as Place does.
            if (slot.offset != 0 && slot.key != key)
                continue;
            // Must come before slot is overwritten: only a slot that was empty raises the count.
            count += slot.offset == 0 ? 1 : 0;
            slot = {key, line.offset + 1};
            if (!WriteAllAt(file.Get(), &slot, sizeof slot, kSlotsAt + at * sizeof(Slot)))
                return Status::Failure(ErrnoText("Cannot write the index " + PrintableText(path)));
            placed = true;
        }
        if (!placed)
            return Status::Failure("the index " + PrintableText(path) + " has no room where its header says it has");
    }
    // Read back to keep magic, version and capacity; the rest is set anew. Being written last, it
    // still gives the record's former size if the run stops among the slots, and the index is then
    // out of date.
    IndexHeader header = {};
    if (!ReadAll(file.Get(), &header, sizeof header, 0))
        return Status::Failure(ErrnoText("Cannot read the index " + PrintableText(path)));
    header.count = count;
    header.recordSize = static_cast<std::uint64_t>(now.st_size);
    header.recordMtimeSec = now.st_mtim.tv_sec;
    header.recordMtimeNsec = now.st_mtim.tv_nsec;
    header.latestEnd = latestEnd;
    // Unlike in Write, the field holds the former text, which must not show behind a shorter one.
    std::memset(header.latestEndText, 0, sizeof header.latestEndText);
    std::memcpy(header.latestEndText, latestEndText.data(),
                std::min(latestEndText.size(), sizeof header.latestEndText - 1));
    header.checksum = Fnv(&header, offsetof(IndexHeader, checksum));
    if (!WriteAllAt(file.Get(), &header, sizeof header, 0))
        return Status::Failure(ErrnoText("Cannot write the index " + PrintableText(path)));
    m_count = count;
    m_latestEnd = latestEnd;
    m_latestEndText = latestEndText;
    return Status::Ok();
}

} // namespace Detail
} // namespace qxcertificate
