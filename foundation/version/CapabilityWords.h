#pragma once

#include <cstdint>

namespace qxhelper
{
class ISettings;
}

namespace qxversion
{

// What this build can do, as the two words the IPC handshake (ids 14 and 15)
// and the local-device record report. The masks are fixed per build; the
// words add what the settings and the IPC object say at the moment of asking.
std::uint32_t GetBuildFeatureMask1();
std::uint32_t GetBuildFeatureMask2();

std::uint32_t GetSupportedFeatures1(qxhelper::ISettings& settings);
std::uint32_t GetSupportedFeatures2(qxhelper::ISettings& settings, bool flag);

// Switches that exist only to decide single bits of the words.
bool KeepsCapabilityBit80();
bool KeepsCapabilityBit4000();
bool KeepsRemoteManagementBits(bool flag);

} // namespace qxversion
