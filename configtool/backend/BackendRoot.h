#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/noncopyable.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "configtool/backend/BackendLinks.h"
#include "configtool/backend/IBackendRoot.h"
#include "partnerlist/core/IBuddiesKeysBackendRoot.h"

namespace qxguibackend
{
namespace Detail
{
class InvitationCommandHandler;
class MessageLayerCommandHandler;
} // namespace Detail
} // namespace qxguibackend

namespace qxmodellocator
{

class FullAccountClient;

namespace Detail
{

// The root of the tool's account side. It owns the session client (and
// through it the account and what a session makes), the connector and the
// account's IPC handlers, follows the account's login state and hands the
// session's objects out under the session rule. It also serves the buddy
// keys, which follow the same account. Made only by CreateBackendRoot.
class BackendRoot : public IBackendRoot,
                    public qxpartnerlist::Detail::IBuddiesKeysBackendRoot,
                    private boost::noncopyable,
                    public std::enable_shared_from_this<BackendRoot>
{
public:
    BackendRoot(std::shared_ptr<FullAccountClient> fullAccountClient, std::shared_ptr<IPListClientConnector> connector,
                std::shared_ptr<qxhelper::ISettings> settings, std::shared_ptr<qxguibackend::IURLHandler> urlHandler,
                std::shared_ptr<qxguibackend::IConsoleLauncherHelper> consoleLauncherHelper,
                BackendLinks links = {});
    ~BackendRoot() override;

    // Follows the account's login state, registers the account's IPC
    // handlers on the link and only then activates the account.
    void Init();

    boost::signals2::connection RegisterLoggedInSlot(LoggedInHandler handler) override;
    std::shared_ptr<qxguibackend::Account::IAccount> GetAccount() const override;
    std::shared_ptr<qxguibackend::Account::ICredentialCache> GetCredentialCache() const override;
    std::shared_ptr<IPListClientConnector> GetPListClientConnector() const override;
    boost::shared_ptr<qxpartnerlist::IPartnerList> GetPartnerList() const override;
    std::shared_ptr<qxhelper::ISettings> GetSettings() const override;
    boost::shared_ptr<qxclientbase::IDispatcher> GetFrontendDispatcher() const override;
    boost::shared_ptr<qxclientbase::IDispatcher> GetBackendDispatcher() const override;
    boost::shared_ptr<qxpartnerlist::IOnlineStateHelper> GetOnlineStateHelper() const override;
    boost::shared_ptr<qxpartnerlist::IPartnerListElementObserver> GetPartnerListElementObserver() const override;
    boost::shared_ptr<qxpartnerlist::IManagedDeviceInformationHelper> GetManagedDeviceInformationHelper()
        const override;
    ReadBlockedPtr<qxguibackend::Account::IAccount> GetBlockedAccount() const override;
    ReadBlockedPtr<qxpartnerlist::IOnlineStateHelper> GetBlockedOnlineStateHelper() const override;
    ReadBlockedPtr<qxpartnerlist::IPartnerList> GetBlockedPartnerList() const override;
    std::shared_ptr<qxguibackend::IAccountStorageConnector> GetAccountStorageConnector() const override;
    std::shared_ptr<qxguibackend::IURLHandler> GetURLHandler() const override;
    std::shared_ptr<qxguibackend::IConsoleLauncherHelper> GetConsoleLauncherHelper() const override;
    void ShutdownAccount() override;

    // What the buddy keys ask of the root.
    boost::signals2::connection ConnectLoginStateChanged(LoginStateHandler handler) override;
    qxguibackend::Account::LoginState GetLoginState() const override;
    std::shared_ptr<qxguibackend::Account::IAccountSession> GetCurrentSession() const override;

private:
    void OnLoginStateChanged(qxguibackend::Account::LoginState state);
    // The session rule: while logged in, or while a suspended session is
    // kept; never without an account.
    bool SessionObjectsVisible() const;

    const std::shared_ptr<FullAccountClient> m_fullAccountClient;
    const std::shared_ptr<IPListClientConnector> m_connector;
    const std::shared_ptr<qxhelper::ISettings> m_settings;
    // Used up by Init: the root keeps neither the link nor the maker alive.
    BackendLinks m_links;
    std::shared_ptr<qxguibackend::Detail::InvitationCommandHandler> m_invitationCommandHandler;
    std::shared_ptr<qxinterprocessbase::IIpcCommandHandler> m_accountInfoCommandHandler;
    std::shared_ptr<qxguibackend::Detail::MessageLayerCommandHandler> m_messageLayerCommandHandler;
    boost::signals2::signal<void(bool)> m_loggedIn;
    // Written by the login-state handler on the account's thread.
    std::atomic<std::uint32_t> m_lastLoginState{0};
    boost::signals2::scoped_connection m_loginStateConnection;
    const std::shared_ptr<qxguibackend::IURLHandler> m_urlHandler;
    const std::shared_ptr<qxguibackend::IConsoleLauncherHelper> m_consoleLauncherHelper;
};

} // namespace Detail
} // namespace qxmodellocator
