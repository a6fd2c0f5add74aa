// Cuts an arbitrary byte stream into IPC frames, delivered in pieces whose
// sizes the input chooses, and reads every command that comes out.
#include <cstdint>
#include <cstdlib>

#include "foundation/commands/IpcStructParser.h"
#include "foundation/streams/StreamDataBase.h"
#include "foundation/text/CException.h"

using namespace qxhelper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the piece size; 0 delivers everything at once.
    const std::size_t piece = data[0] == 0 ? size : data[0];
    ++data;
    --size;

    StreamDataBase buffer;
    IpcStructParser parser;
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
            try
            {
                command->ReadIpcHeader();
            }
            catch (const qxstd::CException&)
            {
            }
        }
        if (result == IpcStructParser::Malformed)
            return 0;
        if (result != IpcStructParser::NeedMoreData)
            std::abort();
    }
    return 0;
}
