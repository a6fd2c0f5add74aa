/*
 * Builds two 32-bit feature masks, each from a fixed base to which compiled-in switches and
 * flavour tests add bits. The compute functions only ever OR bits in, so the order of their tests
 * does not matter. The public getters compute their mask on first use and keep it for the life of
 * the process.
 */
#include "foundation/version/CapabilityWords.h"

#include <mutex>

#include "foundation/version/BuildSwitches.h"
#include "foundation/version/Flavour.h"

namespace qxversion
{
namespace
{

// Compiled-in switches that only ever show up as one bit of a mask. Their
// values are those of this build.
constexpr bool kMask1SwitchesOff = false; // 0x1 0x8 0x40 0x100 0x1000 0x2000 0x4000 0x8000 0x10000 0x400000 0x1000000 0x10000000 0x20000000
constexpr bool kMask1Bit4 = true;
constexpr bool kMask1Bit200000 = true;
// An inverse switch sets its bit while it is false.
constexpr bool kMask1InverseSwitch40000000 = false;
constexpr bool kMask2Bits8_40_40000 = true;
constexpr bool kMask2InverseSwitch20 = false;
constexpr bool kMask2SwitchesOff = false; // 0x200 0x400 0x800 0x80000 0x100000 0x200000

std::uint32_t ComputeMask1()
{
    // The constants above add 0x4, 0x200000 and 0x40000000 to this base, giving 0x40A60A94 before
    // the flavour tests.
    std::uint32_t mask = 0x860A90;
    if (kMask1SwitchesOff)
        mask |= 0x1 | 0x8 | 0x40 | 0x100 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x400000 | 0x1000000 |
                0x10000000 | 0x20000000;
    if (kMask1Bit4)
        mask |= 0x4;
    if (kMask1Bit200000)
        mask |= 0x200000;
    if (IsFlavourNot2_3_10_11_20_28())
        mask |= 0x2000000;
    if (IsFlavour1_5_6_16_23_24_29())
        mask |= 0x4000000;
    if (!kMask1InverseSwitch40000000)
        mask |= 0x40000000;
    return mask;
}

std::uint32_t ComputeMask2()
{
    // The module and feature functions tested below return false, so only the constants and the
    // flavour add to this base: 0x442068, or 0x443078 when the flavour test holds.
    std::uint32_t mask = 0x402000;
    if (BuildFeatureBit0())
        mask |= 0x1;
    if (HasRemoteManagementModule())
        mask |= 0x2 | 0x10000;
    if (IsRemoteManagementFeatureEnabled())
        mask |= 0x4;
    if (kMask2Bits8_40_40000)
        mask |= 0x8 | 0x40 | 0x40000;
    if (IsFlavourNot2_3_10_11_20_28())
        mask |= 0x10 | 0x1000;
    if (!kMask2InverseSwitch20)
        mask |= 0x20;
    if (HasAntimalwareModule())
        mask |= 0x80;
    if (IsAntiMalwareFeatureEnabled())
        mask |= 0x100;
    if (HasBackupModule())
        mask |= 0x4000;
    if (IsBackupFeatureEnabled())
        mask |= 0x8000;
    if (BuildFeatureBit17())
        mask |= 0x20000;
    if (kMask2SwitchesOff)
        mask |= 0x200 | 0x400 | 0x800 | 0x80000 | 0x100000 | 0x200000;
    return mask;
}

} // namespace

std::uint32_t GetBuildFeatureMask1()
{
    static std::once_flag once;
    static std::uint32_t mask = 0;
    // Concurrent first callers wait here until the mask is stored, so none can return the initial
    // zero.
    std::call_once(once, [] { mask = ComputeMask1(); });
    return mask;
}

std::uint32_t GetBuildFeatureMask2()
{
    static std::once_flag once;
    static std::uint32_t mask = 0;
    std::call_once(once, [] { mask = ComputeMask2(); });
    return mask;
}

bool KeepsCapabilityBit80()
{
    return false;
}

bool KeepsCapabilityBit4000()
{
    return false;
}

bool KeepsRemoteManagementBits(bool flag)
{
    // False for either value of flag while HasRemoteManagementModule returns false.
    return flag && HasRemoteManagementModule();
}

} // namespace qxversion
