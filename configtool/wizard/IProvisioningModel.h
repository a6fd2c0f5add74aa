/*
 * An abstract interface with one question: whether the device is managed.
 */
#pragma once

namespace qxviewlayer
{
namespace ConfigurationWizard
{

class IProvisioningModel
{
public:
    virtual ~IProvisioningModel() = default;

    virtual bool IsManagedDevice() = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
