#pragma once

#include "configtool/wizard/IView.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// The step runner's view: it runs the whole wizard on the wizard thread and ends
// it by requesting an exit. Its waits and sleeps must end early when the
// thread is interrupted.
class IStepRunner : public IView
{
public:
    virtual void Run() = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
