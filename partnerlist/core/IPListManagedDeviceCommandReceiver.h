#pragma once

#include <cstdint>

namespace qxpartnerlist
{
namespace Detail
{

// What a managed device hears from the server about its own settings. The
// managed-device command router calls these on the backend dispatcher,
// addressed by the buddy id under which the device registered. The values
// are the packet's 4-byte values, read signed.
class IPListManagedDeviceCommandReceiver
{
public:
    virtual ~IPListManagedDeviceCommandReceiver() = default;

    // Also part of the device's backend view (the computer entry calls it
    // after a repeated manager-added message): one operation, declared by both.
    virtual void OnRightsUpdate(std::int32_t rights) = 0;
    virtual void OnOptionsChanged(std::int32_t options) = 0;
    virtual void OnMoveRestrictionsChanged(std::int32_t moveRestrictions) = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
