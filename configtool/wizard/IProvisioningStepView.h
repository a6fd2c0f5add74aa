#pragma once

#include "configtool/wizard/IView.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// What the step runner uses of the provisioning step's view (the owner check
// after an assignment). A failed check ends with the abort notice.
class IProvisioningStepView : public IView
{
public:
    virtual void Run() = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
