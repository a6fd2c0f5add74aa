#pragma once

#include <atomic>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "configtool/backend/PartnerListSessionClient.h"
#include "foundation/threads/IBlockableDispatcher.h"

namespace qxguibackend
{
class AccountStorageConnector;
class IConsoleLauncherHelper;

namespace Account
{
class IAccount;
class ICredentialCache;
class ILoginStatistics;
} // namespace Account
} // namespace qxguibackend

namespace qxpartnerlist
{
class IManagedDeviceInformationHelper;
class IOnlineStateHelper;
class IPartnerListElementObserver;

namespace Detail
{
class IBuddiesKeysSessionPersistence;
class ManagedDeviceInformationHelper;
class OnlineStateHelper;
class PartnerList;
class PartnerListElementObserver;
} // namespace Detail
} // namespace qxpartnerlist

namespace qxmodellocator
{

class PListClientConnector;

// The session client of the backend root's account. A session start creates
// the partner list with its storage connector (on the links' secure network)
// and, once the session runs, the list's followers (online states, element
// observer, managed devices); a real end disposes of them and releases them
// on the front end. After a suspension the list stays for the next session,
// which reuses it.
//
// The account calls in from its own processing while the front end and the
// wizard read: every object of a session lives in a slot that is read and
// replaced atomically, and creating or disposing of the followers happens
// under a read block of the front end, so no front-end job sees them half
// made.
class FullAccountClient : public PartnerListSessionClient, public std::enable_shared_from_this<FullAccountClient>
{
public:
    FullAccountClient(std::shared_ptr<qxguibackend::Account::ICredentialCache> credentialCache,
                      std::weak_ptr<PListClientConnector> connector,
                      std::shared_ptr<qxguibackend::Account::IAccount> account,
                      std::shared_ptr<qxguibackend::Account::ILoginStatistics> loginStatistics,
                      std::shared_ptr<qxguibackend::IConsoleLauncherHelper> consoleLauncherHelper,
                      std::shared_ptr<qxpartnerlist::Detail::IBuddiesKeysSessionPersistence> buddyKeys,
                      PartnerListLinks links);
    ~FullAccountClient() override;

    void OnSessionStarting() override;
    void OnSessionStarted(const std::shared_ptr<qxguibackend::Account::IAccountSession>& session,
                          const qxhelper::BCommandConstPtr& command) override;
    void OnAccountShutdown() override;
    void OnSessionEnded(bool suspended) override;

    std::shared_ptr<qxguibackend::Account::IAccount> GetAccount() const;
    std::shared_ptr<qxguibackend::Account::ICredentialCache> GetCredentialCache() const;
    boost::shared_ptr<qxpartnerlist::IOnlineStateHelper> GetOnlineStateHelper() const;
    boost::shared_ptr<qxpartnerlist::IPartnerListElementObserver> GetPartnerListElementObserver() const;
    boost::shared_ptr<qxpartnerlist::IManagedDeviceInformationHelper> GetManagedDeviceInformationHelper() const;
    std::shared_ptr<qxguibackend::AccountStorageConnector> GetStorageConnector() const;

    // True from a suspended end until the next login is seen.
    bool IsSuspended() const;
    void SetSuspended(bool suspended);

    // Empty without a front end or when the caller runs on it (or holds a
    // block of it already); otherwise holds the front end's jobs back while
    // it lives.
    boost::shared_ptr<qxclientbase::IBlockableDispatcher::ReadBlock> AcquireFrontendReadBlock() const;

private:
    void CreatePartnerList();
    void StartFollowers(const boost::shared_ptr<qxpartnerlist::Detail::PartnerList>& list);
    void DisposeSession();
    // On the front end, after a real end: lets go of what has been
    // disposed; a newer object stored meanwhile stays.
    void ReleaseDisposed();
    // Into the links' settings, for the device service.
    void WriteBuddyLoginState(bool loggedIn) const;

    const std::shared_ptr<qxguibackend::Account::ICredentialCache> m_credentialCache;
    boost::shared_ptr<qxpartnerlist::Detail::OnlineStateHelper> m_onlineStateHelper;
    boost::shared_ptr<qxpartnerlist::Detail::PartnerListElementObserver> m_elementObserver;
    boost::shared_ptr<qxpartnerlist::Detail::ManagedDeviceInformationHelper> m_managedDeviceInformationHelper;
    const std::weak_ptr<PListClientConnector> m_connector;
    std::atomic<bool> m_suspended{false};
    std::shared_ptr<qxguibackend::AccountStorageConnector> m_storageConnector;
    std::shared_ptr<qxguibackend::Account::IAccount> m_account;
    const std::shared_ptr<qxguibackend::Account::ILoginStatistics> m_loginStatistics;
    const std::shared_ptr<qxguibackend::IConsoleLauncherHelper> m_consoleLauncherHelper;
    const std::shared_ptr<qxpartnerlist::Detail::IBuddiesKeysSessionPersistence> m_buddyKeys;
};

} // namespace qxmodellocator
