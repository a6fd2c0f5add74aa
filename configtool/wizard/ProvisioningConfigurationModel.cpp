/*
 * Answers from the settings whether the device is managed; Create refuses null settings, which is
 * why IsManagedDevice can use the pointer without a check.
 */
#include "configtool/wizard/ProvisioningConfigurationModel.h"

#include <utility>

#include "settings/core/ISettings.h"

namespace qxsandovar
{

std::unique_ptr<ProvisioningConfigurationModel> ProvisioningConfigurationModel::Create(
    std::shared_ptr<qxhelper::ISettings> settings)
{
    if (!settings)
        return nullptr;
    // Plain new, because std::make_unique has no access to the private constructor.
    return std::unique_ptr<ProvisioningConfigurationModel>(new ProvisioningConfigurationModel(std::move(settings)));
}

ProvisioningConfigurationModel::ProvisioningConfigurationModel(std::shared_ptr<qxhelper::ISettings> settings)
    : m_settings(std::move(settings))
{
}

bool ProvisioningConfigurationModel::IsManagedDevice() { return m_settings->GetBool(L"IsManagedDevice"); }

} // namespace qxsandovar
