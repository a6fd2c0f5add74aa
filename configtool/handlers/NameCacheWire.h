#pragma once

#include <cstdint>

#include "foundation/commands/CommandWire.h"

// The name-cache request (Control_NameCacheRequest) and the push that
// answers it (Control_NameCachePush).
namespace qxgui
{
namespace NameCacheWire
{

// Both: the id whose names are asked for.
constexpr std::uint8_t ParamId = 1;
constexpr std::uint8_t ParamPrimaryName = 2;
constexpr std::uint8_t ParamSecondaryName = 3;
// The push goes to the process type that asks for names.
constexpr std::uint32_t PushDestination = qxhelper::CommandWire::ProcessType4;

} // namespace NameCacheWire
} // namespace qxgui
