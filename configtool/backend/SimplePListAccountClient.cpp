/*
 * Makes a partner list when a session starts, and takes it out and disposes it when the session
 * ends, suspended or not.
 */
#include "configtool/backend/SimplePListAccountClient.h"

#include <utility>

#include "partnerlist/list/PartnerList.h"

namespace qxmodellocator
{

SimplePListAccountClient::SimplePListAccountClient(bool deviceManagement, PartnerListLinks links)
    : PartnerListSessionClient(std::move(links)), m_deviceManagement(deviceManagement)
{
}

SimplePListAccountClient::~SimplePListAccountClient() = default;

void SimplePListAccountClient::OnSessionStarted(const std::shared_ptr<qxguibackend::Account::IAccountSession>& session,
                                                const qxhelper::BCommandConstPtr& command)
{
    const auto list = MakePartnerList(session, nullptr, {}, nullptr, nullptr, m_deviceManagement);
    // Initialised and given the start command before it is stored, so that GetPartnerList cannot
    // return a half-prepared list.
    list->InitAccountSession();
    if (command)
        list->HandleSessionStartCommand(*command);
    // A list of an earlier session that never ended is let go as it is.
    boost::atomic_store(&m_partnerList, list);
}

void SimplePListAccountClient::OnSessionEnded(bool)
{
    // Taking the list out in one step means a second end finds nothing and cannot dispose it
    // again.
    if (const auto list = boost::atomic_exchange(&m_partnerList, {}))
        list->Dispose();
}

} // namespace qxmodellocator
