// The view factory of the managed-device step.
#include "configtool/wizard/ConfigurationWizardManagedDeviceModel.h"
#include "configtool/wizard/LoginStepViewFactory.h"
#include "configtool/wizard/ManagedDeviceView.h"
#include "configtool/wizard/WizardStop.h"

namespace qxapplication
{

// Hands a model maker and a view maker to LoginStepViewFactory, which calls the first on each
// request and the second only once both the model and the login view exist.
ViewFactoryCreator::ViewFactory ViewFactoryCreator::CreateManagedDeviceFactory(const WeakRegistry& registry,
                                                                               const Settings& settings,
                                                                               const ControlCenter& controlCenter)
{
    using namespace qxviewlayer::ConfigurationWizard;
    // Settings and control center are captured by value, because the factory runs when this call's
    // references may be gone.
    return LoginStepViewFactory(
        registry, [settings, controlCenter] { return ConfigurationWizardManagedDeviceModel::Create(settings, controlCenter); },
        [](std::unique_ptr<IManagedDeviceModel> model, std::shared_ptr<IConsoleLoginStepView> loginView)
        {
            // Both hooks are set and neither pointer is empty here, so Create does return a view.
            return ManagedDeviceView::Create(std::move(model), std::move(loginView),
                                             {&IsWizardStopRequested, &ShowWizardAbortNotice});
        });
}

} // namespace qxapplication
