#pragma once

#include <memory>

#include "configtool/wizard/IView.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

class ILoginResultModel;

// What the other steps use of the console login's view. They get
// it from the step registry and cast to this interface.
class IConsoleLoginStepView : public IView
{
public:
    // The kept login result, or a new console login; empty when the step
    // ended without a login. Wizard thread.
    virtual std::shared_ptr<ILoginResultModel> Login() = 0;
    virtual void Logout() = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
