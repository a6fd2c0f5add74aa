#pragma once

#include <cstdint>

namespace qxpartnerlist
{

// What a computer entry knows about a managed device behind it. The entry
// reports it as a plain 32-bit number (IPListComputer::GetManagedDeviceState);
// these names are for the code that reads it.
enum class PListManagedDeviceState : std::int32_t
{
    // The device-manager feature is off: nothing is ever known.
    FeatureOff = 0,
    // The management information has not arrived yet.
    Unknown = 1,
    NotManaged = 2,
    Managed = 3
};

// Only these two answer whether the computer carries a device.
inline bool IsManagedDeviceStateKnown(std::int32_t state)
{
    return state == static_cast<std::int32_t>(PListManagedDeviceState::NotManaged) ||
           state == static_cast<std::int32_t>(PListManagedDeviceState::Managed);
}

} // namespace qxpartnerlist
