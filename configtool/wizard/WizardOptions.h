#pragma once

#include <cstdint>
#include <optional>

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// What the wizard needs of the command line, taken from the parsed options
// by the application object.
struct WizardOptions
{
    bool assignMode = false;
    bool unmanage = false;
    bool monitor = false;
    bool monitorEnable = false;
    // 0: no "license"; 1: "license" given; 2: "license show".
    std::int32_t licenseMode = 0;
    // true after "license accept"; empty otherwise.
    std::optional<bool> licenseAccepted;
    // 0 none, 1 rule engine, 2 edge management.
    std::int32_t microService = 0;
    // 0 enable, 1 disable.
    std::int32_t microServiceAction = 1;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
