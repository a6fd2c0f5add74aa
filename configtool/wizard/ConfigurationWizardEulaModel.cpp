#include "configtool/wizard/ConfigurationWizardEulaModel.h"

#include <condition_variable>
#include <mutex>

#include <boost/optional.hpp>
#include <boost/signals2/connection.hpp>

#include "configtool/wizard/WizardStop.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "settings/core/ISettings.h"
#include "settings/schemas/UserSettings.h"

namespace qxapplication
{

namespace
{
const wchar_t* const kEulaAccepted = L"EulaAccepted";
// How often a waiting wizard looks for a stop request.
constexpr std::chrono::milliseconds kEulaStopCheck(50);

// What the device service reported for the setting; shared with the report
// handler, so that a late report after the wait touches nothing that is gone.
struct EulaReport
{
    std::mutex mutex;
    std::condition_variable reported;
    boost::optional<bool> value;
};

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
    // the same value changes nothing that a change signal could show: the
    // settings object's report signal is what tells that the service has it.
    const auto report = std::make_shared<EulaReport>();
    boost::signals2::scoped_connection connection;
    if (const auto reporting = std::dynamic_pointer_cast<qxshared::UserSettings>(m_settings))
        connection = reporting->ConnectReported(
            [report](const std::wstring& key, const qxhelper::PropertyValue& value)
            {
                if (key != kEulaAccepted)
                    return;
                {
                    std::lock_guard<std::mutex> guard(report->mutex);
                    report->value = IsTrue(value);
                }
                report->reported.notify_all();
            });

    const qxhelper::PropertyValue previous = m_settings->GetValue(kEulaAccepted);
    // Through the settings object: it addresses the service that keeps the
    // setting and tells it the value it replaces.
    m_settings->SetValue(kEulaAccepted, qxhelper::PropertyValue(true), 0, qxhelper::PropertyChangedBy{});

    boost::optional<bool> reported;
    {
        const auto deadline = std::chrono::steady_clock::now() + m_confirmTimeOut;
        std::unique_lock<std::mutex> lock(report->mutex);
        for (;;)
        {
            const auto now = std::chrono::steady_clock::now();
            if (report->value || now >= deadline || qxviewlayer::ConfigurationWizard::IsWizardStopRequested())
                break;
            report->reported.wait_until(lock, std::min(deadline, now + kEulaStopCheck));
        }
        reported = report->value;
    }
    connection.disconnect();
    if (reported && *reported)
        return Accepted;

    if (!reported)
    {
        // Unconfirmed: the local value goes back to what it was, without a
        // second write, so that this run does not count the licence as
        // accepted. A refusal has put the service's own value in place.
        qxhelper::BCommand restore(3);
        restore.SetCommandClass(1);
        restore.AddParamString(1, kEulaAccepted);
        restore.AddParamAny(2, previous, 5);
        m_settings->ApplySettingsCommand(restore);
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
