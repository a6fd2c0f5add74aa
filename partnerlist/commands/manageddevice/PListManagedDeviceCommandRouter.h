#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include <boost/core/noncopyable.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "ipc/controlcenter/ControlCenterImplementationInterface.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceWire.h"
#include "partnerlist/core/IPListManagedDeviceCommandReceiver.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Delivers the server's rights, options and move-restriction changes of a
// managed device (class 14, types 13, 15 and 53) to the device registered
// under the packet's buddy id. One per partner list.
//
// The packet handlers run where the channel delivers packets: they
// acknowledge, read the packet and post the routing step to the backend
// dispatcher, which alone touches the receiver map.
class PListManagedDeviceCommandRouter : public boost::enable_shared_from_this<PListManagedDeviceCommandRouter>,
                                        private boost::noncopyable
{
public:
    using Channel = qxclientbase::DeviceManagement::ControlCenterImplementationInterface;
    using CallbackData = Channel::CallbackData;

    // Registers with the bundle's device-management channel.
    static boost::shared_ptr<PListManagedDeviceCommandRouter> Create(
        const boost::shared_ptr<Dependency::PListDependency>& dependency);
    // Registers with the given channel; an empty one registers nothing.
    static boost::shared_ptr<PListManagedDeviceCommandRouter> Create(
        const boost::shared_ptr<Dependency::PListDependency>& dependency, const std::shared_ptr<Channel>& channel);

    // On the backend dispatcher. A later registration under the same id
    // replaces the earlier one; the receiver is held weakly.
    void RegisterCommandReceiver(std::uint32_t buddyId,
                                 const boost::weak_ptr<IPListManagedDeviceCommandReceiver>& receiver);
    void DeregisterCommandReceiver(std::uint32_t buddyId);

    void HandleRightsUpdate(const CallbackData& data);
    void HandleOptionsChanged(const CallbackData& data);
    void HandleMoveRestrictionsChanged(const CallbackData& data);

private:
    enum class Kind
    {
        Rights,
        Options,
        MoveRestrictions,
    };

    PListManagedDeviceCommandRouter(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                    const std::shared_ptr<Channel>& channel);
    void Init();
    std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface> Register(
        std::uint8_t type, void (PListManagedDeviceCommandRouter::*handler)(const CallbackData&));
    // Reads value (1) and buddy id (2) and posts the routing step.
    void ReadAndPost(Kind kind, const CallbackData& data);
    // On the backend dispatcher.
    void Route(Kind kind, std::uint32_t accountId, std::uint32_t sessionId, std::int32_t value, std::uint32_t buddyId);

    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    std::map<std::uint32_t, boost::weak_ptr<IPListManagedDeviceCommandReceiver>> m_receivers;
    const std::shared_ptr<Channel> m_channel;
    std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface> m_rightsHandle;
    std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface> m_optionsHandle;
    std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface> m_moveRestrictionsHandle;
};

} // namespace Detail
} // namespace qxpartnerlist
