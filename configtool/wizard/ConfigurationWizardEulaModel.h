#pragma once

#include <chrono>
#include <memory>

#include "configtool/wizard/IEulaModel.h"

namespace qxhelper
{
class ISettings;
}

namespace qxapplication
{

// Reads "EulaAccepted" and writes it through the settings object, which sends
// the change to the device service that keeps the setting. An acceptance
// counts once the service has reported the setting back: a request that never
// reaches the service must not pass for an accepted licence.
class ConfigurationWizardEulaModel : public qxviewlayer::ConfigurationWizard::IEulaModel
{
public:
    static constexpr std::chrono::milliseconds ConfirmTimeOut{5000};

    // Empty without settings.
    static std::unique_ptr<ConfigurationWizardEulaModel> Create(
        const std::shared_ptr<qxhelper::ISettings>& settings,
        std::chrono::milliseconds confirmTimeOut = ConfirmTimeOut);

    std::int32_t AcceptEula() override;
    std::int32_t GetEulaState() override;

private:
    ConfigurationWizardEulaModel(std::shared_ptr<qxhelper::ISettings> settings,
                                 std::chrono::milliseconds confirmTimeOut);

    std::shared_ptr<qxhelper::ISettings> m_settings;
    const std::chrono::milliseconds m_confirmTimeOut;
};

} // namespace qxapplication
