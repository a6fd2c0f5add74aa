#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// How the device service is asked to switch.
enum class ServiceAsk
{
    WriteSetting,       // a write of the switch's own setting
    SwitchMicroService, // the switch of a microservice's MQTT client, by its number
};

// One switch of the device that halyard turns on or off: its option, how the
// service is asked and the texts of its outcomes. Every switch does the same
// job: already so? ask the service, wait for its report of the setting, say
// the outcome.
struct DeviceSwitch
{
    struct Option
    {
        const char* name; // the long option, "monitor"
        char letter;      // the short one
        const char* help; // its line in the usage's option table
        // What stands between the group before and this one in the usage
        // line: the shipped line has no blank after some of its bars.
        const char* usageJoin;
        // "disable" lets a switch later in the table decide instead.
        bool disableYields;
    };
    struct Service
    {
        const wchar_t* setting; // the boolean setting the service reports the state in
        ServiceAsk ask;
        std::int32_t microService; // the number in the switch command (SwitchMicroService only)
        // How long the service has to report the setting back.
        std::chrono::milliseconds confirmTimeOut;
        // Switched on at the end of every assignment of the device.
        bool onAfterAssignment;
    };
    // Line ends written before and after an outcome's line.
    struct Spacing
    {
        unsigned before;
        unsigned after;
    };
    // Ids in the language files.
    struct Texts
    {
        std::int32_t switchedOn;
        std::int32_t switchedOff;
        std::int32_t alreadyOn;
        std::int32_t alreadyOff;
        std::int32_t failedOn;
        std::int32_t failedOff;
        Spacing changed; // done or failed
        Spacing already;
    };

    Option option;
    Service service;
    Texts texts;
};

// Every switch, in the order of the options' precedence: the parse walks
// them in this order, and the first one given decides unless it is disabled
// and yields.
const std::vector<DeviceSwitch>& DeviceSwitches();

} // namespace ConfigurationWizard
} // namespace qxviewlayer
