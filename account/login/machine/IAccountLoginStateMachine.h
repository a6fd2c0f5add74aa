#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "account/login/IAccount.h"

namespace qxguibackend
{
namespace Account
{

class ICredentialCache;

// The login's progress, one step after the other. The numbers are the ones
// the machine's trace and its log lines show.
enum class DetailedLoginState : std::int32_t
{
    NotStarted = 0,
    Offline = 1,
    OfflineWithToken = 2,
    // Online, no login name yet.
    WaitingForName = 3,
    // The name (or a token) is known; the single-sign-on check runs.
    CheckingSso = 4,
    SsoRequired = 5,
    SsoLoginRunning = 6,
    PasswordNeeded = 7,
    CredentialsComplete = 8,
    // The account's login runs.
    Authenticating = 9,
    TfaCodeAsked = 10,
    // Waiting for the account to report its login state.
    WaitingForAccount = 11,
    LoggedIn = 12,
};

enum class LoginError : std::int32_t
{
    SsoManagerMissing = 0,
    SsoFailed = 1,
    WrongState = 4,
};

// Leads one account from not started to logged in, step by step, for the
// automatic login at start-up. Observers see each state change and every
// failure (with a trace of the calls that led there).
class IAccountLoginStateMachine
{
public:
    using StateChangedHandler = std::function<void(DetailedLoginState oldState, DetailedLoginState newState)>;
    using ErrorHandler = std::function<void(LoginError error, const std::wstring& trace)>;
    using CancelledHandler = std::function<void()>;

    // Modes: the user answers each step, the machine advances by itself as
    // far as the stored credentials go, or credentials are never stored.
    static constexpr std::int32_t ModeInteractive = 0;
    static constexpr std::int32_t ModeAutomatic = 1;
    static constexpr std::int32_t ModeUnstored = 2;

    virtual ~IAccountLoginStateMachine() = default;

    virtual boost::signals2::connection ConnectLoginStateChanged(StateChangedHandler handler) = 0;
    virtual boost::signals2::connection ConnectLoginError(ErrorHandler handler) = 0;
    virtual boost::signals2::connection ConnectLoginCancelled(CancelledHandler handler) = 0;
    // Starts from NotStarted only; later calls do nothing.
    virtual void StartMachine() = 0;
    virtual void SetLoginName(const std::wstring& name) = 0;
    virtual void SetPassword(const std::wstring& password) = 0;
    virtual void SetLoginToken(const LoginToken& token) = 0;
    virtual void SetTfaCode(std::int32_t code) = 0;
    virtual void AbortTfa() = 0;
    // Runs the account's login once the credentials are complete; in any
    // other state the callback gets AccountState::NotNow and nothing starts.
    virtual void StartLogin(std::shared_ptr<LoginResultCallback> callback) = 0;
    virtual void SetMode(std::int32_t mode) = 0;
    // Used when the login key is next created.
    virtual void SetLoginKeyStorage(std::shared_ptr<ICredentialCache> storage) = 0;
    virtual DetailedLoginState GetLoginState() = 0;
    virtual void CancelLogin() = 0;
    virtual void EnableOneTimeAutoLogin() = 0;
    virtual std::wstring GetSsoLoginURL() = 0;
    // Only checks that the account still exists.
    virtual void TouchAccount() = 0;
    // The visibility (0-3) the login key logs in with.
    virtual void SetLoginKeyMode(std::int32_t mode) = 0;
    virtual bool IsSsoLoginTokenSaveNeeded() = 0;
    virtual void SaveSsoLoginToken(const LoginToken& token) = 0;
};

} // namespace Account
} // namespace qxguibackend
