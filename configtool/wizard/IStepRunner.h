#pragma once

#include "configtool/wizard/IView.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// The view of step 0: it runs the whole wizard on the wizard thread and ends
// it by requesting an exit. Its waits and sleeps must end early when the
// thread is interrupted.
class IStepRunner : public IView
{
public:
    virtual void Run() = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
