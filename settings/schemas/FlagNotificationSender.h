#pragma once

#include <cstdint>
#include <memory>

namespace qxshared
{

// What the user settings need of the IPC object: telling the device service
// a numbered flag setting. The IPC object implements it and registers itself
// once it exists; until then (and after it is gone) nothing is sent.
class IFlagNotificationSender
{
public:
    virtual ~IFlagNotificationSender() = default;
    virtual void SendFlagNotification(std::uint8_t id, bool value) = 0;
};

// The process-wide sender; readers take a strong copy, which may be empty.
void SetFlagNotificationSender(const std::shared_ptr<IFlagNotificationSender>& sender);
std::shared_ptr<IFlagNotificationSender> GetFlagNotificationSender();

} // namespace qxshared
