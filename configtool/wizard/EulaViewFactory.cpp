// The view factory of the licence step.
#include "configtool/wizard/ConfigurationWizardEulaModel.h"
#include "configtool/wizard/EulaView.h"
#include "configtool/wizard/IResourceModel.h"
#include "configtool/wizard/ViewFactoryCreator.h"
#include "settings/core/ISettings.h"

namespace qxapplication
{

// The returned factory holds its own copies of both arguments, so it can run after the caller has
// released them. Each call builds a new model and view, and yields an empty pointer when the model
// or the resources are missing.
ViewFactoryCreator::ViewFactory ViewFactoryCreator::CreateEulaFactory(const ResourceModel& resources,
                                                                      const Settings& settings)
{
    return [resources, settings]() -> std::shared_ptr<qxviewlayer::ConfigurationWizard::IView>
    {
        return qxviewlayer::ConfigurationWizard::EulaView::Create(ConfigurationWizardEulaModel::Create(settings),
                                                                  resources);
    };
}

} // namespace qxapplication
