#include "configtool/wizard/ConfigurationWizardEulaModel.h"

#include <boost/variant/get.hpp>

#include "configtool/wizard/SettingChangeWait.h"
#include "foundation/logging/Log.h"
#include "settings/core/ISettings.h"
#include "settings/core/SettingsWire.h"
#include "settings/schemas/UserSettings.h"

namespace qxapplication
{

using qxviewlayer::ConfigurationWizard::SettingChangeWait;

namespace
{
const wchar_t* const kEulaAccepted = L"EulaAccepted";

bool IsTrue(const qxhelper::PropertyValue& value)
{
    const bool* held = boost::get<bool>(&value.AsVariant());
    return held != nullptr && *held;
}
} // namespace

std::unique_ptr<ConfigurationWizardEulaModel> ConfigurationWizardEulaModel::Create(
    const std::shared_ptr<qxhelper::ISettings>& settings, std::chrono::milliseconds confirmTimeOut)
{
    if (!settings)
        return nullptr;
    return std::unique_ptr<ConfigurationWizardEulaModel>(new ConfigurationWizardEulaModel(settings, confirmTimeOut));
}

ConfigurationWizardEulaModel::ConfigurationWizardEulaModel(std::shared_ptr<qxhelper::ISettings> settings,
                                                           std::chrono::milliseconds confirmTimeOut)
    : m_settings(std::move(settings)), m_confirmTimeOut(confirmTimeOut)
{
}

std::int32_t ConfigurationWizardEulaModel::AcceptEula()
{
    if (GetEulaState() == StateAccepted)
        return AlreadyAccepted;

    // The write changes the local value at once, so the service's report of
    // the same value changes nothing that a change signal could show: its
    // report is what tells that the service has it.
    std::unique_ptr<SettingChangeWait> wait;
    if (const auto reporting = std::dynamic_pointer_cast<qxshared::UserSettings>(m_settings))
        wait = std::make_unique<SettingChangeWait>(*reporting, kEulaAccepted, IsTrue, SettingChangeWait::Ends::FirstChange);

    const qxhelper::PropertyValue previous = m_settings->GetValue(kEulaAccepted);
    // Through the settings object: it addresses the service that keeps the
    // setting and tells it the value it replaces.
    m_settings->SetValue(kEulaAccepted, qxhelper::PropertyValue(true), 0, qxhelper::PropertyChangedBy{});

    const SettingChangeWait::Outcome outcome =
        wait ? wait->Wait(m_confirmTimeOut) : SettingChangeWait::Outcome::TimedOut;
    wait.reset();
    if (outcome == SettingChangeWait::Outcome::Wanted)
        return Accepted;

    const bool reported = outcome == SettingChangeWait::Outcome::Other;
    if (!reported)
    {
        // Unconfirmed: the local value goes back to what it was, without a
        // second write, so that this run does not count the licence as
        // accepted. A refusal has put the service's own value in place.
        m_settings->ApplySettingsCommand(qxhelper::SettingsWire::MakeSettingChange(kEulaAccepted, previous));
    }
    qxhelper::LogMessage(L"Configuration: the device service did not confirm the licence acceptance",
                         qxhelper::LogLevelWarning);
    return NotConfirmed;
}

std::int32_t ConfigurationWizardEulaModel::GetEulaState()
{
    return m_settings && m_settings->GetBool(kEulaAccepted) ? StateAccepted : StateNotAccepted;
}

} // namespace qxapplication
