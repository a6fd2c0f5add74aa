// The view factory of the provisioning step, the owner check after an assignment.
#include "configtool/wizard/LoginStepViewFactory.h"
#include "configtool/wizard/ProvisioningConfigurationModel.h"
#include "configtool/wizard/ProvisioningConfigurationView.h"
#include "configtool/wizard/WizardStop.h"

namespace qxapplication
{

// Passes LoginStepViewFactory two callables: the first makes the model, the second joins it with
// the login view. Null settings give an empty model, and an empty model or login view gives no
// view.
ViewFactoryCreator::ViewFactory ViewFactoryCreator::CreateProvisioningView(const WeakRegistry& registry,
                                                                           const Settings& settings)
{
    using namespace qxviewlayer::ConfigurationWizard;
    // settings is captured by value, so the callable shares ownership and can run after this
    // function has returned.
    return LoginStepViewFactory(
        registry, [settings] { return qxsandovar::ProvisioningConfigurationModel::Create(settings); },
        [](std::unique_ptr<IProvisioningModel> model, std::shared_ptr<IConsoleLoginStepView> loginView) {
            return ProvisioningConfigurationView::Create(std::move(loginView), std::move(model),
                                                         &ShowWizardAbortNotice);
        });
}

} // namespace qxapplication
