#pragma once

#include <cstdint>
#include <optional>

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// What "license" asked for.
enum class LicenseMode : std::int32_t
{
    None = 0,  // no "license"
    Given = 1, // "license" with "accept" (or a value that was refused)
    Show = 2,  // "license show"
};

// The microservice whose MQTT client the command line switches.
enum class MicroService : std::int32_t
{
    None = 0,
    RuleEngine = 1,
    EdgeManagement = 2,
};

// The value of "rule-engine" or "edge-management"; disable unless "enable"
// was given. Only ever compared by name (no number of it is stored or sent).
enum class SwitchAction : std::int32_t
{
    Enable,
    Disable,
};

// What the command line asked the wizard to do: the option parser fills it
// and the wizard gets it whole.
struct WizardOptions
{
    bool assignMode = false;
    bool unmanage = false;
    bool monitor = false;
    bool monitorEnable = false;
    LicenseMode licenseMode = LicenseMode::None;
    // true after "license accept"; empty otherwise.
    std::optional<bool> licenseAccepted;
    MicroService microService = MicroService::None;
    SwitchAction microServiceAction = SwitchAction::Disable;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
