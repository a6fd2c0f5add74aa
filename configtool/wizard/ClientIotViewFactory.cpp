// The view factory of the step runner.
#include "configtool/backend/IBackendRoot.h"
#include "configtool/wizard/ClientIotModel.h"
#include "configtool/wizard/ClientIotView.h"
#include "configtool/wizard/StepRegistry.h"
#include "configtool/wizard/SwitchStep.h"
#include "configtool/wizard/ViewFactoryCreator.h"
#include "ipc/link/ServiceSwitches.h"
#include "ipc/service/InterProcessShared.h"
#include "settings/core/ISettings.h"

namespace qxapplication
{

ViewFactoryCreator::ViewFactory ViewFactoryCreator::CreateClientIotView(
    const WeakRegistry& registry, const BackendRoot& backendRoot, const Options& options, const Settings& settings,
    const std::shared_ptr<qxshared::InterProcessShared>& ipc, const ControlCenter& controlCenter)
{
    // Made once, outside the lambda, so all views from this factory share one switch step. The
    // service switches get the link only as a weak pointer.
    const auto switches = std::make_shared<qxviewlayer::ConfigurationWizard::SwitchStep>(
        settings, std::make_shared<qxinterprocessbase::ServiceSwitches>(
                      std::weak_ptr<qxinterprocessbase::IInterProcessBase>(ipc)));
    // Captures copies, since the lambda can outlive the arguments. The registry stays weak, so the
    // factory does not keep it alive.
    return [registry, backendRoot, options, settings, switches,
            controlCenter]() -> std::shared_ptr<qxviewlayer::ConfigurationWizard::IView>
    {
        // Held until Create returns, because Create fetches the other steps' views from it.
        const std::shared_ptr<qxviewlayer::ConfigurationWizard::StepRegistry> locked = registry.lock();
        if (!locked)
            return nullptr;
        // Unlike the switch step, the model is new for each view.
        auto model = std::make_shared<qxsandovar::ClientIotModel>(backendRoot, settings, controlCenter);
        return qxviewlayer::ConfigurationWizard::ClientIotView::Create({model, options, switches}, locked);
    };
}

} // namespace qxapplication
