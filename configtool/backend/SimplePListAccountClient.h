#pragma once

#include <memory>
#include <mutex>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "account/login/IAccountSessionClient.h"

namespace qxpartnerlist
{
class IPartnerList;

namespace Detail
{
class PartnerList;
} // namespace Detail
} // namespace qxpartnerlist

namespace qxmodellocator
{

// The session client of a short-lived account (the console login's): it
// keeps a partner list exactly while a session runs, without storage,
// statistics or buddy keys, and keeps nothing over a suspension.
class SimplePListAccountClient : public qxguibackend::Detail::IAccountSessionClient, private boost::noncopyable
{
public:
    explicit SimplePListAccountClient(bool deviceManagement);
    ~SimplePListAccountClient() override;

    void SetDependencies(const boost::shared_ptr<qxclientbase::IDispatcher>& frontendDispatcher,
                         const boost::shared_ptr<qxclientbase::IDispatcher>& backendDispatcher) override;
    void OnSessionStarting() override;
    void OnSessionStarted(const std::shared_ptr<qxguibackend::Account::IAccountSession>& session,
                          const qxhelper::BCommandConstPtr& command) override;
    void OnAccountShutdown() override;
    void OnSessionEnded(bool suspended) override;

    // Empty outside a session.
    boost::shared_ptr<qxpartnerlist::IPartnerList> GetPartnerList() const;

private:
    boost::shared_ptr<qxclientbase::IDispatcher> m_frontendDispatcher;
    boost::shared_ptr<qxclientbase::IDispatcher> m_backendDispatcher;
    // The account writes it on its dispatchers, the console login reads it
    // on its own thread.
    mutable std::mutex m_mutex;
    boost::shared_ptr<qxpartnerlist::Detail::PartnerList> m_partnerList;
    const bool m_deviceManagement;
};

} // namespace qxmodellocator
