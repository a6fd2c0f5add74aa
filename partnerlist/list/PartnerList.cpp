#include "partnerlist/list/PartnerList.h"

#include <cstdlib>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "account/company/ICompany.h"
#include "foundation/logging/Log.h"
#include "foundation/version/Flavour.h"
#include "ipc/link/IInterProcessBase.h"
#include "partnerlist/commands/BuddyProviderCommandHandler.h"
#include "partnerlist/commands/PartnerListCommandHandler.h"
#include "partnerlist/commands/manageddevice/PListManagedDeviceCommandRouter.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/core/PartnerListWire.h"
#include "partnerlist/elements/PListComputerDependecy.h"
#include "partnerlist/elements/PListGroupDependency.h"
#include "partnerlist/elements/PListMoveComputerHandler.h"
#include "partnerlist/elements/PListMoveContactHandler.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
// The list's session start is answered by the server with this type only;
// the other answers of the login exchange carry no list.
// The session data's state of a connected session.
constexpr std::int32_t kPartnerListConnectedState = 1;
} // namespace

boost::shared_ptr<PartnerList> PartnerList::Create(const DependencyPtr& dependency,
                                                   const std::shared_ptr<PartnerListCommandHandler>& commandHandler,
                                                   const StatisticsPtr& loginStatistics,
                                                   const KeysMoveHandlerPtr& buddyKeysMoveHandler,
                                                   const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
{
    auto list = boost::make_shared<PartnerList>(dependency, commandHandler, loginStatistics, buddyKeysMoveHandler);
    list->Init(ipc);
    // Only now may the server's pushes reach the list: before Init its
    // elements would have no dependencies to be made with.
    if (commandHandler)
        commandHandler->SetPartnerList(list);
    return list;
}

PartnerList::PartnerList(DependencyPtr dependency, std::shared_ptr<PartnerListCommandHandler> commandHandler,
                         StatisticsPtr loginStatistics, KeysMoveHandlerPtr buddyKeysMoveHandler)
    : m_commandHandler(std::move(commandHandler)), m_backend(PartnerListMaps::CreateBackend()),
      m_gui(PartnerListMaps::CreateGui()), m_dependency(std::move(dependency)),
      m_loginStatistics(std::move(loginStatistics)), m_buddyKeysMoveHandler(std::move(buddyKeysMoveHandler))
{
    // Every element and command is made from the bundle; a list without one
    // is a fault of the account client that nothing could recover from.
    if (!m_dependency)
    {
        qxhelper::LogMessage(L"PartnerList::PartnerList: no dependency", qxhelper::LogLevelError);
        std::abort();
    }
}

PartnerList::~PartnerList() = default;

void PartnerList::Init(const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
{
    m_buddyProviderHandler = BuddyProviderCommandHandler::Create(ipc);

    // The first factory is always set by the account client: an empty one
    // throws bad_function_call here, before the list is handed out.
    m_computerRouter = m_dependency->GetFactories().createComputerCommandRouter(m_dependency);

    m_groupDependency = boost::make_shared<PListGroupDependency>(m_dependency);

    if (qxversion::IsFlavourOutside2_3_10_11_20_28() && m_dependency->IsDeviceManagementEnabled())
    {
        m_managedDeviceRouter = PListManagedDeviceCommandRouter::Create(m_dependency);
        m_computerDependency =
            boost::make_shared<PListComputerDependecy>(m_dependency, m_computerRouter, m_managedDeviceRouter);
    }
    else
    {
        m_computerDependency = boost::make_shared<PListComputerDependecy>(m_dependency, m_computerRouter);
    }

    m_moveComputerHandler = boost::make_shared<PListMoveComputerHandler>(m_dependency);
    m_moveContactHandler = boost::make_shared<PListMoveContactHandler>(m_dependency);
}

boost::shared_ptr<qxclientbase::IDispatcher> PartnerList::GetGuiInvoker() const
{
    return m_dependency->GetGuiInvoker();
}

boost::shared_ptr<qxclientbase::IDispatcher> PartnerList::GetBackendDispatcher() const
{
    return m_dependency->GetBackendDispatcher();
}

boost::shared_ptr<IPartnerList> PartnerList::GetSelf() { return shared_from_this(); }

void PartnerList::NotifyComputersOfSessionChange()
{
    for (const auto& computer : m_backend.computers->GetAllComputers())
        computer->OnSessionChanged();
}

void PartnerList::HandleSessionStartCommand(const qxhelper::BCommand& command)
{
    if (command.GetCommandType() == PartnerListWire::TypeSessionStart)
        UpdatePartnerListFromCommand(command);
}

boost::shared_ptr<IPListGroupBackend> PartnerList::GetBackendGroup(PListGroupID id) const
{
    return m_backend.groups->GetGroup(id);
}

boost::shared_ptr<IPListContactBackend> PartnerList::GetBackendContact(PListContactID id) const
{
    return m_backend.contacts->GetContact(id);
}

boost::shared_ptr<IPListComputerBackend> PartnerList::GetBackendComputer(PListComputerID id) const
{
    return m_backend.computers->GetComputer(id);
}

std::vector<boost::shared_ptr<IPListComputerBackend>> PartnerList::GetBackendComputersByMarrockID(
    const PListMarrockID& marrockId) const
{
    return m_backend.computers->GetComputersByMarrockID(marrockId);
}

std::vector<boost::shared_ptr<IPListContactBackend>> PartnerList::GetBackendContactsByAccountID(
    PListAccountID accountId) const
{
    return m_backend.contacts->GetContactsByAccountID(accountId);
}

std::vector<boost::shared_ptr<IPListContactComputerBackend>> PartnerList::GetBackendContactComputersByNumber(
    std::uint32_t number) const
{
    return m_backend.contactComputers->GetContactComputersByNumber(number);
}

boost::shared_ptr<IPListContactComputerBackend> PartnerList::GetBackendContactComputer(
    const PListContactComputerID& id) const
{
    return m_backend.contactComputers->GetContactComputer(id);
}

void PartnerList::Dispose()
{
    m_disposed = true;
    m_commandHandler.reset();
    // The elements only learn that their own operations are over; the maps
    // keep them and the GUI side hears nothing, so that a view still showing
    // the list does not see it emptied under it.
    for (const auto& group : m_backend.groups->GetAllGroups())
        MarkGroupRemoved(group->GetBackendID(), 0);
    m_senderNotification.disconnect();
}

bool PartnerList::IsDisposed() const { return m_disposed; }

bool PartnerList::HasAccountSessionData() const { return m_dependency->GetAccountSessionData() != nullptr; }

std::uint32_t PartnerList::GetSessionId() const
{
    const auto data = m_dependency->GetAccountSessionData();
    return data ? data->GetSessionId() : 0;
}

bool PartnerList::IsSessionConnected() const
{
    const auto data = m_dependency->GetAccountSessionData();
    return data && data->GetState() == kPartnerListConnectedState;
}

void PartnerList::InitAccountSession()
{
    const bool hadSession = HasAccountSessionData();
    m_dependency->RefreshSessionData();

    const auto sender = m_dependency->GetCommandSender();
    if (!m_senderNotification.connected() && sender)
    {
        // The time-outs are reported where the account's timer runs; the
        // list's own work stays on its backend side.
        const boost::weak_ptr<PartnerList> weakList = shared_from_this();
        m_senderNotification = sender->RegisterCommandTimeoutSlot(
            [weakList](const std::vector<std::uint8_t>& commandTypes)
            {
                const auto list = weakList.lock();
                if (!list)
                    return;
                const auto backend = list->GetBackendDispatcher();
                if (!backend)
                    return;
                backend->Post(
                    [weakList, commandTypes]
                    {
                        if (const auto held = weakList.lock())
                            held->RequestListBuddies(commandTypes);
                    });
            });
    }

    const auto data = m_dependency->GetAccountSessionData();
    const auto rights = data ? data->GetCompany() : nullptr;
    if (!rights)
        return;
    // The company's rights may change on any thread; the computers are
    // walked on the backend side, and only while the list lives.
    const boost::weak_ptr<PartnerList> weakList = shared_from_this();
    m_rightsConnection = rights->ConnectChanged(
        [weakList]
        {
            const auto list = weakList.lock();
            const auto backend = list ? list->GetBackendDispatcher() : nullptr;
            if (!backend)
                return;
            backend->Post(
                [weakList]
                {
                    if (const auto held = weakList.lock())
                        held->NotifyComputersOfSessionChange();
                });
        });
    if (hadSession)
        NotifyComputersOfSessionChange();
}

bool PartnerList::ShouldRecordCommand(const qxhelper::BCommand&) const { return false; }

} // namespace Detail
} // namespace qxpartnerlist
