#pragma once

#include <cstdint>
#include <string>

namespace qxinterprocessbase
{

// The device switches the configuration wizard asks for. Each is one command
// to the process of type 4, sent without waiting for an answer: the result
// comes back as a changed setting, which the caller waits for.
class IServiceSwitches
{
public:
    virtual ~IServiceSwitches() = default;

    // Asks for one of that process's boolean settings. The local value stays
    // as it is until the new one is reported back. false when the link is
    // gone.
    virtual bool SetBoolSetting(const std::wstring& name, bool value) = 0;
    // Switches the MQTT client of one microservice on or off. false when the
    // link is gone.
    virtual bool SwitchMicroService(std::int32_t service, bool on) = 0;
};

} // namespace qxinterprocessbase
