// Feeds arbitrary bytes to the command parsers and to everything that reads a
// parsed command: typed getters, the IPC header and the tracking header.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/commands/BCommand.h"
#include "foundation/text/CException.h"

using namespace qxhelper;

namespace
{
void ReadEverything(BCommand& command)
{
    for (const std::uint8_t id : command.GetParamIds())
    {
        command.GetParamString(id);
        command.GetParamUUID(id);
        command.GetParamVectorOfString(id);
        command.GetParamVectorOfByteArray(id);
        command.GetParamVectorOfInt64(id);
        try
        {
            command.GetParamVectorOfInteger(id);
        }
        catch (const qxstd::CException&)
        {
        }
        try
        {
            command.GetParamAny(id, static_cast<std::uint8_t>(id + 1));
        }
        catch (const qxstd::CException&)
        {
        }
    }
    command.GetTracking();
    command.GetClassAndTypeText();
    try
    {
        command.ReadIpcHeader();
        command.WriteIpcHeader();
    }
    catch (const qxstd::CException&)
    {
    }
}

// A parsed command written out and read again must give the same bytes.
void CheckRoundTrip(const BCommand& command)
{
    const ByteArrayTuple first = command.Serialize();
    BCommand again;
    if (!again.TryDeserialize(first))
        std::abort();
    const ByteArrayTuple second = again.Serialize();
    if (std::get<0>(first) != std::get<0>(second) ||
        std::memcmp(std::get<1>(first).get(), std::get<1>(second).get(), std::get<0>(first)) != 0)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    BCommand quiet;
    const std::uint32_t consumed = quiet.TryDeserialize(data, size);

    BCommand loud;
    try
    {
        loud.Deserialize(data, size);
    }
    catch (const qxstd::CException&)
    {
        if (consumed != 0)
            std::abort(); // the two parsers must agree on what is malformed
        return 0;
    }
    if (consumed == 0)
        std::abort();
    CheckRoundTrip(loud);
    ReadEverything(loud);
    return 0;
}
