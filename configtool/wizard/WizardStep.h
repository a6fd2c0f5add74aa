#pragma once

#include <cstdint>

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// The steps of the wizard, by the id each is registered under. The ids stay
// as they are: a test build of the tool registers a step of its own under
// the step runner's. There is no step 4, and the switches of the device are
// no steps of their own (SwitchStep, which the step runner holds).
enum class WizardStep : std::int32_t
{
    StepRunner = 0, // decides which of the others run
    ConsoleLogin = 1,
    Licence = 2,
    ManagedDevice = 3,
    Provisioning = 5, // the owner check after an assignment
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
