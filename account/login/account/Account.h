#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "account/handlers/AccountCommandHandlerFactory.h"
#include "account/handlers/IAccountCommandHandler.h"
#include "account/login/IAccount.h"
#include "account/login/account/AccountLoginAttempt.h"
#include "account/login/account/AccountLoginState.h"
#include "account/login/account/AccountOnlineState.h"
#include "account/login/account/AccountSessionHolder.h"
#include "account/login/account/IAccountSessionClient.h"
#include "account/session/ISender.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/text/ByteArrayTuple.h"
#include "foundation/threads/IDispatcher.h"
#include "foundation/locks/Mutex.h"

namespace qxencrypt
{
class IBuddyDataEncryption;
}
namespace qxhelper
{
class ISettings;
}
namespace qxinterprocessbase
{
class IInterProcessBase;
}

namespace qxguibackend
{
namespace Account
{
class ILoginStatistics;
}

namespace Detail
{
class AccountLogoutCommands;
class AccountPasswordChange;
class AccountSession;
class AccountTokens;
class AccountVisibilityChange;
class CompanyRights;
class IAccountSlot;
class LoginKey;

// The account: its face, and the login, relogin, logout and online state
// that tie its parts together. The parts keep the rest: the login state with
// its signal and the company (AccountLoginState), the session with its
// client (AccountSessionHolder), the active and online flags
// (AccountOnlineState), the login under way (AccountLoginAttempt), the
// visibility (AccountVisibilityChange), the login tokens (AccountTokens),
// the password change (AccountPasswordChange) and the logout commands
// (AccountLogoutCommands). Public operations run on the caller's thread and
// post their work to the back-end dispatcher, where the parts' plain fields
// are touched; callbacks and login-state changes are posted to the
// front-end dispatcher. Always owned by a shared pointer.
// Inside namespace Detail this class hides the namespace Account: include
// this header after the headers that name Account:: from within Detail.
class Account : public qxguibackend::Account::IAccount,
                public std::enable_shared_from_this<Account>,
                private boost::noncopyable
{
public:
    using LoginState = qxguibackend::Account::LoginState;
    using AccountVisibility = qxguibackend::Account::AccountVisibility;
    using LoginResult = qxguibackend::Account::LoginResult;
    using LoginToken = qxguibackend::Account::LoginToken;
    using LoginResultCallback = qxguibackend::Account::LoginResultCallback;
    using SuccessCallback = qxguibackend::Account::SuccessCallback;
    using LoginTokenCallback = qxguibackend::Account::LoginTokenCallback;

    Account(std::shared_ptr<ILocalDevice> localDevice, std::shared_ptr<ISender> sender,
            std::unique_ptr<IAccountCommandHandlerFactory> commandHandlerFactory,
            boost::shared_ptr<qxclientbase::IDispatcher> frontendDispatcher,
            boost::shared_ptr<qxclientbase::IDispatcher> backendDispatcher,
            std::shared_ptr<qxguibackend::Account::ILoginStatistics> statistics, std::uint32_t clientFeatureMask,
            bool clientFlag, std::weak_ptr<qxinterprocessbase::IInterProcessBase> registrationIpc,
            std::weak_ptr<qxhelper::ISettings> registrationSettings);
    ~Account() override;

    // Set once by the factory right after construction.
    void SetProfile(std::shared_ptr<qxguibackend::Account::IAccountProfile> profile);
    // The state written at creation, before anyone can listen.
    void InitLoginState(LoginState state);
    void SetSessionClient(std::weak_ptr<IAccountSessionClient> client);
    boost::shared_ptr<qxclientbase::IDispatcher> GetFrontendDispatcher() const { return m_frontend; }
    boost::shared_ptr<qxclientbase::IDispatcher> GetBackendDispatcher() const { return m_backend; }

    boost::signals2::connection ConnectLoginStateChanged(LoginStateHandler handler) override;
    boost::signals2::connection ConnectVisibilityChanged(VisibilityHandler handler) override;
    boost::signals2::connection ConnectSessionCreated(SessionCreatedHandler handler) override;
    boost::signals2::connection ConnectSsoLoginStateChanged(SsoLoginStateHandler handler, bool callNow) override;
    LoginState GetLoginState() const override;
    bool IsOptionFlagEffective() const override;
    std::uint32_t GetAccountId() const override;
    std::shared_ptr<qxguibackend::Account::IAccountProfile> GetProfile() const override;
    std::shared_ptr<qxguibackend::Account::ICompany> GetCompany() const override;
    std::shared_ptr<qxguibackend::Account::IAccountSession> GetSession() const override;
    bool IsLoggedIn() const override;
    bool IsLoggingIn() const override;
    void SetVisibility(AccountVisibility visibility, std::shared_ptr<SuccessCallback> callback) override;
    AccountVisibility GetVisibility() const override;
    void Login(std::shared_ptr<qxguibackend::Account::ILoginKey> key,
               std::shared_ptr<LoginResultCallback> callback) override;
    void Logout(bool deleteSecret, std::shared_ptr<SuccessCallback> callback) override;
    void LogoutWithoutCallback() override;
    void DeleteLoginSecret(std::shared_ptr<qxguibackend::Account::ILoginKey> key) override;
    bool HasAccountFlag() const override;
    void CreateTemporaryToken(std::shared_ptr<LoginTokenCallback> callback) override;
    void GetCurrentToken(std::shared_ptr<LoginTokenCallback> callback) override;
    void ChangePassword(const std::wstring& newPassword, const std::wstring& currentPassword,
                        std::shared_ptr<SuccessCallback> callback) override;
    void SetActive(bool active) override;
    bool IsActive() const override;
    void UpgradeLocalAccount(std::shared_ptr<qxguibackend::Account::IAccountRegistrationData> data,
                             std::shared_ptr<SuccessCallback> callback) override;
    void Shutdown() override;
    std::shared_ptr<ILocalDevice> GetLocalDevice() const override;
    std::shared_ptr<qxguibackend::Account::IAccountLoginStateMachine> GetLoginStateMachine() const override;
    void SetLoginStateMachine(std::shared_ptr<qxguibackend::Account::IAccountLoginStateMachine> machine) override;
    void SetOptionFlag(bool flag) override;
    std::shared_ptr<KeepAliveSource> GetKeepAliveSource() const override;
    void SetSsoLogin(bool ssoLogin) override;
    std::int32_t GetLoginMode() const override;
    bool HasProfileFlag() const override;

private:
    using Strong = std::shared_ptr<Account>;
    using Weak = std::weak_ptr<Account>;

    // The login key, copied out: calls into it run unlocked.
    std::shared_ptr<LoginKey> CurrentLoginKey() const;
    // Puts the key in and answers the one before, so that the caller lets it
    // go unlocked.
    std::shared_ptr<LoginKey> ExchangeLoginKey(std::shared_ptr<LoginKey> key);

    // The session ends, and with it what the login made for it.
    void EndSession();
    void ResetLoginSlot();
    void InitCommandHandler();
    void OnCompanyRightsCommand(const qxhelper::BCommandPtr& command);

    // Login, relogin and logout.
    void SetLoginState(LoginState state, const ErrorCode& error);
    void PostLoginState(LoginState state, const ErrorCode& error);
    void LoginError(const ErrorCode& error);
    void ResetLogin(const ErrorCode& error, bool doNotPostState);
    void EndLoginSession();
    void ForgetLoginSecret();
    void LoginOffline(std::shared_ptr<LoginKey> key, std::shared_ptr<LoginResultCallback> callback);
    bool CanRelogin() const;
    void Relogin();
    void LogoutInternal(bool deleteSecret, std::shared_ptr<SuccessCallback> callback);
    void OnRemoteLogout(const qxhelper::BCommandPtr& command);

    // Authentication.
    void Authenticate(std::shared_ptr<LoginKey> key, std::shared_ptr<LoginResultCallback> callback);
    void OnLoginSucceeded(std::uint32_t sessionId, const qxhelper::ByteArrayTuple& sessionSecret,
                          const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                          const qxhelper::BCommandPtr& answer);
    void CreateLoginTokenAfterLogin(std::uint32_t accountId,
                                    const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption);
    void GetCurrentTokenInternal(const std::shared_ptr<LoginTokenCallback>& callback);

    // Online state.
    void UpdateStateAsync();
    void UpdateState(bool active, bool keepAlive);
    // The login waits, offline, for the account to be online again.
    void RestartOffline(const std::shared_ptr<LoginKey>& key, const std::shared_ptr<LoginResultCallback>& callback);

    const std::shared_ptr<ILocalDevice> m_localDevice;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_frontend;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_backend;
    const std::shared_ptr<ISender> m_sender;
    const std::unique_ptr<IAccountCommandHandlerFactory> m_commandHandlerFactory;
    const std::uint32_t m_clientFeatureMask;
    const bool m_clientFlag;
    // What the upgrade to a registered account registers over and with.
    const std::weak_ptr<qxinterprocessbase::IInterProcessBase> m_registrationIpc;
    const std::weak_ptr<qxhelper::ISettings> m_registrationSettings;
    const std::shared_ptr<qxguibackend::Account::ILoginStatistics> m_statistics;
    // Set once by the factory, before the account is shared.
    std::shared_ptr<qxguibackend::Account::IAccountProfile> m_profile;
    const qxguibackend::Account::SsoLoginStateInfo m_ssoLoginState{};
    std::atomic<bool> m_optionFlag{false};

    // The parts, each with what it keeps and, where threads meet, its lock.
    AccountLoginState m_loginState;
    AccountSessionHolder m_sessions;
    AccountOnlineState m_onlineState;
    AccountLoginAttempt m_attempt;
    const std::shared_ptr<AccountVisibilityChange> m_visibility;
    const std::shared_ptr<AccountTokens> m_tokens;
    const std::shared_ptr<AccountPasswordChange> m_passwordChange;
    const std::shared_ptr<AccountLogoutCommands> m_logoutCommands;

    // The account's own lock, for the two references that threads other
    // than the back-end dispatcher read or replace. It is held only to copy
    // or swap a reference, never across a call.
    mutable qxhelper::Mutex m_mutex;
    // Replaced on the back-end dispatcher, read anywhere (GetLoginMode).
    std::shared_ptr<LoginKey> m_loginKey QX_GUARDED_BY(m_mutex);
    std::shared_ptr<qxguibackend::Account::IAccountLoginStateMachine> m_loginStateMachine QX_GUARDED_BY(m_mutex);

    // The back-end dispatcher's own, present while a login or session runs.
    std::shared_ptr<IAccountCommandHandler> m_commandHandler;
    std::weak_ptr<CompanyRights> m_companyRights;

    boost::signals2::signal<void(const qxguibackend::Account::SsoLoginStateInfo&)> m_ssoLoginStateChanged;
};

} // namespace Detail
} // namespace qxguibackend
