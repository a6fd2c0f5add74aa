#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "account/login/machine/IAccountLoginStateMachine.h"
#include "account/login/machine/ISsoLoginManager.h"
#include "foundation/threads/IDispatcher.h"
#include "foundation/locks/Mutex.h"

namespace qxencrypt
{
class ISecureNetwork;
} // namespace qxencrypt

namespace qxguibackend
{
namespace Detail
{

class KeepAliveSource;
class LoginKey;

// The login state machine of the automatic login at start-up. Every state
// change is made under the lock and then announced without it: the state
// signal is emitted on the calling thread and the state's reaction handed to
// the dispatcher (inline when already on it, so reactions nest). In
// automatic mode the machine walks on by itself as long as the stored
// credentials suffice. Always owned by a shared pointer.
class AccountLoginStateMachine : public Account::IAccountLoginStateMachine,
                                 public std::enable_shared_from_this<AccountLoginStateMachine>
{
public:
    static std::shared_ptr<AccountLoginStateMachine> Create(
        std::int32_t mode, boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
        const std::shared_ptr<Account::IAccount>& account, std::shared_ptr<Account::ICredentialCache> storage,
        std::shared_ptr<KeepAliveSource> keepAliveSource, std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork,
        SsoLoginManagerFactory ssoFactory);

    ~AccountLoginStateMachine() override;
    AccountLoginStateMachine(const AccountLoginStateMachine&) = delete;
    AccountLoginStateMachine& operator=(const AccountLoginStateMachine&) = delete;

    boost::signals2::connection ConnectLoginStateChanged(StateChangedHandler handler) override;
    boost::signals2::connection ConnectLoginError(ErrorHandler handler) override;
    boost::signals2::connection ConnectLoginCancelled(CancelledHandler handler) override;
    void StartMachine() override;
    void SetLoginName(const std::wstring& name) override;
    void SetPassword(const std::wstring& password) override;
    void SetLoginToken(const Account::LoginToken& token) override;
    void SetTfaCode(std::int32_t code) override;
    void AbortTfa() override;
    void StartLogin(std::shared_ptr<Account::LoginResultCallback> callback) override;
    void SetMode(std::int32_t mode) override;
    void SetLoginKeyStorage(std::shared_ptr<Account::ICredentialCache> storage) override;
    Account::DetailedLoginState GetLoginState() override;
    void CancelLogin() override;
    void EnableOneTimeAutoLogin() override;
    std::wstring GetSsoLoginURL() override;
    void TouchAccount() override;
    void SetLoginKeyMode(std::int32_t mode) override;
    bool IsSsoLoginTokenSaveNeeded() override;
    void SaveSsoLoginToken(const Account::LoginToken& token) override;

    // The key the machine fills and hands to the account's login.
    std::shared_ptr<LoginKey> GetLoginKey();
    std::int32_t GetMode();

    // Whether the machine expects to move from one state to the other; it
    // logs the others, and makes them all the same.
    static bool IsExpectedTransition(Account::DetailedLoginState oldState, Account::DetailedLoginState newState);
    // For the log.
    static const wchar_t* StateName(Account::DetailedLoginState state);

private:
    AccountLoginStateMachine(std::int32_t mode, boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                             const std::shared_ptr<Account::IAccount>& account,
                             std::shared_ptr<Account::ICredentialCache> storage,
                             std::shared_ptr<KeepAliveSource> keepAliveSource,
                             std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork, SsoLoginManagerFactory ssoFactory);

    void SetLoginState(Account::DetailedLoginState newState) QX_EXCLUDES(m_stateLock);
    // From `from` only, tested and changed under one hold of the lock; false
    // when the state was another.
    bool MoveState(Account::DetailedLoginState from, Account::DetailedLoginState to) QX_EXCLUDES(m_stateLock);
    // Answers the state before.
    Account::DetailedLoginState ChangeStateLocked(Account::DetailedLoginState newState) QX_REQUIRES(m_stateLock);
    void AnnounceState(Account::DetailedLoginState oldState, Account::DetailedLoginState newState)
        QX_EXCLUDES(m_stateLock);
    void OnLoginStateChanged(Account::DetailedLoginState oldState, Account::DetailedLoginState newState);
    void AutoProgress(Account::DetailedLoginState state);
    void Reset();
    void RegisterForKeepAlive();
    void OnKeepAliveChanged();
    void RegisterToAccountState();
    void OnAccountStateChange(Account::LoginState accountState);
    void SetTfaChallengeCb();
    // The responder of the open challenge, taken out (and with `answered`
    // the state moved on to WaitingForAccount) under one hold of the lock; false, after the
    // line and the error, when no challenge is open.
    bool TakeTfaResponder(const wchar_t* unexpectedStateLine, bool answered,
                          std::function<void(std::int32_t, bool)>& responder) QX_EXCLUDES(m_stateLock);
    void OnTfaChallenge(std::function<void(std::int32_t, bool)> responder);
    void CreateSsoLoginManager();
    void OnLoginStarted();
    void OnSsoActiveAnswer(bool ok, bool active, const boost::optional<qxhelper::ByteArrayTuple>& loginData);
    void StartSsoLogin();
    void OnSsoLoginInProgress();
    void OnSsoLoginResult(const qxhelper::ByteArrayTuple& verificationToken,
                          const boost::optional<ISsoLoginManager::LoginToken>& token);
    void OnError(Account::LoginError error);
    void Init();
    void AppendTrace(const std::wstring& entry);
    bool IsOnline() const;
    std::shared_ptr<ISsoLoginManager> GetSsoLoginManager();

    // Held only to test and change fields, never across a signal, a
    // reaction or a call into the account, so that those may call back.
    qxhelper::Mutex m_stateLock;
    Account::DetailedLoginState m_state QX_GUARDED_BY(m_stateLock) = Account::DetailedLoginState::NotStarted;
    std::int32_t m_mode QX_GUARDED_BY(m_stateLock);
    const boost::shared_ptr<qxclientbase::IDispatcher> m_dispatcher;
    const std::weak_ptr<Account::IAccount> m_account;
    std::shared_ptr<Account::ICredentialCache> m_storage QX_GUARDED_BY(m_stateLock);
    const std::shared_ptr<KeepAliveSource> m_keepAliveSource;
    const std::shared_ptr<qxencrypt::ISecureNetwork> m_secureNetwork;
    const SsoLoginManagerFactory m_ssoFactory;
    std::shared_ptr<LoginKey> m_loginKey QX_GUARDED_BY(m_stateLock);
    std::vector<boost::signals2::connection> m_connections QX_GUARDED_BY(m_stateLock);
    std::function<void(std::int32_t, bool)> m_tfaResponder QX_GUARDED_BY(m_stateLock);
    std::shared_ptr<ISsoLoginManager> m_ssoLoginManager QX_GUARDED_BY(m_stateLock);

    boost::signals2::signal<void(Account::DetailedLoginState, Account::DetailedLoginState)> m_stateSignal;
    boost::signals2::signal<void(Account::LoginError, const std::wstring&)> m_errorSignal;
    boost::signals2::signal<void()> m_cancelSignal;

    qxhelper::Mutex m_traceLock;
    std::wostringstream m_trace QX_GUARDED_BY(m_traceLock);
};

} // namespace Detail
} // namespace qxguibackend
