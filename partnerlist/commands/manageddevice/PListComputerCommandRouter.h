#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include <boost/core/noncopyable.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/weak_ptr.hpp>

#include "ipc/controlcenter/ControlCenterImplementationInterface.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceWire.h"
#include "partnerlist/core/IPListComputerCommandRouter.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Delivers the manager-added and manager-removed packets (class 14, types 5
// and 7) to the computer entry registered under the packet's buddy id. One
// per partner list, made through the first factory of the dependency bundle.
//
// A manager-added packet completes a device assignment, so both kinds are
// taken only when they are of their class and type and name this session's
// account and session; anything else is logged and dropped. The service is
// not answered: it does not ask for these.
class PListComputerCommandRouter : public IPListComputerCommandRouter,
                                   public boost::enable_shared_from_this<PListComputerCommandRouter>,
                                   private boost::noncopyable
{
public:
    using Channel = qxclientbase::DeviceManagement::ControlCenterImplementationInterface;
    using CallbackData = Channel::CallbackData;

    // Registers with the bundle's device-management channel.
    static boost::shared_ptr<IPListComputerCommandRouter> Create(
        const boost::shared_ptr<Dependency::PListDependency>& dependency);
    // Registers with the given channel; an empty one registers nothing.
    static boost::shared_ptr<PListComputerCommandRouter> Create(
        const boost::shared_ptr<Dependency::PListDependency>& dependency, const std::shared_ptr<Channel>& channel);

    void RegisterCommandReceiver(std::uint32_t buddyId,
                                 const boost::weak_ptr<IPListComputerCommandReceiver>& receiver) override;
    void DeregisterCommandReceiver(std::uint32_t buddyId) override;

    void HandleManagerAddedMessage(const CallbackData& data);
    void HandleManagerRemovedMessage(const CallbackData& data);

private:
    struct ManagerAdded
    {
        boost::uuids::uuid managementId;
        std::uint32_t deviceClientId;
        std::uint32_t rights;
        std::uint32_t buddyId;
    };
    struct ManagerRemoved
    {
        boost::uuids::uuid managementId;
        std::uint32_t buddyId;
        std::uint32_t accountId;
    };

    PListComputerCommandRouter(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                               const std::shared_ptr<Channel>& channel);
    void Init();
    template <typename Step>
    void Post(Step step);
    // On the backend dispatcher.
    void RouteManagerAdded(std::uint32_t accountId, std::uint32_t sessionId, const ManagerAdded& packet);
    void RouteManagerRemoved(std::uint32_t accountId, std::uint32_t sessionId, const ManagerRemoved& packet);
    // The live receiver of the id, or empty after the line of the handler.
    boost::shared_ptr<IPListComputerCommandReceiver> FindReceiver(std::uint32_t buddyId, const wchar_t* handler);

    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    std::map<std::uint32_t, boost::weak_ptr<IPListComputerCommandReceiver>> m_receivers;
    const std::shared_ptr<Channel> m_channel;
    std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface> m_managerAddedHandle;
    std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface> m_managerRemovedHandle;
};

} // namespace Detail
} // namespace qxpartnerlist
