// The view factories of the managed-device step and the owner check: each
// makes its view with the console login view of step 1, and makes nothing
// (so that the registry asks again later) without the registry, the settings
// or a step-1 view.

#include <memory>

#include <gtest/gtest.h>

#include "configtool/wizard/ManagedDeviceView.h"
#include "configtool/wizard/ProvisioningConfigurationView.h"
#include "configtool/wizard/StepRegistry.h"
#include "configtool/wizard/ViewFactoryCreator.h"
#include "settings/core/Settings.h"
#include "tests/configtool/wizard/WizardFakes.h"

namespace
{

using qxapplication::ViewFactoryCreator;
using qxviewlayer::ConfigurationWizard::IView;
using qxviewlayer::ConfigurationWizard::ManagedDeviceView;
using qxviewlayer::ConfigurationWizard::ProvisioningConfigurationView;
using qxviewlayer::ConfigurationWizard::StepRegistry;
using qxviewlayer::ConfigurationWizard::WizardStep;

class StepFactories : public testing::Test
{
protected:
    void RegisterLoginStep()
    {
        ASSERT_TRUE(registry->RegisterStep(
            WizardStep::ConsoleLogin,
            [] { return std::make_shared<qxwizardtest::FakeLoginView>(std::make_shared<qxwizardtest::Journal>()); }));
    }

    std::shared_ptr<StepRegistry> registry = std::make_shared<StepRegistry>();
    std::shared_ptr<qxhelper::Settings> settings = std::make_shared<qxhelper::Settings>(
        L"device", qxhelper::SettingsTypeUser, std::vector<std::shared_ptr<qxhelper::ISettingsConverter>>{}, 0);
};

TEST_F(StepFactories, ViewsAreMadeWithTheLoginStepsView)
{
    RegisterLoginStep();
    ASSERT_TRUE(registry->RegisterStep(WizardStep::ManagedDevice,
                                       ViewFactoryCreator::CreateManagedDeviceFactory(registry, settings, {})));
    ASSERT_TRUE(registry->RegisterStep(WizardStep::Provisioning,
                                       ViewFactoryCreator::CreateProvisioningView(registry, settings)));
    EXPECT_TRUE(std::dynamic_pointer_cast<ManagedDeviceView>(registry->GetView(WizardStep::ManagedDevice)));
    EXPECT_TRUE(std::dynamic_pointer_cast<ProvisioningConfigurationView>(registry->GetView(WizardStep::Provisioning)));
}

TEST_F(StepFactories, NothingIsMadeWithoutWhatTheViewsNeed)
{
    // No step 1 yet: empty, and not cached, so a later request succeeds.
    const auto managed = ViewFactoryCreator::CreateManagedDeviceFactory(registry, settings, {});
    const auto owner = ViewFactoryCreator::CreateProvisioningView(registry, settings);
    EXPECT_FALSE(managed());
    EXPECT_FALSE(owner());
    RegisterLoginStep();
    EXPECT_TRUE(managed());
    EXPECT_TRUE(owner());

    EXPECT_FALSE(ViewFactoryCreator::CreateManagedDeviceFactory(registry, nullptr, {})());
    EXPECT_FALSE(ViewFactoryCreator::CreateProvisioningView(registry, nullptr)());

    const std::weak_ptr<StepRegistry> gone = std::make_shared<StepRegistry>();
    EXPECT_FALSE(ViewFactoryCreator::CreateManagedDeviceFactory(gone, settings, {})());
    EXPECT_FALSE(ViewFactoryCreator::CreateProvisioningView(gone, settings)());
}

} // namespace
