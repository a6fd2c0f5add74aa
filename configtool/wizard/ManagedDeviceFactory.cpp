// The view factory of step 3, the managed device.
#include "configtool/wizard/ConfigurationWizardManagedDeviceModel.h"
#include "configtool/wizard/IConsoleLoginStepView.h"
#include "configtool/wizard/ManagedDeviceView.h"
#include "configtool/wizard/StepRegistry.h"
#include "configtool/wizard/ViewFactoryCreator.h"
#include "configtool/wizard/WizardStop.h"

namespace qxapplication
{

ViewFactoryCreator::ViewFactory ViewFactoryCreator::CreateManagedDeviceFactory(const WeakRegistry& registry,
                                                                               const Settings& settings)
{
    return [registry, settings]() -> std::shared_ptr<qxviewlayer::ConfigurationWizard::IView>
    {
        using namespace qxviewlayer::ConfigurationWizard;
        const auto steps = registry.lock();
        if (!steps)
            return nullptr;
        auto model = ConfigurationWizardManagedDeviceModel::Create(settings);
        if (!model)
            return nullptr;
        auto loginView = std::dynamic_pointer_cast<IConsoleLoginStepView>(steps->GetView(1));
        if (!loginView)
            return nullptr;
        return ManagedDeviceView::Create(std::move(model), std::move(loginView),
                                         {&IsWizardStopRequested, &ShowWizardAbortNotice});
    };
}

} // namespace qxapplication
