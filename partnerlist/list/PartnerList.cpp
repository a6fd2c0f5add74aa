#include "partnerlist/list/PartnerList.h"

#include <boost/make_shared.hpp>

#include "partnerlist/commands/BuddyProviderCommandHandler.h"
#include "partnerlist/commands/PartnerListCommandHandler.h"

// Stand-in bodies until this area is written.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qxpartnerlist
{
namespace Detail
{

boost::shared_ptr<PartnerList> PartnerList::Create(const DependencyPtr& dependency, const std::shared_ptr<PartnerListCommandHandler>& commandHandler, const StatisticsPtr& loginStatistics, const KeysMoveHandlerPtr& buddyKeysMoveHandler)
{
    return boost::make_shared<PartnerList>(dependency, commandHandler, loginStatistics, buddyKeysMoveHandler);
}

PartnerList::PartnerList(DependencyPtr dependency, std::shared_ptr<PartnerListCommandHandler> commandHandler, StatisticsPtr loginStatistics, KeysMoveHandlerPtr buddyKeysMoveHandler)
    : m_commandHandler(std::move(commandHandler)), m_backend(PartnerListMaps::CreateBackend()),
      m_gui(PartnerListMaps::CreateGui()), m_dependency(std::move(dependency)),
      m_loginStatistics(std::move(loginStatistics)), m_buddyKeysMoveHandler(std::move(buddyKeysMoveHandler))
{
}

PartnerList::~PartnerList() = default;

boost::shared_ptr<qxclientbase::IDispatcher> PartnerList::GetGuiInvoker() const
{
    return {};
}

void PartnerList::NotifyComputersOfSessionChange()
{
}

void PartnerList::HandleSessionStartCommand(const qxhelper::BCommand& command)
{
}

boost::shared_ptr<IPListGroupBackend> PartnerList::GetBackendGroup(PListGroupID id) const
{
    return {};
}

boost::shared_ptr<IPListContactBackend> PartnerList::GetBackendContact(PListContactID id) const
{
    return {};
}

boost::shared_ptr<IPListComputerBackend> PartnerList::GetBackendComputer(PListComputerID id) const
{
    return {};
}

std::vector<boost::shared_ptr<IPListComputerBackend>> PartnerList::GetBackendComputersByMarrockID( const PListMarrockID& marrockId) const
{
    return {};
}

std::vector<boost::shared_ptr<IPListContactBackend>> PartnerList::GetBackendContactsByAccountID( PListAccountID accountId) const
{
    return {};
}

void PartnerList::Dispose()
{
}

bool PartnerList::IsDisposed() const
{
    return {};
}

bool PartnerList::HasAccountSessionData() const
{
    return {};
}

std::uint32_t PartnerList::GetSessionId() const
{
    return {};
}

bool PartnerList::IsSessionConnected() const
{
    return {};
}

void PartnerList::InitAccountSession()
{
}

std::vector<boost::shared_ptr<IPListContactComputerBackend>> PartnerList::GetBackendContactComputersByNumber( std::uint32_t number) const
{
    return {};
}

boost::shared_ptr<IPListContactComputerBackend> PartnerList::GetBackendContactComputer( const PListContactComputerID& id) const
{
    return {};
}

boost::shared_ptr<qxclientbase::IDispatcher> PartnerList::GetBackendDispatcher() const
{
    return {};
}

boost::shared_ptr<IPartnerList> PartnerList::GetSelf()
{
    return {};
}

bool PartnerList::ShouldRecordCommand(const qxhelper::BCommand& command) const
{
    return {};
}

} // namespace Detail
} // namespace qxpartnerlist
