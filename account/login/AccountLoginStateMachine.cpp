/*
 * Drives one account's sign-in as a numbered state machine: waiting for a connection (1), asking
 * for a name (3), checking and running single sign-on (4 to 6), asking for a password (7), ready
 * (8), logging in (9 and 11, with 10 for a two-factor challenge) and logged in (12). User calls,
 * keep-alive changes, account reports and single sign-on answers change m_state under m_stateLock
 * and announce the change once the lock is released. Each announcement signals listeners, then
 * dispatches a reaction that starts the next step. OnError leads to CancelLogin, which returns to
 * 3 or 1. StartMachine comes first, since it registers the callbacks.
 */
#include "account/login/AccountLoginStateMachine.h"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/format.hpp>

#include "account/async/AccountErrors.h"
#include "account/login/KeepAliveSource.h"
#include "account/login/LoginKey.h"
#include "foundation/logging/Log.h"
#include "foundation/threads/MutexLock.h"

namespace qxguibackend
{
namespace Detail
{
namespace
{

using Account::DetailedLoginState;
using Account::LoginError;

using Transition = std::pair<DetailedLoginState, DetailedLoginState>;

// The changes the machine expects; anything else is logged (and still made).
// Two-factor challenges reach 10 from 11, since account state 3 usually
// arrives before the challenge.
const std::array<Transition, 18> ExpectedTransitions = {{
    {0, 1}, {1, 2}, {1, 3}, {3, 3}, {3, 4}, {2, 4}, {4, 5}, {4, 7}, {4, 8},
    {5, 6}, {6, 7}, {6, 8}, {7, 8}, {8, 9}, {9, 11}, {11, 10}, {11, 12}, {10, 11},
}};

void CheckStateTransition(DetailedLoginState oldState, DetailedLoginState newState)
{
    // These targets skip the table because they are entered from many states: a lost connection or
    // a reset leads to 1, a cancel to 1 or 3, and an account that reports a login by itself to 12.
    // For the rest the exact pair counts: 10 to 11 passes, while a challenge arriving in 9 logs 9
    // to 10 and is served all the same.
    if (newState == 1 || newState == 3 || newState == 12)
        return;
    if (std::find(ExpectedTransitions.begin(), ExpectedTransitions.end(), Transition(oldState, newState)) !=
        ExpectedTransitions.end())
        return;
    qxhelper::LogFormat(boost::wformat(L"AccountLoginController::CheckStateTransition: transtition %1% to %2% "
                                       L"not expected") %
                            oldState % newState,
                        qxhelper::LogLevelError);
}

} // namespace

// The machine calls shared_from_this when it announces states and registers callbacks, so it has
// to be owned by a shared_ptr before StartMachine runs.
std::shared_ptr<AccountLoginStateMachine> AccountLoginStateMachine::Create(
    std::int32_t mode, boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
    const std::shared_ptr<Account::IAccount>& account, std::shared_ptr<Account::ICredentialCache> storage,
    std::shared_ptr<KeepAliveSource> keepAliveSource, std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork,
    SsoLoginManagerFactory ssoFactory)
{
    return std::shared_ptr<AccountLoginStateMachine>(new AccountLoginStateMachine(
        mode, std::move(dispatcher), account, std::move(storage), std::move(keepAliveSource),
        std::move(secureNetwork), std::move(ssoFactory)));
}

AccountLoginStateMachine::AccountLoginStateMachine(
    std::int32_t mode, boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
    const std::shared_ptr<Account::IAccount>& account, std::shared_ptr<Account::ICredentialCache> storage,
    std::shared_ptr<KeepAliveSource> keepAliveSource, std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork,
    SsoLoginManagerFactory ssoFactory)
    : m_mode(mode), m_dispatcher(std::move(dispatcher)), m_account(account), m_storage(std::move(storage)),
      m_keepAliveSource(std::move(keepAliveSource)), m_secureNetwork(std::move(secureNetwork)),
      m_ssoFactory(std::move(ssoFactory))
{
    // Only the login key is built here. Registering callbacks needs shared_from_this, which does
    // not work inside a constructor, so that waits for Reset.
    Init();
}

AccountLoginStateMachine::~AccountLoginStateMachine()
{
    // The registered handlers hold weak pointers and would find no machine by now; disconnecting
    // also removes their slots from sources that may live longer.
    for (boost::signals2::connection& connection : m_connections)
        connection.disconnect();
}

// Handlers run synchronously on the thread that changes the state, before the machine's own
// reaction is dispatched and with m_stateLock released, so they may call back into the machine.
// The caller owns the returned connection; Reset and the destructor drop only those in
// m_connections.
boost::signals2::connection AccountLoginStateMachine::ConnectLoginStateChanged(StateChangedHandler handler)
{
    return m_stateSignal.connect(std::move(handler));
}

boost::signals2::connection AccountLoginStateMachine::ConnectLoginError(ErrorHandler handler)
{
    return m_errorSignal.connect(std::move(handler));
}

boost::signals2::connection AccountLoginStateMachine::ConnectLoginCancelled(CancelledHandler handler)
{
    return m_cancelSignal.connect(std::move(handler));
}

void AccountLoginStateMachine::StartMachine()
{
    {
        qxhelper::MutexLock guard(m_stateLock);
        // Once the machine has left state 0 a further call does nothing, so a running login is not
        // reset. The lock is released before Reset, which takes it again.
        if (m_state != 0)
            return;
    }
    Reset();
}

// Changes the state whatever it was before. Where the change is valid only from a known state,
// MoveState is the one to use, as another thread may have moved on since the state was read.
void AccountLoginStateMachine::SetLoginState(DetailedLoginState newState)
{
    DetailedLoginState oldState = 0;
    {
        qxhelper::MutexLock guard(m_stateLock);
        oldState = ChangeStateLocked(newState);
    }
    AnnounceState(oldState, newState);
}

// Compares and changes under one hold of the lock, so of several callers racing from the same
// state one gets true and goes on. On false nothing has changed and nothing is announced.
bool AccountLoginStateMachine::MoveState(DetailedLoginState from, DetailedLoginState to)
{
    {
        qxhelper::MutexLock guard(m_stateLock);
        if (m_state != from)
            return false;
        ChangeStateLocked(to);
    }
    AnnounceState(from, to);
    return true;
}

// The caller must hold m_stateLock, and must call AnnounceState with the returned old state after
// releasing it. Without that call listeners hear nothing and the reaction that continues the login
// does not run.
DetailedLoginState AccountLoginStateMachine::ChangeStateLocked(DetailedLoginState newState)
{
    const DetailedLoginState oldState = m_state;
    m_state = newState;
    return oldState;
}

// Must be called without m_stateLock, because the handlers and a reaction run inline by the
// dispatcher may take it.
void AccountLoginStateMachine::AnnounceState(DetailedLoginState oldState, DetailedLoginState newState)
{
    AppendTrace(L"SetLoginState(" + std::to_wstring(newState) + L")");
    CheckStateTransition(oldState, newState);
    m_stateSignal(oldState, newState);
    const std::shared_ptr<AccountLoginStateMachine> self = shared_from_this();
    // The strong reference keeps the machine alive until the reaction has run. The reaction works
    // on the state passed here, while m_state may have changed by the time it runs.
    m_dispatcher->Dispatch([self, oldState, newState] { self->OnLoginStateChanged(oldState, newState); });
}

void AccountLoginStateMachine::OnLoginStateChanged(DetailedLoginState /*oldState*/, DetailedLoginState newState)
{
    switch (newState)
    {
    case 1:
        // While offline the machine stays in 1, and OnKeepAliveChanged makes the move to 3 when
        // the connection comes up.
        if (IsOnline())
        {
            CreateSsoLoginManager();
            SetLoginState(3);
        }
        break;
    case 4:
        OnLoginStarted();
        break;
    case 5:
        StartSsoLogin();
        break;
    case 6:
        // The key is marked as single sign-on before the request starts, so the mode is already
        // set when the answer fills in the key.
        if (const std::shared_ptr<LoginKey> key = GetLoginKey())
            key->SetLoginMode(LoginKey::LoginModeSingleSignOn);
        OnSsoLoginInProgress();
        break;
    case 12:
    {
        qxhelper::MutexLock guard(m_stateLock);
        // Automatic login lasts until the first success. After a later logout Reset walks from 1
        // to 3 and waits there for a name, instead of logging the user straight in again.
        m_mode = ModeInteractive;
        break;
    }
    default:
        break;
    }
    AutoProgress(newState);
}

// Stands in for the user in automatic mode, provided the key says it can log in: it confirms the
// name at 3 and the password at 7, and starts the login at 8. A key with a stored token and no
// active single sign-on thus goes 3, 4, 8, 9 without input. The other states advance through
// callbacks or their own reactions.
void AccountLoginStateMachine::AutoProgress(DetailedLoginState state)
{
    {
        qxhelper::MutexLock guard(m_stateLock);
        // The test has its own scope because the calls below take m_stateLock again.
        if (m_mode != ModeAutomatic || !m_loginKey || !m_loginKey->CanLogin())
            return;
    }
    switch (state)
    {
    case 3:
        SetLoginState(4);
        break;
    case 7:
        SetLoginState(8);
        break;
    case 8:
        // Nobody waits for this result; the outcome reaches the machine through
        // OnAccountStateChange.
        StartLogin(std::make_shared<Account::LoginResultCallback>());
        break;
    default:
        break;
    }
}

// Starts a round from state 1, both at first start and after a logout. The old connections are
// dropped before new ones are made, as otherwise a second round would handle each event twice.
void AccountLoginStateMachine::Reset()
{
    qxhelper::LogMessage(L"AccountLoginStateMachine::Reset", qxhelper::LogLevelInfo);
    std::vector<boost::signals2::connection> old;
    {
        qxhelper::MutexLock guard(m_stateLock);
        // The list is swapped out under the lock, so that disconnecting happens without holding
        // it.
        old.swap(m_connections);
    }
    for (boost::signals2::connection& connection : old)
        connection.disconnect();
    // Everything the coming states rely on is in place before state 1, whose
    // reaction may run inline and walk on to the login.
    RegisterForKeepAlive();
    RegisterToAccountState();
    // The callback sits on the current login key, so a key replaced by Init needs this call again;
    // the logout path therefore runs Init before Reset.
    SetTfaChallengeCb();
    if (const std::shared_ptr<Account::IAccount> account = m_account.lock())
    {
        account->SetActive(true);
        account->SetSsoLogin(false);
    }
    SetLoginState(1);
}

void AccountLoginStateMachine::RegisterForKeepAlive()
{
    if (!m_keepAliveSource)
        return;
    // A weak pointer, so that the source's handler does not keep the machine alive.
    const std::weak_ptr<AccountLoginStateMachine> weakSelf = shared_from_this();
    const boost::signals2::connection connection = m_keepAliveSource->ConnectChanged([weakSelf] {
        if (const std::shared_ptr<AccountLoginStateMachine> self = weakSelf.lock())
            self->OnKeepAliveChanged();
    });
    qxhelper::MutexLock guard(m_stateLock);
    m_connections.push_back(connection);
}

void AccountLoginStateMachine::OnKeepAliveChanged()
{
    DetailedLoginState state = 0;
    {
        qxhelper::MutexLock guard(m_stateLock);
        state = m_state;
    }
    if (IsOnline())
    {
        // State 1 has no credentials yet and goes on to 3. State 2 already holds a token given to
        // SetLoginToken while offline, so it skips the name and goes to 4.
        if (state == 1 || state == 2)
        {
            CreateSsoLoginManager();
            // Only from the state seen: a change meanwhile has moved on.
            MoveState(state, state == 1 ? 3 : 4);
        }
        else
        {
            qxhelper::LogMessage(L"AccountLoginStateMachine::RegisterForKeepAlive: received online state while "
                                 L"already online",
                                 qxhelper::LogLevelWarning);
        }
    }
    else if (state != 1)
    {
        qxhelper::LogMessage(L"AccountLoginStateMachine::RegisterForKeepAlive: lost connection",
                             qxhelper::LogLevelInfo);
        SetLoginState(1);
    }
}

void AccountLoginStateMachine::RegisterToAccountState()
{
    const std::shared_ptr<Account::IAccount> account = m_account.lock();
    if (!account)
        return;
    const std::weak_ptr<AccountLoginStateMachine> weakSelf = shared_from_this();
    const boost::signals2::connection connection =
        account->ConnectLoginStateChanged([weakSelf](Account::LoginState state, const ErrorCode&) {
            if (const std::shared_ptr<AccountLoginStateMachine> self = weakSelf.lock())
                self->OnAccountStateChange(state);
        });
    qxhelper::MutexLock guard(m_stateLock);
    m_connections.push_back(connection);
}

// Reads the account's report in the light of the machine's own state. The usual run is LoggingIn
// in 9, which leads to 11, then LoggedIn in 11, which leads to 12. A logout counts only in 12, so
// the one that CancelLogin causes during a login does not trigger a Reset.
void AccountLoginStateMachine::OnAccountStateChange(Account::LoginState accountState)
{
    DetailedLoginState state = 0;
    {
        qxhelper::MutexLock guard(m_stateLock);
        state = m_state;
    }
    if (state == 11)
    {
        if (accountState == Account::LoginState::LoggedIn)
        {
            qxhelper::LogMessage(L"AccountLoginStateMachine::OnAccountStateChange: LoggedIn", qxhelper::LogLevelInfo);
            MoveState(11, 12);
        }
    }
    else if (state == 12)
    {
        if (accountState == Account::LoginState::LoggedOutOffline || accountState == Account::LoginState::LoggedOut)
        {
            qxhelper::LogMessage(L"AccountLoginStateMachine::OnAccountStateChange: Logout", qxhelper::LogLevelInfo);
            // The order matters: Init replaces the key used for the last login, the new key then
            // takes over the account's login mode, and Reset attaches the two-factor callback to
            // it and starts over.
            Init();
            if (const std::shared_ptr<Account::IAccount> account = m_account.lock())
                SetLoginKeyMode(account->GetLoginMode());
            Reset();
        }
    }
    else if (state == 9)
    {
        if (accountState == Account::LoginState::LoggingIn)
            MoveState(9, 11);
    }
    else if (accountState == Account::LoginState::LoggedIn)
    {
        // Covers an account that was logged in without this machine reaching 9 or 11, and a login
        // that completes while a challenge is still open in 10. Accounts with the profile flag
        // leave the machine where it is.
        const std::shared_ptr<Account::IAccount> account = m_account.lock();
        if (account && !account->HasProfileFlag())
            SetLoginState(12);
    }
}

void AccountLoginStateMachine::SetTfaChallengeCb()
{
    const std::shared_ptr<LoginKey> key = GetLoginKey();
    if (!key)
        return;
    const std::weak_ptr<AccountLoginStateMachine> weakSelf = shared_from_this();
    key->SetTwoFactorCallback([weakSelf](Account::ILoginKey::TwoFactorResponder responder) {
        if (const std::shared_ptr<AccountLoginStateMachine> self = weakSelf.lock())
            self->OnTfaChallenge(std::move(responder));
    });
}

void AccountLoginStateMachine::OnTfaChallenge(std::function<void(std::int32_t, bool)> responder)
{
    DetailedLoginState oldState = 0;
    {
        qxhelper::MutexLock guard(m_stateLock);
        // Responder and state change together, so whoever sees 10 in TakeTfaResponder also finds
        // the responder of this challenge.
        m_tfaResponder = std::move(responder);
        oldState = ChangeStateLocked(10);
    }
    AnnounceState(oldState, 10);
}

void AccountLoginStateMachine::CreateSsoLoginManager()
{
    const std::uint32_t deviceId = m_keepAliveSource ? m_keepAliveSource->GetDeviceId() : 0;
    // Zero counts as no id. An existing manager is then kept, and if there is none OnLoginStarted
    // reports the missing manager.
    if (deviceId == 0)
    {
        qxhelper::LogMessage(L"AccountLoginStateMachine::CreateSsoLoginManager: Online, but MarrockID missing",
                             qxhelper::LogLevelError);
        return;
    }
    // The factory runs before the lock is taken, so its work does not block other threads that
    // need the state.
    std::shared_ptr<ISsoLoginManager> manager = m_ssoFactory ? m_ssoFactory(m_secureNetwork, deviceId) : nullptr;
    qxhelper::MutexLock guard(m_stateLock);
    m_ssoLoginManager = std::move(manager);
}

void AccountLoginStateMachine::OnLoginStarted()
{
    // Unstored mode skips the single sign-on question and goes straight to the password.
    if (GetMode() == ModeUnstored)
    {
        SetLoginState(7);
        return;
    }
    if (!GetSsoLoginManager())
        CreateSsoLoginManager();
    const std::shared_ptr<ISsoLoginManager> manager = GetSsoLoginManager();
    if (!manager)
    {
        qxhelper::LogMessage(L" AccountLoginStateMachine::OnLoginStarted: m_ssoLoginManager missing",
                             qxhelper::LogLevelError);
        OnError(LoginError::SsoManagerMissing);
        return;
    }
    const std::shared_ptr<LoginKey> key = GetLoginKey();
    const std::shared_ptr<AccountLoginStateMachine> self = shared_from_this();
    // The answer may come later; the captured pointer keeps the machine alive until then, and
    // OnSsoActiveAnswer checks that state 4 still holds.
    manager->IsSsoActive(key ? key->GetLoginName() : std::wstring(),
                         [self](bool ok, bool active, const boost::optional<qxhelper::ByteArrayTuple>& loginData) {
                             self->OnSsoActiveAnswer(ok, active, loginData);
                         });
}

void AccountLoginStateMachine::OnSsoActiveAnswer(bool ok, bool active,
                                                 const boost::optional<qxhelper::ByteArrayTuple>& loginData)
{
    if (!ok)
    {
        qxhelper::LogMessage(L"AccountLoginStateMachine::OnLoginStarted::IsSsoActive failed", qxhelper::LogLevelError);
        OnError(LoginError::SsoFailed);
        return;
    }
    // An active single sign-on leads to 5. Otherwise a key that has a token can go directly to 8,
    // and one without needs a password in 7.
    DetailedLoginState next = 5;
    {
        qxhelper::MutexLock guard(m_stateLock);
        // The user may have moved on meanwhile.
        if (m_state != 4)
            return;
        if (!active)
        {
            if (loginData && m_loginKey)
                m_loginKey->SetLoginValue(loginData);
            next = m_loginKey && m_loginKey->HasToken() ? 8 : 7;
        }
        ChangeStateLocked(next);
    }
    AnnounceState(4, next);
}

// Only makes the step from 5 to 6; the request itself is sent by OnSsoLoginInProgress in the
// reaction to 6. If the state changed after the reaction to 5 was dispatched, the attempt ends as
// an error.
void AccountLoginStateMachine::StartSsoLogin()
{
    AppendTrace(L"StartSsoLogin()");
    if (MoveState(5, 6))
        return;
    qxhelper::LogMessage(L"AccountLoginStateMachine::StartSsoLogin: unexpected state", qxhelper::LogLevelError);
    OnError(LoginError::WrongState);
}

void AccountLoginStateMachine::OnSsoLoginInProgress()
{
    const std::shared_ptr<ISsoLoginManager> manager = GetSsoLoginManager();
    if (!manager)
    {
        qxhelper::LogMessage(L" AccountLoginStateMachine::OnSsoLoginInProgress: m_ssoLoginManager missing",
                             qxhelper::LogLevelError);
        OnError(LoginError::SsoManagerMissing);
        return;
    }
    const std::shared_ptr<LoginKey> key = GetLoginKey();
    const std::shared_ptr<AccountLoginStateMachine> self = shared_from_this();
    manager->StartSsoLogin(
        key ? key->GetLoginName() : std::wstring(),
        [self](const qxhelper::ByteArrayTuple& verificationToken,
               const boost::optional<ISsoLoginManager::LoginToken>& token) {
            self->OnSsoLoginResult(verificationToken, token);
        },
        [self] {
            qxhelper::LogMessage(L"AccountLoginStateMachine::OnSsoLoginInProgress: sso error occured",
                                 qxhelper::LogLevelError);
            self->OnError(LoginError::SsoFailed);
        });
}

void AccountLoginStateMachine::OnSsoLoginResult(const qxhelper::ByteArrayTuple& verificationToken,
                                                const boost::optional<ISsoLoginManager::LoginToken>& token)
{
    // With a token the key is complete and the login can start from 8. Without one only the
    // verification value is stored and the password is still needed, hence 7.
    const DetailedLoginState next = token ? 8 : 7;
    {
        qxhelper::MutexLock guard(m_stateLock);
        // An answer that comes after a cancel or a lost connection is dropped here, before it can
        // touch the key or the account.
        if (m_state != 6)
            return;
        if (m_loginKey)
        {
            m_loginKey->SetLoginValue(verificationToken);
            if (token)
            {
                Account::LoginToken loginToken;
                loginToken.TokenId = static_cast<std::int32_t>(token->TokenId);
                loginToken.TokenText = token->Token;
                m_loginKey->SetLoginToken(loginToken);
            }
        }
        ChangeStateLocked(next);
    }
    // Set before the change is announced, because in automatic mode the reaction to 8 can go on to
    // the account's login. Reset and CancelLogin clear the mark again.
    if (const std::shared_ptr<Account::IAccount> account = m_account.lock())
        account->SetSsoLogin(true);
    AnnounceState(6, next);
}

void AccountLoginStateMachine::SetLoginName(const std::wstring& name)
{
    AppendTrace(L"SetLoginName()");
    {
        qxhelper::MutexLock guard(m_stateLock);
        if (m_state == 3)
        {
            if (m_loginKey)
                m_loginKey->SetLoginName(name);
            ChangeStateLocked(4);
        }
        else
        {
            // Released early because OnError calls handlers and dispatches CancelLogin, which
            // takes this lock and may run inline.
            guard.Unlock();
            qxhelper::LogMessage(L"AccountLoginStateMachine::SetLoginName: unexpected state", qxhelper::LogLevelError);
            OnError(LoginError::WrongState);
            return;
        }
    }
    AnnounceState(3, 4);
}

void AccountLoginStateMachine::SetPassword(const std::wstring& password)
{
    AppendTrace(L"SetPassword()");
    {
        qxhelper::MutexLock guard(m_stateLock);
        // Outside 7 the password is ignored without an error, unlike the name and token setters,
        // which report WrongState and so cancel the login.
        if (m_state != 7)
            return;
        if (m_loginKey)
            m_loginKey->SetPassword(password);
        ChangeStateLocked(8);
    }
    AnnounceState(7, 8);
}

void AccountLoginStateMachine::SetLoginToken(const Account::LoginToken& token)
{
    AppendTrace(L"SetLoginToken()");
    DetailedLoginState from = 0;
    {
        qxhelper::MutexLock guard(m_stateLock);
        from = m_state;
        // A token replaces both name and password entry. Given in 1 it is kept in 2 until the
        // connection comes up; given in 3 it leads on to 4 at once.
        if (from == 1 || from == 3)
        {
            if (m_loginKey)
                m_loginKey->SetLoginToken(token);
            ChangeStateLocked(from == 1 ? 2 : 4);
        }
    }
    if (from == 1 || from == 3)
    {
        AnnounceState(from, from == 1 ? 2 : 4);
        return;
    }
    qxhelper::LogMessage(L"AccountLoginStateMachine::SetLoginToken: unexpected state", qxhelper::LogLevelError);
    OnError(LoginError::WrongState);
}

bool AccountLoginStateMachine::TakeTfaResponder(const wchar_t* unexpectedStateLine, bool answered,
                                                std::function<void(std::int32_t, bool)>& responder)
{
    {
        // Test and change under one hold of the lock: two answers racing
        // each other answer the challenge once.
        qxhelper::MutexLock guard(m_stateLock);
        if (m_state == 10)
        {
            // A code moves on to 11 at once. An abort stays in 10, as the CancelLogin that follows
            // picks the next state; a second abort in between also gets true, but with an empty
            // responder, so callers test it before use.
            if (answered)
                ChangeStateLocked(11);
            responder = std::move(m_tfaResponder);
            m_tfaResponder = nullptr;
            return true;
        }
    }
    qxhelper::LogMessage(unexpectedStateLine, qxhelper::LogLevelError);
    OnError(LoginError::WrongState);
    return false;
}

void AccountLoginStateMachine::SetTfaCode(std::int32_t code)
{
    AppendTrace(L"SetTfaCode()");
    std::function<void(std::int32_t, bool)> responder;
    if (!TakeTfaResponder(L"AccountLoginStateMachine::SetTfaCode: unexpected state", true, responder))
        return;
    // The state is 11 before the code is handed over, so a LoggedIn report that follows
    // immediately is accepted and leads to 12.
    AnnounceState(10, 11);
    if (responder)
        responder(code, false);
}

void AccountLoginStateMachine::AbortTfa()
{
    AppendTrace(L"AbortTfa()");
    std::function<void(std::int32_t, bool)> responder;
    if (!TakeTfaResponder(L"AccountLoginStateMachine::AbortTfa: unexpected state", false, responder))
        return;
    if (responder)
        responder(0, true);
    CancelLogin();
}

void AccountLoginStateMachine::StartLogin(std::shared_ptr<Account::LoginResultCallback> callback)
{
    AppendTrace(L"StartLogin()");
    // The move to 9 comes first for two reasons: a second call finds 9 and is refused, and the
    // account's LoggingIn report finds the state that leads to 11.
    if (!MoveState(8, 9))
    {
        // The caller learns that nothing started, rather than waiting.
        if (callback)
            callback->OnError(AccountErrors::Make(AccountErrors::AccountState::NotNow));
        return;
    }
    // A pending login does not keep the machine alive. If the machine or the account is gone when
    // the task runs, the callback gets NotNow instead of being dropped.
    const std::weak_ptr<AccountLoginStateMachine> weakSelf = shared_from_this();
    m_dispatcher->Dispatch([weakSelf, callback] {
        const std::shared_ptr<AccountLoginStateMachine> self = weakSelf.lock();
        const std::shared_ptr<Account::IAccount> account = self ? self->m_account.lock() : nullptr;
        if (!account)
        {
            if (callback)
                callback->OnError(AccountErrors::Make(AccountErrors::AccountState::NotNow));
            return;
        }
        account->Login(self->GetLoginKey(), callback);
    });
}

// Affects the decisions still to come; the present login key stays as it is until Init runs after
// a logout.
void AccountLoginStateMachine::SetMode(std::int32_t mode)
{
    qxhelper::MutexLock guard(m_stateLock);
    m_mode = mode;
}

std::int32_t AccountLoginStateMachine::GetMode()
{
    qxhelper::MutexLock guard(m_stateLock);
    return m_mode;
}

// The storage is read only when Init builds a key, so a new one takes effect after the next
// logout.
void AccountLoginStateMachine::SetLoginKeyStorage(std::shared_ptr<Account::ICredentialCache> storage)
{
    qxhelper::MutexLock guard(m_stateLock);
    m_storage = std::move(storage);
}

DetailedLoginState AccountLoginStateMachine::GetLoginState()
{
    qxhelper::MutexLock guard(m_stateLock);
    return m_state;
}

// Ends the current attempt and returns to the start of input, which is 3 when online and 1 when
// offline. It serves the user's cancel, an aborted challenge and each reported error alike.
void AccountLoginStateMachine::CancelLogin()
{
    if (const std::shared_ptr<Account::IAccount> account = m_account.lock())
    {
        account->SetSsoLogin(false);
        // Only a login still under way is logged out; one already completed, or an account with
        // the profile flag, is left alone.
        if (account->IsLoggingIn() && !account->HasProfileFlag())
            account->Logout(false, nullptr);
    }
    std::shared_ptr<LoginKey> key;
    {
        qxhelper::MutexLock guard(m_stateLock);
        // Without this the move to 3 below would let AutoProgress start the same login again, and
        // a failing one would repeat.
        if (m_mode == ModeAutomatic)
            m_mode = ModeInteractive;
        key = m_loginKey;
    }
    // A stored token would take the next attempt past the password to 8, so it is dropped together
    // with the other credentials.
    if (key && key->HasToken())
        key->ClearCredentials();
    m_cancelSignal();
    if (IsOnline())
    {
        // The next attempt gets a fresh manager, in place before 3 is announced.
        CreateSsoLoginManager();
        SetLoginState(3);
    }
    else
    {
        SetLoginState(1);
    }
}

void AccountLoginStateMachine::EnableOneTimeAutoLogin()
{
    if (const std::shared_ptr<LoginKey> key = GetLoginKey())
        key->EnableOneTimeAutoLogin();
}

std::wstring AccountLoginStateMachine::GetSsoLoginURL()
{
    if (const std::shared_ptr<ISsoLoginManager> manager = GetSsoLoginManager())
        return manager->GetSsoLoginURL();
    qxhelper::LogMessage(L"AccountLoginStateMachine::GetSsoLoginURL: m_ssoLoginManager missing",
                         qxhelper::LogLevelError);
    // A missing manager counts as a failed login here and cancels it, whereas SaveSsoLoginToken
    // merely logs the same condition.
    OnError(LoginError::SsoManagerMissing);
    return std::wstring();
}

void AccountLoginStateMachine::TouchAccount()
{
    const std::shared_ptr<Account::IAccount> account = m_account.lock();
    (void)account;
}

void AccountLoginStateMachine::SetLoginKeyMode(std::int32_t mode)
{
    // The mode number is handed to the key as its visibility. After a logout this carries the
    // account's setting over to the newly built key.
    if (const std::shared_ptr<LoginKey> key = GetLoginKey())
        key->SetVisibility(static_cast<Account::AccountVisibility>(mode));
}

bool AccountLoginStateMachine::IsSsoLoginTokenSaveNeeded()
{
    const std::shared_ptr<ISsoLoginManager> manager = GetSsoLoginManager();
    return manager && manager->IsSsoLoginTokenSaveNeeded();
}

void AccountLoginStateMachine::SaveSsoLoginToken(const Account::LoginToken& token)
{
    if (const std::shared_ptr<ISsoLoginManager> manager = GetSsoLoginManager())
    {
        manager->SaveSsoLoginToken(token);
        return;
    }
    qxhelper::LogMessage(L"AccountLoginStateMachine::SaveSsoLoginToken: m_ssoLoginManager missing",
                         qxhelper::LogLevelError);
}

// Returns a shared copy, so the key stays valid for the caller even if Init replaces it meanwhile.
std::shared_ptr<LoginKey> AccountLoginStateMachine::GetLoginKey()
{
    qxhelper::MutexLock guard(m_stateLock);
    return m_loginKey;
}

// Reports the error with the trace, then dispatches the cancel, so handlers still see the state in
// which the error arose unless another thread changes it. Must be called without m_stateLock,
// which CancelLogin takes.
void AccountLoginStateMachine::OnError(LoginError error)
{
    std::wstring trace;
    {
        qxhelper::MutexLock guard(m_traceLock);
        // Copied under the trace lock, so that handlers and logging run without holding it.
        trace = m_trace.str();
    }
    m_errorSignal(error, trace);
    // The trace holds operation names and state numbers only.
    qxhelper::LogFormat(boost::wformat(L"AccountLoginStateMachine::OnError::Trace: %1%") % trace,
                        qxhelper::LogLevelError);
    const std::shared_ptr<AccountLoginStateMachine> self = shared_from_this();
    m_dispatcher->Dispatch([self] { self->CancelLogin(); });
}

void AccountLoginStateMachine::Init()
{
    qxhelper::MutexLock guard(m_stateLock);
    // Unstored mode wins even if a storage is set, so the key is then built without it.
    if (m_mode == ModeUnstored)
        m_loginKey = std::make_shared<LoginKey>(true);
    else if (m_storage)
        m_loginKey = std::make_shared<LoginKey>(m_storage);
    else
        m_loginKey = std::make_shared<LoginKey>(false);
}

// Entries pile up in order, for example "SetLoginState(3); SetLoginName(); SetLoginState(4); ". As
// the text is handed to error handlers and written to the log, entries must not contain names,
// passwords, codes or tokens.
void AccountLoginStateMachine::AppendTrace(const std::wstring& entry)
{
    qxhelper::MutexLock guard(m_traceLock);
    m_trace << entry << L"; ";
}

// Without a keep-alive source the machine counts as offline and waits in 1.
bool AccountLoginStateMachine::IsOnline() const { return m_keepAliveSource && m_keepAliveSource->IsOnline(); }

std::shared_ptr<ISsoLoginManager> AccountLoginStateMachine::GetSsoLoginManager()
{
    qxhelper::MutexLock guard(m_stateLock);
    return m_ssoLoginManager;
}

} // namespace Detail
} // namespace qxguibackend
