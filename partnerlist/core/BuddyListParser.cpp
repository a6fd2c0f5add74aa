#include "partnerlist/core/BuddyListParser.h"

#include <cstring>
#include <utility>
#include <vector>

#include "foundation/commands/BCommand.h"
#include "foundation/text/CException.h"
#include "partnerlist/core/PListByteArrays.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxpartnerlistparser
{

namespace
{

constexpr int EndOfData = -1;

constexpr std::uint8_t BuddyMarker = 19;
constexpr std::uint8_t GroupMarker = 20;
constexpr std::uint8_t ContactComputerMarker = 21;

[[noreturn]] void Fail(const char* message) { throw qxstd::CSerializationException(message); }

// The bytes of the list, read from the front. The list may arrive in two
// parts (parameters 15 and 94); the stream reads across the seam, so that a
// list of megabytes is never copied only to be joined.
class BuddyListStream
{
public:
    BuddyListStream(const std::uint8_t* data, std::size_t length) : BuddyListStream(data, length, nullptr, 0) {}
    BuddyListStream(const std::uint8_t* first, std::size_t firstLength, const std::uint8_t* second,
                    std::size_t secondLength)
        : m_next(first), m_end(first + firstLength), m_second(second), m_secondLength(secondLength)
    {
        if (firstLength == 0)
            NextPart();
    }

    // One byte, or EndOfData.
    int TakeByte()
    {
        if (m_next == m_end)
        {
            if (m_secondLength == 0)
                return EndOfData;
            NextPart();
        }
        return *m_next++;
    }

    std::size_t Remaining() const { return static_cast<std::size_t>(m_end - m_next) + m_secondLength; }

    // Exactly n bytes; the caller has checked that they are there. The
    // pointer is valid until the next call.
    const std::uint8_t* Take(std::size_t n)
    {
        const std::size_t here = static_cast<std::size_t>(m_end - m_next);
        if (n <= here)
        {
            const std::uint8_t* taken = m_next;
            m_next += n;
            return taken;
        }
        // The value straddles the seam: join its two pieces.
        m_seam.assign(m_next, m_end);
        NextPart();
        m_seam.insert(m_seam.end(), m_next, m_next + (n - here));
        m_next += n - here;
        return m_seam.data();
    }

    // Moves past at most n bytes.
    void Skip(std::uint64_t n)
    {
        const std::uint64_t here = static_cast<std::uint64_t>(m_end - m_next);
        if (n <= here)
        {
            m_next += n;
            return;
        }
        const std::uint64_t rest = n - here;
        NextPart();
        m_next += rest < static_cast<std::uint64_t>(m_end - m_next) ? static_cast<std::size_t>(rest)
                                                                    : static_cast<std::size_t>(m_end - m_next);
    }

private:
    void NextPart()
    {
        m_next = m_second;
        m_end = m_second + m_secondLength;
        m_second = nullptr;
        m_secondLength = 0;
    }

    const std::uint8_t* m_next;
    const std::uint8_t* m_end;
    const std::uint8_t* m_second;
    std::size_t m_secondLength;
    std::vector<std::uint8_t> m_seam;
};

std::uint32_t LoadU32(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::uint32_t ReadLength(BuddyListStream& in)
{
    if (in.Remaining() < 4)
        Fail("not enough data");
    return LoadU32(in.Take(4));
}

std::uint32_t ReadInt(BuddyListStream& in)
{
    if (ReadLength(in) != 4)
        Fail("parameter length doesn't match an int");
    if (in.Remaining() < 4)
        Fail("not enough data");
    return LoadU32(in.Take(4));
}

bool ReadBool(BuddyListStream& in)
{
    if (ReadLength(in) != 1)
        Fail("parameter length doesn't match a bool");
    if (in.Remaining() < 1)
        Fail("not enough data");
    return *in.Take(1) != 0;
}

// UTF-16LE; the last whole unit is the terminator and is dropped whatever it
// holds, and an odd trailing byte is ignored.
std::wstring ReadWideString(BuddyListStream& in)
{
    const std::uint32_t length = ReadLength(in);
    if (length > in.Remaining())
        Fail("string size too large");
    const std::uint8_t* bytes = in.Take(length);
    std::size_t units = length / 2;
    if (units == 0)
        return std::wstring();
    --units;
    // A surrogate pair makes one character; a half without its partner is
    // dropped on its own, so that it never takes a valid neighbour with it.
    std::wstring text;
    text.reserve(units);
    for (std::size_t i = 0; i < units; ++i)
    {
        const std::uint32_t unit = bytes[2 * i] | (bytes[2 * i + 1] << 8);
        if (unit < 0xD800 || unit > 0xDFFF)
        {
            text.push_back(static_cast<wchar_t>(unit));
            continue;
        }
        if (unit <= 0xDBFF && i + 1 < units)
        {
            const std::uint32_t low = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
            }
        }
    }
    return text;
}

std::string ReadNarrowString(BuddyListStream& in)
{
    const std::uint32_t length = ReadLength(in);
    if (length > in.Remaining())
        Fail("string size too large");
    return std::string(reinterpret_cast<const char*>(in.Take(length)), length);
}

qxhelper::ByteArrayTuple ReadBuffer(BuddyListStream& in)
{
    const std::uint32_t length = ReadLength(in);
    if (length > in.Remaining())
        Fail("extracted buffer size too large");
    return qxhelper::CreateByteArrayTupleCopy(in.Take(length), length);
}

// The byte arrays of the buddies of one read share a single buffer, carved
// in order: a list of 100,000 computers otherwise makes 400,000 small blocks
// (two arrays, each with its own count) that the caller frees again at once.
// Each array still owns its own bytes; only the buffer is shared, and the
// records that keep these arrays copy them (DeepCopyBytes). The size is
// counted before the read and is never less than the read takes; should it
// be, the array gets a buffer of its own.
class BufferArena
{
public:
    void Reserve(std::uint64_t bytes)
    {
        if (bytes != 0)
        {
            m_buffer = boost::shared_array<std::uint8_t>(new std::uint8_t[bytes]);
            m_left = bytes;
        }
    }

    qxhelper::ByteArrayTuple Copy(const std::uint8_t* bytes, std::uint32_t length)
    {
        if (length == 0 || length > m_left)
            return qxhelper::CreateByteArrayTupleCopy(bytes, length);
        std::uint8_t* place = m_buffer.get() + m_used;
        std::memcpy(place, bytes, length);
        m_used += length;
        m_left -= length;
        return qxhelper::ByteArrayTuple(length, boost::shared_array<std::uint8_t>(m_buffer, place));
    }

private:
    boost::shared_array<std::uint8_t> m_buffer;
    std::uint64_t m_used = 0;
    std::uint64_t m_left = 0;
};

qxhelper::ByteArrayTuple ReadBuffer(BuddyListStream& in, BufferArena& arena)
{
    const std::uint32_t length = ReadLength(in);
    if (length > in.Remaining())
        Fail("extracted buffer size too large");
    return arena.Copy(in.Take(length), length);
}

void SkipValue(BuddyListStream& in)
{
    const std::uint32_t length = ReadLength(in);
    if (length > in.Remaining())
        Fail("not enough data");
    in.Skip(length);
}

// The connection-data tags of group and buddy records; false for any other
// tag, which then ends the record.
bool ReadConnectionDataField(BuddyListStream& in, int tag, qxpartnerlist::PListConnectionData& data)
{
    switch (tag)
    {
    case 57:
        data.SetValue57(ReadInt(in));
        return true;
    case 58:
        data.SetValue58(ReadInt(in));
        return true;
    case 59:
        data.SetValue59(ReadInt(in));
        return true;
    case 60:
        data.SetValue60(ReadInt(in));
        return true;
    case 61:
        data.SetValue61(ReadInt(in));
        return true;
    case 62:
        data.SetValue62(ReadInt(in));
        return true;
    case 63:
        data.SetValue63(ReadInt(in));
        return true;
    case 64:
        data.SetValue64(ReadInt(in));
        return true;
    case 68:
    {
        qxpartnerlist::PListConnectionDataPair pair = data.GetValues68And69();
        pair.SetFirst(ReadInt(in));
        data.SetValues68And69(pair);
        return true;
    }
    case 69:
    {
        qxpartnerlist::PListConnectionDataPair pair = data.GetValues68And69();
        pair.SetSecond(ReadInt(in));
        data.SetValues68And69(pair);
        return true;
    }
    case 70:
        data.SetValue70(ReadInt(in));
        return true;
    default:
        return false;
    }
}

// Each record reader answers the first tag it did not take (or EndOfData).
int ReadGroupRecord(BuddyListStream& in, ParsedGroup& group)
{
    for (;;)
    {
        const int tag = in.TakeByte();
        switch (tag)
        {
        case 17:
            group.groupId = ReadInt(in);
            break;
        case 10:
            group.name = ReadWideString(in);
            break;
        case 65:
            group.expandedState = ReadInt(in);
            break;
        case 79:
            group.shared = ReadBool(in);
            break;
        case 80:
            group.ownGroup = ReadBool(in);
            break;
        case 82:
            group.value82 = ReadWideString(in);
            break;
        case 111:
            group.value111 = ReadInt(in);
            break;
        case 76:
            group.sharedPermissions = ReadInt(in);
            break;
        case 81:
            group.value81 = ReadInt(in);
            break;
        case 89:
            group.keyBlob = ReadBuffer(in);
            break;
        case 112:
            group.ownerAccountId = ReadInt(in);
            break;
        default:
            if (tag == EndOfData || !ReadConnectionDataField(in, tag, group.connectionData))
                return tag;
        }
    }
}

int ReadBuddyRecord(BuddyListStream& in, ParsedBuddy& buddy, BufferArena& arena)
{
    for (;;)
    {
        const int tag = in.TakeByte();
        switch (tag)
        {
        case 18:
            buddy.buddyId = ReadInt(in);
            break;
        case 24:
            buddy.accountId = ReadInt(in);
            break;
        case 7:
            buddy.marrockId = ReadInt(in);
            break;
        case 17:
            buddy.groupId = ReadInt(in);
            break;
        case 9:
            buddy.alias = ReadWideString(in);
            break;
        case 33:
            buddy.value33 = ReadWideString(in);
            break;
        case 8:
            buddy.identifier = ReadWideString(in);
            break;
        case 40:
            buddy.value40 = ReadInt(in);
            break;
        case 113:
            buddy.value113 = ReadInt(in);
            break;
        case 25:
            buddy.onlineState = ReadInt(in);
            break;
        case 35:
            buddy.encryptedPassword = ReadBuffer(in, arena);
            break;
        case 36:
            buddy.encryptedNote = ReadBuffer(in, arena);
            break;
        case 117:
            buddy.value117 = ReadBuffer(in, arena);
            break;
        case 28:
            buddy.value28 = ReadInt(in);
            break;
        case 27:
            buddy.value27 = ReadInt(in);
            break;
        case 45:
            buddy.value45 = ReadInt(in);
            break;
        case 50:
            buddy.hadConnection = ReadBool(in);
            break;
        case 52:
            buddy.value52 = ReadInt(in);
            break;
        case 102:
            buddy.flag102 = ReadBool(in);
            break;
        case 114:
            buddy.value114 = ReadNarrowString(in);
            break;
        case 104:
            buddy.value104 = ReadInt(in);
            break;
        case 106:
            SkipValue(in);
            break;
        default:
            if (tag == EndOfData || !ReadConnectionDataField(in, tag, buddy.connectionData))
                return tag;
        }
    }
}

int ReadContactComputerRecord(BuddyListStream& in, ParsedContactComputer& computer)
{
    for (;;)
    {
        const int tag = in.TakeByte();
        switch (tag)
        {
        case 18:
            computer.contactId = ReadInt(in);
            break;
        case 26:
            computer.number = ReadInt(in);
            break;
        case 7:
            computer.marrockId = ReadInt(in);
            break;
        case 40:
            computer.value40 = ReadInt(in);
            break;
        case 113:
            computer.value113 = ReadInt(in);
            break;
        case 45:
            computer.value45 = ReadInt(in);
            break;
        case 39:
            computer.onlineState = ReadInt(in);
            break;
        default:
            return tag;
        }
    }
}

bool SameBytes(const qxhelper::ByteArrayTuple& a, const qxhelper::ByteArrayTuple& b)
{
    return qxpartnerlist::Detail::SameBytes(a, b);
}

} // namespace

bool operator==(const ParsedGroup& a, const ParsedGroup& b)
{
    return a.groupId == b.groupId && a.name == b.name && a.connectionData == b.connectionData &&
           a.expandedState == b.expandedState && a.shared == b.shared && a.ownGroup == b.ownGroup &&
           a.value82 == b.value82 && a.value111 == b.value111 && a.sharedPermissions == b.sharedPermissions &&
           a.value81 == b.value81 && SameBytes(a.keyBlob, b.keyBlob) && a.ownerAccountId == b.ownerAccountId;
}

bool operator==(const ParsedBuddy& a, const ParsedBuddy& b)
{
    return a.buddyId == b.buddyId && a.accountId == b.accountId && a.marrockId == b.marrockId &&
           a.groupId == b.groupId && a.alias == b.alias && a.value33 == b.value33 && a.identifier == b.identifier &&
           a.value40 == b.value40 && a.value113 == b.value113 && a.onlineState == b.onlineState &&
           SameBytes(a.encryptedPassword, b.encryptedPassword) && SameBytes(a.encryptedNote, b.encryptedNote) &&
           SameBytes(a.value117, b.value117) && a.value28 == b.value28 && a.value27 == b.value27 &&
           a.value45 == b.value45 && a.hadConnection == b.hadConnection && a.value52 == b.value52 &&
           a.connectionData == b.connectionData && a.flag102 == b.flag102 && a.value114 == b.value114 &&
           a.value104 == b.value104;
}

bool operator==(const ParsedContactComputer& a, const ParsedContactComputer& b)
{
    return a.contactId == b.contactId && a.number == b.number && a.marrockId == b.marrockId && a.value40 == b.value40 &&
           a.value113 == b.value113 && a.value45 == b.value45 && a.onlineState == b.onlineState;
}

bool operator==(const ParsedOnlineState& a, const ParsedOnlineState& b)
{
    return a.computerId == b.computerId && a.onlineState == b.onlineState && a.value40 == b.value40 &&
           a.value113 == b.value113;
}

bool operator==(const ParseListResult& a, const ParseListResult& b)
{
    return a.groups == b.groups && a.computers == b.computers && a.contacts == b.contacts &&
           a.contactComputers == b.contactComputers && a.onlineStates == b.onlineStates;
}

namespace
{

bool IsBuddyBuffer(int tag) { return tag == 35 || tag == 36 || tag == 117; }

// The records of each kind the list will give, and the bytes of the buddies'
// byte arrays, walking only the items' headers: reserving them at once spares
// the moves of a growing list. The walk is the reader's own, so it never
// counts more records than the read makes; it counts every array tag after a
// buddy marker, so never fewer bytes than the read copies. On a malformed
// list it just stops early.
void ReserveRecords(BuddyListStream in, ParseListResult& result, BufferArena& arena)
{
    std::size_t groups = 0, buddies = 0, contactComputers = 0;
    std::uint64_t buddyBytes = 0;
    bool inBuddy = false;
    for (int tag = in.TakeByte(); tag != EndOfData; tag = in.TakeByte())
    {
        if (tag == GroupMarker)
            ++groups;
        else if (tag == BuddyMarker)
            ++buddies;
        else if (tag == ContactComputerMarker)
            ++contactComputers;
        else
        {
            if (in.Remaining() < 4)
                break;
            const std::uint32_t length = LoadU32(in.Take(4));
            if (length > in.Remaining())
                break;
            if (inBuddy && IsBuddyBuffer(tag))
                buddyBytes += length;
            in.Skip(length);
            continue;
        }
        inBuddy = tag == BuddyMarker;
    }
    arena.Reserve(buddyBytes);
    result.groups.reserve(groups);
    // Lists are mostly computers; contacts grow as they come.
    result.computers.reserve(buddies);
    result.contactComputers.reserve(contactComputers);
}

ParseListResult Read(BuddyListStream& in)
{
    ParseListResult result;
    BufferArena arena;
    ReserveRecords(in, result, arena);
    int tag = in.TakeByte();
    while (tag != EndOfData)
    {
        switch (tag)
        {
        case GroupMarker:
        {
            result.groups.emplace_back();
            tag = ReadGroupRecord(in, result.groups.back());
            break;
        }
        case ContactComputerMarker:
        {
            result.contactComputers.emplace_back();
            tag = ReadContactComputerRecord(in, result.contactComputers.back());
            break;
        }
        case BuddyMarker:
        {
            ParsedBuddy buddy;
            tag = ReadBuddyRecord(in, buddy, arena);
            (buddy.accountId == 0 ? result.computers : result.contacts).push_back(std::move(buddy));
            break;
        }
        default:
            // Fields of kinds this reader does not know are passed over; one
            // whose value runs past the end ends the list, it is no error.
            in.Skip(ReadLength(in));
            tag = in.TakeByte();
            break;
        }
    }
    return result;
}

} // namespace

ParseListResult ParseBuddyList(const std::uint8_t* data, std::size_t length)
{
    BuddyListStream in(data, length);
    return Read(in);
}

ParseListResult ParseBuddyList(const qxhelper::ByteArrayTuple& bytes)
{
    const std::uint8_t* data = std::get<1>(bytes).get();
    if (data == nullptr)
        return ParseListResult();
    return ParseBuddyList(data, static_cast<std::size_t>(std::get<0>(bytes)));
}

ParseListResult ParseBuddyListCommand(const qxhelper::BCommand& command)
{
    const qxhelper::ByteArrayTuple first = command.GetParam(qxpartnerlist::PartnerListWire::ParamList);
    const qxhelper::ByteArrayTuple second = command.GetParam(qxpartnerlist::PartnerListWire::ParamListMore);
    const std::size_t firstLength = std::get<1>(first) ? static_cast<std::size_t>(std::get<0>(first)) : 0;
    const std::size_t secondLength = std::get<1>(second) ? static_cast<std::size_t>(std::get<0>(second)) : 0;
    BuddyListStream in(std::get<1>(first).get(), firstLength, std::get<1>(second).get(), secondLength);
    return Read(in);
}

} // namespace qxpartnerlistparser
