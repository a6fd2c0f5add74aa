/*
 * Walks one account login from going online, through the login name, single sign-on check,
 * password or token and an optional two-factor code, to the account's own report that it is logged
 * in. A step changes m_state under m_stateLock, releases the lock and then calls AnnounceState,
 * which informs listeners at once and sends the machine's own reaction through the dispatcher;
 * that reaction often makes the next step. Events from the keep-alive source, the account, the
 * login key and the single sign-on manager enter through callbacks and take the same path. Errors
 * end in CancelLogin, which returns the machine to the name or to Offline. StartMachine has to
 * follow Create, because the callbacks need shared_from_this.
 */
#include "account/login/machine/AccountLoginStateMachine.h"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/format.hpp>

#include "account/async/AccountErrors.h"
#include "account/login/credentials/LoginKey.h"
#include "account/login/machine/KeepAliveSource.h"
#include "foundation/logging/Log.h"
#include "foundation/locks/MutexLock.h"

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
// Two-factor challenges come while the machine waits for the account, since
// the account reports that it is logging in before the challenge arrives.
const std::array<Transition, 18> ExpectedTransitions = {{
    {DetailedLoginState::NotStarted, DetailedLoginState::Offline},
    {DetailedLoginState::Offline, DetailedLoginState::OfflineWithToken},
    {DetailedLoginState::Offline, DetailedLoginState::WaitingForName},
    {DetailedLoginState::WaitingForName, DetailedLoginState::WaitingForName},
    {DetailedLoginState::WaitingForName, DetailedLoginState::CheckingSso},
    {DetailedLoginState::OfflineWithToken, DetailedLoginState::CheckingSso},
    {DetailedLoginState::CheckingSso, DetailedLoginState::SsoRequired},
    {DetailedLoginState::CheckingSso, DetailedLoginState::PasswordNeeded},
    {DetailedLoginState::CheckingSso, DetailedLoginState::CredentialsComplete},
    {DetailedLoginState::SsoRequired, DetailedLoginState::SsoLoginRunning},
    {DetailedLoginState::SsoLoginRunning, DetailedLoginState::PasswordNeeded},
    {DetailedLoginState::SsoLoginRunning, DetailedLoginState::CredentialsComplete},
    {DetailedLoginState::PasswordNeeded, DetailedLoginState::CredentialsComplete},
    {DetailedLoginState::CredentialsComplete, DetailedLoginState::Authenticating},
    {DetailedLoginState::Authenticating, DetailedLoginState::WaitingForAccount},
    {DetailedLoginState::WaitingForAccount, DetailedLoginState::TfaCodeAsked},
    {DetailedLoginState::WaitingForAccount, DetailedLoginState::LoggedIn},
    {DetailedLoginState::TfaCodeAsked, DetailedLoginState::WaitingForAccount},
}};

// The trace shows the states by their numbers.
std::wstring Number(DetailedLoginState state) { return std::to_wstring(static_cast<std::int32_t>(state)); }

} // namespace

// The result only decides whether AnnounceState logs an error; the state has already changed by
// then. For example, PasswordNeeded to CheckingSso is not in the table and gives false, while
// PasswordNeeded to Offline gives true without a look at the table.
bool AccountLoginStateMachine::IsExpectedTransition(DetailedLoginState oldState, DetailedLoginState newState)
{
    // Going offline, back to the name and the login's end may come from
    // anywhere.
    if (newState == DetailedLoginState::Offline || newState == DetailedLoginState::WaitingForName ||
        newState == DetailedLoginState::LoggedIn)
        return true;
    // A linear search over the pairs; the order inside a pair matters, so a step listed one way is
    // not thereby expected the other way round.
    return std::find(ExpectedTransitions.begin(), ExpectedTransitions.end(), Transition(oldState, newState)) !=
           ExpectedTransitions.end();
}

// The texts are literals, so the pointer stays valid and the caller has nothing to free. They
// serve the log line in AnnounceState; the trace uses numbers instead.
const wchar_t* AccountLoginStateMachine::StateName(DetailedLoginState state)
{
    switch (state)
    {
    case DetailedLoginState::NotStarted:
        return L"not started";
    case DetailedLoginState::Offline:
        return L"offline";
    case DetailedLoginState::OfflineWithToken:
        return L"offline with a token";
    case DetailedLoginState::WaitingForName:
        return L"waiting for the login name";
    case DetailedLoginState::CheckingSso:
        return L"checking single sign-on";
    case DetailedLoginState::SsoRequired:
        return L"single sign-on required";
    case DetailedLoginState::SsoLoginRunning:
        return L"single sign-on running";
    case DetailedLoginState::PasswordNeeded:
        return L"password needed";
    case DetailedLoginState::CredentialsComplete:
        return L"credentials complete";
    case DetailedLoginState::Authenticating:
        return L"authenticating";
    case DetailedLoginState::TfaCodeAsked:
        return L"two-factor code asked";
    case DetailedLoginState::WaitingForAccount:
        return L"waiting for the account";
    case DetailedLoginState::LoggedIn:
        return L"logged in";
    }
    // Reached for a value that matches no case, such as a number cast to the enum, so the log
    // formatting gets a string rather than a null pointer.
    return L"unknown";
}

// Builds the object straight into a shared_ptr, which shared_from_this relies on in nearly every
// later step. The machine does nothing yet: it has a login key but no connections, and stays in
// NotStarted until StartMachine.
std::shared_ptr<AccountLoginStateMachine> AccountLoginStateMachine::Create(
    std::int32_t mode, boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
    const std::shared_ptr<Account::IAccount>& account, std::shared_ptr<Account::ICredentialCache> storage,
    std::shared_ptr<KeepAliveSource> keepAliveSource, std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork,
    SsoLoginManagerFactory ssoFactory)
{
    // make_shared is not used here; the constructor is called from inside the class, so it need
    // not be open to others.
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
    // Init only creates the login key and needs no shared_from_this, which would fail inside a
    // constructor. Hooking up the callbacks is left to Reset for that reason.
    Init();
}

// No lock is needed, since the last shared_ptr is gone and no other method can be running through
// one. A slot that fires at this moment fails to lock its weak pointer and does nothing.
AccountLoginStateMachine::~AccountLoginStateMachine()
{
    for (boost::signals2::connection& connection : m_connections)
        connection.disconnect();
}

// Handlers run synchronously on the thread that made the change, without m_stateLock and before
// the machine's own reaction is dispatched. They should rely on the two states passed in, since
// GetLoginState may already return a later one. The caller owns the returned connection; Reset
// does not cut it.
boost::signals2::connection AccountLoginStateMachine::ConnectLoginStateChanged(StateChangedHandler handler)
{
    return m_stateSignal.connect(std::move(handler));
}

// The handler gets the error and the trace text so far, and runs before the cancellation that
// follows each error is dispatched.
boost::signals2::connection AccountLoginStateMachine::ConnectLoginError(ErrorHandler handler)
{
    return m_errorSignal.connect(std::move(handler));
}

// Fires in the middle of CancelLogin: the credentials have been dealt with, but the state has not
// yet gone back to the name or to Offline.
boost::signals2::connection AccountLoginStateMachine::ConnectLoginCancelled(CancelledHandler handler)
{
    return m_cancelSignal.connect(std::move(handler));
}

// Has an effect only in NotStarted; later restarts, such as the one after a logout, go through
// Reset directly.
void AccountLoginStateMachine::StartMachine()
{
    {
        qxhelper::MutexLock guard(m_stateLock);
        if (m_state != DetailedLoginState::NotStarted)
            return;
    }
    Reset();
}

// Changes the state whatever it was before, and announces it even if it is the same state again.
// Where the step is valid from one state only, MoveState is the one to use.
void AccountLoginStateMachine::SetLoginState(DetailedLoginState newState)
{
    DetailedLoginState oldState = DetailedLoginState::NotStarted;
    {
        qxhelper::MutexLock guard(m_stateLock);
        oldState = ChangeStateLocked(newState);
    }
    AnnounceState(oldState, newState);
}

// Compares and changes under one hold of the lock, so of two threads trying the same step one gets
// true and the other false. On false nothing is changed, announced or logged; the caller decides
// whether that is an error.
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

// The caller holds m_stateLock and, once it has released it, must call AnnounceState with the
// returned old state. Without that call neither the listeners nor the machine would react, and the
// login would stand still.
DetailedLoginState AccountLoginStateMachine::ChangeStateLocked(DetailedLoginState newState)
{
    const DetailedLoginState oldState = m_state;
    m_state = newState;
    return oldState;
}

// Must be called without m_stateLock: listeners and an inline dispatcher run code from here that
// takes the lock again. The order is trace, log, listeners, reaction, so an error raised by the
// reaction already finds this change in the trace.
void AccountLoginStateMachine::AnnounceState(DetailedLoginState oldState, DetailedLoginState newState)
{
    AppendTrace(L"SetLoginState(" + Number(newState) + L")");
    if (!IsExpectedTransition(oldState, newState))
        qxhelper::LogFormat(boost::wformat(L"AccountLoginStateMachine::AnnounceState: moved from %1% (%2%) to %3% "
                                           L"(%4%), a change it does not expect") %
                                StateName(oldState) % Number(oldState) % StateName(newState) % Number(newState),
                            qxhelper::LogLevelError);
    m_stateSignal(oldState, newState);
    const std::shared_ptr<AccountLoginStateMachine> self = shared_from_this();
    // The task holds a strong pointer, so the machine lives at least until the reaction has run.
    // The states are copied into it, because m_state may have changed by the time it runs.
    m_dispatcher->Dispatch([self, oldState, newState] { self->OnLoginStateChanged(oldState, newState); });
}

// Reacts to the state that was announced, which need not be the current one any more. The steps it
// triggers therefore mostly check the state again themselves, as MoveState does in StartSsoLogin.
void AccountLoginStateMachine::OnLoginStateChanged(DetailedLoginState /*oldState*/, DetailedLoginState newState)
{
    switch (newState)
    {
    case DetailedLoginState::Offline:
        // With the device already online no keep-alive change may come, so the machine goes on to
        // the name by itself. Otherwise it stays in Offline until OnKeepAliveChanged.
        if (IsOnline())
        {
            // Made before the move, since in automatic mode the next state can lead straight on to
            // the single sign-on check, which uses the manager.
            CreateSsoLoginManager();
            SetLoginState(DetailedLoginState::WaitingForName);
        }
        break;
    case DetailedLoginState::CheckingSso:
        OnLoginStarted();
        break;
    case DetailedLoginState::SsoRequired:
        StartSsoLogin();
        break;
    case DetailedLoginState::SsoLoginRunning:
        // The key is marked before the sign-on starts, so its mode is already right if the answer
        // comes back at once.
        if (const std::shared_ptr<LoginKey> key = GetLoginKey())
            key->SetLoginMode(LoginKey::LoginModeSingleSignOn);
        OnSsoLoginInProgress();
        break;
    case DetailedLoginState::LoggedIn:
    {
        qxhelper::MutexLock guard(m_stateLock);
        // An automatic login counts once: after a later logout the machine waits for the user
        // instead of logging in again. The braces release the lock before AutoProgress takes it.
        m_mode = ModeInteractive;
        break;
    }
    default:
        break;
    }
    // The states AutoProgress acts on have no case above, so no state gets two competing
    // reactions.
    AutoProgress(newState);
}

// Stands in for the user in automatic mode, provided the key says it can log in. A run goes from
// WaitingForName to CheckingSso; if the check ends in PasswordNeeded, it moves on to
// CredentialsComplete without asking, and there it starts the login.
void AccountLoginStateMachine::AutoProgress(DetailedLoginState state)
{
    {
        // The lock covers only the test; the steps below take it again themselves.
        qxhelper::MutexLock guard(m_stateLock);
        if (m_mode != ModeAutomatic || !m_loginKey || !m_loginKey->CanLogin())
            return;
    }
    switch (state)
    {
    case DetailedLoginState::WaitingForName:
        SetLoginState(DetailedLoginState::CheckingSso);
        break;
    case DetailedLoginState::PasswordNeeded:
        SetLoginState(DetailedLoginState::CredentialsComplete);
        break;
    case DetailedLoginState::CredentialsComplete:
        // Nobody waits for this result, so a fresh callback is passed; the machine follows the
        // login through the account's state changes.
        StartLogin(std::make_shared<Account::LoginResultCallback>());
        break;
    default:
        break;
    }
}

// Starts a new round with the current login key: old connections are cut, the callbacks are hooked
// up again and the machine goes to Offline. It leaves the key, the mode and the trace as they are.
// A caller that wants a new key calls Init first, as the logout path does.
void AccountLoginStateMachine::Reset()
{
    qxhelper::LogMessage(L"AccountLoginStateMachine::Reset", qxhelper::LogLevelInfo);
    std::vector<boost::signals2::connection> old;
    {
        qxhelper::MutexLock guard(m_stateLock);
        // The swap empties the list under the lock, so the connections made below start a new list
        // and the disconnecting happens without the lock. Without it, each logout would add
        // another set of callbacks beside the old ones.
        old.swap(m_connections);
    }
    for (boost::signals2::connection& connection : old)
        connection.disconnect();
    // Everything the coming states rely on is in place before Offline, whose
    // reaction may run inline and walk on to the login.
    RegisterForKeepAlive();
    RegisterToAccountState();
    SetTfaChallengeCb();
    if (const std::shared_ptr<Account::IAccount> account = m_account.lock())
    {
        account->SetActive(true);
        // Clears what an earlier single sign-on has set; OnSsoLoginResult sets it again if this
        // round uses one.
        account->SetSsoLogin(false);
    }
    SetLoginState(DetailedLoginState::Offline);
}

// Without a source no connection is made, and IsOnline then gives false, so the machine stays
// offline.
void AccountLoginStateMachine::RegisterForKeepAlive()
{
    if (!m_keepAliveSource)
        return;
    // The source gets a weak pointer only; a strong one would keep the machine alive for as long
    // as the connection lasts.
    const std::weak_ptr<AccountLoginStateMachine> weakSelf = shared_from_this();
    const boost::signals2::connection connection = m_keepAliveSource->ConnectChanged([weakSelf] {
        if (const std::shared_ptr<AccountLoginStateMachine> self = weakSelf.lock())
            self->OnKeepAliveChanged();
    });
    qxhelper::MutexLock guard(m_stateLock);
    m_connections.push_back(connection);
}

// The event carries no value, so the online state is asked for here. Offline leads to
// WaitingForName and OfflineWithToken to CheckingSso, as the token makes the name unnecessary.
// Losing the connection leads back to Offline from any other state, including LoggedIn.
void AccountLoginStateMachine::OnKeepAliveChanged()
{
    DetailedLoginState state = DetailedLoginState::NotStarted;
    {
        qxhelper::MutexLock guard(m_stateLock);
        state = m_state;
    }
    if (IsOnline())
    {
        if (state == DetailedLoginState::Offline || state == DetailedLoginState::OfflineWithToken)
        {
            CreateSsoLoginManager();
            // Only from the state seen: a change meanwhile has moved on.
            MoveState(state, state == DetailedLoginState::Offline ? DetailedLoginState::WaitingForName
                                                                  : DetailedLoginState::CheckingSso);
        }
        else
        {
            qxhelper::LogMessage(L"AccountLoginStateMachine::RegisterForKeepAlive: received online state while "
                                 L"already online",
                                 qxhelper::LogLevelWarning);
        }
    }
    else if (state != DetailedLoginState::Offline)
    {
        qxhelper::LogMessage(L"AccountLoginStateMachine::RegisterForKeepAlive: lost connection",
                             qxhelper::LogLevelInfo);
        SetLoginState(DetailedLoginState::Offline);
    }
}

// Runs again on each Reset, after the former connection has been cut. The account is held weakly,
// so it may be gone, and then the machine gets no account events.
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

// Interprets the account's report by the machine's own state. A normal login takes two reports:
// LoggingIn moves Authenticating to WaitingForAccount, and LoggedIn then moves that to LoggedIn.
// Reports that fit no branch are ignored.
void AccountLoginStateMachine::OnAccountStateChange(Account::LoginState accountState)
{
    DetailedLoginState state = DetailedLoginState::NotStarted;
    {
        qxhelper::MutexLock guard(m_stateLock);
        state = m_state;
    }
    if (state == DetailedLoginState::WaitingForAccount)
    {
        if (accountState == Account::LoginState::LoggedIn)
        {
            qxhelper::LogMessage(L"AccountLoginStateMachine::OnAccountStateChange: LoggedIn", qxhelper::LogLevelInfo);
            MoveState(DetailedLoginState::WaitingForAccount, DetailedLoginState::LoggedIn);
        }
    }
    else if (state == DetailedLoginState::LoggedIn)
    {
        if (accountState == Account::LoginState::LoggedOutOffline || accountState == Account::LoginState::LoggedOut)
        {
            qxhelper::LogMessage(L"AccountLoginStateMachine::OnAccountStateChange: Logout", qxhelper::LogLevelInfo);
            // The order counts: Init replaces the key, the new key then gets the account's mode,
            // and Reset puts the two-factor callback on it. If Reset came first, the callback
            // would sit on the key that is thrown away.
            Init();
            if (const std::shared_ptr<Account::IAccount> account = m_account.lock())
                SetLoginKeyMode(account->GetLoginMode());
            Reset();
        }
    }
    else if (state == DetailedLoginState::Authenticating)
    {
        if (accountState == Account::LoginState::LoggingIn)
            MoveState(DetailedLoginState::Authenticating, DetailedLoginState::WaitingForAccount);
    }
    else if (accountState == Account::LoginState::LoggedIn)
    {
        const std::shared_ptr<Account::IAccount> account = m_account.lock();
        // The account logged in without this machine leading it there, so the remaining steps are
        // skipped. An account with the profile flag is left out of this shortcut.
        if (account && !account->HasProfileFlag())
            SetLoginState(DetailedLoginState::LoggedIn);
    }
}

// The callback belongs to the key object, so it has to be set again whenever Init has made a new
// one. The machine owns the key; a strong pointer in the callback would make the two keep each
// other alive.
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

// Stores the responder and changes the state under one lock, so whoever sees TfaCodeAsked also
// finds the responder. A new challenge replaces a responder that was not used.
void AccountLoginStateMachine::OnTfaChallenge(std::function<void(std::int32_t, bool)> responder)
{
    DetailedLoginState oldState = DetailedLoginState::NotStarted;
    {
        qxhelper::MutexLock guard(m_stateLock);
        m_tfaResponder = std::move(responder);
        oldState = ChangeStateLocked(DetailedLoginState::TfaCodeAsked);
    }
    AnnounceState(oldState, DetailedLoginState::TfaCodeAsked);
}

// Replaces the manager with one for the current device id. An id of 0 counts as missing: the error
// is logged and the previous manager, if there is one, stays in use.
void AccountLoginStateMachine::CreateSsoLoginManager()
{
    const std::uint32_t deviceId = m_keepAliveSource ? m_keepAliveSource->GetDeviceId() : 0;
    if (deviceId == 0)
    {
        qxhelper::LogMessage(L"AccountLoginStateMachine::CreateSsoLoginManager: Online, but MarrockID missing",
                             qxhelper::LogLevelError);
        return;
    }
    // The factory is called before the lock is taken, so m_stateLock is not held while outside
    // code runs. Without a factory the stored manager becomes null, which later users report as
    // missing.
    std::shared_ptr<ISsoLoginManager> manager = m_ssoFactory ? m_ssoFactory(m_secureNetwork, deviceId) : nullptr;
    qxhelper::MutexLock guard(m_stateLock);
    m_ssoLoginManager = std::move(manager);
}

// The reaction to CheckingSso. It asks the manager whether the login name uses single sign-on, and
// the answer continues in OnSsoActiveAnswer. In ModeUnstored the question is skipped and the
// password is asked for directly.
void AccountLoginStateMachine::OnLoginStarted()
{
    if (GetMode() == ModeUnstored)
    {
        SetLoginState(DetailedLoginState::PasswordNeeded);
        return;
    }
    // A second try for the case that the device id was missing when the machine went online.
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
    // The answer holds a strong pointer, so the machine outlives the request. Without a key the
    // name is passed as an empty string.
    manager->IsSsoActive(key ? key->GetLoginName() : std::wstring(),
                         [self](bool ok, bool active, const boost::optional<qxhelper::ByteArrayTuple>& loginData) {
                             self->OnSsoActiveAnswer(ok, active, loginData);
                         });
}

// Picks one of three ways: an active single sign-on gives SsoRequired; an inactive one gives
// CredentialsComplete if the key has a token, otherwise PasswordNeeded. A failed check is reported
// as an error before the state is looked at.
void AccountLoginStateMachine::OnSsoActiveAnswer(bool ok, bool active,
                                                 const boost::optional<qxhelper::ByteArrayTuple>& loginData)
{
    if (!ok)
    {
        qxhelper::LogMessage(L"AccountLoginStateMachine::OnLoginStarted::IsSsoActive failed", qxhelper::LogLevelError);
        OnError(LoginError::SsoFailed);
        return;
    }
    DetailedLoginState next = DetailedLoginState::SsoRequired;
    {
        // The state test, the update of the key and the change share one hold of the lock, so a
        // late answer cannot put its login data into a key that is already used for another step.
        qxhelper::MutexLock guard(m_stateLock);
        // The user may have moved on meanwhile.
        if (m_state != DetailedLoginState::CheckingSso)
            return;
        if (!active)
        {
            if (loginData && m_loginKey)
                m_loginKey->SetLoginValue(loginData);
            next = m_loginKey && m_loginKey->HasToken() ? DetailedLoginState::CredentialsComplete
                                                        : DetailedLoginState::PasswordNeeded;
        }
        ChangeStateLocked(next);
    }
    AnnounceState(DetailedLoginState::CheckingSso, next);
}

// Moves on only from SsoRequired; the actual sign-on begins in the reaction to SsoLoginRunning.
// From any other state it raises WrongState, which also cancels the login.
void AccountLoginStateMachine::StartSsoLogin()
{
    AppendTrace(L"StartSsoLogin()");
    if (MoveState(DetailedLoginState::SsoRequired, DetailedLoginState::SsoLoginRunning))
        return;
    qxhelper::LogMessage(L"AccountLoginStateMachine::StartSsoLogin: unexpected state", qxhelper::LogLevelError);
    OnError(LoginError::WrongState);
}

// Hands the sign-on to the manager and returns; the machine stays in SsoLoginRunning until one of
// the two callbacks arrives. Both hold a strong pointer to it.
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

// The verification token goes into the key in either case. With a login token the credentials are
// complete; without one the user still has to enter the password. A result that arrives after the
// state has changed is dropped.
void AccountLoginStateMachine::OnSsoLoginResult(const qxhelper::ByteArrayTuple& verificationToken,
                                                const boost::optional<ISsoLoginManager::LoginToken>& token)
{
    const DetailedLoginState next =
        token ? DetailedLoginState::CredentialsComplete : DetailedLoginState::PasswordNeeded;
    {
        qxhelper::MutexLock guard(m_stateLock);
        if (m_state != DetailedLoginState::SsoLoginRunning)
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
    // Set before the announcement, whose reaction may run inline as far as the account's login;
    // the account then already knows that single sign-on was used.
    if (const std::shared_ptr<Account::IAccount> account = m_account.lock())
        account->SetSsoLogin(true);
    AnnounceState(DetailedLoginState::SsoLoginRunning, next);
}

// Accepted in WaitingForName only. The name is stored in the key before the announcement, because
// the check that follows reads it from there.
void AccountLoginStateMachine::SetLoginName(const std::wstring& name)
{
    AppendTrace(L"SetLoginName()");
    {
        qxhelper::MutexLock guard(m_stateLock);
        if (m_state == DetailedLoginState::WaitingForName)
        {
            if (m_loginKey)
                m_loginKey->SetLoginName(name);
            ChangeStateLocked(DetailedLoginState::CheckingSso);
        }
        else
        {
            // Released by hand, since OnError calls listeners and may run CancelLogin inline,
            // which takes this lock again.
            guard.Unlock();
            qxhelper::LogMessage(L"AccountLoginStateMachine::SetLoginName: unexpected state", qxhelper::LogLevelError);
            OnError(LoginError::WrongState);
            return;
        }
    }
    AnnounceState(DetailedLoginState::WaitingForName, DetailedLoginState::CheckingSso);
}

// Outside PasswordNeeded the password is dropped without a log line or an error, unlike a name or
// token given at the wrong time.
void AccountLoginStateMachine::SetPassword(const std::wstring& password)
{
    AppendTrace(L"SetPassword()");
    {
        qxhelper::MutexLock guard(m_stateLock);
        if (m_state != DetailedLoginState::PasswordNeeded)
            return;
        if (m_loginKey)
            m_loginKey->SetPassword(password);
        ChangeStateLocked(DetailedLoginState::CredentialsComplete);
    }
    AnnounceState(DetailedLoginState::PasswordNeeded, DetailedLoginState::CredentialsComplete);
}

// The token takes the place of the name. Offline leads to OfflineWithToken and WaitingForName to
// CheckingSso; other states raise WrongState and leave the key untouched.
void AccountLoginStateMachine::SetLoginToken(const Account::LoginToken& token)
{
    AppendTrace(L"SetLoginToken()");
    // Offline the token waits for the device to go online; online it stands
    // for the name.
    DetailedLoginState from = DetailedLoginState::NotStarted;
    // NotStarted serves as the mark for no change, which works because no branch below leads
    // there.
    DetailedLoginState to = DetailedLoginState::NotStarted;
    {
        qxhelper::MutexLock guard(m_stateLock);
        from = m_state;
        if (from == DetailedLoginState::Offline)
            to = DetailedLoginState::OfflineWithToken;
        else if (from == DetailedLoginState::WaitingForName)
            to = DetailedLoginState::CheckingSso;
        if (to != DetailedLoginState::NotStarted)
        {
            if (m_loginKey)
                m_loginKey->SetLoginToken(token);
            ChangeStateLocked(to);
        }
    }
    if (to != DetailedLoginState::NotStarted)
    {
        AnnounceState(from, to);
        return;
    }
    qxhelper::LogMessage(L"AccountLoginStateMachine::SetLoginToken: unexpected state", qxhelper::LogLevelError);
    OnError(LoginError::WrongState);
}

// Hands the stored responder to one caller and empties the member. With answered set, the state
// moves to WaitingForAccount and the caller must announce that; otherwise it stays in TfaCodeAsked
// and the caller has to lead it on. False means that the error has already been raised.
bool AccountLoginStateMachine::TakeTfaResponder(const wchar_t* unexpectedStateLine, bool answered,
                                                std::function<void(std::int32_t, bool)>& responder)
{
    {
        // Test and change under one hold of the lock: two answers racing
        // each other answer the challenge once.
        qxhelper::MutexLock guard(m_stateLock);
        if (m_state == DetailedLoginState::TfaCodeAsked)
        {
            if (answered)
                ChangeStateLocked(DetailedLoginState::WaitingForAccount);
            responder = std::move(m_tfaResponder);
            // A moved-from std::function is valid but its content is unspecified, so it is emptied
            // explicitly.
            m_tfaResponder = nullptr;
            return true;
        }
    }
    qxhelper::LogMessage(unexpectedStateLine, qxhelper::LogLevelError);
    OnError(LoginError::WrongState);
    return false;
}

// The state is announced before the code is passed on, so the account's reply, which may come at
// once, finds the machine in WaitingForAccount. The responder runs without the lock.
void AccountLoginStateMachine::SetTfaCode(std::int32_t code)
{
    AppendTrace(L"SetTfaCode()");
    std::function<void(std::int32_t, bool)> responder;
    if (!TakeTfaResponder(L"AccountLoginStateMachine::SetTfaCode: unexpected state", true, responder))
        return;
    AnnounceState(DetailedLoginState::TfaCodeAsked, DetailedLoginState::WaitingForAccount);
    if (responder)
        responder(code, false);
}

// Tells the responder about the abort with code 0 and true, then cancels the whole login.
// CancelLogin is what leaves TfaCodeAsked here. The responder may be empty if another abort has
// just taken it.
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

// Needs CredentialsComplete. The callback may be null; if given, it gets NotNow when the state is
// wrong or when the machine or account is gone by the time the task runs.
void AccountLoginStateMachine::StartLogin(std::shared_ptr<Account::LoginResultCallback> callback)
{
    AppendTrace(L"StartLogin()");
    if (!MoveState(DetailedLoginState::CredentialsComplete, DetailedLoginState::Authenticating))
    {
        // The caller learns that nothing started, rather than waiting.
        if (callback)
            callback->OnError(AccountErrors::Make(AccountErrors::AccountState::NotNow));
        return;
    }
    const std::weak_ptr<AccountLoginStateMachine> weakSelf = shared_from_this();
    // Queued after the announcement of Authenticating, which has to come first for the account's
    // LoggingIn report to be understood. The task holds the machine weakly, so a waiting login
    // does not keep it alive.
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

// Does not touch the current key: Init reads the mode only when it makes the next one.
// AutoProgress and OnLoginStarted, however, see the new mode at their next step.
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

// Takes effect with the next Init, that is, after a logout; the key in use keeps what it was made
// with.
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

// Serves the user's cancel, AbortTfa and each error. The account is stopped first, then the
// credentials are dealt with, listeners are told, and last the state goes back to the name or,
// without a connection, to Offline.
void AccountLoginStateMachine::CancelLogin()
{
    if (const std::shared_ptr<Account::IAccount> account = m_account.lock())
    {
        account->SetSsoLogin(false);
        // Only a login still under way and without the profile flag is logged out.
        if (account->IsLoggingIn() && !account->HasProfileFlag())
            account->Logout(false, nullptr);
    }
    std::shared_ptr<LoginKey> key;
    {
        qxhelper::MutexLock guard(m_stateLock);
        // In automatic mode the return to WaitingForName would start the same login again at once.
        // ModeUnstored is kept.
        if (m_mode == ModeAutomatic)
            m_mode = ModeInteractive;
        key = m_loginKey;
    }
    // Clears a key that holds a token, so the next attempt does not pass OnSsoActiveAnswer with
    // the cancelled one. The key is used through a copy of the pointer, outside the lock.
    if (key && key->HasToken())
        key->ClearCredentials();
    m_cancelSignal();
    if (IsOnline())
    {
        CreateSsoLoginManager();
        SetLoginState(DetailedLoginState::WaitingForName);
    }
    else
    {
        SetLoginState(DetailedLoginState::Offline);
    }
}

void AccountLoginStateMachine::EnableOneTimeAutoLogin()
{
    if (const std::shared_ptr<LoginKey> key = GetLoginKey())
        key->EnableOneTimeAutoLogin();
}

// Without a manager this does more than return an empty string: OnError informs the listeners and
// cancels the login.
std::wstring AccountLoginStateMachine::GetSsoLoginURL()
{
    if (const std::shared_ptr<ISsoLoginManager> manager = GetSsoLoginManager())
        return manager->GetSsoLoginURL();
    qxhelper::LogMessage(L"AccountLoginStateMachine::GetSsoLoginURL: m_ssoLoginManager missing",
                         qxhelper::LogLevelError);
    OnError(LoginError::SsoManagerMissing);
    return std::wstring();
}

void AccountLoginStateMachine::TouchAccount()
{
    const std::shared_ptr<Account::IAccount> account = m_account.lock();
    (void)account;
}

// Uses the number as the visibility value without a range check. It affects the current key only,
// so it has to follow Init.
void AccountLoginStateMachine::SetLoginKeyMode(std::int32_t mode)
{
    if (const std::shared_ptr<LoginKey> key = GetLoginKey())
        key->SetVisibility(static_cast<Account::AccountVisibility>(mode));
}

// Also false when there is no manager, so a caller that asks first will not try to save then.
bool AccountLoginStateMachine::IsSsoLoginTokenSaveNeeded()
{
    const std::shared_ptr<ISsoLoginManager> manager = GetSsoLoginManager();
    return manager && manager->IsSsoLoginTokenSaveNeeded();
}

// A missing manager is only logged here; unlike in GetSsoLoginURL, the login is not cancelled.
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
// Callers then work on it without m_stateLock.
std::shared_ptr<LoginKey> AccountLoginStateMachine::GetLoginKey()
{
    qxhelper::MutexLock guard(m_stateLock);
    return m_loginKey;
}

// Must be called without m_stateLock. Listeners hear of the error first; the cancellation is
// dispatched afterwards and holds the machine until it has run.
void AccountLoginStateMachine::OnError(LoginError error)
{
    std::wstring trace;
    {
        qxhelper::MutexLock guard(m_traceLock);
        // The text is copied so that listeners run without the trace lock and may call methods
        // that add to the trace.
        trace = m_trace.str();
    }
    m_errorSignal(error, trace);
    // The trace holds operation names and state numbers only.
    qxhelper::LogFormat(boost::wformat(L"AccountLoginStateMachine::OnError::Trace: %1%") % trace,
                        qxhelper::LogLevelError);
    const std::shared_ptr<AccountLoginStateMachine> self = shared_from_this();
    m_dispatcher->Dispatch([self] { self->CancelLogin(); });
}

// Replaces the login key, and with it the credentials and the two-factor callback of the old one.
// ModeUnstored comes first, so a storage is ignored in that mode. Runs in the constructor and
// after a logout.
void AccountLoginStateMachine::Init()
{
    qxhelper::MutexLock guard(m_stateLock);
    if (m_mode == ModeUnstored)
        m_loginKey = std::make_shared<LoginKey>(true);
    else if (m_storage)
        m_loginKey = std::make_shared<LoginKey>(m_storage);
    else
        m_loginKey = std::make_shared<LoginKey>(false);
}

// Entries are joined in order, so A followed by B reads as "A; B; ". The trace has its own lock
// and is not cleared by Reset, so an error also shows the steps of earlier attempts. Names,
// passwords, tokens and codes must stay out of the entries, as the text is logged.
void AccountLoginStateMachine::AppendTrace(const std::wstring& entry)
{
    qxhelper::MutexLock guard(m_traceLock);
    m_trace << entry << L"; ";
}

bool AccountLoginStateMachine::IsOnline() const { return m_keepAliveSource && m_keepAliveSource->IsOnline(); }

// The copy keeps the manager alive during a call even if CreateSsoLoginManager replaces it
// meanwhile. It is null until one has been made, so callers have to check.
std::shared_ptr<ISsoLoginManager> AccountLoginStateMachine::GetSsoLoginManager()
{
    qxhelper::MutexLock guard(m_stateLock);
    return m_ssoLoginManager;
}

} // namespace Detail
} // namespace qxguibackend
