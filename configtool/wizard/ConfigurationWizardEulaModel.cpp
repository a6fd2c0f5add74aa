#include "configtool/wizard/ConfigurationWizardEulaModel.h"

#include "configtool/wizard/ServiceSetting.h"
#include "configtool/wizard/SettingChangeWait.h"
#include "foundation/logging/Log.h"
#include "settings/core/ISettings.h"

namespace qxapplication
{

using qxviewlayer::ConfigurationWizard::SettingChangeWait;

namespace
{
const wchar_t* const kEulaAccepted = L"EulaAccepted";
}

std::unique_ptr<ConfigurationWizardEulaModel> ConfigurationWizardEulaModel::Create(
    const std::shared_ptr<qxhelper::ISettings>& settings, std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
    std::chrono::milliseconds confirmTimeOut)
{
    if (!settings)
        return nullptr;
    return std::unique_ptr<ConfigurationWizardEulaModel>(
        new ConfigurationWizardEulaModel(settings, std::move(ipc), confirmTimeOut));
}

ConfigurationWizardEulaModel::ConfigurationWizardEulaModel(std::shared_ptr<qxhelper::ISettings> settings,
                                                           std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
                                                           std::chrono::milliseconds confirmTimeOut)
    : m_settings(std::move(settings)), m_ipc(std::move(ipc)), m_confirmTimeOut(confirmTimeOut)
{
}

std::int32_t ConfigurationWizardEulaModel::AcceptEula()
{
    if (GetEulaState() == StateAccepted)
        return AlreadyAccepted;
    SettingChangeWait wait(
        m_settings, kEulaAccepted, [](qxhelper::ISettings& settings) { return settings.GetBool(kEulaAccepted); },
        SettingChangeWait::Ends::WantedValue);
    // Not through the settings object's own write: that changes the local
    // value at once, and the service's report of the same value would then
    // change nothing that could be waited for.
    if (qxviewlayer::ConfigurationWizard::SendBoolSettingToService(m_ipc, kEulaAccepted, true) &&
        wait.Wait(m_confirmTimeOut) == SettingChangeWait::Outcome::Wanted)
        return Accepted;
    qxhelper::LogMessage(L"Configuration: the device service did not confirm the licence acceptance",
                         qxhelper::LogLevelWarning);
    return NotConfirmed;
}

std::int32_t ConfigurationWizardEulaModel::GetEulaState()
{
    return m_settings && m_settings->GetBool(kEulaAccepted) ? StateAccepted : StateNotAccepted;
}

} // namespace qxapplication
