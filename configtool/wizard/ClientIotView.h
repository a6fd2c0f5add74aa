#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "configtool/wizard/IStepRunner.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

class EulaView;
class IClientIotModel;
class IManagedDeviceStepView;
class IProvisioningStepView;
class StepRegistry;
class SwitchStep;
struct WizardOptions;

// The step runner: decides from the command line and the device
// service's state which steps run, writes what comes between them and ends
// the wizard with an exit request. Made on the main thread before the wizard
// thread starts; Run is that thread's body.
class ClientIotView : public IStepRunner
{
public:
    struct Timing
    {
        std::chrono::milliseconds loginWait{30000};
        std::chrono::milliseconds spinnerTick{50};
    };

    // What the runner works with besides the steps of the registry.
    struct Parts
    {
        std::shared_ptr<IClientIotModel> model;
        std::shared_ptr<const WizardOptions> options;
        std::shared_ptr<SwitchStep> switches;
    };

    // Empty when the registry, one of the parts or the view of one of the
    // steps it runs is missing.
    static std::shared_ptr<ClientIotView> Create(Parts parts, const std::shared_ptr<StepRegistry>& registry);
    static std::shared_ptr<ClientIotView> Create(Parts parts, const std::shared_ptr<StepRegistry>& registry,
                                                 Timing timing);
    ~ClientIotView() override;

    void Run() override;

private:
    ClientIotView(Parts parts, std::shared_ptr<IManagedDeviceStepView> managedDevice, std::shared_ptr<EulaView> eula,
                  std::shared_ptr<IProvisioningStepView> provisioning, Timing timing);

    void ShowHeader();
    void HandleLicenseOption();
    bool WaitForLogin();
    void RunAssignMode();
    void RunUnmanage();
    void RunSwitch();
    void ShowNotManaged();

    bool m_headerShown = false;
    Parts m_parts;
    std::shared_ptr<IManagedDeviceStepView> m_managedDevice;
    std::shared_ptr<EulaView> m_eula;
    std::shared_ptr<IProvisioningStepView> m_provisioning;
    const Timing m_timing;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
