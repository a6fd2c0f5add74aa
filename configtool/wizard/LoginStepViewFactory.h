#pragma once

#include <memory>
#include <utility>

#include "configtool/wizard/IConsoleLoginStepView.h"
#include "configtool/wizard/StepRegistry.h"
#include "configtool/wizard/ViewFactoryCreator.h"

namespace qxapplication
{

// The view factory of a step whose view logs in through the console login's
// view. It makes nothing while the registry is gone, the step's model cannot
// be made or the console login has no view yet; the registry asks again on
// its next request. makeModel() answers the model or empty;
// makeView(model, loginView) the step's view.
template <typename MakeModel, typename MakeView>
ViewFactoryCreator::ViewFactory LoginStepViewFactory(const ViewFactoryCreator::WeakRegistry& registry,
                                                     MakeModel makeModel, MakeView makeView)
{
    return [registry, makeModel, makeView]() -> std::shared_ptr<qxviewlayer::ConfigurationWizard::IView>
    {
        using qxviewlayer::ConfigurationWizard::IConsoleLoginStepView;
        const auto steps = registry.lock();
        if (!steps)
            return nullptr;
        auto model = makeModel();
        if (!model)
            return nullptr;
        auto loginView = std::dynamic_pointer_cast<IConsoleLoginStepView>(
            steps->GetView(qxviewlayer::ConfigurationWizard::WizardStep::ConsoleLogin));
        if (!loginView)
            return nullptr;
        return makeView(std::move(model), std::move(loginView));
    };
}

} // namespace qxapplication
