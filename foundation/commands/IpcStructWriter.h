#pragma once

#include <cstdint>
#include <vector>

#include "foundation/commands/BCommand.h"

namespace qxhelper
{

// Writes a command as one frame of the local IPC byte stream, the layout that
// IpcStructParser reads back: u16 header size 8, u16 written as 1, u32 body
// length (little-endian), then the serialized command.
class IpcStructWriter
{
public:
    // The whole frame; throws as the command's serialization does.
    static std::vector<std::uint8_t> Frame(const BCommand& command);
};

} // namespace qxhelper
