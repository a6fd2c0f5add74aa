#pragma once

#include <cstdint>

#include "configtool/wizard/IView.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// What the step runner uses of the managed-device step's view.
class IManagedDeviceStepView : public IView
{
public:
    // 0 ended without an assignment (declined or stopped), 1 failed,
    // 2 assigned. Wizard thread.
    virtual std::uint32_t Run() = 0;
    virtual bool IsManagedDevice() = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
