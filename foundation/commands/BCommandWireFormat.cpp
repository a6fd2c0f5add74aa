// The byte form of a BCommand: serializer, parsers and the IPC header
// parameter (247).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/system/HexDump.h"
#include "foundation/text/CException.h"

namespace qxhelper
{
namespace
{
constexpr std::uint64_t ParamRecordOverhead = 5;
constexpr std::uint64_t MaxParamCount = 255;
constexpr std::uint64_t MaxWireParamLength = 0xFFFFFFFF;
constexpr std::uint64_t TrailingBytesChecked = 16;

// Writes the part of a byte stream that falls into [offset, offset + limit).
class RangeWriter
{
public:
    RangeWriter(std::uint8_t* out, std::uint64_t offset, std::uint64_t limit)
        : m_out(out), m_begin(offset), m_end(offset + limit)
    {
    }

    void Put(const std::uint8_t* data, std::uint64_t n)
    {
        const std::uint64_t from = std::max(m_pos, m_begin);
        const std::uint64_t to = std::min(m_pos + n, m_end);
        if (from < to)
            std::memcpy(m_out + (from - m_begin), data + (from - m_pos), to - from);
        m_pos += n;
    }

    void PutByte(std::uint8_t byte) { Put(&byte, 1); }

    void PutU32(std::uint32_t value)
    {
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        Put(bytes, 4);
    }

private:
    std::uint8_t* m_out;
    std::uint64_t m_begin;
    std::uint64_t m_end;
    std::uint64_t m_pos = 0;
};

void WriteU32(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

// Most parameters are a few bytes: copy those inline rather than pay a
// library call each.
void CopyParamBytes(std::uint8_t* to, const std::uint8_t* from, std::uint32_t n)
{
    if (n > 16)
    {
        std::memcpy(to, from, n);
        return;
    }
    if (n >= 8)
    {
        std::uint64_t head;
        std::uint64_t tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
        return;
    }
    if (n >= 4)
    {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
        return;
    }
    for (std::uint32_t i = 0; i < n; ++i)
        to[i] = from[i];
}

std::uint32_t ReadU32(const std::uint8_t* at)
{
    return std::uint32_t(at[0]) | (std::uint32_t(at[1]) << 8) | (std::uint32_t(at[2]) << 16) |
           (std::uint32_t(at[3]) << 24);
}

std::uint64_t ReadLittle(const std::uint8_t* at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= std::uint64_t(at[i]) << (8 * i);
    return value;
}

void AppendLittle(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The bytes of a parse and their shared count live in one allocation, the
// count's record in front of the bytes, so that a parse allocates once for
// them instead of twice. The record frees the whole block when the last share
// of the bytes is gone.
constexpr std::size_t CountRoom = 64;

template <typename T>
struct InFrontAllocator
{
    using value_type = T;

    explicit InFrontAllocator(void* whole) : block(whole) {}
    template <typename U>
    InFrontAllocator(const InFrontAllocator<U>& other) : block(other.block)
    {
    }
    T* allocate(std::size_t n)
    {
        if (n * sizeof(T) > CountRoom)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T*, std::size_t) { ::operator delete(block); }
    template <typename U>
    bool operator==(const InFrontAllocator<U>& other) const
    {
        return block == other.block;
    }
    template <typename U>
    bool operator!=(const InFrontAllocator<U>& other) const
    {
        return block != other.block;
    }

    void* block;
};

struct BlockFreesBytes
{
    void operator()(std::uint8_t*) const {}
};

// The record the shared count allocates through InFrontAllocator must fit the
// room in front of the bytes.
static_assert(sizeof(boost::detail::sp_counted_impl_pda<std::uint8_t*, BlockFreesBytes,
                                                        InFrontAllocator<std::uint8_t>>) <= CountRoom,
              "the shared count's record does not fit in front of the bytes");

boost::shared_array<std::uint8_t> AllocateReceived(std::uint64_t n)
{
    void* block = ::operator new(CountRoom + n);
    auto* bytes = static_cast<std::uint8_t*>(block) + CountRoom;
    try
    {
        return boost::shared_array<std::uint8_t>(bytes, BlockFreesBytes(), InFrontAllocator<std::uint8_t>(block));
    }
    catch (...)
    {
        ::operator delete(block);
        throw;
    }
}

// One parameter record of the wire form as it lies in the input: its id, its
// length, or why it cannot be read.
struct WireRecord
{
    std::uint8_t id = 0;
    std::uint32_t length = 0;
    const char* failure = nullptr;
};

// The record at p; p lies within the input.
WireRecord ReadRecord(const std::uint8_t* data, std::uint64_t length, std::uint64_t p)
{
    WireRecord record;
    if (length - p < 1)
    {
        record.failure = "not enough data paramtype";
        return record;
    }
    record.id = data[p];
    if (length - p < ParamRecordOverhead)
    {
        record.failure = "not enough data paramLen";
        return record;
    }
    record.length = ReadU32(data + p + 1);
    if (record.length > 0 && record.length > length - p - ParamRecordOverhead)
        record.failure = "not enough data paramptr";
    return record;
}

// Tells an id that repeats among the records of one parse. Ids in ascending
// order, as every sender writes them, cannot repeat; ids are only remembered
// from the first one out of order on, so that the common walk carries no
// memory between records.
class RepeatedIds
{
public:
    // False when id came before. earlier holds the records taken so far
    // (each with its id); it is read once, at the first id out of order.
    template <typename Records>
    bool Take(std::uint8_t id, const Records& earlier)
    {
        if (m_ascending && static_cast<int>(id) > m_lastId)
        {
            m_lastId = id;
            return true;
        }
        if (m_ascending)
        {
            m_ascending = false;
            for (const auto& record : earlier)
                Mark(record.id);
        }
        if (m_seen[id >> 6] & Bit(id))
            return false;
        Mark(id);
        return true;
    }

    bool Ascending() const { return m_ascending; }

private:
    static std::uint64_t Bit(std::uint8_t id) { return std::uint64_t(1) << (id & 63); }
    void Mark(std::uint8_t id) { m_seen[id >> 6] |= Bit(id); }

    bool m_ascending = true;
    int m_lastId = -1;
    std::uint64_t m_seen[4] = {0, 0, 0, 0};
};

// The one array the accepted records' bytes live in: the caller's where it
// hands it over, else one copy, into which the parameters are made to point.
template <typename Params>
boost::shared_array<std::uint8_t> KeepRecords(Params& params, const std::uint8_t* records, std::uint64_t span,
                                              const boost::shared_array<std::uint8_t>* shared)
{
    if (shared != nullptr)
        return *shared;
    boost::shared_array<std::uint8_t> copy;
    try
    {
        copy = AllocateReceived(span);
    }
    catch (...)
    {
        params.clear(); // they still point into the caller's bytes
        throw;
    }
    std::memcpy(copy.get(), records, span);
    for (auto& param : params)
    {
        if (param.data)
            param.data = copy.get() + (param.data - records);
    }
    return copy;
}

// What a parse answers: the bytes it consumed, or 0 (or the exception) for a
// failure.
std::uint32_t Consumed(std::uint64_t p, const char* failure, bool throwing)
{
    // The wire form of a command is at most 2 + 255 * (5 + 0xFFFFFFFF) bytes,
    // but the consumed count is a u32: anything beyond it is refused.
    if (!failure && p > std::numeric_limits<std::uint32_t>::max())
        failure = "not enough data paramptr";
    if (!failure)
        return static_cast<std::uint32_t>(p);
    if (throwing)
        throw qxstd::CException(failure);
    return 0;
}
} // namespace

std::uint64_t BCommand::GetSerializedSize() const
{
    std::uint64_t size = 2 + ParamRecordOverhead * m_params.size();
    for (const Param& param : m_params)
        size += param.length;
    return size;
}

void BCommand::SerializeInto(std::uint8_t* out, std::uint64_t offset, std::uint64_t limit) const
{
    // The count is one byte: refuse what the wire form cannot carry rather
    // than write a command that reads back differently. Lengths fit their u32
    // by construction (setters stop at 0x7FFFFFFF, the parser reads a u32).
    if (m_params.size() > MaxParamCount)
        throw qxstd::CException((boost::format("BCommand::SerializeInto(): %1% parameters do not fit the wire form") %
                                 m_params.size())
                                    .str());
    std::uint64_t size = 2 + ParamRecordOverhead * m_params.size();
    for (const Param& param : m_params)
    {
        if (param.length > 0 && !param.data)
        {
            LogFormat(boost::wformat(L"CRASH in BCommand::Serialize: inbuf = NULL with param.len = %1%, paramID = "
                                     L"%2%, m_CommandType = %3%") %
                          param.length % static_cast<unsigned>(param.id) % static_cast<unsigned>(m_type),
                      LogLevelCritical);
            std::abort();
        }
        size += param.length;
    }

    if (offset == 0 && limit >= size)
    {
        // The whole command fits: write it straight, record by record.
        std::uint8_t* at = out;
        *at++ = m_type;
        *at++ = static_cast<std::uint8_t>(m_params.size());
        for (const Param& param : m_params)
        {
            *at = param.id;
            WriteU32(at + 1, param.length);
            at += ParamRecordOverhead;
            CopyParamBytes(at, param.data, param.length);
            at += param.length;
        }
        return;
    }

    RangeWriter writer(out, offset, limit);
    writer.PutByte(m_type);
    writer.PutByte(static_cast<std::uint8_t>(m_params.size()));
    for (const Param& param : m_params)
    {
        writer.PutByte(param.id);
        writer.PutU32(param.length);
        if (param.length > 0)
            writer.Put(param.data, param.length);
    }
}

ByteArrayTuple BCommand::Serialize() const
{
    const std::uint64_t size = GetSerializedSize();
    ByteArrayTuple result = CreateByteArrayTuple(size);
    SerializeInto(std::get<1>(result).get(), 0, size);
    return result;
}

std::uint32_t BCommand::ParseParams(const std::uint8_t* data, std::uint64_t length, bool throwing,
                                    const boost::shared_array<std::uint8_t>* shared)
{
    m_type = 0;
    m_params.clear();
    m_received.reset();

    // Walk the records first, pointing into the input; the records accepted
    // before a failure stay in the command, as they always have.
    const char* failure = nullptr;
    if (length < 1 || data == nullptr)
        failure = "not enough data commandtype";
    else if (length < 2)
        failure = "not enough data paramcount";
    if (data != nullptr && length >= 1)
        m_type = data[0];
    const unsigned count = failure ? 0 : data[1];
    m_params.reserve(count);
    std::uint64_t p = 2;
    bool anyBytes = false;
    RepeatedIds ids;
    for (unsigned i = 0; i < count; ++i)
    {
        const WireRecord record = ReadRecord(data, length, p);
        failure = record.failure;
        if (!failure && !ids.Take(record.id, m_params))
            failure = "more than one parameter of the same type";
        if (failure)
            break;
        Param& param = m_params.emplace_back();
        param.id = record.id;
        param.length = record.length;
        if (record.length > 0)
        {
            param.data = data + p + ParamRecordOverhead;
            anyBytes = true;
        }
        p += ParamRecordOverhead + record.length;
    }

    // One copy of the accepted records, shared by all their parameters; or
    // none, where the caller hands over the array they are in.
    if (anyBytes)
        m_received = KeepRecords(m_params, data + 2, p - 2, shared);
    if (!ids.Ascending())
        std::sort(m_params.begin(), m_params.end(), [](const Param& a, const Param& b) { return a.id < b.id; });
    return Consumed(p, failure, throwing);
}

void BCommand::Deserialize(const std::uint8_t* data, std::uint64_t length)
{
    const std::uint64_t consumed = ParseParams(data, length, true);
    const std::uint64_t rest = length - consumed;
    if (rest == 0)
        return;
    const std::uint8_t* tail = data + consumed;
    const std::uint64_t checked = std::min(rest, TrailingBytesChecked);
    bool allZero = true;
    for (std::uint64_t i = 0; i < checked; ++i)
        allZero = allZero && tail[i] == 0;
    // Peer bytes go to the log as capped hex, never raw.
    if (!allZero)
        LogMessage(L"BCommand::Deserialize: Not all bytes left are NULL. Dump: " + HexBytes(tail, rest),
                   LogLevelCritical);
    if (rest >= TrailingBytesChecked)
        LogMessage(L"BCommand::Deserialize: Too many bytes left " + std::to_wstring(rest) + L" Dump: " +
                       HexBytes(tail, rest),
                   LogLevelCritical);
}

void BCommand::Deserialize(const ByteArrayTuple& bytes)
{
    Deserialize(std::get<1>(bytes).get(), std::get<1>(bytes) ? std::get<0>(bytes) : 0);
}

std::uint32_t BCommand::TryDeserialize(const std::uint8_t* data, std::uint64_t length)
{
    return ParseParams(data, length, false);
}

std::uint32_t BCommand::TryDeserializeShared(const ByteArrayTuple& bytes)
{
    const boost::shared_array<std::uint8_t>& array = std::get<1>(bytes);
    return ParseParams(array.get(), array ? std::get<0>(bytes) : 0, false, &array);
}

bool BCommand::TryDeserialize(const ByteArrayTuple& bytes)
{
    const std::uint64_t length = std::get<1>(bytes) ? std::get<0>(bytes) : 0;
    const std::uint32_t consumed = TryDeserialize(std::get<1>(bytes).get(), length);
    return consumed != 0 && consumed == length;
}

BCommand BCommand::CreateFromByteArray(const ByteArrayTuple& bytes)
{
    BCommand command;
    if (!command.TryDeserialize(bytes))
        return BCommand();
    return command;
}

BCommandPtr BCommand::CreateSharedFromByteArray(const ByteArrayTuple& bytes)
{
    auto command = boost::make_shared<BCommand>();
    if (!command->TryDeserialize(bytes))
        return nullptr;
    return command;
}

BCommand BCommandFromByteArrayTuple(const ByteArrayTuple& bytes)
{
    BCommand command;
    command.Deserialize(bytes);
    return command;
}

void BCommand::WriteIpcHeader()
{
    std::vector<std::uint8_t> entries;
    if (m_header.value0 != 0)
    {
        entries.push_back(0);
        AppendLittle(entries, m_header.value0, 8);
    }
    if (m_header.value1 != 0)
    {
        entries.push_back(1);
        AppendLittle(entries, m_header.value1, 4);
    }
    if (m_header.value2 != 0)
    {
        entries.push_back(2);
        AppendLittle(entries, m_header.value2, 2);
    }
    if (m_header.value3 != 0)
    {
        entries.push_back(3);
        AppendLittle(entries, m_header.value3, 4);
    }
    if (m_header.hasValue4)
    {
        entries.push_back(4);
        AppendLittle(entries, m_header.value4, 4);
    }
    if (m_header.subCommand)
    {
        const std::uint64_t size = m_header.subCommand->GetSerializedSize();
        if (size > MaxWireParamLength)
            throw qxstd::CException("BCommand::WriteIpcHeader(): sub-command too long");
        entries.push_back(5);
        AppendLittle(entries, size, 4);
        const std::size_t at = entries.size();
        entries.resize(at + size + 4, 0);
        m_header.subCommand->SerializeInto(entries.data() + at, 0, size);
    }
    if (entries.empty())
        return;
    AddParamByteArray(BCmdParamIpcHeader, CreateByteArrayTupleCopy(entries.data(), entries.size()));
}

void BCommand::ReadIpcHeader()
{
    const Param* param = FindParam(BCmdParamIpcHeader);
    if (!param || param->length == 0 || !param->data)
        return;
    const std::uint8_t* data = param->data;
    const std::uint64_t length = param->length;

    // Fill a copy and commit only a complete walk, so that a malformed
    // parameter from the peer leaves the command as it was.
    IpcHeader header = m_header;
    auto truncated = [](unsigned tag, std::uint64_t offset) {
        return qxstd::CException(
            (boost::format("BCommand::ReadIpcHeader(): truncated entry with tag %1% at offset %2%") % tag % offset)
                .str());
    };
    std::uint64_t p = 0;
    while (p < length)
    {
        const unsigned tag = data[p];
        const std::uint64_t left = length - p - 1;
        const std::uint8_t* value = data + p + 1;
        static const std::uint64_t widths[5] = {8, 4, 2, 4, 4};
        if (tag > 5)
        {
            ++p;
            continue;
        }
        if (tag < 5)
        {
            if (left < widths[tag])
                throw truncated(tag, p);
            const std::uint64_t v = ReadLittle(value, widths[tag]);
            switch (tag)
            {
            case 0:
                header.value0 = v;
                break;
            case 1:
                header.value1 = static_cast<std::uint32_t>(v);
                break;
            case 2:
                header.value2 = static_cast<std::uint16_t>(v);
                break;
            case 3:
                header.value3 = static_cast<std::uint32_t>(v);
                break;
            default:
                header.value4 = static_cast<std::uint32_t>(v);
                header.hasValue4 = true;
                break;
            }
            p += 1 + widths[tag];
            continue;
        }
        if (left < 4)
            throw truncated(tag, p);
        const std::uint64_t subLength = ReadU32(value);
        if (left - 4 < subLength + 4)
            throw truncated(tag, p);
        auto sub = boost::make_shared<BCommand>();
        sub->Deserialize(value + 4, subLength);
        header.subCommand = std::move(sub);
        // Advance by the declared length, not by what the nested parse used.
        p += 9 + subLength;
    }
    m_header = std::move(header);
    RemoveParam(BCmdParamIpcHeader);
}

} // namespace qxhelper
