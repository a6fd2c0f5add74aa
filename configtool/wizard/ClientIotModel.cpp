/*
 * Reads the device's state from the service's settings and removes its managers. Unmanage sends
 * the request and then watches the settings for the effect: first the managed flag, then, on a
 * monitored device, two clean-up flags in turn. Each wait is bounded, so a service that stays
 * silent leads to Failed. A waiter has to exist before the request is sent or the value is
 * checked, or a quick change could be missed.
 */
#include "configtool/wizard/ClientIotModel.h"

#include <unistd.h>

#include "configtool/backend/IBackendRoot.h"
#include "configtool/wizard/SettingChangeWait.h"
#include "foundation/logging/Log.h"
#include "ipc/controlcenter/ControlCenter.h"
#include "settings/core/ISettings.h"

namespace qxsandovar
{

using qxviewlayer::ConfigurationWizard::ChangeOutcome;
using qxviewlayer::ConfigurationWizard::SettingChangeWait;

namespace
{
const wchar_t* const kLoggedIn = L"Is_Logged_In";
const wchar_t* const kMonitorEnabled = L"IoTMonitorEnabled";
const wchar_t* const kManagedDevice = L"IsManagedDevice";

} // namespace

ClientIotModel::ClientIotModel(std::shared_ptr<qxmodellocator::IBackendRoot> backendRoot,
                               std::shared_ptr<qxhelper::ISettings> settings, DeleteAllManagers deleteAllManagers,
                               TimeOuts timeOuts)
    : m_backendRoot(std::move(backendRoot)), m_settings(std::move(settings)),
      m_deleteAllManagers(std::move(deleteAllManagers)), m_timeOuts(timeOuts)
{
}

// The control center is captured weakly, so this model does not keep it alive. The callback is
// empty because Unmanage learns the outcome from the settings.
ClientIotModel::ClientIotModel(
    std::shared_ptr<qxmodellocator::IBackendRoot> backendRoot, std::shared_ptr<qxhelper::ISettings> settings,
    std::weak_ptr<qxclientbase::DeviceManagement::ControlCenterImplementationInterface> controlCenter)
    : ClientIotModel(
          std::move(backendRoot), std::move(settings),
          [controlCenter]
          {
              qxclientbase::DeviceManagement::ControlCenter::DeleteAllManagers(
                  controlCenter, qxclientbase::DeviceManagement::ControlCenterImplementationInterface::FlagCallback());
          },
          TimeOuts())
{
}

ChangeOutcome ClientIotModel::Unmanage()
{
    // Nothing is sent unless the effect can also be observed.
    if (!m_settings || !m_deleteAllManagers)
        return ChangeOutcome::Failed;
    // Made before the request goes out, so that a service clearing the flag at once is still
    // noticed.
    SettingChangeWait wait(
        m_settings, kManagedDevice, [](qxhelper::ISettings& settings) { return !settings.GetBool(kManagedDevice); },
        SettingChangeWait::Ends::WantedValue);
    m_deleteAllManagers();
    // Any outcome but the wanted one ends here, and the clean-up flags are not looked at.
    if (wait.Wait(m_timeOuts.unmanage) != SettingChangeWait::Outcome::Wanted)
    {
        qxhelper::LogMessage(L"Configuration: deleting all mangers for this device timed out",
                             qxhelper::LogLevelWarning);
        return ChangeOutcome::Failed;
    }
    if (!m_settings->GetBool(kMonitorEnabled))
        return ChangeOutcome::Done;
    // A monitored device also has its monitoring data withdrawn from the
    // cloud; the service reports both steps.
    if (WaitForBoolSettingToChange(m_settings, L"CloudDeprovisionCommandSend", true, m_timeOuts.cleanUp))
        return ChangeOutcome::Failed;
    return WaitForBoolSettingToChange(m_settings, L"MonitoringMetaDataDeleted", true, m_timeOuts.cleanUp)
               ? ChangeOutcome::Failed
               : ChangeOutcome::Done;
}

// The effective user id decides, so a program started through sudo counts as root.
bool ClientIotModel::IsRunningAsRoot() { return geteuid() == 0; }
// Without settings the user counts as logged out.
bool ClientIotModel::IsLoggedIn() { return m_settings && m_settings->GetBool(kLoggedIn); }

bool WaitForBoolSettingToChange(const std::shared_ptr<qxhelper::ISettings>& settings, const std::wstring& name,
                                bool expected, std::chrono::milliseconds timeout)
{
    // Missing settings give the same result as a time-out, but without a log entry.
    if (!settings)
        return true;
    SettingChangeWait wait(
        settings, name, [name, expected](qxhelper::ISettings& s) { return s.GetBool(name) == expected; },
        SettingChangeWait::Ends::WantedValue);
    // Checked after connecting: a change between the check and the wait is
    // seen by the handler.
    if (settings->GetBool(name) == expected)
        return false;
    if (wait.Wait(timeout) == SettingChangeWait::Outcome::Wanted)
        return false;
    qxhelper::LogMessage(L"Configuration: Setting [" + name + L"] didn't changed within time frame.",
                         qxhelper::LogLevelWarning);
    return true;
}

} // namespace qxsandovar
