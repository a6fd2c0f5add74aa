/*
 * Takes one account through login, session, loss of connection and logout. Login sets the new
 * state and posts to the back end, where Authenticate claims a slot from the device and
 * OnLoginSucceeded fills the session and posts the result to the front end; failures go through
 * LoginError, and ResetLogin clears up. The current login key is shared between threads under
 * m_mutex, while the attempt and session work runs on the back-end dispatcher. UpdateState moves a
 * login between waiting offline and running. The account must be owned by a shared_ptr, since
 * posted work and handlers take pointers from shared_from_this.
 */
#include <utility>

#include <boost/format.hpp>

#include "account/AccountWire.h"
#include "account/async/AccountErrors.h"
#include "account/company/Company.h"
#include "account/company/CompanyRights.h"
#include "account/login/ILocalDevice.h"
#include "account/login/account/AccountLogoutCommands.h"
#include "account/login/account/AccountOutcomes.h"
#include "account/login/account/AccountPasswordChange.h"
#include "account/login/account/AccountTokens.h"
#include "account/login/account/AccountVisibilityChange.h"
#include "account/login/account/FinalLoginAnswer.h"
#include "account/login/credentials/LoginKey.h"
#include "account/login/exchange/IAccountSlot.h"
#include "account/login/machine/IAccountLoginStateMachine.h"
#include "account/login/machine/KeepAliveSource.h"
#include "account/login/registration/RegisterUserAccountLegacy.h"
#include "account/profile/AccountProfile.h"
#include "account/session/AccountSession.h"
#include "account/session/ConnectionRecord.h"
#include "crypto/IBuddyDataEncryption.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/system/SecretMemory.h"
#include "foundation/locks/MutexLock.h"
// Last: inside namespace Detail the class name Account hides the namespace
// Account that the headers above refer to.
#include "account/login/account/Account.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
using AccountErrors::AccountState;
using AccountErrors::Backend;
using qxguibackend::Account::LoginState;

using namespace AccountWire::AccountCommands;

// Backend::None stands for an end without failure. ResetLogin tests for it and tells waiting token
// callers NotNow instead of passing on an error that says nothing went wrong.
ErrorCode NoError() { return AccountErrors::Make(Backend::None); }
ErrorCode NotNow() { return AccountErrors::Make(AccountState::NotNow); }
ErrorCode Cancelled() { return AccountErrors::Make(Backend::Cancelled); }

} // namespace

// The helpers are built from the members and not from the parameters, which are already moved
// from. The dispatchers, the sender and the device must therefore be declared in the class ahead
// of the helpers that receive them.
Account::Account(std::shared_ptr<ILocalDevice> localDevice, std::shared_ptr<ISender> sender,
                 std::unique_ptr<IAccountCommandHandlerFactory> commandHandlerFactory,
                 boost::shared_ptr<qxclientbase::IDispatcher> frontendDispatcher,
                 boost::shared_ptr<qxclientbase::IDispatcher> backendDispatcher,
                 std::shared_ptr<qxguibackend::Account::ILoginStatistics> statistics, std::uint32_t clientFeatureMask,
                 bool clientFlag, std::weak_ptr<qxinterprocessbase::IInterProcessBase> registrationIpc,
                 std::weak_ptr<qxhelper::ISettings> registrationSettings)
    : m_localDevice(std::move(localDevice)), m_frontend(std::move(frontendDispatcher)),
      m_backend(std::move(backendDispatcher)), m_sender(std::move(sender)),
      m_commandHandlerFactory(std::move(commandHandlerFactory)), m_clientFeatureMask(clientFeatureMask),
      m_clientFlag(clientFlag), m_registrationIpc(std::move(registrationIpc)),
      m_registrationSettings(std::move(registrationSettings)), m_statistics(std::move(statistics)),
      m_sessions(m_backend), m_onlineState(m_localDevice),
      m_visibility(std::make_shared<AccountVisibilityChange>(m_frontend, m_sender, m_localDevice)),
      m_tokens(std::make_shared<AccountTokens>(m_sender, m_frontend, m_backend)),
      m_passwordChange(std::make_shared<AccountPasswordChange>(m_sender, m_frontend)),
      m_logoutCommands(std::make_shared<AccountLogoutCommands>(m_sender, m_frontend, m_backend, m_localDevice))
{
}

Account::~Account() = default;

// InitCommandHandler takes a weak copy of the profile at each login. A profile set later is
// returned by GetProfile at once, but gets update commands from the next login on.
void Account::SetProfile(std::shared_ptr<qxguibackend::Account::IAccountProfile> profile)
{
    m_profile = std::move(profile);
}

void Account::InitLoginState(LoginState state) { m_loginState.Init(state); }

void Account::SetSessionClient(std::weak_ptr<IAccountSessionClient> client) { m_sessions.SetClient(std::move(client)); }

// Returns a shared pointer of the caller's own, so the key stays valid for the caller even if
// ExchangeLoginKey takes it out of the account a moment later.
std::shared_ptr<LoginKey> Account::CurrentLoginKey() const
{
    qxhelper::MutexLock lock(m_mutex);
    return m_loginKey;
}

// Puts the new key in and hands the former one back in one locked step. Of two callers that pass
// nullptr at the same time, one gets the key and the other gets null, so the clean-up of a key is
// not done twice. The former key is released by the caller, outside the lock.
std::shared_ptr<LoginKey> Account::ExchangeLoginKey(std::shared_ptr<LoginKey> key)
{
    qxhelper::MutexLock lock(m_mutex);
    m_loginKey.swap(key);
    return key;
}

// ---------------------------------------------------------------- signals, getters

boost::signals2::connection Account::ConnectLoginStateChanged(LoginStateHandler handler)
{
    return m_loginState.Connect(std::move(handler));
}

boost::signals2::connection Account::ConnectVisibilityChanged(VisibilityHandler handler)
{
    return m_visibility->Connect(std::move(handler));
}

boost::signals2::connection Account::ConnectSessionCreated(SessionCreatedHandler handler)
{
    return m_sessions.ConnectCreated(std::move(handler));
}

boost::signals2::connection Account::ConnectSsoLoginStateChanged(SsoLoginStateHandler handler, bool callNow)
{
    // The direct call has to come before connect, because the handler is moved into the signal
    // there. An empty handler is not called.
    if (callNow && handler)
        handler(m_ssoLoginState);
    return m_ssoLoginStateChanged.connect(std::move(handler));
}

Account::LoginState Account::GetLoginState() const { return m_loginState.Get(); }

// SetOptionFlag stores the flag in whatever state the account is. It takes effect here while the
// account is logged in and its profile does not carry the account flag.
bool Account::IsOptionFlagEffective() const
{
    return IsLoggedIn() && !HasAccountFlag() && m_optionFlag.load();
}

// Outside a login or a session the answer is 0, whatever id m_sessions may still hold from before.
std::uint32_t Account::GetAccountId() const
{
    if (!IsLoggedIn() && !IsLoggingIn())
        return 0;
    return m_sessions.GetAccountId();
}

std::shared_ptr<qxguibackend::Account::IAccountProfile> Account::GetProfile() const { return m_profile; }

std::shared_ptr<qxguibackend::Account::ICompany> Account::GetCompany() const { return m_loginState.GetCompany(); }

std::shared_ptr<qxguibackend::Account::IAccountSession> Account::GetSession() const { return m_sessions.Current(); }

bool Account::IsLoggedIn() const { return GetLoginState() == LoginState::LoggedIn; }

// LoggingInOffline counts as logging in: the login was accepted and waits for the account to come
// online.
bool Account::IsLoggingIn() const
{
    const auto state = GetLoginState();
    return state == LoginState::LoggingIn || state == LoginState::LoggingInOffline;
}

Account::AccountVisibility Account::GetVisibility() const { return m_visibility->Get(); }

// A missing profile counts as a profile without the flag, and so does a state other than LoggedIn,
// even if the profile has it set.
bool Account::HasAccountFlag() const { return IsLoggedIn() && m_profile && m_profile->GetAccountFlag(); }

bool Account::HasProfileFlag() const { return HasAccountFlag(); }

bool Account::IsActive() const { return m_onlineState.IsActive(); }

std::shared_ptr<ILocalDevice> Account::GetLocalDevice() const { return m_localDevice; }

std::shared_ptr<qxguibackend::Account::IAccountLoginStateMachine> Account::GetLoginStateMachine() const
{
    qxhelper::MutexLock lock(m_mutex);
    return m_loginStateMachine;
}

void Account::SetLoginStateMachine(std::shared_ptr<qxguibackend::Account::IAccountLoginStateMachine> machine)
{
    qxhelper::MutexLock lock(m_mutex);
    m_loginStateMachine = std::move(machine);
}

void Account::SetOptionFlag(bool flag) { m_optionFlag.store(flag); }

std::shared_ptr<KeepAliveSource> Account::GetKeepAliveSource() const
{
    return std::make_shared<KeepAliveSource>(m_localDevice);
}

// Nothing the account does depends on whether its login came from single
// sign-on, so the flag is not kept.
void Account::SetSsoLogin(bool) {}

// This is the plain enum value of the key's visibility, not the wire value that Authenticate gets
// from VisibilityToWire. Without a key it is 0.
std::int32_t Account::GetLoginMode() const
{
    const auto key = CurrentLoginKey();
    return key ? static_cast<std::int32_t>(key->GetVisibility()) : 0;
}

// ---------------------------------------------------------------- session helpers

void Account::EndSession()
{
    m_sessions.End();
    ResetLoginSlot();
}

// Drops what belongs to one login run but leaves the login key and the session alone.
// RestartOffline and UpdateState rely on this to let the same key wait for a new login, while
// EndSession also ends the session.
void Account::ResetLoginSlot()
{
    m_commandHandler.reset();
    m_attempt.DropSlot();
    m_companyRights.reset();
    // From here on the sender has no session to speak for. A logout that is meant for the session
    // must be handed to m_logoutCommands before this point.
    m_sender->SetSessionIdentity(boost::none);
    m_visibility->StopWaiting();
    if (m_statistics)
        m_statistics->Report();
}

// Called by Authenticate for each login, since ResetLoginSlot drops the handler. If the factory
// returns null, the error is logged and the login goes on without these handlers. The handlers
// hold weak pointers because the account owns the command handler; strong ones would form a cycle
// that keeps both alive.
void Account::InitCommandHandler()
{
    m_commandHandler = m_commandHandlerFactory->CreateAccountCommandHandler();
    if (!m_commandHandler)
    {
        qxhelper::LogMessage(L"Account::InitCommandHandler: initializing command handler failed",
                             qxhelper::LogLevelError);
        return;
    }
    const Weak weak = shared_from_this();
    m_commandHandler->SetReloginHandler([weak] {
        if (const auto self = weak.lock())
            self->Relogin();
    });
    m_commandHandler->SetRemoteLogoutHandler([weak](const qxhelper::BCommandPtr& command) {
        if (const auto self = weak.lock())
            self->OnRemoteLogout(command);
    });
    const std::weak_ptr<qxguibackend::Account::IAccountProfile> profile = m_profile;
    m_commandHandler->SetProfileUpdateHandler([profile](const qxhelper::BCommandPtr& command) {
        // Commands are passed on if the profile is an AccountProfile. For another implementation
        // of the interface the cast gives null and the command is dropped.
        if (const auto target = std::dynamic_pointer_cast<AccountProfile>(profile.lock()))
            target->OnProfileCommand(command);
    });
    m_commandHandler->SetCompanyUpdateHandler([weak](const qxhelper::BCommandPtr& command) {
        if (const auto self = weak.lock())
            self->OnCompanyRightsCommand(command);
    });
}

// The session must first accept the command as its own. The rights are held weakly here and owned
// by the Company objects made at login, so an update that arrives after those are gone has no
// effect. A zero in the first part of the value leaves the rights as they are.
void Account::OnCompanyRightsCommand(const qxhelper::BCommandPtr& command)
{
    const auto session = m_sessions.Current();
    if (!session || !session->VerifyIncomingCommand(command))
        return;
    const auto rights = m_companyRights.lock();
    if (!rights)
        return;
    const auto value = command->GetParamValue<std::uint32_t>(ParamCompanyRights);
    if (value.first != 0)
        rights->SetRights(value.second);
}

// ---------------------------------------------------------------- login state

void Account::SetLoginState(LoginState state, const ErrorCode& error)
{
    qxhelper::LogFormat(boost::wformat(L"Account::SetLoginState: new state: %1%") % static_cast<std::uint32_t>(state),
                        qxhelper::LogLevelInfo);
    m_loginState.Set(state, error);
    // Terminated sessions are dropped on the back end, where the session work runs, and after the
    // state has changed. The weak pointer keeps this clean-up from prolonging the life of the
    // account.
    if (state == LoginState::LoggedOutOffline || state == LoginState::LoggedOut)
    {
        const Weak weak = shared_from_this();
        m_backend->Post(
            [weak]
            {
                if (const auto self = weak.lock())
                    self->m_sessions.DropTerminated();
            });
    }
}

// For use from the back end: the state changes later, when the front end runs the posted work.
// GetLoginState can still give the former state right after this call.
void Account::PostLoginState(LoginState state, const ErrorCode& error)
{
    const Weak weak = shared_from_this();
    m_frontend->Post([weak, state, error] {
        if (const auto self = weak.lock())
            self->SetLoginState(state, error);
    });
}

// Ends a login with a failure that its caller hears about. The callback is taken out first because
// ResetLogin discards whatever callback it finds. The error is posted before ResetLogin posts the
// logged-out state, so the caller's answer is queued ahead of the state change.
void Account::LoginError(const ErrorCode& error)
{
    // Revoked credentials are cleared here because the key is still the current one; ResetLogin
    // takes it out of the account. Other errors leave the credentials in the key, so the same key
    // can be tried again.
    if (AccountErrors::Is(error, AccountErrors::Master::CredentialsRevoked))
        if (const auto key = CurrentLoginKey())
            key->ClearCredentials();
    const auto callback = m_attempt.TakeCallback();
    EndLoginSession();
    PostError(m_frontend, callback, error);
    ResetLogin(error, false);
    m_attempt.ResetCounters();
}

// The common end of a login or session. A login callback that is still stored is dropped without
// an answer, so a caller that has to answer it takes it out beforehand, as LoginError does. The
// key is unlocked and leaves the account, which also makes CanRelogin false.
void Account::ResetLogin(const ErrorCode& error, bool doNotPostState)
{
    m_attempt.TakeCallback();
    // The login is over: a token asked for now would never come.
    m_tokens->Answer(nullptr, AccountErrors::Is(error, Backend::None) ? NotNow() : error);
    if (const auto key = ExchangeLoginKey(nullptr))
        key->SetLocked(false);
    EndLoginSession();
    // The logged-out state depends on the connection: LoggedOut when online, otherwise
    // LoggedOutOffline. Login accepts both, but starts at once from the first and waits from the
    // second.
    if (!doNotPostState)
        PostLoginState(m_onlineState.IsOnline() ? LoginState::LoggedOut : LoginState::LoggedOutOffline, error);
}

// The device lends its account slot to one login at a time. It is given
// back before the front end hears that the login is over: a login started
// from there at once, by this account or a new one, finds it free.
void Account::EndLoginSession()
{
    if (m_sessions.Current() || m_attempt.IsRunning())
        EndSession();
}

void Account::ForgetLoginSecret()
{
    // The key has to be cleared and unlocked here, since it has left the account and ResetLogin
    // will no longer find it.
    if (const auto key = ExchangeLoginKey(nullptr))
    {
        key->ClearCredentials();
        key->SetLocked(false);
    }
    ResetLogin(NoError(), false);
}

// True for a login that waits: a usable key is stored, but there is neither a connection nor a
// running attempt. LogoutInternal uses this to cancel such a login, and UpdateState to start it
// once the account is online.
bool Account::CanRelogin() const
{
    const std::shared_ptr<LoginKey> key = CurrentLoginKey();
    return key && key->CanLogin() && !m_sessions.IsConnected() && !m_attempt.IsRunning();
}

// ---------------------------------------------------------------- login

void Account::Login(std::shared_ptr<qxguibackend::Account::ILoginKey> key,
                    std::shared_ptr<LoginResultCallback> callback)
{
    if (!callback)
    {
        qxhelper::LogMessage(L"Account::Login: asyncCB is null", qxhelper::LogLevelCritical);
        return;
    }
    // A key of another ILoginKey implementation gives null here and is answered like a key without
    // enough credentials, with IncompleteInput.
    auto loginKey = std::dynamic_pointer_cast<LoginKey>(key);
    if (!loginKey || !loginKey->CanLogin())
    {
        PostError(m_frontend, callback, AccountErrors::Make(Backend::IncompleteInput));
        return;
    }
    const Strong self = shared_from_this();
    // The state changes here, before the work is posted. A second Login that comes before the back
    // end has started on the first finds LoggingIn or LoggingInOffline, falls to the default case
    // and gets NotNow. The posted work holds the account strongly, so it lives until the login has
    // been taken up.
    switch (GetLoginState())
    {
    case LoginState::LoggedOut:
        SetLoginState(LoginState::LoggingIn, NoError());
        m_backend->Post([self, loginKey, callback] { self->Authenticate(loginKey, callback); });
        return;
    case LoginState::LoggedOutOffline:
        SetLoginState(LoginState::LoggingInOffline, NoError());
        m_backend->Post([self, loginKey, callback] { self->LoginOffline(loginKey, callback); });
        return;
    default:
        PostError(m_frontend, callback, NotNow());
        return;
    }
}

void Account::LoginOffline(std::shared_ptr<LoginKey> key, std::shared_ptr<LoginResultCallback> callback)
{
    // The account can have come online between Login and this posted call. The login then runs at
    // once, as no later change to online would start it.
    if (m_onlineState.IsOnline())
    {
        PostLoginState(LoginState::LoggingIn, NoError());
        Authenticate(std::move(key), std::move(callback));
        return;
    }
    if (key)
        key->SetLocked(true);
    // With the key stored and no attempt running, CanRelogin becomes true, and this is how
    // UpdateState recognises the waiting login. The callback kept beside it is handed to
    // Authenticate then; it is null when an existing session went offline, because that login has
    // been answered already.
    ExchangeLoginKey(key);
    m_attempt.SetCallback(std::move(callback));
    // A stored token lets the session wait, suspended, for its account.
    const bool token = key && key->HasToken();
    m_sessions.Suspend(token ? key->GetAccountId() : 0, token ? key->GetLoginToken().TokenText : std::wstring());
}

// Replaces a live session by a new login with the same key. Without a connection or a key there is
// nothing to replace, and the call is just logged.
void Account::Relogin()
{
    const std::shared_ptr<LoginKey> key = CurrentLoginKey();
    const bool connected = m_sessions.IsConnected();
    if (connected && key)
    {
        LogoutInternal(false, nullptr);
        const Weak weak = shared_from_this();
        // Login accepts the two logged-out states. LogoutInternal has posted one of them to this
        // same dispatcher, so the new login is queued behind that change. The lambda carries the
        // key because the logout has taken it out of the account.
        m_frontend->Post([weak, key] {
            const auto self = weak.lock();
            if (!self)
                return;
            // Login refuses a null callback, and nobody waits for this login, so the callback
            // merely logs the outcome.
            auto callback = std::make_shared<LoginResultCallback>(
                [](std::shared_ptr<LoginResult>) {
                    qxhelper::LogMessage(L"Account::Relogin: finished", qxhelper::LogLevelInfo);
                },
                [](const ErrorCode& error) {
                    qxhelper::LogFormat(boost::wformat(L"Account::Relogin: error id %1%, category %2%") %
                                            error.GetId() % error.GetCategory(),
                                        qxhelper::LogLevelError);
                });
            self->Login(key, callback);
        });
        return;
    }
    qxhelper::LogFormat(boost::wformat(L"Account::Relogin: isLoggedIn=%1%, loginKey=%2%") %
                            (connected ? L"true" : L"false") % (key ? L"true" : L"false"),
                        qxhelper::LogLevelCritical);
}

// ---------------------------------------------------------------- logout

void Account::Logout(bool deleteSecret, std::shared_ptr<SuccessCallback> callback)
{
    // The strong pointer keeps the account alive until the logout has run, even if its owner lets
    // go right after this call.
    const Strong self = shared_from_this();
    m_backend->Post([self, deleteSecret, callback] { self->LogoutInternal(deleteSecret, callback); });
}

void Account::LogoutWithoutCallback()
{
    // The logout works on fields that only the back-end dispatcher touches:
    // at once when called there, else queued behind the work already posted.
    const Strong self = shared_from_this();
    m_backend->Dispatch([self] { self->LogoutInternal(false, nullptr); });
}

// Handles four situations in turn: a connected session, a login that waits, a login that runs, and
// nothing to log out from, which is answered with NotNow.
void Account::LogoutInternal(bool deleteSecret, std::shared_ptr<SuccessCallback> callback)
{
    const bool connected = m_sessions.IsConnected();
    const bool loginRuns = m_attempt.IsRunning();
    // This must be read before the credentials are cleared. CanRelogin asks the key whether it can
    // log in, so a waiting login could go unnoticed once its key is empty.
    const bool canRelogin = CanRelogin();
    const std::shared_ptr<LoginKey> key = CurrentLoginKey();
    if (deleteSecret && key)
        key->ClearCredentials();
    if (connected)
    {
        m_sessions.Interrupt();
        // The logout is handed over before ResetLogin, which takes the session identity away from
        // the sender. The callback goes along with the command and is not answered here.
        m_logoutCommands->SendLogout(deleteSecret, callback);
        ResetLogin(NoError(), false);
        return;
    }
    if (canRelogin)
    {
        // Two callers are answered: the one who started the waiting login gets Cancelled, the one
        // who asked for the logout gets success.
        LoginError(Cancelled());
        PostSuccess(m_frontend, callback);
        if (const auto client = m_sessions.Client())
            client->OnSessionEnded(false);
        return;
    }
    if (loginRuns)
    {
        if (m_attempt.IsAtTwoFactorStep())
        {
            // At the two-factor step the credentials are cleared even if deleteSecret is false.
            if (key)
                key->ClearCredentials();
            LoginError(Cancelled());
        }
        else if (!m_attempt.Slot()->CancelLogin())
        {
            // The slot did not cancel the login, so the wish is remembered. If the login still
            // succeeds, OnLoginSucceeded sends a logout and reports Cancelled; if the connection
            // is lost first, UpdateState reports it. The caller of the logout gets success right
            // away, without waiting for either.
            m_attempt.RequestCancel();
        }
        PostSuccess(m_frontend, callback);
        return;
    }
    PostError(m_frontend, callback, NotNow());
}

void Account::DeleteLoginSecret(std::shared_ptr<qxguibackend::Account::ILoginKey> key)
{
    auto loginKey = std::dynamic_pointer_cast<LoginKey>(key);
    if (!loginKey)
        return;
    // The token is copied first, as the delete command needs it and ClearCredentials empties the
    // key below. A token id of 0 means there is no token to delete, and just the key is cleared.
    const LoginToken token = loginKey->GetLoginToken();
    if (token.TokenId != 0)
        m_logoutCommands->DeleteToken(token, m_sessions.IsConnected());
    loginKey->ClearCredentials();
}

void Account::OnRemoteLogout(const qxhelper::BCommandPtr& command)
{
    qxhelper::LogFormat(boost::wformat(L"%1%: received remote logout") % L"OnRemoteLogout", qxhelper::LogLevelInfo);
    // A command the current session does not accept is ignored. An accepted one also clears the
    // credentials, so the key cannot be used to log in again without new ones.
    const auto session = m_sessions.Current();
    if (session && session->VerifyIncomingCommand(command))
        ForgetLoginSecret();
}

// ---------------------------------------------------------------- authentication

void Account::Authenticate(std::shared_ptr<LoginKey> key, std::shared_ptr<LoginResultCallback> callback)
{
    // Stored before the checks, because LoginError finds the callback to answer in m_attempt.
    m_attempt.SetCallback(std::move(callback));
    if (!key || !key->CanLogin())
    {
        LoginError(AccountErrors::Make(Backend::IncompleteInput));
        return;
    }
    if (m_sessions.IsConnected())
    {
        qxhelper::LogMessage(L"Account::Authenticate: already logged in", qxhelper::LogLevelError);
        LoginError(NotNow());
        return;
    }
    if (m_attempt.IsRunning())
    {
        qxhelper::LogMessage(L"Account::Authenticate: already logging in", qxhelper::LogLevelError);
        LoginError(NotNow());
        return;
    }
    // An empty slot means that the device has none to lend at the moment. The login then ends with
    // NoAccountSlot and the key has not been locked or stored.
    m_attempt.SetSlot(m_localDevice->CreateAccountSlot());
    if (!m_attempt.HasSlot())
    {
        qxhelper::LogFormat(boost::wformat(L"%1%: there is already a connection from this device") % L"Authenticate",
                            qxhelper::LogLevelCritical);
        LoginError(AccountErrors::Make(AccountState::NoAccountSlot));
        return;
    }
    // The key is stored before the slot starts, since OnLoginSucceeded fetches it through
    // CurrentLoginKey. The lock stays on until ResetLogin or ForgetLoginSecret takes the key out,
    // apart from the short moments in which a new token or password is written.
    key->SetLocked(true);
    ExchangeLoginKey(key);
    const auto visibility = key->GetVisibility();
    m_visibility->Store(visibility);
    const auto wireVisibility = static_cast<std::int32_t>(qxguibackend::Account::VisibilityToWire(visibility));
    InitCommandHandler();
    // OnLoginSucceeded hands its connection record to the current session, so one has to exist
    // before the slot starts. The identity is cleared next so that the login does not run under
    // that of a former session.
    m_sessions.Ensure();
    m_sender->SetSessionIdentity(boost::none);
    const Strong self = shared_from_this();
    const Weak weak = self;
    // The success handler holds the account itself: a login that went through needs it, either to
    // set up the session or to send the logout. The error handler holds it weakly, as a failure
    // has nobody to inform once the account is gone.
    m_attempt.Slot()->Authenticate(
        m_sender, m_frontend, m_backend, key, wireVisibility, m_clientFeatureMask,
        [self](std::uint32_t sessionId, const qxhelper::ByteArrayTuple& secret,
               const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption, const qxhelper::BCommandPtr& answer)
        { self->OnLoginSucceeded(sessionId, secret, encryption, answer); },
        [weak](const ErrorCode& error)
        {
            if (const auto account = weak.lock())
                account->LoginError(error);
        },
        m_statistics, m_clientFlag);
}

// Turns the final answer into a session, or backs out. Once the session identity is set, the three
// ways out each send a logout before they end or restart the login, because the other side already
// counts a session.
void Account::OnLoginSucceeded(std::uint32_t sessionId, const qxhelper::ByteArrayTuple& loginSecret,
                               const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                               const qxhelper::BCommandPtr& answer)
{
    // The session secret as the session and the sender share it: in memory
    // that no core file holds, overwritten when the last holder lets go,
    // after the logout.
    const qxhelper::ByteArrayTuple sessionSecret = qxhelper::SecretMemory::CopyTuple(loginSecret);
    const std::shared_ptr<LoginKey> key = CurrentLoginKey();
    // Without a session id or an answer there is no session to log out from, so this way out sends
    // no logout. The credentials are dropped and the caller gets Cancelled.
    if (sessionId == 0 || !answer)
    {
        if (key)
            key->ClearCredentials();
        LoginError(Cancelled());
        return;
    }

    const FinalLoginAnswer read = FinalLoginAnswer::Read(*answer);
    const std::uint32_t accountId = read.accountId;
    std::shared_ptr<CompanyRights> rights;
    if (read.companyId != 0)
    {
        qxhelper::LogFormat(boost::wformat(L"Account::Authenticate: is in company with rights = %1%") %
                                read.companyRights,
                            qxhelper::LogLevelInfo);
        rights = std::make_shared<CompanyRights>(read.companyRights);
        m_companyRights = rights;
    }
    const auto companyId = static_cast<std::int32_t>(read.companyId);
    // The two companies have the same id, name and rights object; one goes into the session
    // record, the other, with the front-end dispatcher, into the login state. As the rights are
    // shared, one update in OnCompanyRightsCommand reaches both. Without a company the id is 0 and
    // the rights are null.
    const auto recordCompany = std::make_shared<Company>(companyId, read.companyName, rights, nullptr);
    const auto accountCompany = std::make_shared<Company>(companyId, read.companyName, rights, m_frontend);
    // Set before the checks below, because the logouts they send need the identity of this
    // session.
    m_sender->SetSessionIdentity(SessionIdentity{accountId, sessionId, sessionSecret});

    if (!encryption)
    {
        qxhelper::LogMessage(L"Account::Authenticate: failed to create encryption handler",
                             qxhelper::LogLevelCritical);
        m_logoutCommands->SendLogout(false, nullptr);
        LoginError(AccountErrors::Make(Backend::InternalFailure));
        return;
    }
    // Set by LogoutInternal when the slot could not cancel the login. That logout has been
    // answered with success, so what is left is to end the session and tell the login's caller.
    if (m_attempt.IsCancelRequested())
    {
        m_logoutCommands->SendLogout(false, nullptr);
        LoginError(Cancelled());
        return;
    }
    // The account became inactive while the login ran. The session is given up, and the same key
    // and callback wait offline, so the caller gets the answer of the later login.
    if (!m_onlineState.IsActive())
    {
        m_logoutCommands->SendLogout(false, nullptr);
        RestartOffline(key, m_attempt.Callback());
        return;
    }

    key->Persist();
    std::wstring tokenText;
    // A transient key gets no stored token, and a key that has a token goes on using it. In the
    // remaining case a new token is requested, and tokenText stays empty in the record below.
    if (key->IsTransient() || key->HasToken())
    {
        tokenText = key->GetLoginToken().TokenText;
        // No token is made for this session: whoever asked for the current
        // token during the login hears now, not at some later login.
        if (key->HasToken())
        {
            const LoginToken token = key->GetLoginToken();
            m_tokens->Answer(&token, NoError());
        }
        else
        {
            m_tokens->Answer(nullptr, NotNow());
        }
    }
    else
    {
        CreateLoginTokenAfterLogin(accountId, encryption);
    }
    // A token made just now is sent after the record; its text reaches the
    // key, not this session.

    if (const auto session = m_sessions.Current())
    {
        ConnectionRecord record;
        record.accountId = accountId;
        record.deviceMarrockId = m_localDevice->GetDeviceId();
        record.sessionId = sessionId;
        record.sessionSecret = sessionSecret;
        record.buddyDataEncryption = encryption;
        record.sender = m_sender;
        record.loginToken = tokenText;
        record.company = recordCompany;
        session->NewConnection(record, answer);
    }
    if (const auto client = m_sessions.Client())
        client->OnSessionStarted(m_sessions.Current(), answer);

    auto result = std::make_shared<LoginResult>();
    result->Value = read.resultValue;

    // Taken out and not just read, so that a later LoginError on this account cannot answer the
    // same caller a second time.
    auto callback = m_attempt.TakeCallback();
    const Strong self = shared_from_this();
    m_frontend->Post(
        [self, accountCompany, callback, result]
        {
            // The company is handed over before the callback runs, and the state change with its
            // signal comes last. The result therefore reaches the caller ahead of the LoggedIn
            // signal sent by SetLoginState.
            self->m_loginState.EnterLoggedIn(accountCompany);
            if (callback)
                callback->OnResult(result);
            self->SetLoginState(LoginState::LoggedIn, NoError());
        });
    const auto device = m_localDevice;
    m_backend->Post([device, accountId, companyId = read.companyId] { device->SetAccount(accountId, companyId); });
    // A completed login starts the count of restarts afresh, so earlier losses of connection do
    // not count against the next login.
    m_attempt.ResetRestarts();
}

void Account::CreateLoginTokenAfterLogin(std::uint32_t accountId,
                                         const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption)
{
    const Weak weak = shared_from_this();
    m_tokens->CreateAfterLogin(accountId, encryption, GetLoginStateMachine(),
                               [weak](const LoginToken& token)
                               {
                                   const auto self = weak.lock();
                                   // The token can arrive after a logout. ResetLogin has taken the
                                   // key out by then, and the token is dropped.
                                   const auto key = self ? self->CurrentLoginKey() : nullptr;
                                   if (!key)
                                       return;
                                   // The key stays locked for the session; the token goes in past the
                                   // lock, as the login's own result.
                                   key->SetLocked(false);
                                   key->SetLoginToken(token);
                                   key->SetLocked(true);
                               });
}

// ---------------------------------------------------------------- password change

void Account::ChangePassword(const std::wstring& newPassword, const std::wstring& currentPassword,
                             std::shared_ptr<SuccessCallback> callback)
{
    const Strong self = shared_from_this();
    m_backend->Post(
        [self, newPassword, currentPassword, callback]
        {
            // Checked on the back end and not in the caller's thread, since a logout queued
            // earlier may have ended the session in the meantime.
            if (!self->m_sessions.IsConnected())
            {
                PostError(self->m_frontend, callback, NotNow());
                return;
            }
            const Weak weak = self;
            AccountPasswordChange::Hooks hooks;
            // The data is fetched when the hook is called, not when the change starts, so it
            // belongs to the session of that moment. Null means that the account or its session is
            // gone.
            hooks.sessionData = [weak]() -> std::shared_ptr<const qxguibackend::Account::IAccountSessionData>
            {
                const auto account = weak.lock();
                const auto session = account ? account->m_sessions.Current() : nullptr;
                return session ? session->GetSessionData() : nullptr;
            };
            hooks.taken = [weak](const std::wstring& password)
            {
                const auto account = weak.lock();
                if (!account)
                    return;
                const auto key = account->CurrentLoginKey();
                if (!key)
                {
                    qxhelper::LogMessage(L"Account::ChangePassword: Account logged in, but no loginKey set",
                                         qxhelper::LogLevelError);
                    return;
                }
                // A token login keeps its token; the password is not its secret.
                if (!key->HasToken())
                {
                    // The key has been locked since Authenticate, so it is opened just for this
                    // write. With the new password in the key, a later Relogin does not try the
                    // old one.
                    key->SetLocked(false);
                    key->SetPassword(password);
                    key->SetLocked(true);
                }
            };
            self->m_passwordChange->Start(newPassword, currentPassword, callback, std::move(hooks));
        });
}

// ---------------------------------------------------------------- visibility

void Account::SetVisibility(AccountVisibility visibility, std::shared_ptr<SuccessCallback> callback)
{
    const Strong self = shared_from_this();
    m_backend->Post(
        [self, visibility, callback]
        {
            const Weak weak = self;
            AccountVisibilityChange::Hooks hooks;
            // Kept in the key as well, because Authenticate reads the visibility from there.
            // Without this the next login with the same key would go back to the former
            // visibility.
            hooks.taken = [weak](AccountVisibility taken)
            {
                const auto account = weak.lock();
                if (const auto key = account ? account->CurrentLoginKey() : nullptr)
                    key->StoreVisibility(taken);
            };
            // An invalid session is replaced by a new login with the stored key.
            hooks.sessionInvalid = [weak]
            {
                if (const auto account = weak.lock())
                    account->Relogin();
            };
            self->m_visibility->Request(visibility, self->m_sessions.IsConnected(), callback, std::move(hooks));
        });
}

// ---------------------------------------------------------------- tokens

void Account::CreateTemporaryToken(std::shared_ptr<LoginTokenCallback> callback)
{
    // A weak pointer is enough here: a request alone does not keep the account alive. If the
    // account is gone, the callback gets InternalFailure, directly on the back-end dispatcher.
    const Weak weak = shared_from_this();
    m_backend->Post(
        [weak, callback]
        {
            if (!callback)
            {
                qxhelper::LogMessage(L"Account::CreateTemporaryToken: no callback", qxhelper::LogLevelCritical);
                return;
            }
            const auto self = weak.lock();
            if (!self)
            {
                callback->OnError(AccountErrors::Make(Backend::InternalFailure));
                return;
            }
            const auto session = self->m_sessions.Current();
            // Without a session the token helper is given null as session data, and it is left to
            // the helper to answer the callback.
            self->m_tokens->CreateTemporary(session ? session->GetSessionData() : nullptr, callback);
        });
}

void Account::GetCurrentToken(std::shared_ptr<LoginTokenCallback> callback)
{
    if (!callback)
    {
        qxhelper::LogMessage(L"Account::GetCurrentToken: no callback", qxhelper::LogLevelCritical);
        return;
    }
    const Weak weak = shared_from_this();
    m_backend->Post(
        [weak, callback]
        {
            const auto self = weak.lock();
            if (!self)
            {
                callback->OnError(NotNow());
                return;
            }
            self->GetCurrentTokenInternal(callback);
        });
}

// Answers at once if the key has a token, refuses if none can be expected, and otherwise lets the
// caller wait. Waiting callers are answered by OnLoginSucceeded or, if the login ends, by
// ResetLogin.
void Account::GetCurrentTokenInternal(const std::shared_ptr<LoginTokenCallback>& callback)
{
    const std::shared_ptr<LoginKey> key = CurrentLoginKey();
    if (key && key->HasToken())
    {
        callback->OnResult(key->GetLoginToken());
        return;
    }
    if (!key)
    {
        // A missing key need not mean that no login is under way. Login sets the state before the
        // back end stores the key, and a caller in that gap waits like one who asks during the
        // login.
        const LoginState state = GetLoginState();
        if (state != LoginState::LoggingInOffline && state != LoginState::LoggingIn)
        {
            callback->OnError(NotNow());
            return;
        }
    }
    else if (m_sessions.IsConnected() && !m_attempt.IsRunning() && !m_tokens->IsBeingMade())
    {
        // Logged in with a key that has no token and none is being made (a
        // console login): nothing would ever answer the caller.
        callback->OnError(NotNow());
        return;
    }
    // A key is stored while a login runs or waits to run, or while the
    // token of the login is being made: its outcome answers the caller.
    m_tokens->Wait(callback);
}

// ---------------------------------------------------------------- account upgrade

void Account::UpgradeLocalAccount(std::shared_ptr<qxguibackend::Account::IAccountRegistrationData> data,
                                  std::shared_ptr<SuccessCallback> callback)
{
    // Checked first because the refusals below are reported through this callback.
    if (!callback)
    {
        qxhelper::LogMessage(L"Account::UpgradeLocalAccount: callback missing", qxhelper::LogLevelCritical);
        return;
    }
    // Being logged out is not enough: LoggedOutOffline is refused too, as is a login under way.
    if (GetLoginState() != LoginState::LoggedOut)
    {
        qxhelper::LogMessage(L"Account::UpgradeLocalAccount: not ready", qxhelper::LogLevelCritical);
        PostError(m_frontend, callback, NotNow());
        return;
    }
    if (!data)
    {
        qxhelper::LogMessage(L"Account::UpgradeLocalAccount: registration data missing", qxhelper::LogLevelCritical);
        PostError(m_frontend, callback, NotNow());
        return;
    }
    const std::weak_ptr<qxguibackend::Account::IAccount> account = shared_from_this();
    std::make_shared<RegisterUserAccountLegacy>(callback, m_frontend, m_backend, account, std::move(data),
                                                m_registrationIpc, m_registrationSettings)
        ->Start();
}

// ---------------------------------------------------------------- online state

void Account::SetActive(bool active)
{
    const Weak weak = shared_from_this();
    // A change made by this call and one reported later through the handler both end in
    // UpdateStateAsync. If the value was already set, nothing is posted.
    const bool changed = m_onlineState.SetActive(active,
                                                 [weak]
                                                 {
                                                     if (const auto self = weak.lock())
                                                         self->UpdateStateAsync();
                                                 });
    if (changed)
        UpdateStateAsync();
}

void Account::UpdateStateAsync()
{
    // Both values are read now and travel with the posted work, so UpdateState judges the pair as
    // it was at this moment.
    const bool active = m_onlineState.IsActive();
    const bool keepAlive = m_onlineState.KeepAlive();
    const Weak weak = shared_from_this();
    m_backend->Post([weak, active, keepAlive] {
        if (const auto self = weak.lock())
            self->UpdateState(active, keepAlive);
    });
}

void Account::RestartOffline(const std::shared_ptr<LoginKey>& key, const std::shared_ptr<LoginResultCallback>& callback)
{
    PostLoginState(LoginState::LoggingInOffline, NoError());
    // The slot must go before LoginOffline. While the attempt counts as running, CanRelogin is
    // false and the waiting login would not be picked up; and if LoginOffline finds the account
    // online, Authenticate would refuse it as already logging in.
    ResetLoginSlot();
    LoginOffline(key, callback);
}

// Reacts to a change between online and offline. A waiting login is started, a running one is
// restarted or ended, and a connected session is turned into a waiting login.
void Account::UpdateState(bool active, bool keepAlive)
{
    // Both are needed: active = true with keepAlive = false is offline. A later change to active =
    // false leaves the result at false, so StoreOnline reports no change and nothing more happens.
    const bool online = active && keepAlive;
    if (!m_onlineState.StoreOnline(online))
        return;
    qxhelper::LogFormat(boost::wformat(L"Account::UpdateState: KA = %1%, active = %2%") % keepAlive % active,
                        qxhelper::LogLevelInfo);
    const std::shared_ptr<LoginKey> key = CurrentLoginKey();
    const auto callback = m_attempt.Callback();
    if (!CanRelogin())
    {
        const bool loginRuns = m_attempt.IsRunning();
        if (loginRuns && !online)
        {
            if (keepAlive)
            {
                // The connection is there but the account is inactive. At the two-factor step the
                // login goes back to waiting; at other steps it runs on, and OnLoginSucceeded
                // finds the account inactive and restarts it offline.
                if (m_attempt.IsAtTwoFactorStep())
                    RestartOffline(key, callback);
            }
            else if (m_attempt.IsCancelRequested())
            {
                LoginError(Cancelled());
            }
            else if (m_attempt.CountRestart())
            {
                // The connection was lost during the login. It is tried again with the same key
                // and callback for as long as CountRestart allows, after which the caller gets
                // RestartsExhausted.
                RestartOffline(key, callback);
            }
            else
            {
                LoginError(AccountErrors::Make(Backend::RestartsExhausted));
            }
        }
        else if (!loginRuns && !m_sessions.IsConnected())
        {
            // Nothing runs, waits or is connected. The reset posts the logged-out state that fits
            // the new online value, for example LoggedOutOffline after LoggedOut.
            ResetLogin(NoError(), false);
        }
        else if (m_sessions.IsConnected() && !online)
        {
            // The logout is sent if there is still a connection to carry it, and before
            // ResetLoginSlot takes the identity from the sender.
            if (keepAlive)
                m_logoutCommands->SendLogout(false, nullptr);
            PostLoginState(LoginState::LoggingInOffline, NoError());
            // The session is suspended with the account id and token of its key and waits for the
            // connection to return. No callback is passed, since the caller of the original login
            // has had the result.
            LoginOffline(key, nullptr);
            ResetLoginSlot();
        }
        return;
    }
    // A login waits. Going online starts it with the stored key and callback; going offline needs
    // no action, as it goes on waiting.
    if (online)
    {
        PostLoginState(LoginState::LoggingIn, NoError());
        Authenticate(key, callback);
    }
}

// ---------------------------------------------------------------- shutdown

void Account::Shutdown()
{
    // The session is interrupted and the client and the signal handlers are cut off first, so the
    // clean-up posted below does not report to them.
    if (m_sessions.IsConnected())
        m_sessions.Interrupt();
    m_sessions.DropClient();
    m_onlineState.Disconnect();
    m_loginState.DisconnectAll();
    m_visibility->DisconnectAll();
    m_sender->Shutdown();
    const Weak weak = shared_from_this();
    // The reset touches fields of the back end and is therefore posted there. With true as second
    // argument it posts no login state, but it still answers waiting token callers, unlocks the
    // key and gives the slot back.
    m_backend->Post([weak] {
        if (const auto self = weak.lock())
            self->ResetLogin(NoError(), true);
    });
}

} // namespace Detail
} // namespace qxguibackend
