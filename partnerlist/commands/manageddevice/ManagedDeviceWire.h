#pragma once

#include <cstdint>

#include "foundation/commands/CommandWire.h"

namespace qxpartnerlist
{
namespace Detail
{
namespace ManagedDeviceWire
{

// Every managed-device command is of this class.
constexpr std::uint8_t CommandClass = qxhelper::CommandWire::ManagedDeviceClass;

// Command types.
constexpr std::uint8_t InformProviderType = 4;
constexpr std::uint8_t ManagementInfoRequestType = 8;
constexpr std::uint8_t ManagementInfoListType = 9;
constexpr std::uint8_t AddManagerType = 10;
constexpr std::uint8_t SyncDeviceType = 11;
constexpr std::uint8_t RemoteAssignmentType = 25;
constexpr std::uint8_t ChangeOwnerType = 51;
// Pushed by the servers: a manager added to or removed from a computer of
// the list, and the changes of a managed device.
constexpr std::uint8_t ManagerAddedType = 5;
constexpr std::uint8_t ManagerRemovedType = 7;
constexpr std::uint8_t RightsUpdateType = 13;
constexpr std::uint8_t OptionsChangedType = 15;
constexpr std::uint8_t MoveRestrictionsChangedType = 53;

// The device-management provider of the maker's servers.
constexpr std::uint32_t ProviderId = 7;
// The routing value of every command to a managed device.
constexpr std::uint32_t DeviceRouting = 8;

// Modes of a management-information request (parameter 1).
constexpr std::uint32_t AllDevicesMode = 1;
constexpr std::uint32_t OneDeviceMode = 2;
// The accounts that share the group of one device.
constexpr std::uint32_t SharesMode = 4;
constexpr std::uint8_t ParamInfoMode = 1;
constexpr std::uint8_t ParamInfoBuddyId = 2;
constexpr std::uint8_t ParamInfoGroupId = 3;
// The answer (type 9): the list of management information records.
constexpr std::uint8_t ParamInfoList = 2;

// The manager's addition, as the device gets it (type 10) and as the
// provider is told of it (type 4).
constexpr std::uint8_t ParamRelationId = 1;
constexpr std::uint8_t ParamManagerAccountId = 2;
constexpr std::uint8_t ParamAddRights = 3;
constexpr std::uint8_t ParamAddBuddyId = 4;
constexpr std::uint8_t ParamAddPublicKey = 5;
constexpr std::uint8_t ParamInformDeviceClientId = 3;
constexpr std::uint8_t ParamInformRights = 4;
constexpr std::uint8_t ParamInformBuddyId = 6;

// The new owner (type 51).
constexpr std::uint8_t ParamNewOwner = 1;

// The packets pushed for a computer name its management id; a manager added
// comes with the device's client id, the rights and the manager's buddy id, a
// manager removed with the buddy id and the account.
constexpr std::uint8_t ParamPacketManagementId = 1;
constexpr std::uint8_t ParamAddedDeviceClientId = 2;
constexpr std::uint8_t ParamAddedRights = 3;
constexpr std::uint8_t ParamAddedBuddyId = 4;
constexpr std::uint8_t ParamRemovedBuddyId = 2;
constexpr std::uint8_t ParamRemovedAccountId = 3;
// A managed device's change (rights, options, move restrictions): the new
// value and the device's buddy id.
constexpr std::uint8_t ParamChangeValue = 1;
constexpr std::uint8_t ParamChangeBuddyId = 2;

// Steps of the remote assignment (parameter 1 of type 25).
constexpr std::uint32_t RequestStep = 1;
constexpr std::uint32_t ChallengeStep = 2;
constexpr std::uint32_t ProofStep = 3;
constexpr std::uint32_t ErrorStep = 4;
constexpr std::uint32_t SuccessStep = 5;
constexpr std::uint8_t ParamStep = 1;
// The SRP exchange: the salt, the public values and the user name of the
// challenge; the account, computer, wrapped key and proof of the answer to
// it; the server's error code of an error step.
constexpr std::uint8_t ParamSalt = 2;
constexpr std::uint8_t ParamPublicValue = 3;
constexpr std::uint8_t ParamProofAccountId = 4;
constexpr std::uint8_t ParamProofPublicKey = 5;
constexpr std::uint8_t ParamProof = 6;
constexpr std::uint8_t ParamUserName = 7;
constexpr std::uint8_t ParamProofComputerId = 8;
constexpr std::uint8_t ParamErrorCode = 9;

} // namespace ManagedDeviceWire
} // namespace Detail
} // namespace qxpartnerlist
