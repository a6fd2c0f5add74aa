#pragma once

#include <chrono>
#include <cstdint>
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
class MicroServiceView;
class StepRegistry;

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

    // Empty when the registry, the model or the view of one of the steps it
    // runs is missing.
    static std::shared_ptr<ClientIotView> Create(const std::shared_ptr<IClientIotModel>& model,
                                                 const std::shared_ptr<StepRegistry>& registry);
    static std::shared_ptr<ClientIotView> Create(const std::shared_ptr<IClientIotModel>& model,
                                                 const std::shared_ptr<StepRegistry>& registry, Timing timing);
    ~ClientIotView() override;

    void Run() override;

private:
    ClientIotView(std::shared_ptr<IClientIotModel> model, std::shared_ptr<IManagedDeviceStepView> managedDevice,
                  std::shared_ptr<EulaView> eula, std::shared_ptr<IProvisioningStepView> provisioning,
                  std::shared_ptr<MicroServiceView> ruleEngine, std::shared_ptr<MicroServiceView> edgeManagement,
                  Timing timing);

    void ShowHeader();
    void HandleLicenseOption();
    bool WaitForLogin();
    std::int32_t RunMonitoring();
    std::int32_t RunMicroService();
    void RunAssignMode();
    void ShowNotManaged();

    bool m_headerShown = false;
    std::shared_ptr<IClientIotModel> m_model;
    std::shared_ptr<IManagedDeviceStepView> m_managedDevice;
    std::shared_ptr<EulaView> m_eula;
    std::shared_ptr<IProvisioningStepView> m_provisioning;
    std::shared_ptr<MicroServiceView> m_ruleEngine;
    std::shared_ptr<MicroServiceView> m_edgeManagement;
    const Timing m_timing;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
