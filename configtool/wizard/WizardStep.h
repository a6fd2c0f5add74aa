#pragma once

#include <cstdint>

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// The steps of the wizard, by the id each is registered under. The ids stay
// as they are: a test build of the tool registers a step of its own under
// the step runner's. There is no step 4.
enum class WizardStep : std::int32_t
{
    StepRunner = 0, // decides which of the others run
    ConsoleLogin = 1,
    Licence = 2,
    ManagedDevice = 3,
    Provisioning = 5, // the owner check after an assignment
    RuleEngine = 6,
    EdgeManagement = 7,
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
