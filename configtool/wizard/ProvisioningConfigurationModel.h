/*
 * A model that reads the managed state afresh from the settings on each call and shares ownership
 * of them.
 */
#pragma once

#include <memory>

#include "configtool/wizard/IProvisioningModel.h"

namespace qxhelper
{
class ISettings;
} // namespace qxhelper

namespace qxsandovar
{

class ProvisioningConfigurationModel : public qxviewlayer::ConfigurationWizard::IProvisioningModel
{
public:
    // Empty without settings.
    static std::unique_ptr<ProvisioningConfigurationModel> Create(std::shared_ptr<qxhelper::ISettings> settings);

    bool IsManagedDevice() override;

private:
    // Private so that callers go through Create and its null check.
    explicit ProvisioningConfigurationModel(std::shared_ptr<qxhelper::ISettings> settings);

    std::shared_ptr<qxhelper::ISettings> m_settings;
};

} // namespace qxsandovar
