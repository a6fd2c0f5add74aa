/*
 * Builds partner lists for account session clients and holds the dispatchers and the list those
 * clients share. SetDependencies has to run first, because MakePartnerList passes the stored
 * dispatchers to the command sender and the dependency bundle. MakePartnerList only returns the
 * new list; the derived client publishes it in m_partnerList, where GetPartnerList picks it up
 * atomically.
 */
#include "configtool/backend/PartnerListSessionClient.h"

#include <utility>

#include <boost/make_shared.hpp>

#include "account/storage/AccountStorageConnector.h"
#include "ipc/controlcenter/ControlCenterImplementationInterface.h"
#include "ipc/link/IInterProcessBase.h"
#include "partnerlist/commands/PListCommandSender.h"
#include "partnerlist/commands/PartnerListCommandHandler.h"
#include "partnerlist/commands/manageddevice/PListComputerCommandRouter.h"
#include "partnerlist/core/IBuddiesKeysSessionPersistence.h"
#include "partnerlist/core/PListDependency.h"
#include "partnerlist/core/PListDependencyFactories.h"
#include "partnerlist/list/PartnerList.h"
#include "settings/core/ISettings.h"

namespace qxmodellocator
{

using qxpartnerlist::Detail::PartnerList;
using qxpartnerlist::Detail::Dependency::PListDependency;

PartnerListSessionClient::PartnerListSessionClient(PartnerListLinks links) : m_links(std::move(links)) {}

PartnerListSessionClient::~PartnerListSessionClient() = default;

void PartnerListSessionClient::SetDependencies(const boost::shared_ptr<qxclientbase::IDispatcher>& frontendDispatcher,
                                               const boost::shared_ptr<qxclientbase::IDispatcher>& backendDispatcher)
{
    // Plain assignments, read by the getters without synchronization, so both must be in place
    // before another thread uses this client.
    m_frontendDispatcher = frontendDispatcher;
    m_backendDispatcher = backendDispatcher;
}

boost::shared_ptr<qxpartnerlist::IPartnerList> PartnerListSessionClient::GetPartnerList() const
{
    // The caller gets its own reference: the list stays in memory even if it is replaced right
    // after, though its client may have disposed it by then.
    return boost::atomic_load(&m_partnerList);
}

boost::shared_ptr<qxclientbase::IDispatcher> PartnerListSessionClient::GetFrontendDispatcher() const
{
    return m_frontendDispatcher;
}

boost::shared_ptr<qxclientbase::IDispatcher> PartnerListSessionClient::GetBackendDispatcher() const
{
    return m_backendDispatcher;
}

boost::shared_ptr<PartnerList> PartnerListSessionClient::MakePartnerList(
    const std::shared_ptr<qxguibackend::Account::IAccountSession>& session,
    const std::shared_ptr<qxguibackend::AccountStorageConnector>& storageConnector,
    std::function<void(std::uint32_t page)> openConsolePage,
    const std::shared_ptr<qxguibackend::Account::ILoginStatistics>& loginStatistics,
    const std::shared_ptr<qxpartnerlist::Detail::IBuddiesKeysSessionPersistence>& buddyKeys,
    bool deviceManagement) const
{
    // Locked once, so that handler, sender and list all get the same link, or all get null when it
    // is gone.
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase> ipc = m_links.ipc.lock();
    auto commandHandler = qxpartnerlist::Detail::PartnerListCommandHandler::Create(ipc);
    const auto sender = boost::make_shared<qxpartnerlist::Detail::PListCommandSender>(m_backendDispatcher, ipc,
                                                                                      m_links.deviceManagement);
    // Turns a boost pointer into a std one. The deleter's captured copy keeps the sender alive,
    // and its empty body leaves the deletion to boost; a real delete here would free the sender
    // twice.
    const std::shared_ptr<qxpartnerlist::Detail::IPListCommandSender> heldSender(sender.get(), [sender](auto*) {});
    // Only the first entry is set: the list makes its computer command
    // router through it, registered with the bundle's device-management
    // channel.
    qxpartnerlist::Detail::Dependency::PListDependencyFactories factories;
    // The bundle arrives as an argument because it does not exist yet: it is built below from
    // these factories.
    factories.createComputerCommandRouter = [](const boost::shared_ptr<PListDependency>& bundle)
    { return qxpartnerlist::Detail::PListComputerCommandRouter::Create(bundle); };
    const std::shared_ptr<qxhelper::ISettings> settings = m_links.settings.lock();
    // The flag deviceManagement and the channel m_links.deviceManagement are separate arguments;
    // the channel is passed on weakly, unlike the settings locked above.
    const auto dependency = boost::make_shared<PListDependency>(
        m_frontendDispatcher, m_backendDispatcher, session, settings, nullptr, nullptr, factories, nullptr,
        storageConnector, std::move(openConsolePage), heldSender, deviceManagement, m_links.deviceManagement);
    return PartnerList::Create(dependency, commandHandler, loginStatistics, buddyKeys, ipc);
}

} // namespace qxmodellocator
