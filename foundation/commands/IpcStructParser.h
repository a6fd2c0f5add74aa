#pragma once

#include <cstdint>
#include <memory>

#include "foundation/commands/BCommand.h"
#include "foundation/streams/IStreamData.h"

namespace qxhelper
{

// Cuts the local IPC byte stream into frames (u16 header size 8, u16 written
// as 1, u32 body length, then the body: a serialized command) and turns each
// frame into a command. Driven by one thread at a time.
class IpcStructParser
{
public:
    enum Result : std::int32_t
    {
        Malformed = 0,     // the stream is broken; the caller closes the link
        NeedMoreData = 1,  // call again when more bytes have arrived
        CommandReady = 2,  // TakeCommand hands the command over
    };

    static constexpr std::uint16_t HeaderSize = 8;
    // Bodies are bounded so that a declared length cannot make the receive
    // buffer grow without limit; a user of the parser may set a lower bound.
    static constexpr std::uint32_t MaxBodySize = 64u * 1024u * 1024u;
    // The stream may carry session secrets and key blobs: a refused frame is
    // logged with at most this many of its bytes.
    static constexpr std::size_t MaxDumpedBytes = 16;
    // A body of at least this many bytes is taken out of the stream as it
    // arrives, into one buffer of its announced length that the command then
    // keeps: a large frame is held once, never in the stream and again in the
    // command. The buffer is mapped for it alone, so that its memory goes
    // back to the system with the last reference (a dropped connection, a
    // handled command) instead of staying with the allocator.
    static constexpr std::uint32_t LargeBodySize = 1024 * 1024;

    // largeBodySize moves the line between the two ways a body is taken
    // (the fuzzer takes small bodies the large way too).
    explicit IpcStructParser(std::uint32_t maxBodySize = MaxBodySize, std::uint32_t largeBodySize = LargeBodySize);
    IpcStructParser(const IpcStructParser&) = delete;
    IpcStructParser& operator=(const IpcStructParser&) = delete;
    ~IpcStructParser();

    std::int32_t ParseIpcStruct(IStreamData& buffer);
    BCommandPtr TakeCommand();

    // The bytes received and not yet handed out as commands, with a frame
    // whose header has arrived counted at its announced length from then on:
    // what the frames now buffered will hold once whole.
    std::uint64_t GetHeldBytes(IStreamData& buffer) const;

private:
    std::int32_t ParseBody(IStreamData& buffer);
    std::int32_t ParseLargeBody(IStreamData& buffer);
    // Hands on a parsed command, or refuses a body that did not parse whole.
    std::int32_t Deliver(std::unique_ptr<BCommand> command, std::uint32_t consumed, const std::uint8_t* bytes,
                         std::uint64_t size);

    enum State : std::int32_t
    {
        ExpectHeaderSize = 1,
        ExpectHeader = 2,
        ExpectBody = 3,
    };

    std::uint32_t m_maxBodySize;
    std::uint32_t m_largeBodySize;
    std::int32_t m_state = ExpectHeaderSize;
    std::uint16_t m_headerSize = 0;
    std::uint8_t m_header[HeaderSize] = {};
    // A large body in the making and how much of it has arrived.
    ByteArrayTuple m_body;
    std::uint64_t m_bodyFilled = 0;
    std::unique_ptr<BCommand> m_pending;
};

} // namespace qxhelper
