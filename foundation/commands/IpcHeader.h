#pragma once

#include <cstdint>

#include "foundation/commands/BCommandPtr.h"

namespace qxhelper
{

// Routing values of the local IPC link. The program gives them no meaning:
// they arrive in parameter 247 of a received command, stay with the command
// and leave in parameter 247 again when it is sent. A value is absent when 0
// (value 4 has its own presence flag).
struct IpcHeader
{
    std::uint64_t value0 = 0;
    std::uint32_t value1 = 0;
    std::uint16_t value2 = 0;
    std::uint32_t value3 = 0;
    bool hasValue4 = false;
    std::uint32_t value4 = 0;
    BCommandPtr subCommand;
};

} // namespace qxhelper
