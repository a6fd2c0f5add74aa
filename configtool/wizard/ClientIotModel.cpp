#include "configtool/wizard/ClientIotModel.h"

#include <unistd.h>

#include "configtool/backend/IBackendRoot.h"
#include "configtool/wizard/SettingChangeWait.h"
#include "configtool/wizard/WizardOptions.h"
#include "foundation/logging/Log.h"
#include "ipc/controlcenter/ControlCenter.h"
#include "ipc/link/IServiceSwitches.h"
#include "settings/core/ISettings.h"

namespace qxsandovar
{

using qxviewlayer::ConfigurationWizard::LicenseMode;
using qxviewlayer::ConfigurationWizard::MicroService;
using qxviewlayer::ConfigurationWizard::SettingChangeWait;

namespace
{
const wchar_t* const kLoggedIn = L"Is_Logged_In";
const wchar_t* const kMonitorEnabled = L"IoTMonitorEnabled";
const wchar_t* const kManagedDevice = L"IsManagedDevice";

} // namespace

ClientIotModel::ClientIotModel(std::shared_ptr<qxmodellocator::IBackendRoot> backendRoot, Options options,
                               std::shared_ptr<qxhelper::ISettings> settings,
                               std::shared_ptr<qxinterprocessbase::IServiceSwitches> switches,
                               DeleteAllManagers deleteAllManagers, TimeOuts timeOuts)
    : m_backendRoot(std::move(backendRoot)), m_options(std::move(options)), m_settings(std::move(settings)),
      m_switches(std::move(switches)), m_deleteAllManagers(std::move(deleteAllManagers)), m_timeOuts(timeOuts)
{
}

ClientIotModel::ClientIotModel(
    std::shared_ptr<qxmodellocator::IBackendRoot> backendRoot, Options options,
    std::shared_ptr<qxhelper::ISettings> settings, std::shared_ptr<qxinterprocessbase::IServiceSwitches> switches,
    std::weak_ptr<qxclientbase::DeviceManagement::ControlCenterImplementationInterface> controlCenter)
    : ClientIotModel(
          std::move(backendRoot), std::move(options), std::move(settings), std::move(switches),
          [controlCenter]
          {
              qxclientbase::DeviceManagement::ControlCenter::DeleteAllManagers(
                  controlCenter, qxclientbase::DeviceManagement::ControlCenterImplementationInterface::FlagCallback());
          },
          TimeOuts())
{
}

std::int32_t ClientIotModel::SetMonitoring(bool enable)
{
    if (!m_settings)
        return Failed;
    if (m_settings->GetBool(kMonitorEnabled) == enable)
        return AlreadySo;
    // Connected before the request goes out, so an early report is not lost;
    // the first report ends the wait, also when it brought the other value.
    SettingChangeWait wait(
        m_settings, kMonitorEnabled,
        [enable](qxhelper::ISettings& settings) { return settings.GetBool(kMonitorEnabled) == enable; },
        SettingChangeWait::Ends::FirstChange);
    if (!m_switches || !m_switches->SetBoolSetting(kMonitorEnabled, enable))
        return Failed;
    return wait.Wait(m_timeOuts.monitoring) == SettingChangeWait::Outcome::Wanted ? Done : Failed;
}

std::int32_t ClientIotModel::Unmanage()
{
    if (!m_settings || !m_deleteAllManagers)
        return Failed;
    SettingChangeWait wait(
        m_settings, kManagedDevice, [](qxhelper::ISettings& settings) { return !settings.GetBool(kManagedDevice); },
        SettingChangeWait::Ends::WantedValue);
    m_deleteAllManagers();
    if (wait.Wait(m_timeOuts.unmanage) != SettingChangeWait::Outcome::Wanted)
    {
        qxhelper::LogMessage(L"Configuration: deleting all mangers for this device timed out",
                             qxhelper::LogLevelWarning);
        return Failed;
    }
    if (!m_settings->GetBool(kMonitorEnabled))
        return Done;
    // A monitored device also has its monitoring data withdrawn from the
    // cloud; the service reports both steps.
    if (WaitForBoolSettingToChange(m_settings, L"CloudDeprovisionCommandSend", true, m_timeOuts.cleanUp))
        return Failed;
    return WaitForBoolSettingToChange(m_settings, L"MonitoringMetaDataDeleted", true, m_timeOuts.cleanUp) ? Failed
                                                                                                          : Done;
}

bool ClientIotModel::IsRunningAsRoot() { return geteuid() == 0; }
bool ClientIotModel::IsAssignMode() { return m_options && m_options->assignMode; }
bool ClientIotModel::IsUnmanage() { return m_options && m_options->unmanage; }
bool ClientIotModel::IsMonitor() { return m_options && m_options->monitor; }
bool ClientIotModel::IsMonitorEnable() { return m_options && m_options->monitorEnable; }

bool ClientIotModel::IsLicenseAcceptedByOption() { return m_options && m_options->licenseAccepted.value_or(false); }

bool ClientIotModel::IsLicenseShow() { return m_options && m_options->licenseMode == LicenseMode::Show; }
bool ClientIotModel::IsLoggedIn() { return m_settings && m_settings->GetBool(kLoggedIn); }
bool ClientIotModel::IsMicroService() { return m_options && m_options->microService != MicroService::None; }
bool ClientIotModel::IsRuleEngine() { return m_options && m_options->microService == MicroService::RuleEngine; }
bool ClientIotModel::IsEdgeManagement() { return m_options && m_options->microService == MicroService::EdgeManagement; }

bool WaitForBoolSettingToChange(const std::shared_ptr<qxhelper::ISettings>& settings, const std::wstring& name,
                                bool expected, std::chrono::milliseconds timeout)
{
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
