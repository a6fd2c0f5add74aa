/*
 * Turns the bytes of the IPC stream into commands with a small state machine: peek at the header
 * size, take the header, then collect the body. The state survives between calls, so a frame may
 * arrive in any number of pieces. Small bodies wait in the stream until complete, while large ones
 * are moved piece by piece into a mapping of their own. Both ways end in the same check, which
 * either stores the command for TakeCommand or logs a short dump and refuses the frame.
 */
#include "foundation/commands/IpcStructParser.h"

#include <sys/mman.h>

#include <algorithm>
#include <vector>

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/system/HexDump.h"

namespace qxhelper
{
namespace
{
// The length sits in bytes 4 to 7, lowest byte first: 00 01 00 00 means 256. The header itself is
// not counted.
std::uint32_t BodyLength(const std::uint8_t* header)
{
    return std::uint32_t(header[4]) | (std::uint32_t(header[5]) << 8) | (std::uint32_t(header[6]) << 16) |
           (std::uint32_t(header[7]) << 24);
}

// Peeks rather than reads, so the stream is unchanged. If the peek fails, the dump is empty and
// the closing line counts all the bytes as not shown.
std::wstring DumpAvailable(IStreamData& buffer)
{
    std::vector<std::uint8_t> bytes(std::min(buffer.GetSize(), IpcStructParser::MaxDumpedBytes));
    if (!bytes.empty() && !buffer.Peek(bytes.data(), bytes.size()))
        bytes.clear();
    std::wstring dump = HexDump(bytes.data(), bytes.size());
    if (bytes.size() < buffer.GetSize())
        dump += L"(" + std::to_wstring(buffer.GetSize() - bytes.size()) + L" more bytes not shown)\n";
    return dump;
}

std::wstring DumpBody(const std::uint8_t* bytes, std::size_t size)
{
    const std::size_t shown = std::min(size, IpcStructParser::MaxDumpedBytes);
    std::wstring dump = HexDump(bytes, shown);
    if (shown < size)
        dump += L"(" + std::to_wstring(size - shown) + L" more bytes not shown)\n";
    return dump;
}

// Pages of its own for a large body, unmapped with the last reference; an
// empty tuple when the system has none.
ByteArrayTuple MapBody(std::uint64_t size)
{
    // mmap refuses a length of 0, so the caller must ask for at least one byte.
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return ByteArrayTuple();
    return ByteArrayTuple(size,
                          boost::shared_array<std::uint8_t>(static_cast<std::uint8_t*>(at),
                                                            [size](std::uint8_t* bytes) { ::munmap(bytes, size); }));
}

// A body that does not parse, or leaves bytes behind that are not zero, is
// refused whole: no partly filled command is handed on.
bool WholeCommand(std::uint32_t consumed, const std::uint8_t* bytes, std::uint64_t size)
{
    return consumed != 0 && std::all_of(bytes + consumed, bytes + size, [](std::uint8_t b) { return b == 0; });
}

void LogMalformedBody(const std::uint8_t* bytes, std::uint64_t size)
{
    LogMessage((boost::wformat(L"IpcStructParser::ParseIpcStruct() Malformed command in a body of %1% bytes. "
                               L"Dump:\r\n") %
                size)
                       .str() +
                   DumpBody(bytes, static_cast<std::size_t>(size)),
               LogLevelCritical);
}
} // namespace

IpcStructParser::IpcStructParser(std::uint32_t maxBodySize, std::uint32_t largeBodySize)
    : m_maxBodySize(std::min(maxBodySize, MaxBodySize)), m_largeBodySize(largeBodySize)
{
    m_header[0] = HeaderSize;
}

IpcStructParser::~IpcStructParser() = default;

// Returns after at most one command, so the caller repeats the call until it gets NeedMoreData,
// taking each command before the next call because a new one replaces it. After Malformed the
// parser does not search for the next frame start, so the stream cannot be continued.
std::int32_t IpcStructParser::ParseIpcStruct(IStreamData& buffer)
{
    for (;;)
    {
        switch (m_state)
        {
        case ExpectHeaderSize:
        {
            std::uint8_t size[2];
            // The two size bytes are only peeked at, because they are part of the eight header
            // bytes read in the next state.
            if (buffer.GetSize() < 2 || !buffer.Peek(size, 2))
                return NeedMoreData;
            m_headerSize = static_cast<std::uint16_t>(size[0] | (size[1] << 8));
            if (m_headerSize != HeaderSize)
            {
                LogMessage((boost::wformat(L"IpcStructParser::ParseIpcStruct() Received wrong data size=%1%, "
                                           L"expected %2%. Dump:\r\n") %
                            m_headerSize % HeaderSize)
                                   .str() +
                               DumpAvailable(buffer),
                           LogLevelCritical);
                return Malformed;
            }
            m_state = ExpectHeader;
            break;
        }
        case ExpectHeader:
        {
            if (buffer.GetSize() < m_headerSize)
                return NeedMoreData;
            std::fill(std::begin(m_header), std::end(m_header), 0);
            m_header[0] = HeaderSize;
            const std::size_t taken = std::min<std::size_t>(m_headerSize, HeaderSize);
            if (!buffer.Read(m_header, taken))
                return NeedMoreData;
            if (m_headerSize > taken)
                buffer.Skip(m_headerSize - taken);
            const std::uint32_t body = BodyLength(m_header);
            // Checked before any memory is set aside for the body, so an announced length alone
            // cannot cause a large allocation.
            if (body > m_maxBodySize)
            {
                LogMessage((boost::wformat(L"IpcStructParser::ParseIpcStruct() Body length %1% exceeds the limit "
                                           L"of %2%") %
                            body % m_maxBodySize)
                               .str(),
                           LogLevelCritical);
                m_state = ExpectHeaderSize;
                return Malformed;
            }
            // The test for 0 matters when largeBodySize is 0: an empty body cannot be mapped and
            // goes the small way.
            if (body >= m_largeBodySize && body != 0)
            {
                m_body = MapBody(body);
                m_bodyFilled = 0;
                if (!std::get<1>(m_body))
                {
                    LogMessage((boost::wformat(L"IpcStructParser::ParseIpcStruct() No memory for a body of %1% "
                                               L"bytes") %
                                body)
                                   .str(),
                               LogLevelCritical);
                    m_state = ExpectHeaderSize;
                    return Malformed;
                }
            }
            m_state = ExpectBody;
            break;
        }
        case ExpectBody:
        default:
            // The mapping doubles as the marker for the large way: it exists only from the header
            // of a large frame until that frame is complete.
            return std::get<1>(m_body) ? ParseLargeBody(buffer) : ParseBody(buffer);
        }
    }
}

std::int32_t IpcStructParser::ParseBody(IStreamData& buffer)
{
    const std::uint32_t body = BodyLength(m_header);
    // Nothing is read until the whole body is there, so an early return leaves the stream
    // untouched and the next call starts the same check again.
    if (buffer.GetSize() < body)
        return NeedMoreData;
    std::vector<std::uint8_t> bytes(body);
    if (body != 0 && !buffer.Read(bytes.data(), body))
        return NeedMoreData;
    // Set before parsing, since the body has left the stream whatever the parse result is.
    m_state = ExpectHeaderSize;
    auto command = std::make_unique<BCommand>();
    const std::uint32_t consumed = command->TryDeserialize(bytes.data(), bytes.size());
    return Deliver(std::move(command), consumed, bytes.data(), bytes.size());
}

std::int32_t IpcStructParser::ParseLargeBody(IStreamData& buffer)
{
    const std::uint64_t body = std::get<0>(m_body);
    std::uint8_t* const bytes = std::get<1>(m_body).get();
    // Never takes more than the frame still lacks, as further bytes belong to the next frame. With
    // a body of 3000000, 2500000 filled and 800000 buffered, it takes 500000 and leaves 300000.
    const std::uint64_t take = std::min<std::uint64_t>(buffer.GetSize(), body - m_bodyFilled);
    if (take != 0 && !buffer.Read(bytes + m_bodyFilled, static_cast<std::size_t>(take)))
        return NeedMoreData;
    m_bodyFilled += take;
    if (m_bodyFilled < body)
        return NeedMoreData;
    m_state = ExpectHeaderSize;
    // This local reference keeps the mapping alive until the function returns. Deliver still reads
    // through bytes after m_body has been emptied, and a refused command may hold no reference of
    // its own.
    const ByteArrayTuple whole = std::move(m_body);
    m_body = ByteArrayTuple();
    m_bodyFilled = 0;
    auto command = std::make_unique<BCommand>();
    const std::uint32_t consumed = command->TryDeserializeShared(whole);
    return Deliver(std::move(command), consumed, bytes, body);
}

std::int32_t IpcStructParser::Deliver(std::unique_ptr<BCommand> command, std::uint32_t consumed,
                                      const std::uint8_t* bytes, std::uint64_t size)
{
    if (!WholeCommand(consumed, bytes, size))
    {
        LogMalformedBody(bytes, size);
        // Drops a command left from an earlier frame too, so TakeCommand yields a null pointer
        // after a refusal.
        m_pending.reset();
        return Malformed;
    }
    m_pending = std::move(command);
    return CommandReady;
}

// Before the header is consumed, this is just the stream's size. Afterwards, a body of 2000000
// with 1500000 filled and 600000 buffered lacks 500000, so the result is 2000000 + 100000. With
// nothing buffered it is still 2000000. For a small body m_bodyFilled stays 0, so the whole body
// counts as missing from the parser and is looked for in the stream.
std::uint64_t IpcStructParser::GetHeldBytes(IStreamData& buffer) const
{
    const std::uint64_t buffered = buffer.GetSize();
    if (m_state != ExpectBody)
        return buffered;
    // The stream's bytes up to the end of the frame belong to it and are
    // counted with it.
    const std::uint64_t body = BodyLength(m_header);
    const std::uint64_t missing = body - m_bodyFilled;
    return body + (buffered > missing ? buffered - missing : 0);
}

// Passes ownership to the caller and leaves the parser empty, so a second call without a new
// CommandReady returns a null pointer.
BCommandPtr IpcStructParser::TakeCommand()
{
    return BCommandPtr(m_pending.release());
}

} // namespace qxhelper
