#include "configtool/wizard/DeviceSwitches.h"

#include "configtool/wizard/WizardTexts.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

using namespace std::chrono_literals;

const std::vector<DeviceSwitch>& DeviceSwitches()
{
    // Monitoring writes its result tight and an "already so" between line
    // ends; a microservice writes every outcome after two line ends.
    static const std::vector<DeviceSwitch> switches = {
        {{"monitor", 'm', "Enable/disable device monitoring", " | ", false},
         {L"IoTMonitorEnabled", ServiceAsk::WriteSetting, 0, 5s, true},
         {4001, 4002, 4005, 4006, 4003, 4004, {0, 0}, {1, 1}}},
        {{"rule-engine", 'r', "Enable/disable MQTT client for Rule Engine microservice", " | ", true},
         {L"IotRuleEngineEnabled", ServiceAsk::SwitchMicroService, 0, 10s, false},
         {4366, 4368, 4367, 4369, kTextChangeFailed, kTextChangeFailed, {2, 1}, {2, 1}}},
        {{"edge-management", 'e', "Enable/disable MQTT client for Edge Management microservice", " |", true},
         {L"IotEdgeManagementEnabled", ServiceAsk::SwitchMicroService, 1, 10s, false},
         {4370, 4372, 4371, 4373, kTextChangeFailed, kTextChangeFailed, {2, 1}, {2, 1}}},
    };
    return switches;
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer
