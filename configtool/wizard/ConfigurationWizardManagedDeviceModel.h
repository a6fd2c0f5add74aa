#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/weak_ptr.hpp>

#include "configtool/wizard/IManagedDeviceModel.h"

namespace qxhelper
{
class ISettings;
} // namespace qxhelper

namespace qxpartnerlist
{
class IPListComputer;
class IPListGroup;
} // namespace qxpartnerlist

namespace qxclientbase
{
namespace DeviceManagement
{
class ControlCenterImplementationInterface;
} // namespace DeviceManagement
} // namespace qxclientbase

namespace qxapplication
{

// The managed-device step's model. Partner-list work runs on the main thread;
// the wizard thread waits for its answers with bounded waits, locking each
// wait's mutex before it hands the work over so that no answer is lost.
class ConfigurationWizardManagedDeviceModel : public qxviewlayer::ConfigurationWizard::IManagedDeviceModel
{
public:
    // The waits on the account and the device service. Tests shorten them.
    struct Timing
    {
        std::chrono::milliseconds createComputer{20000};
        std::chrono::milliseconds hadConnection{20000};
        std::chrono::milliseconds removeManagers{30000};
        // The assignment waits in steps; each step that ends without news
        // uses one unit of the budget.
        std::chrono::milliseconds assignmentStep{1000};
        std::int32_t assignmentBudget = 30;
    };
    using HostNameReader = std::function<std::wstring()>;
    using ControlCenterWeak = std::weak_ptr<qxclientbase::DeviceManagement::ControlCenterImplementationInterface>;

    // Empty without settings. The host name is the machine's.
    static std::unique_ptr<ConfigurationWizardManagedDeviceModel> Create(
        const std::shared_ptr<qxhelper::ISettings>& settings, ControlCenterWeak controlCenter);
    static std::unique_ptr<ConfigurationWizardManagedDeviceModel> Create(
        const std::shared_ptr<qxhelper::ISettings>& settings, ControlCenterWeak controlCenter, HostNameReader hostName,
        Timing timing);

    std::int32_t ResolveGroup(const LoginResult& login) override;
    std::int32_t ResolveMachine(const LoginResult& login) override;
    ManagerState GetManagerState() override;
    bool IsOwnerRight2Missing() override;
    bool IsMachineUnresolved() override;
    DisplayNameResult GetDisplayName(const LoginResult& login) override;
    void SendOwnerRight2Request() override;
    std::int32_t AddMachineToAccount(const LoginResult& login) override;
    void PrepareMachine() override;
    void RetrieveLoginName(const LoginResult& login) override;
    void RemoveOldManager() override;
    SetupDeviceReturnCode SetupDevice() override;
    void CheckOwningManager() override;
    void ActivateAlwaysOnline() override;
    std::string GetMachineName() override;
    std::string GetGroupName() override;
    bool IsManagedDevice() override;

private:
    ConfigurationWizardManagedDeviceModel(std::shared_ptr<qxhelper::ISettings> settings,
                                          ControlCenterWeak controlCenter, HostNameReader hostName, Timing timing);

    std::uint32_t m_marrockId = 0;
    std::string m_machineName;
    boost::weak_ptr<qxpartnerlist::IPListGroup> m_group;
    std::string m_groupName;
    boost::weak_ptr<qxpartnerlist::IPListComputer> m_machine;
    std::wstring m_loginName;
    std::uint32_t m_accountId = 0;
    std::shared_ptr<qxhelper::ISettings> m_settings;
    ControlCenterWeak m_controlCenter;
    HostNameReader m_hostName;
    Timing m_timing;
};

} // namespace qxapplication
