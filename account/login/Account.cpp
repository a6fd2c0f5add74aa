/*
 * Drives the login life cycle of one account: login, logout, password change and connectivity
 * changes become commands for the sender and login states for the listeners. A login passes from
 * Login to Authenticate and the login slot, and ends in OnLoginSucceeded or LoginError; while the
 * device is offline, LoginOffline parks the key and callback until UpdateState resumes them. The
 * slot, pending callback, retry counter and cancel flag are worked on by back-end jobs, while
 * results and states are posted to the front-end dispatcher. Key, company, session client and
 * state machine are guarded by m_mutex, and the session pointer is loaded and stored atomically.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <boost/format.hpp>

#include "account/AccountWire.h"
#include "account/async/AccountErrors.h"
#include "account/company/Company.h"
#include "account/company/CompanyRights.h"
#include "account/login/IAccountLoginStateMachine.h"
#include "account/login/IAccountSlot.h"
#include "account/login/ILocalDevice.h"
#include "account/login/KeepAliveSource.h"
#include "account/login/LoginKey.h"
#include "account/login/LoginSecretCreator.h"
#include "account/login/LoginTokenCreator.h"
#include "account/profile/AccountProfile.h"
#include "account/session/AccountSession.h"
#include "account/session/ConnectionRecord.h"
#include "crypto/IBuddyDataEncryption.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/SecretMemory.h"
#include "foundation/threads/MutexLock.h"
// Last: inside namespace Detail the class name Account hides the namespace
// Account that the headers above refer to.
#include "account/login/Account.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
using qxguibackend::Account::LoginState;

using namespace AccountWire::AccountCommands;

// Counts restarts of a running login after the device connection is lost. Losses one to five raise
// m_reloginAttempts from 0 to 5 and restart the login; the sixth finds 5 and ends it with
// RestartsExhausted. A successful login and LoginError both set the counter back to 0.
constexpr std::uint32_t MaxReloginAttempts = 5;
constexpr std::int32_t NoAnswerTextId = 1923;

using AccountErrors::AccountState;
using AccountErrors::Backend;

ErrorCode NoError() { return AccountErrors::Make(Backend::None); }
ErrorCode NotNow() { return AccountErrors::Make(AccountState::NotNow); }
ErrorCode Cancelled() { return AccountErrors::Make(Backend::Cancelled); }
// The only one of these helpers that carries a localized text; used when a request to the server
// times out.
ErrorCode NoAnswer() { return AccountErrors::Make(Backend::NoAnswer, qxhelper::GetLocalizedText(NoAnswerTextId)); }
// A send that the sender refused: its handlers never run, so the caller is
// answered here instead of waiting for ever.
ErrorCode Refused() { return AccountErrors::Make(Backend::NotSent); }

bool IsConnectedData(const std::shared_ptr<const qxguibackend::Account::IAccountSessionData>& data)
{
    // State 1 is what this code takes as connected. Missing data counts as not connected, so
    // callers need no null check of their own.
    return data && data->GetState() == 1;
}

bool IsTerminatedData(const std::shared_ptr<const qxguibackend::Account::IAccountSessionData>& data)
{
    // State 3 marks a session that cannot be used again: EnsureSession replaces it and
    // SetLoginState drops it. Missing data does not count as terminated.
    return data && data->GetState() == 3;
}

// Parameter 11 of a final answer with result code 33; anything that is not a
// plain decimal integer reads 0.
std::int32_t ParseLoginResult(const std::wstring& text)
{
    if (text.empty())
        return 0;
    wchar_t* end = nullptr;
    // wcstol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number read as 0.
    errno = 0;
    const long value = std::wcstol(text.c_str(), &end, 10);
    // "42" gives 42; "42x" stops at the x and gives 0. "3000000000" also gives 0: where long has
    // 32 bits through errno, where it has 64 bits through the range check.
    if (errno != 0 || end == text.c_str() || *end != L'\0' || value < INT32_MIN || value > INT32_MAX)
        return 0;
    return static_cast<std::int32_t>(value);
}
} // namespace

// Only stores what it is given. The device signal is connected in SetActive, since its handler
// needs shared_from_this, which does not work inside a constructor.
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
      m_registrationSettings(std::move(registrationSettings)), m_statistics(std::move(statistics))
{
}

Account::~Account() = default;

void Account::SetProfile(std::shared_ptr<qxguibackend::Account::IAccountProfile> profile)
{
    // InitCommandHandler hands the update handler a weak reference to the profile held at that
    // moment, so a profile set later receives updates only from the next login on.
    m_profile = std::move(profile);
}

void Account::InitLoginState(LoginState state)
{
    // Stores the state without firing the signal and without touching the company, unlike
    // SetLoginState.
    m_loginState.store(static_cast<std::uint32_t>(state));
}

void Account::SetSessionClient(std::weak_ptr<IAccountSessionClient> client)
{
    qxhelper::MutexLock lock(m_mutex);
    m_sessionClient = std::move(client);
}

std::shared_ptr<IAccountSessionClient> Account::SessionClient() const
{
    qxhelper::MutexLock lock(m_mutex);
    // Null when the client has gone, was never set, or was dropped by Shutdown, so each caller
    // tests the result. The lock is already released when the caller uses the client, which may
    // therefore call back into the account.
    return m_sessionClient.lock();
}

std::shared_ptr<LoginKey> Account::CurrentLoginKey() const
{
    qxhelper::MutexLock lock(m_mutex);
    return m_loginKey;
}

// Puts in the new key and hands back the old one in a single locked step, so the caller can unlock
// or clear a key that nobody else can fetch from here any more. Passing null takes the key out.
std::shared_ptr<LoginKey> Account::ExchangeLoginKey(std::shared_ptr<LoginKey> key)
{
    qxhelper::MutexLock lock(m_mutex);
    m_loginKey.swap(key);
    return key;
}

void Account::StoreCompany(std::shared_ptr<qxguibackend::Account::ICompany> company)
{
    qxhelper::MutexLock lock(m_mutex);
    m_company = std::move(company);
}

// ---------------------------------------------------------------- signals, getters

boost::signals2::connection Account::ConnectLoginStateChanged(LoginStateHandler handler)
{
    return m_loginStateChanged.connect(std::move(handler));
}

boost::signals2::connection Account::ConnectVisibilityChanged(VisibilityHandler handler)
{
    return m_visibilityChanged.connect(std::move(handler));
}

boost::signals2::connection Account::ConnectSessionCreated(SessionCreatedHandler handler)
{
    return m_sessionCreated.connect(std::move(handler));
}

boost::signals2::connection Account::ConnectSsoLoginStateChanged(SsoLoginStateHandler handler, bool callNow)
{
    // The handler gets the present state on the calling thread, before it is connected, so it does
    // not have to wait for the next change to learn where things stand.
    if (callNow && handler)
        handler(m_ssoLoginState);
    return m_ssoLoginStateChanged.connect(std::move(handler));
}

Account::LoginState Account::GetLoginState() const
{
    return static_cast<LoginState>(m_loginState.load());
}

bool Account::IsOptionFlagEffective() const
{
    // The stored flag counts only while logged in and only for an account whose profile does not
    // have the account flag.
    return IsLoggedIn() && !HasAccountFlag() && m_optionFlag.load();
}

std::uint32_t Account::GetAccountId() const
{
    // A session object can outlive its login until the back end drops it, so the state is checked
    // first and a logged-out account reports 0. During an offline login the id can already come
    // from a session built out of the key's token.
    if (!IsLoggedIn() && !IsLoggingIn())
        return 0;
    const auto session = CurrentSession();
    if (!session)
        return 0;
    const auto data = session->GetSessionData();
    return data ? data->GetAccountId() : 0;
}

std::shared_ptr<qxguibackend::Account::IAccountProfile> Account::GetProfile() const
{
    return m_profile;
}

std::shared_ptr<qxguibackend::Account::ICompany> Account::GetCompany() const
{
    qxhelper::MutexLock lock(m_mutex);
    return m_company;
}

std::shared_ptr<qxguibackend::Account::IAccountSession> Account::GetSession() const
{
    return CurrentSession();
}

bool Account::IsLoggedIn() const
{
    return GetLoginState() == LoginState::LoggedIn;
}

bool Account::IsLoggingIn() const
{
    const auto state = GetLoginState();
    // A login parked until the device is online counts as logging in too.
    return state == LoginState::LoggingIn || state == LoginState::LoggingInOffline;
}

Account::AccountVisibility Account::GetVisibility() const
{
    return static_cast<AccountVisibility>(m_visibility.load());
}

bool Account::HasAccountFlag() const
{
    // False without a profile and in any state but LoggedIn, even if the profile itself has the
    // flag set.
    return IsLoggedIn() && m_profile && m_profile->GetAccountFlag();
}

bool Account::HasProfileFlag() const
{
    return HasAccountFlag();
}

bool Account::IsActive() const
{
    return m_active.load();
}

std::shared_ptr<ILocalDevice> Account::GetLocalDevice() const
{
    return m_localDevice;
}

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

void Account::SetOptionFlag(bool flag)
{
    m_optionFlag.store(flag);
}

std::shared_ptr<KeepAliveSource> Account::GetKeepAliveSource() const
{
    return std::make_shared<KeepAliveSource>(m_localDevice);
}

// Nothing the account does depends on whether its login came from single
// sign-on, so the flag is not kept.
void Account::SetSsoLogin(bool) {}

std::int32_t Account::GetLoginMode() const
{
    const auto key = CurrentLoginKey();
    // The mode is the visibility of the current key; 0 also stands for having no key.
    return key ? static_cast<std::int32_t>(key->GetVisibility()) : 0;
}

// ---------------------------------------------------------------- posting helpers

void Account::PostError(const std::shared_ptr<SuccessCallback>& callback, const ErrorCode& error)
{
    // The callback runs later on the front-end dispatcher, not inside this call, and the job keeps
    // it alive until then. A null callback is allowed and drops the error.
    if (callback)
        m_frontend->Post([callback, error] { callback->OnError(error); });
}

void Account::PostSuccess(const std::shared_ptr<SuccessCallback>& callback)
{
    if (callback)
        m_frontend->Post([callback] { callback->OnResult(Success()); });
}

void Account::PostLoginError(const std::shared_ptr<LoginResultCallback>& callback, const ErrorCode& error)
{
    if (callback)
        m_frontend->Post([callback, error] { callback->OnError(error); });
}

// ---------------------------------------------------------------- session helpers

std::shared_ptr<AccountSession> Account::CurrentSession() const
{
    // The getters may read the session from other threads while the back end replaces it, so every
    // access goes through the atomic functions. The returned copy keeps the session alive for the
    // caller.
    return std::atomic_load(&m_session);
}

void Account::StoreSession(std::shared_ptr<AccountSession> session)
{
    std::atomic_store(&m_session, std::move(session));
}

bool Account::IsConnected() const
{
    const auto session = CurrentSession();
    return session && IsConnectedData(session->GetSessionData());
}

bool Account::IsLoginRunning() const
{
    // The slot exists from Authenticate until ResetLoginSlot, thus also during the session;
    // HasLogin tells whether a login is still under way in it.
    return m_loginSlot && m_loginSlot->HasLogin();
}

void Account::EnsureSession()
{
    auto session = CurrentSession();
    // A session in any other state is reused, so one that LoginOffline suspended goes on with the
    // next connection and its holders need not fetch a new one.
    if (!session || IsTerminatedData(session->GetSessionData()))
    {
        session = std::make_shared<AccountSession>(m_backend);
        // Stored before the signal, so that a listener asking GetSession gets the same object it
        // is being told about.
        StoreSession(session);
        m_sessionCreated(session);
    }
    if (const auto client = SessionClient())
        client->OnSessionStarting();
}

void Account::InterruptSession()
{
    // Tells the client and the session that the connection is about to go, but terminates nothing.
    // LogoutInternal calls it before sending the logout command and before EndSession does the
    // rest.
    if (const auto client = SessionClient())
        client->OnAccountShutdown();
    if (const auto session = CurrentSession())
        session->AnnounceDisconnect();
}

void Account::EndSession()
{
    // False goes with a session that is over; LoginOffline passes true for one that is only being
    // suspended.
    if (const auto client = SessionClient())
        client->OnSessionEnded(false);
    if (const auto session = CurrentSession())
        session->Terminate();
    ResetLoginSlot();
}

void Account::ResetLoginSlot()
{
    m_commandHandler.reset();
    m_loginSlot.reset();
    m_companyRights.reset();
    // Takes the account and session id away from the sender. A logout command for the old session
    // must therefore be sent before this call, as LogoutInternal, OnLoginSucceeded and UpdateState
    // do.
    m_sender->SetSessionIdentity(boost::none);
    m_waitingForVisibilityAnswer = false;
    // Runs with each reset of the slot, so failed and restarted attempts are reported as well as
    // ended sessions.
    if (m_statistics)
        m_statistics->Report();
}

void Account::InitCommandHandler()
{
    m_commandHandler = m_commandHandlerFactory->CreateAccountCommandHandler();
    if (!m_commandHandler)
    {
        // The login goes on after this, but with no handler there is nothing to bring in relogin
        // requests, remote logouts, profile updates or company rights.
        qxhelper::LogMessage(L"Account::InitCommandHandler: initializing command handler failed",
                             qxhelper::LogLevelError);
        return;
    }
    // The account owns the command handler and the handler owns these callbacks; a strong
    // reference here would be a cycle that keeps the account alive.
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
        // Only an AccountProfile can take the command; for any other implementation, or a profile
        // already gone, it is dropped.
        if (const auto target = std::dynamic_pointer_cast<AccountProfile>(profile.lock()))
            target->OnProfileCommand(command);
    });
    m_commandHandler->SetCompanyUpdateHandler([weak](const qxhelper::BCommandPtr& command) {
        if (const auto self = weak.lock())
            self->OnCompanyRightsCommand(command);
    });
}

void Account::OnCompanyRightsCommand(const qxhelper::BCommandPtr& command)
{
    const auto session = CurrentSession();
    // The command counts only if the current session verifies it; without a session it is ignored.
    if (!session || !session->VerifyIncomingCommand(command))
        return;
    // The account holds the rights weakly. They belong to the company objects made in
    // OnLoginSucceeded, and because those share one rights object, a change here shows in all of
    // them.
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
    // A company is kept only while logged in, so it goes before listeners hear of any other state.
    if (state != LoginState::LoggedIn)
        StoreCompany(nullptr);
    qxhelper::LogFormat(boost::wformat(L"Account::SetLoginState: new state: %1%") % static_cast<std::uint32_t>(state),
                        qxhelper::LogLevelInfo);
    // Stored before the signal, so a listener that calls GetLoginState or IsLoggedIn sees the
    // state it is being told about.
    m_loginState.store(static_cast<std::uint32_t>(state));
    m_loginStateChanged(state, error);
    if (state == LoginState::LoggedOutOffline || state == LoginState::LoggedOut)
    {
        const Weak weak = shared_from_this();
        // The session is dropped on the back end, behind the work already queued there. Its state
        // is read again at that time, so a new or suspended session that has taken its place in
        // the meantime is kept.
        m_backend->Post([weak] {
            const auto self = weak.lock();
            if (!self)
                return;
            const auto session = self->CurrentSession();
            if (session && IsTerminatedData(session->GetSessionData()))
                self->StoreSession(nullptr);
        });
    }
}

void Account::PostLoginState(LoginState state, const ErrorCode& error)
{
    // The state changes only when the front-end job runs. Until then GetLoginState still gives the
    // old one, which is why back-end code decides by IsConnected and IsLoginRunning instead.
    const Weak weak = shared_from_this();
    m_frontend->Post([weak, state, error] {
        if (const auto self = weak.lock())
            self->SetLoginState(state, error);
    });
}

void Account::LoginError(const ErrorCode& error)
{
    // Must come before ResetLogin, which takes the key out of the account; after that there would
    // be nothing left to clear.
    if (AccountErrors::Is(error, AccountErrors::Master::CredentialsRevoked))
        if (const auto key = CurrentLoginKey())
            key->ClearCredentials();
    // Taken out first, because ResetLogin drops a pending callback without answering it.
    auto callback = std::move(m_pendingLoginCallback);
    m_pendingLoginCallback.reset();
    PostLoginError(callback, error);
    AnswerWaitingTokenCallbacks(nullptr, error);
    ResetLogin(error, false);
    // The next login starts with all its restarts and without a cancel request left over from this
    // one.
    m_reloginAttempts = 0;
    m_cancelRequested = false;
}

void Account::ResetLogin(const ErrorCode& error, bool doNotPostState)
{
    // Dropped unanswered: a caller that owes the login an answer gives it before calling, as
    // LoginError does.
    m_pendingLoginCallback.reset();
    // The login is over: a token asked for now would never come.
    AnswerWaitingTokenCallbacks(nullptr, AccountErrors::Is(error, Backend::None) ? NotNow() : error);
    // The key was locked for the login and the session. It is unlocked here but keeps its
    // credentials, so Relogin can use the same key again.
    if (const auto key = ExchangeLoginKey(nullptr))
        key->SetLocked(false);
    // The state decides what the next Login does: LoggedOut authenticates at once,
    // LoggedOutOffline parks the key. Shutdown passes true for doNotPostState, having already cut
    // the listeners off.
    if (!doNotPostState)
        PostLoginState(m_online ? LoginState::LoggedOut : LoginState::LoggedOutOffline, error);
    // With neither a session nor a running login there is nothing to end, and the client hears
    // nothing.
    if (CurrentSession() || IsLoginRunning())
        EndSession();
}

void Account::ForgetLoginSecret()
{
    // Unlike ResetLogin alone, this also wipes the credentials. The key is taken out first, so
    // ResetLogin then finds none and only ends the session and posts the state.
    if (const auto key = ExchangeLoginKey(nullptr))
    {
        key->ClearCredentials();
        key->SetLocked(false);
    }
    ResetLogin(NoError(), false);
}

bool Account::CanRelogin() const
{
    const std::shared_ptr<LoginKey> key = CurrentLoginKey();
    // True for a login that waits: a usable key is there, but nothing is connected or running.
    // UpdateState takes this as leave to authenticate, LogoutInternal as a waiting login to
    // cancel.
    return key && key->CanLogin() && !IsConnected() && !IsLoginRunning();
}

// ---------------------------------------------------------------- login

void Account::Login(std::shared_ptr<qxguibackend::Account::ILoginKey> key,
                    std::shared_ptr<LoginResultCallback> callback)
{
    if (!callback)
    {
        // Without a callback nobody could be told the outcome, so the login is not started and the
        // state stays as it is.
        qxhelper::LogMessage(L"Account::Login: asyncCB is null", qxhelper::LogLevelCritical);
        return;
    }
    auto loginKey = std::dynamic_pointer_cast<LoginKey>(key);
    // A key that is not a LoginKey casts to null and gets the same answer as one that lacks what
    // it needs to log in.
    if (!loginKey || !loginKey->CanLogin())
    {
        PostLoginError(callback, AccountErrors::Make(Backend::IncompleteInput));
        return;
    }
    // Held strongly by the queued job, so that the login still runs and answers its callback if
    // the caller lets go of the account meanwhile.
    const Strong self = shared_from_this();
    switch (GetLoginState())
    {
    case LoginState::LoggedOut:
        // Set at once, not posted: a second Login call made before the back-end job has run
        // already finds LoggingIn and gets NotNow.
        SetLoginState(LoginState::LoggingIn, NoError());
        m_backend->Post([self, loginKey, callback] { self->Authenticate(loginKey, callback); });
        return;
    case LoginState::LoggedOutOffline:
        SetLoginState(LoginState::LoggingInOffline, NoError());
        m_backend->Post([self, loginKey, callback] { self->LoginOffline(loginKey, callback); });
        return;
    default:
        PostLoginError(callback, NotNow());
        return;
    }
}

void Account::LoginOffline(std::shared_ptr<LoginKey> key, std::shared_ptr<LoginResultCallback> callback)
{
    // The caller chose the offline path by the login state, but the device may have come online
    // before this job ran. UpdateState saw no key to resume then, so the login has to be started
    // here.
    if (m_online)
    {
        PostLoginState(LoginState::LoggingIn, NoError());
        Authenticate(std::move(key), std::move(callback));
        return;
    }
    // UpdateState passes on whatever key the account holds, which can be null.
    if (key)
        key->SetLocked(true);
    ExchangeLoginKey(key);
    m_pendingLoginCallback = std::move(callback);
    if (IsConnected())
    {
        // True tells the client that the session is being suspended and not ended for good.
        if (const auto client = SessionClient())
            client->OnSessionEnded(true);
    }
    if (const auto session = CurrentSession())
    {
        session->Suspend();
    }
    else if (key && key->HasToken() && key->GetAccountId() != 0)
    {
        // A token and an account id are enough to build a session without a connection. Listeners
        // then have a session, and GetAccountId an id, before the device is online.
        auto suspended =
            std::make_shared<AccountSession>(m_backend, key->GetAccountId(), key->GetLoginToken().TokenText);
        StoreSession(suspended);
        m_sessionCreated(suspended);
    }
}

void Account::Relogin()
{
    // Fetched before LogoutInternal, which takes the key out of the account. The front-end job
    // holds it until the new login.
    const std::shared_ptr<LoginKey> key = CurrentLoginKey();
    const bool connected = IsConnected();
    if (connected && key)
    {
        // False keeps the credentials in the key, which the login below needs.
        LogoutInternal(false, nullptr);
        const Weak weak = shared_from_this();
        // LogoutInternal has just posted the logged-out state to the same dispatcher. Queued
        // behind it, Login finds that state; called directly, it would still find LoggedIn and
        // answer NotNow.
        m_frontend->Post([weak, key] {
            const auto self = weak.lock();
            if (!self)
                return;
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

void Account::LogoutInternal(bool deleteSecret, std::shared_ptr<SuccessCallback> callback)
{
    // The situation is read before the credentials are cleared, since CanRelogin asks the key
    // whether it can log in. The cases below go by these values, not by the changed key.
    const bool connected = IsConnected();
    const bool loginRuns = IsLoginRunning();
    const bool canRelogin = CanRelogin();
    const std::shared_ptr<LoginKey> key = CurrentLoginKey();
    if (deleteSecret && key)
        key->ClearCredentials();
    if (connected)
    {
        // The order matters: client and session are warned while still connected, the command goes
        // out while the sender has the session identity, and only then does ResetLogin take both
        // away. The callback is answered by the logout command's own outcome.
        InterruptSession();
        SendLogoutCommand(deleteSecret, callback);
        ResetLogin(NoError(), false);
        return;
    }
    if (canRelogin)
    {
        // The login was only waiting for the device, so there is no server session to log out. Its
        // callback gets Cancelled, while the logout itself counts as a success.
        LoginError(Cancelled());
        PostSuccess(callback);
        if (const auto client = SessionClient())
            client->OnSessionEnded(false);
        return;
    }
    if (loginRuns)
    {
        if (m_loginSlot->IsTfaPending())
        {
            if (key)
                key->ClearCredentials();
            LoginError(Cancelled());
        }
        else if (!m_loginSlot->CancelLogin())
        {
            // The slot could not stop the login. If it still succeeds, OnLoginSucceeded sees the
            // flag, logs the new session out and reports Cancelled; if the device connection is
            // lost first, UpdateState ends the login.
            m_cancelRequested = true;
        }
        // Reported without waiting for the running login to end.
        PostSuccess(callback);
        return;
    }
    PostError(callback, NotNow());
}

void Account::SendLogoutCommand(bool deleteSecret, std::shared_ptr<SuccessCallback> callback)
{
    // The handlers hold the account weakly: a late answer is still logged, but the callback is
    // answered only while the account lives.
    const Weak weak = shared_from_this();
    auto onAnswer = [weak, callback](const qxhelper::BCommandPtr&, const std::wstring&) {
        qxhelper::LogMessage(L"Account::Logout: Account session terminated successfully", qxhelper::LogLevelInfo);
        if (const auto self = weak.lock())
            self->PostSuccess(callback);
    };
    auto onError = [weak, callback](const qxhelper::BCommandPtr&, const ErrorCode& error) {
        qxhelper::LogFormat(boost::wformat(L"Account::Logout: Failed with error: %1%") % error.GetId(),
                            qxhelper::LogLevelError);
        if (const auto self = weak.lock())
            self->PostError(callback, error);
    };
    auto onFailure = [weak, callback](std::uint8_t) {
        qxhelper::LogMessage(L"Account::Logout: timeout", qxhelper::LogLevelError);
        if (const auto self = weak.lock())
            self->PostError(callback, NoAnswer());
    };
    const auto device = m_localDevice;
    // Does not wait for the server's answer, so the device forgets the account even if the logout
    // fails or times out.
    m_backend->Post([device] { device->ResetAccount(); });
    qxhelper::BCommand command(TypeLogout);
    command.AddParamValue(ParamDeviceId, m_localDevice->GetDeviceId());
    // The parameter asks to keep the secret, the reverse of deleteSecret: true sends 0, false
    // sends 1.
    command.AddParamValue(ParamKeepSecret, static_cast<std::uint8_t>(deleteSecret ? 0 : 1));
    if (!m_sender->SendSessionBuddyCommand(command, onAnswer, onError, onFailure))
        PostError(callback, Refused());
}

void Account::DeleteLoginSecret(std::shared_ptr<qxguibackend::Account::ILoginKey> key)
{
    auto loginKey = std::dynamic_pointer_cast<LoginKey>(key);
    if (!loginKey)
        return;
    // Copied before the credentials are cleared at the end; the command needs the id and the text.
    const LoginToken token = loginKey->GetLoginToken();
    // With id 0 no command is sent and the secret is only cleared from the key.
    if (token.TokenId != 0)
    {
        qxhelper::BCommand command(TypeDeleteToken);
        command.AddParamValue(ParamTokenId, static_cast<std::uint32_t>(token.TokenId));
        command.AddParamString(ParamTokenText, token.TokenText);
        auto onAnswer = [](const qxhelper::BCommandPtr&, const std::wstring&) {
            qxhelper::LogMessage(L"Account::DeleteLoginSecret: Deleting token succeeded", qxhelper::LogLevelVerbose);
        };
        auto onError = [](const qxhelper::BCommandPtr&, const ErrorCode& error) {
            qxhelper::LogFormat(boost::wformat(L"Account::DeleteLoginSecret: Deleting token failed: %1%") %
                                    error.GetMessage(),
                                qxhelper::LogLevelError);
        };
        auto onFailure = [](std::uint8_t) {
            qxhelper::LogMessage(L"Account::DeleteLoginSecret: Deleting token failed (timeout)",
                                 qxhelper::LogLevelError);
        };
        if (IsConnected())
        {
            // With a connection the deletion goes as a session command. Without one there is no
            // session identity, so it goes as a plain command with parameter 249 set.
            m_sender->SendSessionBuddyCommand(command, onAnswer, onError, onFailure);
        }
        else
        {
            command.SetParam249(AccountWire::LoginParam249);
            m_sender->SendCommand(command, onAnswer, onError, onFailure);
        }
    }
    // Cleared whatever becomes of the command, whose outcome is only logged.
    loginKey->ClearCredentials();
}

void Account::OnRemoteLogout(const qxhelper::BCommandPtr& command)
{
    qxhelper::LogFormat(boost::wformat(L"%1%: received remote logout") % L"OnRemoteLogout", qxhelper::LogLevelInfo);
    const auto session = CurrentSession();
    // A logout that the current session does not verify is logged and otherwise ignored. A
    // verified one also wipes the credentials, so the key cannot log in again by itself.
    if (session && session->VerifyIncomingCommand(command))
        ForgetLoginSecret();
}

// ---------------------------------------------------------------- authentication

void Account::Authenticate(std::shared_ptr<LoginKey> key, std::shared_ptr<LoginResultCallback> callback)
{
    // Stored before the checks, because LoginError answers the pending callback and would
    // otherwise have none to tell.
    m_pendingLoginCallback = std::move(callback);
    if (!key || !key->CanLogin())
    {
        LoginError(AccountErrors::Make(Backend::IncompleteInput));
        return;
    }
    if (IsConnected())
    {
        qxhelper::LogMessage(L"Account::Authenticate: already logged in", qxhelper::LogLevelError);
        LoginError(NotNow());
        return;
    }
    if (IsLoginRunning())
    {
        qxhelper::LogMessage(L"Account::Authenticate: already logging in", qxhelper::LogLevelError);
        LoginError(NotNow());
        return;
    }
    m_loginSlot = m_localDevice->CreateAccountSlot();
    // The device gives out no slot, so the login ends here, before the key is locked or a session
    // is made.
    if (!m_loginSlot)
    {
        qxhelper::LogFormat(boost::wformat(L"%1%: there is already a connection from this device") % L"Authenticate",
                            qxhelper::LogLevelCritical);
        LoginError(AccountErrors::Make(AccountState::NoAccountSlot));
        return;
    }
    // Locked from here until ResetLogin unlocks it; code that has to change the key during the
    // session unlocks it for just that step.
    key->SetLocked(true);
    ExchangeLoginKey(key);
    const auto visibility = key->GetVisibility();
    m_visibility.store(static_cast<std::uint32_t>(visibility));
    const auto wireVisibility = static_cast<std::int32_t>(qxguibackend::Account::VisibilityToWire(visibility));
    // Handler and session are in place before the slot starts, because OnLoginSucceeded expects to
    // find the session there.
    InitCommandHandler();
    EnsureSession();
    // The login runs without an identity; OnLoginSucceeded sets the new one as soon as the answer
    // brings it.
    m_sender->SetSessionIdentity(boost::none);
    const Strong self = shared_from_this();
    const Weak weak = self;
    // The success handler holds the account, so a server session that comes about finds an owner
    // who can use it or log it out. The error handler holds it weakly, since a failure leaves
    // nothing to clean up once the account has gone.
    m_loginSlot->Authenticate(
        m_sender, m_frontend, m_backend, key, wireVisibility, m_clientFeatureMask,
        [self](std::uint32_t sessionId, const qxhelper::ByteArrayTuple& secret,
               const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
               const qxhelper::BCommandPtr& answer) { self->OnLoginSucceeded(sessionId, secret, encryption, answer); },
        [weak](const ErrorCode& error) {
            if (const auto account = weak.lock())
                account->LoginError(error);
        },
        m_statistics, m_clientFlag);
}

void Account::OnLoginSucceeded(std::uint32_t sessionId, const qxhelper::ByteArrayTuple& loginSecret,
                               const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                               const qxhelper::BCommandPtr& answer)
{
    // The session secret as the session and the sender share it: in memory
    // that no core file holds, overwritten when the last holder lets go,
    // after the logout.
    const qxhelper::ByteArrayTuple sessionSecret = qxhelper::SecretMemory::CopyTuple(loginSecret);
    const std::shared_ptr<LoginKey> key = CurrentLoginKey();
    // Without a session id or an answer there is no server session, so no logout is sent; the
    // credentials are cleared and the login ends as cancelled.
    if (sessionId == 0 || !answer)
    {
        if (key)
            key->ClearCredentials();
        LoginError(Cancelled());
        return;
    }

    // These defaults stand when the answer has no company id. With id 0 no rights object is made
    // either, and both company objects below hold null rights.
    std::uint32_t companyId = 0;
    std::wstring companyName;
    std::uint32_t rightsWord = 0;
    if (answer->HasParam(ParamCompanyId))
    {
        companyId = answer->GetParamValue<std::uint32_t>(ParamCompanyId).second;
        companyName = answer->GetParamString(ParamCompanyName).second;
        rightsWord = answer->GetParamValue<std::uint32_t>(ParamCompanyRights).second;
    }
    std::shared_ptr<CompanyRights> rights;
    if (companyId != 0)
    {
        qxhelper::LogFormat(boost::wformat(L"Account::Authenticate: is in company with rights = %1%") % rightsWord,
                            qxhelper::LogLevelInfo);
        rights = std::make_shared<CompanyRights>(rightsWord);
        m_companyRights = rights;
    }
    // Two objects with the same data and the same rights: this one, without a dispatcher, goes to
    // the session's record, and the next one, with the front-end dispatcher, is what GetCompany
    // returns.
    const auto recordCompany =
        std::make_shared<Company>(static_cast<std::int32_t>(companyId), companyName, rights, nullptr);
    const auto accountCompany =
        std::make_shared<Company>(static_cast<std::int32_t>(companyId), companyName, rights, m_frontend);

    const std::uint32_t accountId = answer->GetParamValue<std::uint32_t>(ParamAccountId).second;
    // Has to precede the checks below: each of them may send a logout, which is a session command
    // and needs this identity.
    m_sender->SetSessionIdentity(SessionIdentity{accountId, sessionId, sessionSecret});

    if (!encryption)
    {
        qxhelper::LogMessage(L"Account::Authenticate: failed to create encryption handler",
                             qxhelper::LogLevelCritical);
        // The server already has a session at this point, so it is logged out before the login is
        // reported as failed.
        SendLogoutCommand(false, nullptr);
        LoginError(AccountErrors::Make(Backend::InternalFailure));
        return;
    }
    if (m_cancelRequested)
    {
        SendLogoutCommand(false, nullptr);
        LoginError(Cancelled());
        return;
    }
    // SetActive(false) came while the login ran. The new session is logged out and the key goes
    // back to LoginOffline with the same callback, which stays unanswered until a later login
    // ends.
    if (!m_active.load())
    {
        SendLogoutCommand(false, nullptr);
        PostLoginState(LoginState::LoggingInOffline, NoError());
        ResetLoginSlot();
        LoginOffline(key, m_pendingLoginCallback);
        return;
    }

    // Done only now that the login can no longer be refused by the checks above.
    key->Persist();
    std::wstring tokenText;
    if (key->IsTransient() || key->HasToken())
    {
        // The text goes into the session's record. It stays empty when a new token is requested in
        // the other branch.
        tokenText = key->GetLoginToken().TokenText;
        // No token is made for this session: whoever asked for the current
        // token during the login hears now, not at some later login.
        if (key->HasToken())
        {
            const LoginToken token = key->GetLoginToken();
            AnswerWaitingTokenCallbacks(&token, NoError());
        }
        else
        {
            AnswerWaitingTokenCallbacks(nullptr, NotNow());
        }
    }
    else
    {
        CreateLoginTokenAfterLogin(accountId, encryption);
    }
    // A token made just now is sent after the record; its text reaches the
    // key, not this session.

    if (const auto session = CurrentSession())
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
        // The session takes over the connection here, before the client is told that it has
        // started.
        session->NewConnection(record, answer);
    }
    if (const auto client = SessionClient())
        client->OnSessionStarted(CurrentSession(), answer);

    auto result = std::make_shared<LoginResult>();
    // Only this result code brings a number in the text parameter; for any other code the value
    // stays as LoginResult sets it.
    if (answer->GetParamValue<std::uint32_t>(ParamResultCode).second ==
        static_cast<std::uint32_t>(AccountErrors::Master::ResultWithValue))
        result->Value = ParseLoginResult(answer->GetParamString(ParamResultText).second);

    // Taken out before the job is posted, so that a later LoginError or ResetLogin does not find a
    // callback that is already being answered.
    auto callback = std::move(m_pendingLoginCallback);
    m_pendingLoginCallback.reset();
    const Strong self = shared_from_this();
    m_frontend->Post([self, accountCompany, callback, result] {
        // Company and state are stored before the callback runs, so inside it IsLoggedIn is true
        // and GetCompany works. SetLoginState comes last and tells the listeners after the caller
        // has its result.
        self->StoreCompany(accountCompany);
        self->m_loginState.store(static_cast<std::uint32_t>(LoginState::LoggedIn));
        if (callback)
            callback->OnResult(result);
        self->SetLoginState(LoginState::LoggedIn, NoError());
    });
    const auto device = m_localDevice;
    m_backend->Post([device, accountId, companyId] { device->SetAccount(accountId, companyId); });
    m_reloginAttempts = 0;
}

void Account::CreateLoginTokenAfterLogin(std::uint32_t accountId,
                                         const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption)
{
    // Expects a valid encryption object; OnLoginSucceeded leaves before this call if it has none.
    const Weak weak = shared_from_this();
    auto tokenCallback = std::make_shared<LoginTokenCallback>(
        [weak](const LoginToken& token) {
            const auto self = weak.lock();
            if (!self)
                return;
            // After a logout there is no key and the token is not stored.
            if (const auto key = self->CurrentLoginKey())
            {
                // The key stays locked for the session; the token goes in
                // past the lock, as the login's own result.
                key->SetLocked(false);
                key->SetLoginToken(token);
                key->SetLocked(true);
            }
            self->m_loginTokenPending = false;
            self->AnswerWaitingTokenCallbacks(&token, NoError());
        },
        [weak](const ErrorCode& error) {
            qxhelper::LogMessage(L"Account::LoginInternal: Creating a login token failed", qxhelper::LogLevelError);
            const auto self = weak.lock();
            if (!self)
                return;
            // A failed token does not end the login: the session goes on, and only those waiting
            // for the token get the error.
            self->m_loginTokenPending = false;
            self->AnswerWaitingTokenCallbacks(nullptr, error);
        });
    const LoginSecretCreator secret(accountId);
    // The text of the new token takes the place of a password here, so the token can later open
    // the account key without the user's password.
    const auto keyBlob = encryption->ExportAccountKeyWrappedByPassword(secret.GetTokenText());
    // Set before the request: a refused send answers at once, inside it.
    m_loginTokenPending = true;
    const auto machine = GetLoginStateMachine();
    if (machine && machine->IsSsoLoginTokenSaveNeeded())
    {
        const std::weak_ptr<qxguibackend::Account::IAccountLoginStateMachine> weakMachine = machine;
        // Wraps the ordinary callback: the state machine saves the token first, then the key and
        // the waiting callbacks get it. If the machine has gone, only the saving is skipped.
        auto ssoCallback = std::make_shared<LoginTokenCallback>(
            [weakMachine, tokenCallback](const LoginToken& token) {
                if (const auto target = weakMachine.lock())
                    target->SaveSsoLoginToken(token);
                tokenCallback->OnResult(token);
            },
            [tokenCallback](const ErrorCode& error) { tokenCallback->OnError(error); });
        LoginTokenCreator(m_sender).DoCreateToken(0, true, secret, keyBlob, m_backend, ssoCallback);
        return;
    }
    LoginTokenCreator(m_sender).DoCreateToken(0, false, secret, keyBlob, m_backend, tokenCallback);
}

// ---------------------------------------------------------------- password change

void Account::ChangePassword(const std::wstring& newPassword, const std::wstring& currentPassword,
                             std::shared_ptr<SuccessCallback> callback)
{
    const Strong self = shared_from_this();
    m_backend->Post([self, newPassword, currentPassword, callback] {
        self->ChangePasswordInternal(newPassword, currentPassword, callback);
    });
}

void Account::ChangePasswordInternal(const std::wstring& newPassword, const std::wstring& currentPassword,
                                     const std::shared_ptr<SuccessCallback>& callback)
{
    // The change uses session commands and the session's encryption, so it is possible only while
    // connected.
    if (!IsConnected())
    {
        PostError(callback, NotNow());
        return;
    }
    // The change takes two round trips: a request for the salt of the current password, then the
    // change itself. The handlers are built in reverse order because onSalt captures the others,
    // and each holds the account weakly.
    const Weak weak = shared_from_this();
    auto onError = [weak, callback](const qxhelper::BCommandPtr&, const ErrorCode& error) {
        if (const auto self = weak.lock())
            self->PostError(callback, error);
    };
    auto onFailure = [weak, callback](std::uint8_t) {
        if (const auto self = weak.lock())
            self->PostError(callback, NoAnswer());
    };
    auto onFinalAnswer = [weak, newPassword, callback](const qxhelper::BCommandPtr&, const std::wstring&) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (const auto key = self->CurrentLoginKey())
        {
            // A key with a token is left alone. One without must take the new password, or its
            // next login would use the old one; it is locked for the session and so is unlocked
            // for this step.
            if (!key->HasToken())
            {
                key->SetLocked(false);
                key->SetPassword(newPassword);
                key->SetLocked(true);
            }
        }
        else
        {
            qxhelper::LogMessage(L"Account::ChangePassword: Account logged in, but no loginKey set",
                                 qxhelper::LogLevelError);
        }
        // Reported as a success even without a key, since the server has already accepted the
        // change.
        self->PostSuccess(callback);
    };
    auto onSalt = [weak, newPassword, currentPassword, callback, onError, onFailure,
                   onFinalAnswer](const qxhelper::BCommandPtr& answer, const std::wstring&) {
        const auto self = weak.lock();
        if (!self)
            return;
        // Read again after the round trip, because the session may have ended while the salt was
        // on its way.
        const auto session = self->CurrentSession();
        const auto data = session ? session->GetSessionData() : nullptr;
        const auto encryption = data ? data->GetBuddyDataEncryption() : nullptr;
        if (!encryption)
        {
            self->PostError(callback, AccountErrors::Make(Backend::InternalFailure));
            return;
        }
        const qxhelper::ByteArrayTuple salt = answer->GetParam(ParamSalt);
        const std::uint32_t accountId = data->GetAccountId();
        const LoginSecretCreator newSecret(accountId, newPassword);
        // The current password needs the server's salt to give the verifier the server knows. The
        // new secret is built without one and supplies its own, which is sent along with its
        // verifier.
        const LoginSecretCreator currentSecret(accountId, currentPassword, salt);
        if (!newSecret.IsValid() || !currentSecret.IsValid())
        {
            qxhelper::LogMessage(L"Account::ChangePassword: creating password verifier failed",
                                 qxhelper::LogLevelError);
            self->PostError(callback, AccountErrors::Make(Backend::InternalFailure));
            return;
        }
        // The account key is wrapped again with the new password and sent in the same command as
        // the verifier, so the password that logs in is also the one that opens the key.
        const auto keyBlob = encryption->ExportAccountKeyWrappedByPassword(newPassword);
        qxhelper::BCommand change(TypePasswordChange);
        change.AddParamValue(ParamPasswordChangeFlag, static_cast<std::uint32_t>(1));
        change.AddParamByteArray(ParamVerifier, newSecret.GetVerifier());
        change.AddParamByteArray(ParamSalt, newSecret.GetSalt());
        change.AddParamByteArray(ParamCurrentVerifier, currentSecret.GetVerifier());
        change.AddParamByteArray(ParamKeyBlob, keyBlob);
        if (!self->m_sender->SendSessionBuddyCommand(change, onFinalAnswer, onError, onFailure))
            self->PostError(callback, Refused());
    };
    qxhelper::BCommand request(TypePasswordSalt);
    if (!m_sender->SendSessionBuddyCommand(request, onSalt, onError, onFailure))
        PostError(callback, Refused());
}

// ---------------------------------------------------------------- online state

void Account::SetActive(bool active)
{
    // A repeated call does nothing, so the device signal is not connected a second time.
    if (m_active.load() == active)
        return;
    if (active)
    {
        const Weak weak = shared_from_this();
        // Connected before the lock is taken, so the device's code does not run under m_mutex.
        boost::signals2::connection connection = m_localDevice->ConnectChanged([weak] {
            if (const auto self = weak.lock())
                self->UpdateStateAsync();
        });
        qxhelper::MutexLock lock(m_mutex);
        m_deviceChanged = connection;
    }
    else
    {
        // Cut once the lock, held only for the swap, is released.
        boost::signals2::scoped_connection connection;
        {
            qxhelper::MutexLock lock(m_mutex);
            connection.swap(m_deviceChanged);
        }
    }
    // Set before UpdateStateAsync, which reads it.
    m_active.store(active);
    UpdateStateAsync();
}

void Account::UpdateStateAsync()
{
    // Both flags are read at the time of the call and travel with the job, so UpdateState works
    // with a fixed pair however late it runs.
    const bool active = m_active.load();
    const bool keepAlive = m_localDevice->GetKeepAliveFlag();
    const Weak weak = shared_from_this();
    m_backend->Post([weak, active, keepAlive] {
        if (const auto self = weak.lock())
            self->UpdateState(active, keepAlive);
    });
}

void Account::UpdateState(bool active, bool keepAlive)
{
    // Online takes both flags. Going inactive while the device has no connection leaves online at
    // false, for example, and the early return skips everything below.
    const bool online = active && keepAlive;
    if (online == m_online)
        return;
    qxhelper::LogFormat(boost::wformat(L"Account::UpdateState: KA = %1%, active = %2%") % keepAlive % active,
                        qxhelper::LogLevelInfo);
    m_online = online;
    const std::shared_ptr<LoginKey> key = CurrentLoginKey();
    // Copied, not moved: if no branch needs a restart, the running login keeps its callback.
    const auto callback = m_pendingLoginCallback;
    // Gives up the running attempt and parks key and callback. The slot is reset first, so that
    // CanRelogin is true afterwards and the next change to online resumes the login.
    const auto restart = [this, key, callback] {
        PostLoginState(LoginState::LoggingInOffline, NoError());
        ResetLoginSlot();
        LoginOffline(key, callback);
    };
    // Not a waiting login: one is running, the account is connected, or there is no usable key.
    if (!CanRelogin())
    {
        const bool loginRuns = IsLoginRunning();
        if (loginRuns && !online)
        {
            // The device still has its connection, so the account was made inactive. A running
            // login is left to finish, and OnLoginSucceeded then parks it; only one with
            // IsTfaPending is restarted here.
            if (keepAlive)
            {
                if (m_loginSlot->IsTfaPending())
                    restart();
            }
            else if (m_cancelRequested)
            {
                LoginError(Cancelled());
            }
            else if (m_reloginAttempts < MaxReloginAttempts)
            {
                ++m_reloginAttempts;
                restart();
            }
            else
            {
                LoginError(AccountErrors::Make(Backend::RestartsExhausted));
            }
        }
        else if (!loginRuns && !IsConnected())
        {
            // Nothing is running, so this mainly posts the state that fits the new m_online:
            // LoggedOut when online, LoggedOutOffline when not.
            ResetLogin(NoError(), false);
        }
        else if (IsConnected() && !online)
        {
            // A logout can reach the server only while the device has its connection. If that is
            // what was lost, the session is just suspended on this side.
            if (keepAlive)
                SendLogoutCommand(false, nullptr);
            PostLoginState(LoginState::LoggingInOffline, NoError());
            // No callback is passed, as the login that made this session has already been
            // answered. The suspended session stays stored for EnsureSession to reuse.
            LoginOffline(key, nullptr);
            ResetLoginSlot();
        }
        return;
    }
    // Going offline changes nothing for a login that is already waiting; going online starts it
    // with the callback it was parked with.
    if (online)
    {
        PostLoginState(LoginState::LoggingIn, NoError());
        Authenticate(key, callback);
    }
}

// ---------------------------------------------------------------- shutdown

void Account::Shutdown()
{
    // Comes first because it needs the session client, which is dropped below.
    if (IsConnected())
        InterruptSession();
    boost::signals2::scoped_connection deviceChanged;
    {
        qxhelper::MutexLock lock(m_mutex);
        m_sessionClient.reset();
        // Swapped out under the lock and disconnected after it, so no signal code runs while
        // m_mutex is held.
        deviceChanged.swap(m_deviceChanged);
    }
    deviceChanged.disconnect();
    // Listeners are cut off before the reset, so they hear nothing of the state changes that
    // shutting down brings.
    m_loginStateChanged.disconnect_all_slots();
    m_visibilityChanged.disconnect_all_slots();
    m_sender->Shutdown();
    const Weak weak = shared_from_this();
    m_backend->Post([weak] {
        // Queued because the reset works on back-end fields. True suppresses the state post;
        // pending token callbacks are still answered, with NotNow.
        if (const auto self = weak.lock())
            self->ResetLogin(NoError(), true);
    });
}

} // namespace Detail
} // namespace qxguibackend
