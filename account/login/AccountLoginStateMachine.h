/*
 * Takes an account through its login, collecting name, password, token or two-factor code from
 * callers and turning events into state changes. Setters and StartLogin bring in the caller's
 * side; private handlers receive events from the account, the keep-alive source, the two-factor
 * challenge and the single sign-on manager. Outcomes leave through signals for state, error and
 * cancellation. These paths share their fields under one recursive lock, while the trace has a
 * lock of its own.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "account/login/IAccountLoginStateMachine.h"
#include "account/login/ISsoLoginManager.h"
#include "foundation/threads/IDispatcher.h"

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
// change goes through SetLoginState, which emits the state signal on the
// calling thread and hands the state's reaction to the dispatcher (inline when
// already on it, so reactions nest). In automatic mode the machine walks on by
// itself as long as the stored credentials suffice. Always owned by a shared
// pointer.
class AccountLoginStateMachine : public Account::IAccountLoginStateMachine,
                                 public std::enable_shared_from_this<AccountLoginStateMachine>
{
public:
    // The constructor is private, which also keeps std::make_shared from reaching it, so the new
    // object has to be handed to a shared pointer directly.
    static std::shared_ptr<AccountLoginStateMachine> Create(
        std::int32_t mode, boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
        const std::shared_ptr<Account::IAccount>& account, std::shared_ptr<Account::ICredentialCache> storage,
        std::shared_ptr<KeepAliveSource> keepAliveSource, std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork,
        SsoLoginManagerFactory ssoFactory);

    ~AccountLoginStateMachine() override;
    AccountLoginStateMachine(const AccountLoginStateMachine&) = delete;
    AccountLoginStateMachine& operator=(const AccountLoginStateMachine&) = delete;

    // Dropping the returned connection does not detach the handler; a listener that can die before
    // the machine must keep it and disconnect.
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

private:
    AccountLoginStateMachine(std::int32_t mode, boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                             const std::shared_ptr<Account::IAccount>& account,
                             std::shared_ptr<Account::ICredentialCache> storage,
                             std::shared_ptr<KeepAliveSource> keepAliveSource,
                             std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork, SsoLoginManagerFactory ssoFactory);

    void SetLoginState(Account::DetailedLoginState newState);
    // Gets both states as arguments because a dispatched reaction can run after m_state has moved
    // on. Inline reactions nest: if the reaction to B calls SetLoginState(C), the reaction to C
    // finishes before the first one resumes, and m_state is then no longer B.
    void OnLoginStateChanged(Account::DetailedLoginState oldState, Account::DetailedLoginState newState);
    void AutoProgress(Account::DetailedLoginState state);
    void Reset();
    void RegisterForKeepAlive();
    void OnKeepAliveChanged();
    void RegisterToAccountState();
    void OnAccountStateChange(Account::LoginState accountState);
    void SetTfaChallengeCb();
    void OnTfaChallenge(std::function<void(std::int32_t, bool)> responder);
    void CreateSsoLoginManager();
    void OnLoginStarted();
    void OnSsoActiveAnswer(bool ok, bool active, const boost::optional<qxhelper::ByteArrayTuple>& loginData);
    void StartSsoLogin();
    void OnSsoLoginInProgress();
    void OnSsoLoginResult(const qxhelper::ByteArrayTuple& verificationToken,
                          const boost::optional<ISsoLoginManager::LoginToken>& token);
    void OnError(Account::LoginError error);
    // Work that needs shared_from_this cannot go into the constructor, where no shared pointer
    // owns the object yet and the call throws bad_weak_ptr.
    void Init();
    void AppendTrace(const std::wstring& entry);
    // Being const, it cannot lock m_stateLock, which is not mutable; a caller that needs the
    // answer to fit the guarded fields must hold the lock.
    bool IsOnline() const;
    std::shared_ptr<ISsoLoginManager> GetSsoLoginManager();

    // Guards every field below up to the signals; held across the reactions
    // of an operation, which call SetLoginState and Reset again.
    std::recursive_mutex m_stateLock;
    Account::DetailedLoginState m_state = 0;
    std::int32_t m_mode;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_dispatcher;
    // Weak because IAccount takes the machine as a shared pointer in SetLoginStateMachine, and
    // owning pointers both ways could keep both alive for ever. Lock it for each use and expect
    // null.
    const std::weak_ptr<Account::IAccount> m_account;
    std::shared_ptr<Account::ICredentialCache> m_storage;
    const std::shared_ptr<KeepAliveSource> m_keepAliveSource;
    const std::shared_ptr<qxencrypt::ISecureNetwork> m_secureNetwork;
    const SsoLoginManagerFactory m_ssoFactory;
    std::shared_ptr<LoginKey> m_loginKey;
    // A boost connection does not disconnect when it is destroyed, so clearing this vector alone
    // would leave the handlers attached.
    std::vector<boost::signals2::connection> m_connections;
    // Empty until assigned; calling an empty std::function throws std::bad_function_call, so test
    // it first.
    std::function<void(std::int32_t, bool)> m_tfaResponder;
    std::shared_ptr<ISsoLoginManager> m_ssoLoginManager;

    boost::signals2::signal<void(Account::DetailedLoginState, Account::DetailedLoginState)> m_stateSignal;
    boost::signals2::signal<void(Account::LoginError, const std::wstring&)> m_errorSignal;
    boost::signals2::signal<void()> m_cancelSignal;

    std::mutex m_traceLock;
    std::wostringstream m_trace;
};

} // namespace Detail
} // namespace qxguibackend
