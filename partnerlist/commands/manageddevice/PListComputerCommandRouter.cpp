/*
 * Takes manager-added and manager-removed packets from the device-management channel and passes
 * them to the receiver registered for the packet's buddy id. The work has two stages: the Handle
 * methods check and read the packet inside the channel's callback, then Post carries the values to
 * the backend dispatcher, where the Route methods compare account and session and look up the
 * receiver. Create runs Init only after construction, because the callbacks need a weak pointer to
 * the router. Receivers are held weakly, so registering one does not keep it alive.
 */
#include "partnerlist/commands/manageddevice/PListComputerCommandRouter.h"

#include "foundation/logging/Log.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/commands/manageddevice/CommandRouterSupport.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
// These names fill the %1% of the shared log lines, so a failure in a helper still shows which
// handler it belongs to.
const wchar_t* const kAdded = L"HandleManagerAddedMessage";
const wchar_t* const kRemoved = L"HandleManagerRemovedMessage";

// The packet when it is of the class and type the handler was registered
// for; the channel routes by a second command when the packet has one, so
// the registration alone does not vouch for the packet itself.
const qxhelper::BCommand* PacketOfType(const PListComputerCommandRouter::CallbackData& data, std::uint8_t type,
                                       const wchar_t* handler)
{
    const qxhelper::BCommand* packet = data.command.get();
    if (packet && packet->GetCommandClass() == ManagedDeviceWire::CommandClass && packet->GetCommandType() == type)
        return packet;
    // A missing packet is logged as class 0 and type 0, so the line can be written without
    // touching a null pointer.
    qxhelper::LogAtLevel(qxhelper::LogLevelError,
                         L"PListComputerCommandRouter::%1%(): Couldn't handle command [CClass: %2% | CType: %3%]",
                         handler, packet ? static_cast<unsigned>(packet->GetCommandClass()) : 0u,
                         packet ? static_cast<unsigned>(packet->GetCommandType()) : 0u);
    return nullptr;
}

boost::optional<boost::uuids::uuid> ReadManagementId(const qxhelper::BCommand& packet)
{
    const auto value = packet.GetParamUUID(ManagedDeviceWire::ParamPacketManagementId);
    // A UUID is 16 bytes; a parameter that is absent or of another length gives none instead of a
    // partly filled id.
    if (value.first != 16)
        return boost::none;
    return value.second;
}

void LogMalformed(const wchar_t* handler)
{
    qxhelper::LogAtLevel(qxhelper::LogLevelError,
                         L"PListComputerCommandRouter::%1%(): Malformed packet, a parameter is missing or of wrong "
                         L"length",
                         handler);
}
} // namespace

boost::shared_ptr<IPListComputerCommandRouter> PListComputerCommandRouter::Create(
    const boost::shared_ptr<Dependency::PListDependency>& dependency)
{
    // The bundle hands out the channel weakly. If the dependency is null or the channel is gone,
    // the router is still made and accepts receivers, but it registers no callbacks.
    return Create(dependency, dependency ? dependency->GetDeviceManagementChannel().lock() : nullptr);
}

boost::shared_ptr<PListComputerCommandRouter> PListComputerCommandRouter::Create(
    const boost::shared_ptr<Dependency::PListDependency>& dependency, const std::shared_ptr<Channel>& channel)
{
    // Init calls shared_from_this(), which works only once a shared_ptr owns the object, so it
    // cannot be part of the constructor.
    boost::shared_ptr<PListComputerCommandRouter> router(new PListComputerCommandRouter(dependency, channel));
    router->Init();
    return router;
}

PListComputerCommandRouter::PListComputerCommandRouter(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                                       const std::shared_ptr<Channel>& channel)
    : m_dependency(dependency), m_channel(channel)
{
}

void PListComputerCommandRouter::Init()
{
    if (!m_channel)
        return;
    // The router holds the channel, so callbacks that held the router strongly could keep both
    // alive for good. With a weak pointer, a packet that comes after the router's end is ignored.
    const boost::weak_ptr<PListComputerCommandRouter> weakSelf = shared_from_this();
    // An empty handle (the service could not be told) stays empty.
    if (qxversion::IsFlavourOutside2_3_10_11_20_28())
        m_managerAddedHandle =
            m_channel->RegisterPacketCallback(ManagedDeviceWire::CommandClass, ManagedDeviceWire::ManagerAddedType,
                                              [weakSelf](const CallbackData& data)
                                              {
                                                  if (const auto self = weakSelf.lock())
                                                      self->HandleManagerAddedMessage(data);
                                              });
    // HandleManagerRemovedMessage tests the other flavour condition as well, so a removal from the
    // channel is routed only where both hold.
    if (qxversion::IsFlavour1_5_6_16_23_24_29())
        m_managerRemovedHandle =
            m_channel->RegisterPacketCallback(ManagedDeviceWire::CommandClass, ManagedDeviceWire::ManagerRemovedType,
                                              [weakSelf](const CallbackData& data)
                                              {
                                                  if (const auto self = weakSelf.lock())
                                                      self->HandleManagerRemovedMessage(data);
                                              });
}

void PListComputerCommandRouter::RegisterCommandReceiver(std::uint32_t buddyId,
                                                         const boost::weak_ptr<IPListComputerCommandReceiver>& receiver)
{
    // A second registration under the same id replaces the first. The map has no lock and is read
    // on the backend dispatcher, so registering and deregistering must not run at the same time as
    // the routing.
    m_receivers[buddyId] = receiver;
}

// Erasing an id that is not registered does nothing. The entry goes whichever receiver it holds,
// so a late call also removes a newer registration of the same id.
void PListComputerCommandRouter::DeregisterCommandReceiver(std::uint32_t buddyId) { m_receivers.erase(buddyId); }

template <typename Step>
void PListComputerCommandRouter::Post(Step step)
{
    const auto backend = m_dependency ? m_dependency->GetBackendDispatcher() : nullptr;
    // Without a backend dispatcher the step is dropped; it is not run on the calling thread.
    if (!backend)
        return;
    const boost::weak_ptr<PListComputerCommandRouter> weakSelf = shared_from_this();
    backend->Post(
        [weakSelf, step]
        {
            // The weak pointer is locked when the step runs, not when it is posted, so a queued
            // step does not prolong the router's life.
            if (const auto self = weakSelf.lock())
                step(*self);
        });
}

void PListComputerCommandRouter::HandleManagerAddedMessage(const CallbackData& data)
{
    if (!qxversion::IsFlavourOutside2_3_10_11_20_28())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PListComputerCommandRouter::HandleManagerAddedMessage: DeviceManagement not found");
        return;
    }
    const qxhelper::BCommand* packet = PacketOfType(data, ManagedDeviceWire::ManagerAddedType, kAdded);
    if (!packet)
        return;
    const auto managementId = ReadManagementId(*packet);
    const auto deviceClientId =
        RouterSupport::ReadValue<std::uint32_t>(*packet, ManagedDeviceWire::ParamAddedDeviceClientId);
    const auto rights = RouterSupport::ReadValue<std::uint32_t>(*packet, ManagedDeviceWire::ParamAddedRights);
    const auto buddyId = RouterSupport::ReadValue<std::uint32_t>(*packet, ManagedDeviceWire::ParamAddedBuddyId);
    // These tests ask whether a value is present, not whether it is zero: rights of 0 sent in four
    // bytes pass, while rights sent in two bytes count as missing. One missing value drops the
    // whole packet.
    if (!managementId || !deviceClientId || !rights || !buddyId)
    {
        LogMalformed(kAdded);
        return;
    }
    const ManagerAdded added{*managementId, *deviceClientId, *rights, *buddyId};
    // Only plain values are copied into the step, so it does not depend on the callback data once
    // this handler has returned.
    const std::uint32_t accountId = data.accountId;
    const std::uint32_t sessionId = data.sessionId;
    Post([accountId, sessionId, added](PListComputerCommandRouter& self)
         { self.RouteManagerAdded(accountId, sessionId, added); });
}

void PListComputerCommandRouter::HandleManagerRemovedMessage(const CallbackData& data)
{
    if (!qxversion::IsFlavourOutside2_3_10_11_20_28())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PListComputerCommandRouter::HandleManagerRemovedMessage: DeviceManagement not found");
        return;
    }
    const qxhelper::BCommand* packet = PacketOfType(data, ManagedDeviceWire::ManagerRemovedType, kRemoved);
    if (!packet)
        return;
    const auto managementId = ReadManagementId(*packet);
    const auto buddyId = RouterSupport::ReadValue<std::uint32_t>(*packet, ManagedDeviceWire::ParamRemovedBuddyId);
    const auto packetAccountId =
        RouterSupport::ReadValue<std::uint32_t>(*packet, ManagedDeviceWire::ParamRemovedAccountId);
    // All three values are needed: the management id for the receiver, the buddy id to find it and
    // the account id for the extra check in RouteManagerRemoved.
    if (!managementId || !buddyId || !packetAccountId)
    {
        LogMalformed(kRemoved);
        return;
    }
    const ManagerRemoved removed{*managementId, *buddyId, *packetAccountId};
    const std::uint32_t accountId = data.accountId;
    const std::uint32_t sessionId = data.sessionId;
    Post([accountId, sessionId, removed](PListComputerCommandRouter& self)
         { self.RouteManagerRemoved(accountId, sessionId, removed); });
}

void PListComputerCommandRouter::RouteManagerAdded(std::uint32_t accountId, std::uint32_t sessionId,
                                                   const ManagerAdded& packet)
{
    // The comparison is made here and not on arrival, so a packet queued before a change of
    // account or session is dropped when its turn comes.
    const auto current = RouterSupport::CurrentAccountAndSession(m_dependency);
    if (accountId != current.first || sessionId != current.second)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelWarning,
                             L"PListComputerCommandRouter::HandleManagerAddedMessage(): Command receiver for wrong "
                             L"accountID %1% sessionID %2% found",
                             accountId, sessionId);
        return;
    }
    // FindReceiver returns an owning pointer, which keeps the receiver alive until the call has
    // ended.
    if (const auto receiver = FindReceiver(packet.buddyId, kAdded))
        receiver->OnManagerAdded(packet.managementId, packet.rights, packet.deviceClientId);
}

void PListComputerCommandRouter::RouteManagerRemoved(std::uint32_t accountId, std::uint32_t sessionId,
                                                     const ManagerRemoved& packet)
{
    const auto current = RouterSupport::CurrentAccountAndSession(m_dependency);
    if (accountId != current.first || sessionId != current.second)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelWarning,
                             L"PListComputerCommandRouter::HandleManagerRemovedMessage(): Command receiver for wrong "
                             L"accountID %1% sessionID %2% found",
                             accountId, sessionId);
        return;
    }
    // The account inside the packet is checked apart from the one the channel reported. If the
    // session and the channel both say 100 but the packet says 200, the removal is dropped.
    if (packet.accountId != current.first)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelWarning,
                             L"PListComputerCommandRouter::HandleManagerRemovedMessage(): Command receiver for wrong "
                             L"accountID %1% found",
                             packet.accountId);
        return;
    }
    if (const auto receiver = FindReceiver(packet.buddyId, kRemoved))
        receiver->OnManagerRemoved(packet.managementId);
}

boost::shared_ptr<IPListComputerCommandReceiver> PListComputerCommandRouter::FindReceiver(std::uint32_t buddyId,
                                                                                          const wchar_t* handler)
{
    // The lookup uses find because operator[] would insert an empty entry for each unknown id.
    const auto found = m_receivers.find(buddyId);
    if (found == m_receivers.end())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelWarning,
                             L"PListComputerCommandRouter::%1%(): No command receiver for buddyID %2% found", handler,
                             buddyId);
        return nullptr;
    }
    // An expired entry gives an empty pointer, which the Route methods treat like an unknown id;
    // only the log line differs.
    const auto receiver = found->second.lock();
    if (!receiver)
        // The entry stays until its id registers again or deregisters.
        qxhelper::LogAtLevel(
            qxhelper::LogLevelWarning,
            L"PListComputerCommandRouter::%1%(): Forgot to deregister from PListComputerCommandRouter. "
            L"BuddyID: %2%.",
            handler, buddyId);
    return receiver;
}

} // namespace Detail
} // namespace qxpartnerlist
