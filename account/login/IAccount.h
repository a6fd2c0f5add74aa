#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"

namespace qxguibackend
{
namespace Detail
{
class ILocalDevice;
class KeepAliveSource;
} // namespace Detail

namespace Account
{
class IAccountSession;
class IAccountProfile;
class ICompany;
class ILoginKey;
class IAccountLoginStateMachine;
class IAccountRegistrationData;

enum class LoginState : std::uint32_t
{
    LoggedOutOffline = 0,
    LoggingInOffline = 1,
    LoggedOut = 2,
    LoggingIn = 3,
    LoggedIn = 4,
};

// Sent to the server as value + 1 (VisibilityToWire); anything outside 0-3
// goes out as 0.
enum class AccountVisibility : std::uint32_t
{
    Visibility0 = 0,
    Visibility1 = 1,
    Visibility2 = 2,
    Visibility3 = 3,
};

inline std::uint32_t VisibilityToWire(AccountVisibility visibility)
{
    const auto value = static_cast<std::uint32_t>(visibility);
    return value <= 3 ? value + 1 : 0;
}

// Only reported; this system never changes the account's copy.
struct SsoLoginStateInfo
{
    std::int32_t State = 0;
    std::wstring Text;
};

// 0 unless the final login answer carries result code 33 with a number.
struct LoginResult
{
    std::int32_t Value = 0;
};

// A login token the server issued for this account; its secret is a
// password equivalent and never goes into a log line.
struct LoginToken
{
    std::int32_t TokenId = 0;
    std::wstring TokenText;
    std::wstring TokenSecret;

    bool IsValid() const { return TokenId != 0 && !TokenText.empty(); }
};

using LoginResultCallback = ResultAndErrorCallback<std::shared_ptr<LoginResult>>;
using SuccessCallback = ResultAndErrorCallback<Success>;
using LoginTokenCallback = ResultAndErrorCallback<const LoginToken&>;

// The user's account on the master servers: login, logout, the session, the
// profile and company, tokens, password and visibility. Callbacks and
// login-state changes arrive on the front-end dispatcher; every asynchronous
// operation answers its callback exactly once.
class IAccount
{
public:
    using LoginStateHandler = std::function<void(LoginState state, const ErrorCode& error)>;
    using VisibilityHandler = std::function<void(AccountVisibility visibility)>;
    using SessionCreatedHandler = std::function<void(const std::shared_ptr<IAccountSession>& session)>;
    using SsoLoginStateHandler = std::function<void(const SsoLoginStateInfo& info)>;

    virtual boost::signals2::connection ConnectLoginStateChanged(LoginStateHandler handler) = 0;
    virtual boost::signals2::connection ConnectVisibilityChanged(VisibilityHandler handler) = 0;
    virtual boost::signals2::connection ConnectSessionCreated(SessionCreatedHandler handler) = 0;
    virtual boost::signals2::connection ConnectSsoLoginStateChanged(SsoLoginStateHandler handler, bool callNow) = 0;
    virtual LoginState GetLoginState() const = 0;
    virtual bool IsOptionFlagEffective() const = 0;
    virtual std::uint32_t GetAccountId() const = 0;
    virtual std::shared_ptr<IAccountProfile> GetProfile() const = 0;
    virtual std::shared_ptr<ICompany> GetCompany() const = 0;
    virtual std::shared_ptr<IAccountSession> GetSession() const = 0;
    virtual bool IsLoggedIn() const = 0;
    virtual bool IsLoggingIn() const = 0;
    virtual void SetVisibility(AccountVisibility visibility, std::shared_ptr<SuccessCallback> callback) = 0;
    virtual AccountVisibility GetVisibility() const = 0;
    virtual void Login(std::shared_ptr<ILoginKey> key, std::shared_ptr<LoginResultCallback> callback) = 0;
    virtual void Logout(bool deleteSecret, std::shared_ptr<SuccessCallback> callback) = 0;
    virtual void LogoutWithoutCallback() = 0;
    virtual void DeleteLoginSecret(std::shared_ptr<ILoginKey> key) = 0;
    virtual bool HasAccountFlag() const = 0;
    virtual void CreateTemporaryToken(std::shared_ptr<LoginTokenCallback> callback) = 0;
    virtual void GetCurrentToken(std::shared_ptr<LoginTokenCallback> callback) = 0;
    virtual void ChangePassword(const std::wstring& newPassword, const std::wstring& currentPassword,
                                std::shared_ptr<SuccessCallback> callback) = 0;
    virtual void SetActive(bool active) = 0;
    virtual bool IsActive() const = 0;
    virtual void UpgradeLocalAccount(std::shared_ptr<IAccountRegistrationData> data,
                                     std::shared_ptr<SuccessCallback> callback) = 0;
    virtual void Shutdown() = 0;
    virtual std::shared_ptr<Detail::ILocalDevice> GetLocalDevice() const = 0;
    virtual std::shared_ptr<IAccountLoginStateMachine> GetLoginStateMachine() const = 0;
    virtual void SetLoginStateMachine(std::shared_ptr<IAccountLoginStateMachine> machine) = 0;
    virtual void SetOptionFlag(bool flag) = 0;

    // What the login state machine needs besides the operations above.
    virtual std::shared_ptr<Detail::KeepAliveSource> GetKeepAliveSource() const = 0;
    virtual void SetSsoLogin(bool ssoLogin) = 0;
    // The visibility of the current login's key (as a number 0-3).
    virtual std::int32_t GetLoginMode() const = 0;
    // The same as HasAccountFlag.
    virtual bool HasProfileFlag() const = 0;

    virtual ~IAccount() = default;
};

} // namespace Account
} // namespace qxguibackend
