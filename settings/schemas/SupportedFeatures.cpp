/*
 * Starts each capability word from the build's mask and switches single bits by the state found at
 * the moment of the call, keeping nothing between calls.
 */
#include "settings/schemas/SupportedFeatures.h"

#include "foundation/version/CapabilityWords.h"
#include "settings/core/ISettings.h"

namespace qxversion
{

std::uint32_t GetSupportedFeatures1(qxhelper::ISettings& settings)
{
    std::uint32_t word = GetBuildFeatureMask1();
    if (settings.GetBool(L"HideOnlineStateOfQX"))
        word |= 0x100000;
    // This can only clear the bit: a build mask without 0x40 stays without it when the setting is
    // true.
    if (!settings.GetBool(L"ChatToThisMachine"))
        word &= ~0x40u;
    // The managed-device bit only means something where the product knows
    // managed devices at all.
    if ((word & 0x2000000) != 0 && settings.GetBool(L"IsManagedDevice"))
        word |= 0x8000000;
    return word;
}

std::uint32_t GetSupportedFeatures2(qxhelper::ISettings& /*settings*/, bool flag)
{
    std::uint32_t word = GetBuildFeatureMask2();
    if (!KeepsRemoteManagementBits(flag))
        word &= ~0x2u;
    if (!KeepsRemoteManagementBits(flag))
        word &= ~0x10000u;
    if (!KeepsCapabilityBit80())
        word &= ~0x80u;
    if (!KeepsCapabilityBit4000())
        word &= ~0x4000u;
    return word;
}

} // namespace qxversion
