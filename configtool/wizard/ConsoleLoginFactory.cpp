// The view factory of the console login step.
#include <memory>
#include <utility>

#include "account/login/account/AccountFactory.h"
#include "configtool/backend/IBackendRoot.h"
#include "configtool/wizard/ConfigurationWizardConsoleLoginModel.h"
#include "configtool/wizard/ConsoleLoginView.h"
#include "configtool/wizard/IResourceModel.h"
#include "configtool/wizard/ViewFactoryCreator.h"
#include "foundation/threads/IDispatcher.h"
#include "ipc/service/InterProcessKeepAliveLink.h"
#include "ipc/service/InterProcessShared.h"
#include "settings/core/ISettings.h"

namespace qxapplication
{

ViewFactoryCreator::ViewFactory ViewFactoryCreator::CreateConsoleLoginFactory(
    const WeakRegistry& registry, const BackendRoot& backendRoot, const ResourceModel& resources,
    const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher, const Settings& settings,
    const std::shared_ptr<qxshared::InterProcessShared>& ipc, const ControlCenter& controlCenter)
{
    const std::weak_ptr<qxshared::InterProcessShared> weakIpc = ipc;
    return [registry, backendRoot, resources, dispatcher, settings, weakIpc,
            controlCenter]() -> std::shared_ptr<qxviewlayer::ConfigurationWizard::IView>
    {
        if (!registry.lock())
            return nullptr;
        // The account factory treats a missing settings or IPC object as a
        // wiring error that ends the process; here it only means no view.
        const std::shared_ptr<qxshared::InterProcessShared> ipc = weakIpc.lock();
        if (!settings || !ipc)
            return nullptr;
        // The login's partner list needs no storage: no secure network.
        qxmodellocator::PartnerListLinks links;
        links.ipc = ipc;
        links.settings = settings;
        links.deviceManagement = controlCenter;
        auto model = ConfigurationWizardConsoleLoginModel::Create(
            ConfigurationWizardConsoleLoginModel::AccountsFrom(std::make_shared<qxguibackend::Account::AccountFactory>(
                settings, ipc, std::make_shared<qxshared::InterProcessKeepAliveLink>(ipc))),
            backendRoot, dispatcher, settings, links);
        if (!model)
            return nullptr;
        std::unique_ptr<qxviewlayer::ConfigurationWizard::IConsoleLoginModel> owned = std::move(model);
        return qxviewlayer::ConfigurationWizard::ConsoleLoginView::Create(std::move(owned), resources);
    };
}

} // namespace qxapplication
