#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "configtool/wizard/IClientIotModel.h"

namespace qxclientbase
{
namespace DeviceManagement
{
class ControlCenterImplementationInterface;
}
} // namespace qxclientbase
namespace qxhelper
{
class ISettings;
}
namespace qxinterprocessbase
{
class IServiceSwitches;
}
namespace qxmodellocator
{
class IBackendRoot;
}

namespace qxviewlayer
{
namespace ConfigurationWizard
{
struct WizardOptions;
}
} // namespace qxviewlayer

namespace qxsandovar
{

// Answers from the command line and the device service's settings; switches
// monitoring and removes the device's managers, each by a request to the
// service and a bounded wait for the service to report the setting back.
class ClientIotModel : public qxviewlayer::ConfigurationWizard::IClientIotModel
{
public:
    using Options = std::shared_ptr<const qxviewlayer::ConfigurationWizard::WizardOptions>;
    // Asks the device service to remove all managers of this device.
    using DeleteAllManagers = std::function<void()>;

    struct TimeOuts
    {
        std::chrono::milliseconds monitoring{5000};
        std::chrono::milliseconds unmanage{5000};
        std::chrono::milliseconds cleanUp{20000}; // each of the two clean-up steps
    };

    ClientIotModel(std::shared_ptr<qxmodellocator::IBackendRoot> backendRoot, Options options,
                   std::shared_ptr<qxhelper::ISettings> settings,
                   std::shared_ptr<qxinterprocessbase::IServiceSwitches> switches, DeleteAllManagers deleteAllManagers,
                   TimeOuts timeOuts);
    // Removes the managers through the control-center channel; the usual
    // time-outs.
    ClientIotModel(std::shared_ptr<qxmodellocator::IBackendRoot> backendRoot, Options options,
                   std::shared_ptr<qxhelper::ISettings> settings,
                   std::shared_ptr<qxinterprocessbase::IServiceSwitches> switches,
                   std::weak_ptr<qxclientbase::DeviceManagement::ControlCenterImplementationInterface> controlCenter);

    std::int32_t SetMonitoring(bool enable) override;
    std::int32_t Unmanage() override;
    bool IsRunningAsRoot() override;
    bool IsAssignMode() override;
    bool IsUnmanage() override;
    bool IsMonitor() override;
    bool IsMonitorEnable() override;
    bool IsLicenseAcceptedByOption() override;
    bool IsLicenseShow() override;
    bool IsLoggedIn() override;
    bool IsMicroService() override;
    bool IsRuleEngine() override;
    bool IsEdgeManagement() override;

private:
    std::shared_ptr<qxmodellocator::IBackendRoot> m_backendRoot;
    Options m_options;
    std::shared_ptr<qxhelper::ISettings> m_settings;
    std::shared_ptr<qxinterprocessbase::IServiceSwitches> m_switches;
    DeleteAllManagers m_deleteAllManagers;
    TimeOuts m_timeOuts;
};

// Waits until the boolean setting holds the expected value (at once when it
// does already). true when it did not within the time-out: the failure is
// logged with the setting's name.
bool WaitForBoolSettingToChange(const std::shared_ptr<qxhelper::ISettings>& settings, const std::wstring& name,
                                bool expected, std::chrono::milliseconds timeout);

} // namespace qxsandovar
