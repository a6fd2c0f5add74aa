// Cuts an arbitrary byte stream into IPC frames, delivered in pieces whose
// sizes the input chooses, and reads every command that comes out; the same
// stream again with every body taken the way large ones are must give the
// same commands and the same end.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/commands/IpcStructParser.h"
#include "foundation/streams/StreamDataBase.h"
#include "foundation/text/CException.h"

using namespace qxhelper;

namespace
{
struct Outcome
{
    std::vector<std::vector<std::uint8_t>> commands;
    std::int32_t end = IpcStructParser::NeedMoreData;
};

Outcome Cut(const std::uint8_t* data, std::size_t size, std::size_t piece, std::uint32_t largeBodySize)
{
    Outcome outcome;
    StreamDataBase buffer;
    IpcStructParser parser(IpcStructParser::MaxBodySize, largeBodySize);
    for (std::size_t at = 0; at < size;)
    {
        const std::size_t n = std::min(piece, size - at);
        buffer.AddData(data + at, n, false);
        at += n;
        std::int32_t result;
        while ((result = parser.ParseIpcStruct(buffer)) == IpcStructParser::CommandReady)
        {
            const auto command = parser.TakeCommand();
            if (!command)
                std::abort();
            const ByteArrayTuple bytes = command->Serialize();
            outcome.commands.emplace_back(std::get<1>(bytes).get(), std::get<1>(bytes).get() + std::get<0>(bytes));
            try
            {
                command->ReadIpcHeader();
            }
            catch (const qxstd::CException&)
            {
            }
        }
        outcome.end = result;
        if (result == IpcStructParser::Malformed)
            return outcome;
        if (result != IpcStructParser::NeedMoreData)
            std::abort();
    }
    return outcome;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the piece size; 0 delivers everything at once.
    const std::size_t piece = data[0] == 0 ? size : data[0];
    ++data;
    --size;

    const Outcome usual = Cut(data, size, piece, IpcStructParser::LargeBodySize);
    const Outcome large = Cut(data, size, piece, 1);
    if (usual.commands != large.commands || usual.end != large.end)
        std::abort();
    return 0;
}
