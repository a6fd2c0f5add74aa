/*
 * Gives the rest of the tool one access point to the account and its session objects, most of
 * which it fetches from the session client on each call rather than caching them. Init wires the
 * login-state handler and the command handlers and activates the account last. From then on each
 * state change passes through OnLoginStateChanged, which turns it into the logged-in signal and
 * lifts the client's suspension. The partner list and the online-state helper are handed out only
 * while SessionObjectsVisible agrees; the storage connector has a stricter test of its own.
 */
#include "configtool/backend/BackendRoot.h"

#include <utility>

#include "account/handlers/InvitationCommandHandler.h"
#include "account/handlers/MessageLayerCommandHandler.h"
#include "account/login/IAccount.h"
#include "account/storage/AccountStorageConnector.h"
#include "configtool/backend/FullAccountClient.h"
#include "configtool/backend/IPListClientConnector.h"
#include "ipc/link/IpcCommandHandler.h"
#include "partnerlist/core/IManagedDeviceInformationHelper.h"
#include "partnerlist/core/IOnlineStateHelper.h"
#include "partnerlist/core/IPartnerList.h"
#include "partnerlist/core/IPartnerListElementObserver.h"

namespace qxmodellocator
{
namespace Detail
{

using qxguibackend::Account::LoginState;

// Only stores its arguments; the wiring waits for Init, because shared_from_this needs a
// shared_ptr that already owns the object. The session client must not be null, since the getters
// use it unchecked.
BackendRoot::BackendRoot(std::shared_ptr<FullAccountClient> fullAccountClient,
                         std::shared_ptr<IPListClientConnector> connector,
                         std::shared_ptr<qxhelper::ISettings> settings,
                         std::shared_ptr<qxguibackend::IURLHandler> urlHandler,
                         std::shared_ptr<qxguibackend::IConsoleLauncherHelper> consoleLauncherHelper,
                         BackendLinks links)
    : m_fullAccountClient(std::move(fullAccountClient)), m_connector(std::move(connector)),
      m_settings(std::move(settings)), m_links(std::move(links)), m_urlHandler(std::move(urlHandler)),
      m_consoleLauncherHelper(std::move(consoleLauncherHelper))
{
}

BackendRoot::~BackendRoot() = default;

void BackendRoot::Init()
{
    const auto account = GetAccount();
    const auto backend = GetBackendDispatcher();
    if (account)
    {
        // Seeds the state before the handler is connected, so that an account already logged in
        // here still reports its later logout as a change.
        m_lastLoginState.store(static_cast<std::uint32_t>(account->GetLoginState()));
        // A weak pointer keeps the account's signal from owning the root; a state change after the
        // root is gone does nothing.
        const std::weak_ptr<BackendRoot> weakSelf = shared_from_this();
        m_loginStateConnection = account->ConnectLoginStateChanged(
            [weakSelf](LoginState state, const qxguibackend::ErrorCode&)
            {
                if (const auto self = weakSelf.lock())
                    self->OnLoginStateChanged(state);
            });
    }
    // Moves the links into a local, so the root's references to them end when Init returns.
    const BackendLinks links = std::exchange(m_links, BackendLinks());
    const auto& ipc = links.ipc;
    m_invitationCommandHandler = qxguibackend::Detail::InvitationCommandHandler::Create(backend, ipc);
    if (links.accountInfoHandlerFactory)
        m_accountInfoCommandHandler = links.accountInfoHandlerFactory(std::weak_ptr<IBackendRoot>(shared_from_this()));
    m_messageLayerCommandHandler = qxguibackend::Detail::MessageLayerCommandHandler::Create(backend, ipc);
    // Last, so that state changes caused by the activation meet a connected handler and the
    // command handlers already exist.
    if (account)
        account->SetActive(true);
}

// Subscribers hear true on every LoggedIn report, even a repeated one, but false only on leaving
// LoggedIn. The sequence LoggedIn, LoggedOutOffline, LoggedOutOffline therefore gives true, false
// and then nothing.
void BackendRoot::OnLoginStateChanged(LoginState state)
{
    if (state == LoginState::LoggedIn)
    {
        m_loggedIn(true);
        // Runs after the subscribers, which may still find the client marked as suspended.
        m_fullAccountClient->SetSuspended(false);
    }
    else if (m_lastLoginState.load() == static_cast<std::uint32_t>(LoginState::LoggedIn))
    {
        m_loggedIn(false);
    }
    // Stored last, because the comparison above needs the previous state.
    m_lastLoginState.store(static_cast<std::uint32_t>(state));
}

bool BackendRoot::SessionObjectsVisible() const
{
    const auto account = GetAccount();
    if (!account)
        return false;
    // Suspension keeps the objects reachable although the account is no longer logged in.
    return account->IsLoggedIn() || m_fullAccountClient->IsSuspended();
}

// A new slot is not told the current state; it hears only later changes.
boost::signals2::connection BackendRoot::RegisterLoggedInSlot(LoggedInHandler handler)
{
    return m_loggedIn.connect(std::move(handler));
}

std::shared_ptr<qxguibackend::Account::IAccount> BackendRoot::GetAccount() const
{
    return m_fullAccountClient->GetAccount();
}

std::shared_ptr<qxguibackend::Account::ICredentialCache> BackendRoot::GetCredentialCache() const
{
    return m_fullAccountClient->GetCredentialCache();
}

std::shared_ptr<IPListClientConnector> BackendRoot::GetPListClientConnector() const { return m_connector; }

boost::shared_ptr<qxpartnerlist::IPartnerList> BackendRoot::GetPartnerList() const
{
    // Callers must expect null here whenever the session rule hides the list.
    return SessionObjectsVisible() ? m_fullAccountClient->GetPartnerList() : nullptr;
}

std::shared_ptr<qxhelper::ISettings> BackendRoot::GetSettings() const { return m_settings; }

boost::shared_ptr<qxclientbase::IDispatcher> BackendRoot::GetFrontendDispatcher() const
{
    return m_fullAccountClient->GetFrontendDispatcher();
}

boost::shared_ptr<qxclientbase::IDispatcher> BackendRoot::GetBackendDispatcher() const
{
    return m_fullAccountClient->GetBackendDispatcher();
}

boost::shared_ptr<qxpartnerlist::IOnlineStateHelper> BackendRoot::GetOnlineStateHelper() const
{
    return SessionObjectsVisible() ? m_fullAccountClient->GetOnlineStateHelper() : nullptr;
}

boost::shared_ptr<qxpartnerlist::IPartnerListElementObserver> BackendRoot::GetPartnerListElementObserver() const
{
    return m_fullAccountClient->GetPartnerListElementObserver();
}

boost::shared_ptr<qxpartnerlist::IManagedDeviceInformationHelper> BackendRoot::GetManagedDeviceInformationHelper() const
{
    return m_fullAccountClient->GetManagedDeviceInformationHelper();
}

// The read block is taken before the account is looked up, and both travel in the result, so the
// block lasts as long as the caller keeps its copy. The block is taken even when the object turns
// out null; test the object, not the block.
ReadBlockedPtr<qxguibackend::Account::IAccount> BackendRoot::GetBlockedAccount() const
{
    ReadBlockedPtr<qxguibackend::Account::IAccount> result;
    result.readBlock = m_fullAccountClient->AcquireFrontendReadBlock();
    result.object = GetAccount();
    return result;
}

ReadBlockedPtr<qxpartnerlist::IOnlineStateHelper> BackendRoot::GetBlockedOnlineStateHelper() const
{
    ReadBlockedPtr<qxpartnerlist::IOnlineStateHelper> result;
    result.readBlock = m_fullAccountClient->AcquireFrontendReadBlock();
    // Goes through the getter rather than the client, so the session rule applies under the block
    // too.
    result.object = GetOnlineStateHelper();
    return result;
}

ReadBlockedPtr<qxpartnerlist::IPartnerList> BackendRoot::GetBlockedPartnerList() const
{
    ReadBlockedPtr<qxpartnerlist::IPartnerList> result;
    result.readBlock = m_fullAccountClient->AcquireFrontendReadBlock();
    result.object = GetPartnerList();
    return result;
}

std::shared_ptr<qxguibackend::IAccountStorageConnector> BackendRoot::GetAccountStorageConnector() const
{
    const auto account = GetAccount();
    // Needs a real login: a suspended session, which still shows the partner list, gets null here.
    if (!account || !account->IsLoggedIn())
        return nullptr;
    return m_fullAccountClient->GetStorageConnector();
}

std::shared_ptr<qxguibackend::IURLHandler> BackendRoot::GetURLHandler() const { return m_urlHandler; }

std::shared_ptr<qxguibackend::IConsoleLauncherHelper> BackendRoot::GetConsoleLauncherHelper() const
{
    return m_consoleLauncherHelper;
}

void BackendRoot::ShutdownAccount()
{
    // The local shared_ptr keeps the account alive during the call; without an account nothing
    // happens.
    if (const auto account = GetAccount())
        account->Shutdown();
}

// Connects straight to the account, so the handler bypasses OnLoginStateChanged and its filtering.
// Without an account the returned connection is empty, and disconnecting it does nothing.
boost::signals2::connection BackendRoot::ConnectLoginStateChanged(LoginStateHandler handler)
{
    const auto account = GetAccount();
    return account ? account->ConnectLoginStateChanged(std::move(handler)) : boost::signals2::connection();
}

LoginState BackendRoot::GetLoginState() const
{
    const auto account = GetAccount();
    // Asks the account itself, not m_lastLoginState, which is updated only after the logged-in
    // subscribers have run. A missing account counts as logged out and offline.
    return account ? account->GetLoginState() : LoginState::LoggedOutOffline;
}

std::shared_ptr<qxguibackend::Account::IAccountSession> BackendRoot::GetCurrentSession() const
{
    const auto account = GetAccount();
    // The session rule is not applied: the caller gets whatever the account returns.
    return account ? account->GetSession() : nullptr;
}

} // namespace Detail
} // namespace qxmodellocator
