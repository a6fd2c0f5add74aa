// The view factories of the rule engine and edge management steps.
#include "configtool/wizard/IMicroServiceViewModel.h"
#include "configtool/wizard/MicroServiceModel.h"
#include "configtool/wizard/MicroServiceView.h"
#include "configtool/wizard/MicroServiceViewModel.h"
#include "configtool/wizard/ViewFactoryCreator.h"
#include "ipc/link/ServiceSwitches.h"
#include "ipc/service/InterProcessShared.h"
#include "settings/core/ISettings.h"

namespace qxapplication
{

namespace
{
using qxviewlayer::ConfigurationWizard::MicroServiceView;

ViewFactoryCreator::ViewFactory MicroServiceFactory(const ViewFactoryCreator::Options& options,
                                                    const std::weak_ptr<qxhelper::ISettings>& settings,
                                                    const std::weak_ptr<qxshared::InterProcessShared>& ipc,
                                                    std::int32_t service, const std::wstring& settingName,
                                                    const MicroServiceView::Texts& texts)
{
    // Everything is captured by value, the texts too, since the factory runs after this call has
    // returned. The settings and the IPC object stay weak, so a stored factory does not keep them
    // alive.
    return [=]() -> std::shared_ptr<qxviewlayer::ConfigurationWizard::IView>
    {
        const std::shared_ptr<qxshared::InterProcessShared> lockedIpc = ipc.lock();
        // Checked at each request and not when the factory is made: an IPC object or settings that
        // are gone give no view.
        if (!lockedIpc || !options || settings.expired())
            return nullptr;
        // The switches get only a weak pointer; the lock above holds the IPC object just while the
        // view is put together.
        auto model = std::make_shared<qxmodellayer::MicroServiceModel>(
            std::make_shared<qxinterprocessbase::ServiceSwitches>(
                std::weak_ptr<qxinterprocessbase::IInterProcessBase>(lockedIpc)),
            service);
        auto viewModel = std::make_unique<qxviewlayer::MicroServiceViewModel>(options, settings, model, settingName);
        return std::make_shared<MicroServiceView>(std::move(viewModel), texts);
    };
}
} // namespace

ViewFactoryCreator::ViewFactory ViewFactoryCreator::CreateRuleEngineView(
    const Options& options, const std::weak_ptr<qxhelper::ISettings>& settings,
    const std::weak_ptr<qxshared::InterProcessShared>& ipc)
{
    // Service number, setting name and texts must belong to the same service; a mix would still
    // compile, because the number is a plain integer and the name a plain string.
    return MicroServiceFactory(options, settings, ipc, qxmodellayer::MicroServiceModel::RuleEngine,
                               L"IotRuleEngineEnabled", MicroServiceView::RuleEngineTexts);
}

ViewFactoryCreator::ViewFactory ViewFactoryCreator::CreateEdgeManagementView(
    const Options& options, const std::weak_ptr<qxhelper::ISettings>& settings,
    const std::weak_ptr<qxshared::InterProcessShared>& ipc)
{
    // The same wiring as for the rule engine, with this service's own number, setting and texts.
    return MicroServiceFactory(options, settings, ipc, qxmodellayer::MicroServiceModel::EdgeManagement,
                               L"IotEdgeManagementEnabled", MicroServiceView::EdgeManagementTexts);
}

} // namespace qxapplication
