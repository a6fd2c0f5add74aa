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
namespace qxmodellocator
{
class IBackendRoot;
}

namespace qxsandovar
{

// Answers from the device service's settings, and removes the device's
// managers by a request to the service and a bounded wait for the service to
// report the settings back.
class ClientIotModel : public qxviewlayer::ConfigurationWizard::IClientIotModel
{
public:
    // Asks the device service to remove all managers of this device.
    using DeleteAllManagers = std::function<void()>;

    struct TimeOuts
    {
        std::chrono::milliseconds unmanage{5000};
        std::chrono::milliseconds cleanUp{20000}; // each of the two clean-up steps
    };

    ClientIotModel(std::shared_ptr<qxmodellocator::IBackendRoot> backendRoot,
                   std::shared_ptr<qxhelper::ISettings> settings, DeleteAllManagers deleteAllManagers,
                   TimeOuts timeOuts);
    // Removes the managers through the control-center channel; the usual
    // time-outs.
    ClientIotModel(std::shared_ptr<qxmodellocator::IBackendRoot> backendRoot,
                   std::shared_ptr<qxhelper::ISettings> settings,
                   std::weak_ptr<qxclientbase::DeviceManagement::ControlCenterImplementationInterface> controlCenter);

    qxviewlayer::ConfigurationWizard::ChangeOutcome Unmanage() override;
    bool IsRunningAsRoot() override;
    bool IsLoggedIn() override;

private:
    std::shared_ptr<qxmodellocator::IBackendRoot> m_backendRoot;
    std::shared_ptr<qxhelper::ISettings> m_settings;
    DeleteAllManagers m_deleteAllManagers;
    TimeOuts m_timeOuts;
};

// Waits until the boolean setting holds the expected value (at once when it
// does already). true when it did not within the time-out: the failure is
// logged with the setting's name.
bool WaitForBoolSettingToChange(const std::shared_ptr<qxhelper::ISettings>& settings, const std::wstring& name,
                                bool expected, std::chrono::milliseconds timeout);

} // namespace qxsandovar
