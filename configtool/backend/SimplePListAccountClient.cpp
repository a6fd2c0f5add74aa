#include "configtool/backend/SimplePListAccountClient.h"

#include <utility>

#include <boost/make_shared.hpp>

#include "ipc/service/InterProcessGUI.h"
#include "partnerlist/commands/PListCommandSender.h"
#include "partnerlist/commands/PartnerListCommandHandler.h"
#include "partnerlist/commands/manageddevice/PListComputerCommandRouter.h"
#include "partnerlist/core/PListDependency.h"
#include "partnerlist/core/PListDependencyFactories.h"
#include "partnerlist/list/PartnerList.h"
#include "settings/schemas/ProcessSettings.h"
#include "settings/schemas/UserSettings.h"

namespace qxmodellocator
{

using qxpartnerlist::Detail::PartnerList;
using qxpartnerlist::Detail::Dependency::PListDependency;

SimplePListAccountClient::SimplePListAccountClient(bool deviceManagement) : m_deviceManagement(deviceManagement) {}

SimplePListAccountClient::~SimplePListAccountClient() = default;

void SimplePListAccountClient::SetDependencies(const boost::shared_ptr<qxclientbase::IDispatcher>& frontendDispatcher,
                                               const boost::shared_ptr<qxclientbase::IDispatcher>& backendDispatcher)
{
    m_frontendDispatcher = frontendDispatcher;
    m_backendDispatcher = backendDispatcher;
}

void SimplePListAccountClient::OnSessionStarting() {}

void SimplePListAccountClient::OnSessionStarted(const std::shared_ptr<qxguibackend::Account::IAccountSession>& session,
                                                const qxhelper::BCommandConstPtr& command)
{
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase> ipc = qxgui::InterProcessGUI::GetInstance();
    auto commandHandler = qxpartnerlist::Detail::PartnerListCommandHandler::Create(ipc);
    const auto sender = boost::make_shared<qxpartnerlist::Detail::PListCommandSender>(m_backendDispatcher, ipc);
    const std::shared_ptr<qxpartnerlist::Detail::IPListCommandSender> heldSender(sender.get(), [sender](auto*) {});
    qxpartnerlist::Detail::Dependency::PListDependencyFactories factories;
    factories.createComputerCommandRouter = [](const boost::shared_ptr<PListDependency>& bundle)
    { return qxpartnerlist::Detail::PListComputerCommandRouter::Create(bundle); };
    const std::shared_ptr<qxhelper::ISettings> settings = qxshared::GetProcessSettings();
    const auto dependency = boost::make_shared<PListDependency>(
        m_frontendDispatcher, m_backendDispatcher, session, settings, nullptr, nullptr, factories, nullptr, nullptr,
        PListDependency::Callback(), heldSender, m_deviceManagement);
    const auto list = PartnerList::Create(dependency, commandHandler, nullptr, nullptr);
    list->InitAccountSession();
    if (command)
        list->HandleSessionStartCommand(*command);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A list of an earlier session that never ended is let go as it is.
    m_partnerList = list;
}

void SimplePListAccountClient::OnAccountShutdown() {}

void SimplePListAccountClient::OnSessionEnded(bool)
{
    boost::shared_ptr<PartnerList> list;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        list.swap(m_partnerList);
    }
    if (list)
        list->Dispose();
}

boost::shared_ptr<qxpartnerlist::IPartnerList> SimplePListAccountClient::GetPartnerList() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_partnerList;
}

} // namespace qxmodellocator
