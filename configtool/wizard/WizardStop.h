#pragma once

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// True when the calling thread has been asked to stop (interrupted) or an
// exit has been requested; step views check it after every blocking call.
bool IsWizardStopRequested();

// One line end, then the abort notice word-wrapped as a line; requests exit
// code 2.
void ShowWizardAbortNotice();

} // namespace ConfigurationWizard
} // namespace qxviewlayer
