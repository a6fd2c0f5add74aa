#pragma once

#include <cstdint>

namespace qxpartnerlist
{
namespace Detail
{
namespace ManagedDeviceWire
{

// Every managed-device command is of this class.
constexpr std::uint8_t CommandClass = 14;

// Command types.
constexpr std::uint8_t InformProviderType = 4;
constexpr std::uint8_t ManagementInfoRequestType = 8;
constexpr std::uint8_t ManagementInfoListType = 9;
constexpr std::uint8_t AddManagerType = 10;
constexpr std::uint8_t SyncDeviceType = 11;
constexpr std::uint8_t RemoteAssignmentType = 25;
constexpr std::uint8_t ChangeOwnerType = 51;

// The device-management provider of the maker's servers.
constexpr std::uint32_t ProviderId = 7;
// The routing value of every command to a managed device.
constexpr std::uint32_t DeviceRouting = 8;

// Modes of a management-information request (parameter 1).
constexpr std::uint32_t AllDevicesMode = 1;
constexpr std::uint32_t OneDeviceMode = 2;
// The accounts that share the group of one device.
constexpr std::uint32_t SharesMode = 4;

// Steps of the remote assignment (parameter 1 of type 25).
constexpr std::uint32_t RequestStep = 1;
constexpr std::uint32_t ChallengeStep = 2;
constexpr std::uint32_t ProofStep = 3;
constexpr std::uint32_t ErrorStep = 4;
constexpr std::uint32_t SuccessStep = 5;

} // namespace ManagedDeviceWire
} // namespace Detail
} // namespace qxpartnerlist
