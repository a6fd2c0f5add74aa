#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "configtool/wizard/IMicroServiceViewModel.h"

namespace qxhelper
{
class ISettings;
}
namespace qxmodellayer
{
class IMicroServiceModel;
}

namespace qxviewlayer
{
namespace ConfigurationWizard
{
struct WizardOptions;
}

// Compares the wanted state with the service's setting of the microservice,
// sends the switch when they differ and waits for the service to report the
// setting.
class MicroServiceViewModel : public ConfigurationWizard::IMicroServiceViewModel
{
public:
    static constexpr std::chrono::milliseconds ConfirmTimeOut{10000};

    MicroServiceViewModel(std::shared_ptr<const ConfigurationWizard::WizardOptions> options,
                          std::weak_ptr<qxhelper::ISettings> settings,
                          std::shared_ptr<qxmodellayer::IMicroServiceModel> model, std::wstring settingName,
                          std::chrono::milliseconds confirmTimeOut = ConfirmTimeOut);

    std::int32_t ProcessAction() override;
    bool IsEnableAction() override;
    bool IsDisableAction() override;

private:
    bool IsInWantedState();

    std::shared_ptr<const ConfigurationWizard::WizardOptions> m_options;
    std::weak_ptr<qxhelper::ISettings> m_settings;
    std::shared_ptr<qxmodellayer::IMicroServiceModel> m_model;
    const std::wstring m_settingName;
    const std::chrono::milliseconds m_confirmTimeOut;
};

} // namespace qxviewlayer
