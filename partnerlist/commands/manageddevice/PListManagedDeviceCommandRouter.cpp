#include "partnerlist/commands/manageddevice/PListManagedDeviceCommandRouter.h"

#include "foundation/logging/Log.h"
#include "partnerlist/commands/manageddevice/CommandRouterSupport.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
// The texts of one handler; the move-restriction lines carry no class name.
struct HandlerTexts
{
    const wchar_t* prefix;
    const wchar_t* wrongAccount;
    const wchar_t* noReceiver;
    const wchar_t* receiverGone;
    std::int32_t level;
};

const HandlerTexts& TextsOf(int kind)
{
    static const HandlerTexts texts[] = {
        {L"PListManagedDeviceCommandRouter::HandleRightsUpdate()",
         L"PListManagedDeviceCommandRouter::HandleRightsUpdate(): Command receiver for wrong accountID %1% "
         L"sessionID %2% found",
         L"PListManagedDeviceCommandRouter::HandleRightsUpdate(): No command receiver for buddyID %1% found",
         L"PListManagedDeviceCommandRouter::HandleRightsUpdate(): Forgot to deregister from "
         L"PListManagedDeviceCommandRouter. BuddyID: %1%.",
         qxhelper::LogLevelWarning},
        {L"PListManagedDeviceCommandRouter::HandleOptionsChanged()",
         L"PListManagedDeviceCommandRouter::HandleOptionsChanged(): Command receiver for wrong accountID %1% "
         L"sessionID %2% found",
         L"PListManagedDeviceCommandRouter::HandleOptionsChanged(): No command receiver for buddyID %1% found",
         L"PListManagedDeviceCommandRouter::HandleOptionsChanged(): Forgot to deregister from "
         L"PListManagedDeviceCommandRouter. BuddyID: %1%.",
         qxhelper::LogLevelWarning},
        {L"HandleMoveRestrictionsChanged()",
         L"HandleMoveRestrictionsChanged(): Command receiver for wrong accountID %1% sessionID %2% found",
         L"HandleMoveRestrictionsChanged(): No command receiver for buddyID %1% found",
         L"HandleMoveRestrictionsChanged(): Forgot to deregister from PListManagedDeviceCommandRouter. BuddyID: "
         L"%1%.",
         qxhelper::LogLevelError},
    };
    return texts[kind];
}

void Acknowledge(const PListManagedDeviceCommandRouter::CallbackData& data)
{
    // The service hears "handled" whatever happens to the packet afterwards:
    // a packet for another session is not worth a resend.
    if (data.ack)
        data.ack->Acknowledge(qxhelper::ByteArrayTuple(), 1);
}
} // namespace

boost::shared_ptr<PListManagedDeviceCommandRouter> PListManagedDeviceCommandRouter::Create(
    const boost::shared_ptr<Dependency::PListDependency>& dependency)
{
    return Create(dependency, dependency ? dependency->GetDeviceManagementChannel().lock() : nullptr);
}

boost::shared_ptr<PListManagedDeviceCommandRouter> PListManagedDeviceCommandRouter::Create(
    const boost::shared_ptr<Dependency::PListDependency>& dependency, const std::shared_ptr<Channel>& channel)
{
    boost::shared_ptr<PListManagedDeviceCommandRouter> router(new PListManagedDeviceCommandRouter(dependency, channel));
    router->Init();
    return router;
}

PListManagedDeviceCommandRouter::PListManagedDeviceCommandRouter(
    const boost::shared_ptr<Dependency::PListDependency>& dependency, const std::shared_ptr<Channel>& channel)
    : m_dependency(dependency), m_channel(channel)
{
}

void PListManagedDeviceCommandRouter::Init()
{
    m_rightsHandle =
        Register(ManagedDeviceWire::RightsUpdateType, &PListManagedDeviceCommandRouter::HandleRightsUpdate);
    m_optionsHandle =
        Register(ManagedDeviceWire::OptionsChangedType, &PListManagedDeviceCommandRouter::HandleOptionsChanged);
    m_moveRestrictionsHandle = Register(ManagedDeviceWire::MoveRestrictionsChangedType,
                                        &PListManagedDeviceCommandRouter::HandleMoveRestrictionsChanged);
}

std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface> PListManagedDeviceCommandRouter::Register(
    std::uint8_t type, void (PListManagedDeviceCommandRouter::*handler)(const CallbackData&))
{
    if (!m_channel)
        return nullptr;
    const boost::weak_ptr<PListManagedDeviceCommandRouter> weakSelf = shared_from_this();
    // An empty handle (the service could not be told) stays empty.
    return m_channel->RegisterPacketCallback(ManagedDeviceWire::CommandClass, type,
                                             [weakSelf, handler](const CallbackData& data)
                                             {
                                                 if (const auto self = weakSelf.lock())
                                                     ((*self).*handler)(data);
                                             });
}

void PListManagedDeviceCommandRouter::RegisterCommandReceiver(
    std::uint32_t buddyId, const boost::weak_ptr<IPListManagedDeviceCommandReceiver>& receiver)
{
    m_receivers[buddyId] = receiver;
}

void PListManagedDeviceCommandRouter::DeregisterCommandReceiver(std::uint32_t buddyId) { m_receivers.erase(buddyId); }

void PListManagedDeviceCommandRouter::HandleRightsUpdate(const CallbackData& data)
{
    Acknowledge(data);
    ReadAndPost(Kind::Rights, data);
}

void PListManagedDeviceCommandRouter::HandleOptionsChanged(const CallbackData& data)
{
    Acknowledge(data);
    ReadAndPost(Kind::Options, data);
}

void PListManagedDeviceCommandRouter::HandleMoveRestrictionsChanged(const CallbackData& data)
{
    Acknowledge(data);
    if (!data.command)
        return;
    if (data.command->GetCommandClass() != ManagedDeviceWire::CommandClass ||
        data.command->GetCommandType() != ManagedDeviceWire::MoveRestrictionsChangedType)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"HandleMoveRestrictionsChanged(): Couldn't handle assigned command [CClass: %1% | CType: "
                             L"%2%]",
                             static_cast<unsigned>(data.command->GetCommandClass()),
                             static_cast<unsigned>(data.command->GetCommandType()));
        return;
    }
    if (!m_dependency || !m_dependency->IsDeviceManagementEnabled())
        return;
    ReadAndPost(Kind::MoveRestrictions, data);
}

void PListManagedDeviceCommandRouter::ReadAndPost(Kind kind, const CallbackData& data)
{
    const HandlerTexts& texts = TextsOf(static_cast<int>(kind));
    const auto value = data.command
                           ? RouterSupport::ReadValue<std::int32_t>(*data.command, ManagedDeviceWire::ParamChangeValue)
                           : boost::none;
    const auto buddyId =
        data.command ? RouterSupport::ReadValue<std::uint32_t>(*data.command, ManagedDeviceWire::ParamChangeBuddyId)
                     : boost::none;
    if (!value || !buddyId)
    {
        // Nothing to route by: the values are 4 bytes each.
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"%1%: Malformed packet, value or buddyID missing", texts.prefix);
        return;
    }
    const auto backend = m_dependency ? m_dependency->GetBackendDispatcher() : nullptr;
    if (!backend)
        return;
    const boost::weak_ptr<PListManagedDeviceCommandRouter> weakSelf = shared_from_this();
    const std::uint32_t accountId = data.accountId;
    const std::uint32_t sessionId = data.sessionId;
    backend->Post(
        [weakSelf, kind, accountId, sessionId, value = *value, buddyId = *buddyId]
        {
            if (const auto self = weakSelf.lock())
                self->Route(kind, accountId, sessionId, value, buddyId);
        });
}

void PListManagedDeviceCommandRouter::Route(Kind kind, std::uint32_t accountId, std::uint32_t sessionId,
                                            std::int32_t value, std::uint32_t buddyId)
{
    const HandlerTexts& texts = TextsOf(static_cast<int>(kind));
    const auto current = RouterSupport::CurrentAccountAndSession(m_dependency);
    if (accountId != current.first || sessionId != current.second)
    {
        qxhelper::LogAtLevel(texts.level, texts.wrongAccount, accountId, sessionId);
        return;
    }
    const auto found = m_receivers.find(buddyId);
    if (found == m_receivers.end())
    {
        qxhelper::LogAtLevel(texts.level, texts.noReceiver, buddyId);
        return;
    }
    const auto receiver = found->second.lock();
    if (!receiver)
    {
        // The entry stays until its id registers again or deregisters.
        qxhelper::LogAtLevel(texts.level, texts.receiverGone, buddyId);
        return;
    }
    switch (kind)
    {
    case Kind::Rights:
        receiver->OnRightsUpdate(value);
        break;
    case Kind::Options:
        receiver->OnOptionsChanged(value);
        break;
    case Kind::MoveRestrictions:
        qxhelper::LogAtLevel(qxhelper::LogLevelVerbose, L"HandleMoveRestrictionsChanged: Change restriction to [%1%]",
                             value);
        receiver->OnMoveRestrictionsChanged(value);
        break;
    }
}

} // namespace Detail
} // namespace qxpartnerlist
