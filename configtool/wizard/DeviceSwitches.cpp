/*
 * Holds the one table that describes the device's on/off switches: the command-line option, the
 * way the service is asked, and the text ids and spacing of the outcomes. No switching happens
 * here; callers walk the rows and act on them. The order of the rows is part of the behaviour,
 * because it decides which option wins when several are given.
 */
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
    using ChangedLines = DeviceSwitch::ChangedLines;
    using AlreadyLines = DeviceSwitch::AlreadyLines;
    // Built once, on the first call, so the returned reference stays valid while the program runs.
    // With these flags a disabled rule-engine lets edge-management decide, while monitor decides
    // whether enabled or disabled. The MicroService number of monitor goes unused, as it is
    // switched by a setting write.
    static const std::vector<DeviceSwitch> switches = {
        {{"monitor", 'm', "Enable/disable device monitoring", UsageJoin{" | "}, DisableYields{false}},
         {L"IoTMonitorEnabled", ServiceAsk::WriteSetting, MicroService{0}, 5s, OnAfterAssignment{true}},
         {SwitchedOn{4001}, SwitchedOff{4002}, AlreadyOn{4005}, AlreadyOff{4006}, FailedOn{4003}, FailedOff{4004},
          ChangedLines{LinesBefore{0}, LinesAfter{0}}, AlreadyLines{LinesBefore{1}, LinesAfter{1}}}},
        {{"rule-engine", 'r', "Enable/disable MQTT client for Rule Engine microservice", UsageJoin{" | "},
          DisableYields{true}},
         {L"IotRuleEngineEnabled", ServiceAsk::SwitchMicroService, MicroService{0}, 10s, OnAfterAssignment{false}},
         {SwitchedOn{4366}, SwitchedOff{4368}, AlreadyOn{4367}, AlreadyOff{4369}, FailedOn{kTextChangeFailed},
          FailedOff{kTextChangeFailed}, ChangedLines{LinesBefore{2}, LinesAfter{1}},
          AlreadyLines{LinesBefore{2}, LinesAfter{1}}}},
        {{"edge-management", 'e', "Enable/disable MQTT client for Edge Management microservice", UsageJoin{" |"},
          DisableYields{true}},
         {L"IotEdgeManagementEnabled", ServiceAsk::SwitchMicroService, MicroService{1}, 10s, OnAfterAssignment{false}},
         {SwitchedOn{4370}, SwitchedOff{4372}, AlreadyOn{4371}, AlreadyOff{4373}, FailedOn{kTextChangeFailed},
          FailedOff{kTextChangeFailed}, ChangedLines{LinesBefore{2}, LinesAfter{1}},
          AlreadyLines{LinesBefore{2}, LinesAfter{1}}}},
    };
    return switches;
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer
