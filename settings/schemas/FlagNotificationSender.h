#pragma once

#include <cstdint>
#include <memory>

#include "foundation/commands/BCommandPtr.h"

namespace qxshared
{

// What the user settings need of the IPC object: telling the device service
// a numbered flag setting, announcing setting changes to the peers on the
// link and knowing who those peers are. The IPC object implements it and
// registers itself once it exists; until then (and after it is gone) nothing
// is sent.
class IFlagNotificationSender
{
public:
    virtual ~IFlagNotificationSender() = default;
    virtual void SendFlagNotification(std::uint8_t id, bool value) = 0;
    // The process type the IPC object was created with.
    virtual std::uint32_t GetOwnProcessType() const { return 0; }
    // With true: the types that answered the handshake, without the own type
    // (0 when nobody is there to tell).
    virtual std::uint32_t GetBroadcastDestinations(bool /*running*/) { return 0; }
    // Sends a command to the destination mask without awaiting an answer.
    virtual void SendSettingsCommand(const qxhelper::BCommandPtr& /*command*/, std::uint32_t /*destinationMask*/) {}
};

// The process-wide sender; readers take a strong copy, which may be empty.
void SetFlagNotificationSender(const std::shared_ptr<IFlagNotificationSender>& sender);
std::shared_ptr<IFlagNotificationSender> GetFlagNotificationSender();

} // namespace qxshared
