/*
 * Brings one boolean setting of the service to the state the wizard options ask for. ProcessAction
 * first compares the current value, then sends the request through the model and blocks until the
 * setting is reported or the wait ends. A true answer from the model is not yet success: Done
 * needs the settings object to show the wanted value.
 */
#include "configtool/wizard/MicroServiceViewModel.h"

#include "configtool/wizard/IMicroServiceModel.h"
#include "configtool/wizard/SettingChangeWait.h"
#include "configtool/wizard/WizardOptions.h"
#include "foundation/logging/Log.h"
#include "settings/core/ISettings.h"

namespace qxviewlayer
{

using ConfigurationWizard::SettingChangeWait;

MicroServiceViewModel::MicroServiceViewModel(std::shared_ptr<const ConfigurationWizard::WizardOptions> options,
                                             std::weak_ptr<qxhelper::ISettings> settings,
                                             std::shared_ptr<qxmodellayer::IMicroServiceModel> model,
                                             std::wstring settingName, std::chrono::milliseconds confirmTimeOut)
    : m_options(std::move(options)), m_settings(std::move(settings)), m_model(std::move(model)),
      m_settingName(std::move(settingName)), m_confirmTimeOut(confirmTimeOut)
{
}

bool MicroServiceViewModel::IsEnableAction()
{
    // Missing options count as no action: both queries then answer false and ProcessAction ends in
    // Failed without sending anything.
    return m_options && m_options->microServiceAction == ConfigurationWizard::SwitchAction::Enable;
}
bool MicroServiceViewModel::IsDisableAction()
{
    return m_options && m_options->microServiceAction == ConfigurationWizard::SwitchAction::Disable;
}

// False has several meanings here: the setting differs, the settings are gone or no action was
// chosen. ProcessAction therefore tests the last two itself before it sends.
bool MicroServiceViewModel::IsInWantedState()
{
    const std::shared_ptr<qxhelper::ISettings> settings = m_settings.lock();
    if (!settings)
        return false;
    if (IsEnableAction())
        return settings->GetBool(m_settingName);
    if (IsDisableAction())
        return !settings->GetBool(m_settingName);
    return false;
}

std::int32_t MicroServiceViewModel::ProcessAction()
{
    if (IsInWantedState())
        return AlreadySo;
    // Locked anew, as IsInWantedState has let go of its own reference. This one keeps the settings
    // alive through the wait.
    const std::shared_ptr<qxhelper::ISettings> settings = m_settings.lock();
    if (!settings)
    {
        qxhelper::LogMessage(L"Configuration: " + m_settingName + L" not switched: the settings are gone",
                             qxhelper::LogLevelError);
        return Failed;
    }
    const bool enable = IsEnableAction();
    if (!enable && !IsDisableAction())
        return Failed;
    // A local copy for the handler to capture, so that a late report does not read a member of
    // this object.
    const std::wstring name = m_settingName;
    // The first report ends the wait; one with the other value is a failure.
    SettingChangeWait wait(
        settings, name, [name, enable](qxhelper::ISettings& s) { return s.GetBool(name) == enable; },
        SettingChangeWait::Ends::FirstChange);
    const bool sent = enable ? m_model->Enable() : m_model->Disable();
    if (!sent)
        return Failed;
    // A time-out, a stop request and a report of the other value all become Failed.
    return wait.Wait(m_confirmTimeOut) == SettingChangeWait::Outcome::Wanted ? Done : Failed;
}

} // namespace qxviewlayer
