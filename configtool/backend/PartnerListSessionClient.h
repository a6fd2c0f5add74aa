#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "account/login/account/IAccountSessionClient.h"
#include "configtool/backend/PartnerListLinks.h"

namespace qxguibackend
{
class AccountStorageConnector;

namespace Account
{
class ILoginStatistics;
} // namespace Account
} // namespace qxguibackend

namespace qxpartnerlist
{
class IPartnerList;

namespace Detail
{
class IBuddiesKeysSessionPersistence;
class PartnerList;
} // namespace Detail
} // namespace qxpartnerlist

namespace qxmodellocator
{

// An account session client that keeps a partner list for the session. Both
// of the tool's accounts, the backend root's and the console login's short-
// lived one, make their list the same way and keep it the same way: the
// account hands its dispatchers over once before it calls in, then replaces
// the list on its own threads while the front end, the wizard or the console
// login read it. What a client keeps besides, and how long, is its own.
class PartnerListSessionClient : public qxguibackend::Detail::IAccountSessionClient
{
public:
    PartnerListSessionClient(const PartnerListSessionClient&) = delete;
    PartnerListSessionClient& operator=(const PartnerListSessionClient&) = delete;
    ~PartnerListSessionClient() override;

    void SetDependencies(const boost::shared_ptr<qxclientbase::IDispatcher>& frontendDispatcher,
                         const boost::shared_ptr<qxclientbase::IDispatcher>& backendDispatcher) override;
    // A client with nothing to prepare before a session, or to send before
    // the account shuts down, keeps these.
    void OnSessionStarting() override {}
    void OnAccountShutdown() override {}

    // Empty until a client stores a list, and after it lets the list go.
    boost::shared_ptr<qxpartnerlist::IPartnerList> GetPartnerList() const;
    boost::shared_ptr<qxclientbase::IDispatcher> GetFrontendDispatcher() const;
    boost::shared_ptr<qxclientbase::IDispatcher> GetBackendDispatcher() const;

protected:
    explicit PartnerListSessionClient(PartnerListLinks links);

    // A new list for the session, on the account's dispatchers and the
    // client's links, with its computer command router. The short-lived
    // account passes no storage, page opener, statistics or buddy keys.
    boost::shared_ptr<qxpartnerlist::Detail::PartnerList> MakePartnerList(
        const std::shared_ptr<qxguibackend::Account::IAccountSession>& session,
        const std::shared_ptr<qxguibackend::AccountStorageConnector>& storageConnector,
        std::function<void(std::uint32_t page)> openConsolePage,
        const std::shared_ptr<qxguibackend::Account::ILoginStatistics>& loginStatistics,
        const std::shared_ptr<qxpartnerlist::Detail::IBuddiesKeysSessionPersistence>& buddyKeys,
        bool deviceManagement) const;

    // The session's list. Read and replaced only through boost::atomic_load,
    // atomic_store, atomic_exchange and atomic_compare_exchange.
    boost::shared_ptr<qxpartnerlist::Detail::PartnerList> m_partnerList;
    const PartnerListLinks m_links;

private:
    // Set once, when the client is attached, before the account calls in.
    boost::shared_ptr<qxclientbase::IDispatcher> m_frontendDispatcher;
    boost::shared_ptr<qxclientbase::IDispatcher> m_backendDispatcher;
};

} // namespace qxmodellocator
