#pragma once

#include <cstdint>

#include "foundation/commands/BCommand.h"

namespace qxpartnerlist
{
namespace Detail
{
// Command types and parameter ids of the buddy and group change commands, as
// the master reads them and as it pushes them back to every session.
namespace BuddyChangeWire
{
constexpr std::uint8_t kRemoveBuddy = 7;
constexpr std::uint8_t kMoveBuddy = 11;
constexpr std::uint8_t kChangeAlias = 13;
constexpr std::uint8_t kRemoveGroup = 14;
constexpr std::uint8_t kChangeBuddy = 25;
constexpr std::uint8_t kChangeGroup = 70;
constexpr std::uint8_t kParamAlias = 9;
constexpr std::uint8_t kParamGroupId = 17;
constexpr std::uint8_t kParamBuddyId = 18;
constexpr std::uint8_t kParamComputerNumber = 26;
constexpr std::uint8_t kParamPassword = 35;
constexpr std::uint8_t kParamNote = 36;
constexpr std::uint8_t kParamHadConnection = 50;
// Of a move only: the computer's value and its buddy key wrapped for the
// target group.
constexpr std::uint8_t kParamMoveValue = 200;
constexpr std::uint8_t kParamMoveBuddyKey = 201;

// A four-byte parameter (the ids among them): exactly four bytes; anything
// else, absent included, reads 0.
inline std::uint32_t ReadU32Param(const qxhelper::BCommand& command, std::uint8_t id)
{
    return command.GetParamValue<std::uint32_t>(id).second;
}
} // namespace BuddyChangeWire
} // namespace Detail
} // namespace qxpartnerlist
