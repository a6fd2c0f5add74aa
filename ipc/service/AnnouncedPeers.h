#pragma once

#include <cstdint>

#include "foundation/commands/BCommand.h"

namespace qxshared
{

// Checks for requests that make this process hand out data. Every command
// reaches the process through the one authenticated link to the device
// service, stamped with the process type of its sender (parameter 243);
// `announced` is the mask of process types the device service has announced
// as running (the router's own type among them).

// True when the sender is one announced process type other than this
// process's own; otherwise logs, naming `where`, that the request was dropped.
bool IsFromAnnouncedPeer(const qxhelper::BCommand& command, std::uint32_t announced, std::uint32_t ownType,
                         const wchar_t* where);

// True when every process type of the destination mask is announced and the
// mask is not empty and does not name this process; otherwise logs and
// answers false.
bool IsAnnouncedDestination(std::uint32_t destination, std::uint32_t announced, std::uint32_t ownType,
                            const wchar_t* where);

} // namespace qxshared
