#pragma once

#include <functional>
#include <memory>

#include <boost/shared_ptr.hpp>

namespace qxclientbase
{
class IDispatcher;
namespace DeviceManagement
{
class ControlCenterImplementationInterface;
}
} // namespace qxclientbase
namespace qxhelper
{
class ISettings;
}
namespace qxmodellocator
{
class IBackendRoot;
}
namespace qxshared
{
class InterProcessShared;
}
namespace qxviewlayer
{
namespace ConfigurationWizard
{
class IView;
class IResourceModel;
class StepRegistry;
struct WizardOptions;
} // namespace ConfigurationWizard
} // namespace qxviewlayer

namespace qxapplication
{

// Makes the view factories that ConfigMain registers in the step registry,
// one per step. Each function is defined in the source of its step. A
// factory returns an empty view when something it needs is missing; the
// registry then tries again on the next request.
class ViewFactoryCreator
{
public:
    using ViewFactory = std::function<std::shared_ptr<qxviewlayer::ConfigurationWizard::IView>()>;
    using WeakRegistry = std::weak_ptr<qxviewlayer::ConfigurationWizard::StepRegistry>;
    using Settings = std::shared_ptr<qxhelper::ISettings>;
    using Options = std::shared_ptr<const qxviewlayer::ConfigurationWizard::WizardOptions>;
    using BackendRoot = std::shared_ptr<qxmodellocator::IBackendRoot>;
    using ResourceModel = std::shared_ptr<qxviewlayer::ConfigurationWizard::IResourceModel>;
    using ControlCenter = std::weak_ptr<qxclientbase::DeviceManagement::ControlCenterImplementationInterface>;

    // The step runner (ClientIotView), with the device switches over the
    // link.
    static ViewFactory CreateClientIotView(const WeakRegistry& registry, const BackendRoot& backendRoot,
                                           const Options& options, const Settings& settings,
                                           const std::shared_ptr<qxshared::InterProcessShared>& ipc,
                                           const ControlCenter& controlCenter);
    // The console login.
    static ViewFactory CreateConsoleLoginFactory(const WeakRegistry& registry, const BackendRoot& backendRoot,
                                                 const ResourceModel& resources,
                                                 const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                                                 const Settings& settings,
                                                 const std::shared_ptr<qxshared::InterProcessShared>& ipc,
                                                 const ControlCenter& controlCenter);
    // The licence terms.
    static ViewFactory CreateEulaFactory(const ResourceModel& resources, const Settings& settings);
    // The managed device; its view uses the console login's.
    static ViewFactory CreateManagedDeviceFactory(const WeakRegistry& registry, const Settings& settings,
                                                  const ControlCenter& controlCenter);
    // The owner check after an assignment; its view uses the console login's.
    static ViewFactory CreateProvisioningView(const WeakRegistry& registry, const Settings& settings);
};

} // namespace qxapplication
