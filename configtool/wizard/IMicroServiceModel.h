#pragma once

namespace qxmodellayer
{

// Asks the device service to switch a microservice's MQTT client on or off.
// No answer comes: the service reports the new state through a setting.
class IMicroServiceModel
{
public:
    virtual ~IMicroServiceModel() = default;

    // Whether the request could be sent.
    virtual bool Enable() = 0;
    virtual bool Disable() = 0;
};

} // namespace qxmodellayer
