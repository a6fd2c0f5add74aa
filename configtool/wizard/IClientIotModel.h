#pragma once

#include "configtool/wizard/ChangeOutcome.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// The step runner's view of the device service's state, and the removal of
// the device's managers.
class IClientIotModel
{
public:
    virtual ~IClientIotModel() = default;

    // Done or Failed.
    virtual ChangeOutcome Unmanage() = 0;
    virtual bool IsRunningAsRoot() = 0;
    virtual bool IsLoggedIn() = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
