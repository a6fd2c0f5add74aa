#pragma once

#include <cstdint>

namespace qxversion
{

// What this build can do: the fixed masks behind the two capability words
// that the IPC handshake (ids 14 and 15) and the local-device record report.
// The words themselves add what the settings say at the moment of asking, so
// they are made by the settings library (settings/schemas/SupportedFeatures.h).
std::uint32_t GetBuildFeatureMask1();
std::uint32_t GetBuildFeatureMask2();

// Switches that exist only to decide single bits of the words.
bool KeepsCapabilityBit80();
bool KeepsCapabilityBit4000();
bool KeepsRemoteManagementBits(bool flag);

} // namespace qxversion
