/*
 * Builds one IPC frame in a single buffer, sized up front from the command's serialized size, with
 * the body serialized straight in behind the header.
 */
#include "foundation/commands/IpcStructWriter.h"

#include "foundation/commands/IpcStructParser.h"

namespace qxhelper
{

std::vector<std::uint8_t> IpcStructWriter::Frame(const BCommand& command)
{
    const auto size = command.GetSerializedSize();
    std::vector<std::uint8_t> frame(IpcStructParser::HeaderSize + size);
    std::uint8_t* out = frame.data();
    out[0] = IpcStructParser::HeaderSize;
    out[1] = 0;
    out[2] = 1;
    out[3] = 0;
    const auto length = static_cast<std::uint32_t>(size);
    // Lowest byte first: a body of 300 bytes gives 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    command.SerializeInto(out + IpcStructParser::HeaderSize, 0, size);
    return frame;
}

} // namespace qxhelper
