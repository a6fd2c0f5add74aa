#pragma once

#include <cstdint>

namespace qxhelper
{
class ISettings;
}

namespace qxversion
{

// The two capability words that the IPC handshake (ids 14 and 15) and the
// local-device record report: the build's masks (foundation/version/
// CapabilityWords.h) with what the settings and the IPC object say at the
// moment of asking.
std::uint32_t GetSupportedFeatures1(qxhelper::ISettings& settings);
std::uint32_t GetSupportedFeatures2(qxhelper::ISettings& settings, bool flag);

} // namespace qxversion
