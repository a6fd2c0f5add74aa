#pragma once

#include <cstdint>
#include <optional>

namespace qxviewlayer
{
namespace ConfigurationWizard
{

struct DeviceSwitch;

// What "license" asked for.
enum class LicenseMode : std::int32_t
{
    None = 0,  // no "license"
    Given = 1, // "license" with "accept" (or a value that was refused)
    Show = 2,  // "license show"
};

// The value of a switch's option. Only ever compared by name (no number of
// it is stored or sent).
enum class SwitchAction : std::int32_t
{
    Enable,
    Disable,
};

// One switch of the device as the command line asks for it.
struct SwitchRequest
{
    const DeviceSwitch* device = nullptr; // a row of DeviceSwitches()
    SwitchAction action = SwitchAction::Disable;

    bool Enables() const { return action == SwitchAction::Enable; }
};

// What the command line asked the wizard to do: the option parser fills it
// and the wizard gets it whole.
struct WizardOptions
{
    bool assignMode = false;
    bool unmanage = false;
    LicenseMode licenseMode = LicenseMode::None;
    // true after "license accept"; empty otherwise.
    std::optional<bool> licenseAccepted;
    // The one switch to run; the parse has settled the precedence.
    std::optional<SwitchRequest> switchRequest;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
