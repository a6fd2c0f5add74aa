// PLACEHOLDER, replaced at merge: the view factories of steps 1 (console
// login), 3 (managed device) and 5 (the owner check after an assignment)
// belong to those steps' own sources. Until they are in, step 1 makes no view
// and steps 3 and 5 make stand-ins that let the option runs work: step 3
// answers whether the device is managed from the service's setting and fails
// an assignment, step 5 aborts.
#include "configtool/backend/IBackendRoot.h"
#include "configtool/wizard/IManagedDeviceStepView.h"
#include "configtool/wizard/IProvisioningStepView.h"
#include "configtool/wizard/IResourceModel.h"
#include "configtool/wizard/StepRegistry.h"
#include "configtool/wizard/ViewFactoryCreator.h"
#include "configtool/wizard/WizardStop.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/threads/IDispatcher.h"
#include "ipc/service/InterProcessShared.h"
#include "settings/core/ISettings.h"

namespace qxapplication
{

namespace
{
class PendingManagedDeviceView : public qxviewlayer::ConfigurationWizard::IManagedDeviceStepView
{
public:
    explicit PendingManagedDeviceView(std::shared_ptr<qxhelper::ISettings> settings) : m_settings(std::move(settings))
    {
    }
    std::uint32_t Run() override
    {
        qxhelper::RequestApplicationExit(1);
        return 1;
    }
    bool IsManagedDevice() override { return m_settings->GetBool(L"IsManagedDevice"); }

private:
    std::shared_ptr<qxhelper::ISettings> m_settings;
};

class PendingProvisioningView : public qxviewlayer::ConfigurationWizard::IProvisioningStepView
{
public:
    void Run() override { qxviewlayer::ConfigurationWizard::ShowWizardAbortNotice(); }
};
} // namespace

ViewFactoryCreator::ViewFactory ViewFactoryCreator::CreateManagedDeviceFactory(const WeakRegistry&,
                                                                               const Settings& settings)
{
    return [settings]() -> std::shared_ptr<qxviewlayer::ConfigurationWizard::IView>
    {
        if (!settings)
            return nullptr;
        return std::make_shared<PendingManagedDeviceView>(settings);
    };
}

ViewFactoryCreator::ViewFactory ViewFactoryCreator::CreateProvisioningView(const WeakRegistry&, const Settings&)
{
    return []() -> std::shared_ptr<qxviewlayer::ConfigurationWizard::IView>
    { return std::make_shared<PendingProvisioningView>(); };
}

} // namespace qxapplication
