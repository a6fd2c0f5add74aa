/*
 * Follows the account's session and keeps the partner list and its helper objects in step with it.
 * A starting session gets a storage connector and a list; once it has started, the list is given
 * the session, the storage its encryption, and the followers are created. A suspended end leaves
 * these objects in their slots for the next start, while a real end disposes of them at once and
 * empties the slots later in a front-end job. Because account callbacks and readers may run on
 * different threads, the slots are accessed through atomic shared-pointer operations, and follower
 * changes also take a front-end read block.
 */
#include "configtool/backend/FullAccountClient.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include "account/login/IAccount.h"
#include "account/login/credentials/ICredentialCache.h"
#include "account/login/exchange/ILoginStatistics.h"
#include "account/session/IAccountSession.h"
#include "account/session/IAccountSessionData.h"
#include "account/storage/AccountStorageConnector.h"
#include "account/web/IConsoleLauncherHelper.h"
#include "configtool/backend/PListClientConnector.h"
#include "foundation/logging/Log.h"
#include "foundation/statistics/StatisticsSubmission.h"
#include "foundation/threads/IDispatcher.h"
#include "partnerlist/core/IBuddiesKeysSessionPersistence.h"
#include "partnerlist/elements/ManagedDeviceInformationHelper.h"
#include "partnerlist/elements/OnlineStateHelper.h"
#include "partnerlist/elements/PartnerListElementObserver.h"
#include "partnerlist/list/PartnerList.h"
#include "settings/core/ISettings.h"
#include "settings/schemas/UserSettings.h"

namespace qxmodellocator
{

namespace
{

using qxpartnerlist::Detail::ManagedDeviceInformationHelper;
using qxpartnerlist::Detail::OnlineStateHelper;
using qxpartnerlist::Detail::PartnerList;
using qxpartnerlist::Detail::PartnerListElementObserver;

const wchar_t* const kBuddyLoginState = L"BuddyLoginState";

// Empties the slot only while it still holds the object that was disposed.
template <typename T>
void ReleaseIfDisposed(boost::shared_ptr<T>* slot)
{
    // The exchange succeeds only if the slot still holds the pointer loaded here. If a new session
    // stores list B after disposed list A was loaded, the comparison with A fails and B stays.
    auto held = boost::atomic_load(slot);
    if (held && held->IsDisposed())
        boost::atomic_compare_exchange(slot, &held, boost::shared_ptr<T>());
}

} // namespace

// The connector is kept weak, so its users lock it first and skip their step when it is gone.
FullAccountClient::FullAccountClient(std::shared_ptr<qxguibackend::Account::ICredentialCache> credentialCache,
                                     std::weak_ptr<PListClientConnector> connector,
                                     std::shared_ptr<qxguibackend::Account::IAccount> account,
                                     std::shared_ptr<qxguibackend::Account::ILoginStatistics> loginStatistics,
                                     std::shared_ptr<qxguibackend::IConsoleLauncherHelper> consoleLauncherHelper,
                                     std::shared_ptr<qxpartnerlist::Detail::IBuddiesKeysSessionPersistence> buddyKeys,
                                     PartnerListLinks links)
    : PartnerListSessionClient(std::move(links)), m_credentialCache(std::move(credentialCache)),
      m_connector(std::move(connector)), m_account(std::move(account)), m_loginStatistics(std::move(loginStatistics)),
      m_consoleLauncherHelper(std::move(consoleLauncherHelper)), m_buddyKeys(std::move(buddyKeys))
{
}

FullAccountClient::~FullAccountClient() = default;

void FullAccountClient::OnSessionStarting()
{
    // After a suspension the kept list serves the new session.
    if (IsSuspended())
        return;
    CreatePartnerList();
}

// Must run on a client owned by a shared pointer, since shared_from_this throws otherwise. The
// storage connector is published first and then passed to the list, so both work with the same
// one.
void FullAccountClient::CreatePartnerList()
{
    // The storage connector looks the network up when it needs it and may get an empty pointer; it
    // does not keep the network alive.
    const std::weak_ptr<qxencrypt::ISecureNetwork> network = m_links.secureNetwork;
    auto storageConnector =
        std::make_shared<qxguibackend::AccountStorageConnector>([network] { return network.lock(); });
    std::atomic_store(&m_storageConnector, storageConnector);

    // Weak: the function lives in the list's bundle, which the client holds.
    const std::weak_ptr<FullAccountClient> weakSelf = shared_from_this();
    const std::weak_ptr<qxguibackend::IConsoleLauncherHelper> weakLauncher = m_consoleLauncherHelper;
    auto openConsolePage = [weakSelf, weakLauncher](std::uint32_t page)
    {
        const auto self = weakSelf.lock();
        const auto launcher = weakLauncher.lock();
        if (!self || !launcher)
            return;
        launcher->LaunchConsole(self->GetAccount(),
                                static_cast<qxguibackend::IConsoleLauncherHelper::TargetConsolePage>(page), {}, true);
    };
    const auto account = GetAccount();
    const auto session = account ? account->GetSession() : nullptr;
    boost::atomic_store(&m_partnerList, MakePartnerList(session, storageConnector, std::move(openConsolePage),
                                                        m_loginStatistics, m_buddyKeys, true));
}

// Serves both a fresh list and one kept over a suspension. The list takes up the session first,
// then the storage gets encryption and session, and only then is the start command handled, so the
// command meets a list and a store that are ready.
void FullAccountClient::OnSessionStarted(const std::shared_ptr<qxguibackend::Account::IAccountSession>& session,
                                         const qxhelper::BCommandConstPtr& command)
{
    const auto data = session ? session->GetSessionData() : nullptr;
    if (data)
        qxhelper::SetStatisticsAccountData(data->GetAccountId(), data->GetSessionId(), boost::none);

    if (const auto list = boost::atomic_load(&m_partnerList))
    {
        list->InitAccountSession();
        const auto connector = m_connector.lock();
        const auto frontend = GetFrontendDispatcher();
        // The suspended flag is still set when a kept list is resumed, and the list is then not
        // handed to the connector a second time.
        if (!IsSuspended() && connector && frontend)
        {
            // The job holds strong pointers to connector and list, so both survive until it has
            // run, even if the session ends before that.
            const boost::shared_ptr<qxpartnerlist::IPartnerList> asList = list;
            frontend->Post([connector, asList] { connector->SetPartnerList(asList); });
        }
        if (const auto storage = std::atomic_load(&m_storageConnector))
        {
            storage->SetBuddyDataEncryption(data ? data->GetBuddyDataEncryption() : nullptr);
            storage->SetAccountSession(session);
        }
        if (command)
            list->HandleSessionStartCommand(*command);
        if (connector && session)
            connector->SetSessionData(session->GetSessionData());
        StartFollowers(list);
    }
    WriteBuddyLoginState(true);
}

// The block lives to the end of the function, so a front-end job sees either none of the new
// followers or the full set. The observer is made before the device helper because the helper is
// built on it.
void FullAccountClient::StartFollowers(const boost::shared_ptr<PartnerList>& list)
{
    const auto block = AcquireFrontendReadBlock();
    const auto onlineStates = OnlineStateHelper::Create(list);
    boost::atomic_store(&m_onlineStateHelper, onlineStates);
    onlineStates->InitOnlineStateHelper();
    const auto observer = PartnerListElementObserver::Create(list);
    boost::atomic_store(&m_elementObserver, observer);
    boost::atomic_store(&m_managedDeviceInformationHelper, ManagedDeviceInformationHelper::Create(list, observer));
}

void FullAccountClient::OnAccountShutdown()
{
    if (const auto list = boost::atomic_load(&m_partnerList))
        list->SendChangedGroupExpandedFlags();
}

// The connector's session data is cleared for a suspension too; OnSessionStarted sets it again on
// resumption.
void FullAccountClient::OnSessionEnded(bool suspended)
{
    qxhelper::SetStatisticsAccountData(boost::none, boost::none, boost::none);
    if (const auto connector = m_connector.lock())
        connector->ClearSessionData();
    // Decides what the next start does. With true, OnSessionStarting returns early and the list is
    // reused; with false, the flag of an earlier suspension is cleared and the next start builds a
    // new list.
    m_suspended.store(suspended, std::memory_order_seq_cst);
    if (suspended)
    {
        qxhelper::LogMessage(L"FullAccountClient::OnSessionEnded(): Session suspended. PartnerList stays alive.",
                             qxhelper::LogLevelInfo);
        // Leaving here also keeps the stored login state at its last value, so a suspension is not
        // recorded as a logout.
        return;
    }
    DisposeSession();
    WriteBuddyLoginState(false);
}

// Disposing and releasing are separate steps: the objects stop working now, but their slots are
// emptied on the front end, where jobs may still be using them. Until then a getter can return an
// object that is already disposed.
void FullAccountClient::DisposeSession()
{
    if (const auto list = boost::atomic_load(&m_partnerList))
        list->Dispose();
    {
        // The block ends with this inner scope, before the release job is dispatched, so it does
        // not hold that job back.
        const auto block = AcquireFrontendReadBlock();
        if (const auto helper = boost::atomic_load(&m_onlineStateHelper))
            helper->Dispose();
        if (const auto observer = boost::atomic_load(&m_elementObserver))
            observer->Dispose();
        if (const auto helper = boost::atomic_load(&m_managedDeviceInformationHelper))
            helper->Dispose();
    }
    if (const auto frontend = GetFrontendDispatcher())
    {
        // Weak, so a waiting job does not keep the client alive; if the client is gone, there are
        // no slots left to empty.
        const std::weak_ptr<FullAccountClient> weakSelf = shared_from_this();
        frontend->Dispatch(
            [weakSelf]
            {
                if (const auto self = weakSelf.lock())
                    self->ReleaseDisposed();
            });
    }
    // Taking the pointer out in one atomic step means that GetStorageConnector answers empty
    // before the invalidation begins, and that only one caller can invalidate a given connector.
    if (const auto storage = std::atomic_exchange(&m_storageConnector, {}))
        storage->Invalidate();
}

// Runs in the reverse order of creation, so the followers are let go before the list they were
// created on.
void FullAccountClient::ReleaseDisposed()
{
    ReleaseIfDisposed(&m_managedDeviceInformationHelper);
    ReleaseIfDisposed(&m_elementObserver);
    ReleaseIfDisposed(&m_onlineStateHelper);
    ReleaseIfDisposed(&m_partnerList);
}

// Writes nothing once the settings are gone, as the client holds them only weakly.
void FullAccountClient::WriteBuddyLoginState(bool loggedIn) const
{
    if (const auto settings = m_links.settings.lock())
        settings->SetValue(kBuddyLoginState, qxhelper::PropertyValue(loggedIn), 0, qxhelper::ChangedByUser);
}

std::shared_ptr<qxguibackend::Account::IAccount> FullAccountClient::GetAccount() const
{
    return std::atomic_load(&m_account);
}

// The member is const and set in the constructor, so a plain read is enough here, unlike for the
// replaceable slots.
std::shared_ptr<qxguibackend::Account::ICredentialCache> FullAccountClient::GetCredentialCache() const
{
    return m_credentialCache;
}

boost::shared_ptr<qxpartnerlist::IOnlineStateHelper> FullAccountClient::GetOnlineStateHelper() const
{
    return boost::atomic_load(&m_onlineStateHelper);
}

boost::shared_ptr<qxpartnerlist::IPartnerListElementObserver> FullAccountClient::GetPartnerListElementObserver() const
{
    return boost::atomic_load(&m_elementObserver);
}

boost::shared_ptr<qxpartnerlist::IManagedDeviceInformationHelper> FullAccountClient::GetManagedDeviceInformationHelper()
    const
{
    return boost::atomic_load(&m_managedDeviceInformationHelper);
}

std::shared_ptr<qxguibackend::AccountStorageConnector> FullAccountClient::GetStorageConnector() const
{
    return std::atomic_load(&m_storageConnector);
}

bool FullAccountClient::IsSuspended() const { return m_suspended.load(); }

void FullAccountClient::SetSuspended(bool suspended) { m_suspended.store(suspended, std::memory_order_seq_cst); }

boost::shared_ptr<qxclientbase::IBlockableDispatcher::ReadBlock> FullAccountClient::AcquireFrontendReadBlock() const
{
    const auto frontend = GetFrontendDispatcher();
    if (!frontend)
        return {};
    const auto blockable = boost::dynamic_pointer_cast<qxclientbase::IBlockableDispatcher>(frontend);
    // An empty result is not an error, and callers go on without a block. On the front end the
    // caller is itself the running job and has nothing to hold back; a dispatcher that cannot be
    // blocked gives no such protection.
    if (!blockable || frontend->IsCurrent())
        return {};
    return blockable->AcquireReadBlock();
}

} // namespace qxmodellocator
