// The view factory of step 5, the owner check after an assignment.
#include "configtool/wizard/IConsoleLoginStepView.h"
#include "configtool/wizard/ProvisioningConfigurationModel.h"
#include "configtool/wizard/ProvisioningConfigurationView.h"
#include "configtool/wizard/StepRegistry.h"
#include "configtool/wizard/ViewFactoryCreator.h"
#include "configtool/wizard/WizardStop.h"

namespace qxapplication
{

ViewFactoryCreator::ViewFactory ViewFactoryCreator::CreateProvisioningView(const WeakRegistry& registry,
                                                                           const Settings& settings)
{
    return [registry, settings]() -> std::shared_ptr<qxviewlayer::ConfigurationWizard::IView>
    {
        using namespace qxviewlayer::ConfigurationWizard;
        const auto steps = registry.lock();
        if (!steps)
            return nullptr;
        auto model = qxsandovar::ProvisioningConfigurationModel::Create(settings);
        if (!model)
            return nullptr;
        auto loginView = std::dynamic_pointer_cast<IConsoleLoginStepView>(steps->GetView(1));
        if (!loginView)
            return nullptr;
        return ProvisioningConfigurationView::Create(std::move(loginView), std::move(model), &ShowWizardAbortNotice);
    };
}

} // namespace qxapplication
