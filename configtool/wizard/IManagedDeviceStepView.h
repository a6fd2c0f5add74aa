#pragma once

#include <cstdint>

#include "configtool/wizard/IView.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// How the managed-device step ended.
enum class AssignmentResult : std::uint32_t
{
    Ended = 0, // without an assignment: declined or stopped
    Failed = 1,
    Assigned = 2,
};

// What the step runner uses of the managed-device step's view.
class IManagedDeviceStepView : public IView
{
public:
    // Wizard thread.
    virtual AssignmentResult Run() = 0;
    virtual bool IsManagedDevice() = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
