#pragma once

#include <cstdint>

namespace qxpartnerlist
{
namespace Detail
{
// Command types and parameter ids of the buddy and group change commands, as
// the master reads them.
namespace BuddyChangeWire
{
constexpr std::uint8_t kChangeAlias = 13;
constexpr std::uint8_t kChangeBuddy = 25;
constexpr std::uint8_t kChangeGroup = 70;
constexpr std::uint8_t kParamAlias = 9;
constexpr std::uint8_t kParamGroupId = 17;
constexpr std::uint8_t kParamBuddyId = 18;
constexpr std::uint8_t kParamPassword = 35;
constexpr std::uint8_t kParamNote = 36;
constexpr std::uint8_t kParamHadConnection = 50;
} // namespace BuddyChangeWire
} // namespace Detail
} // namespace qxpartnerlist
