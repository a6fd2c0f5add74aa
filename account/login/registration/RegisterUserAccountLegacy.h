#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "account/login/IAccount.h"
#include "account/login/registration/IAccountRegistrationData.h"
#include "foundation/threads/IDispatcher.h"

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
namespace Detail
{
class AccountRegistration;

// Turns a local account into a registered one: registers a new account with
// the master, then logs the account in with the e-mail address and password
// just registered, and reports success or the first error to the caller. It
// is held only by the handlers of its pending step, so it goes away once the
// flow has ended.
class RegisterUserAccountLegacy : public std::enable_shared_from_this<RegisterUserAccountLegacy>
{
public:
    using Callback = ResultAndErrorCallback<Success>;

    // The registration works on the back-end dispatcher, over the link and
    // with the settings given; its outcome and the login's are handled on
    // the front-end dispatcher.
    RegisterUserAccountLegacy(std::shared_ptr<Callback> callback,
                              boost::shared_ptr<qxclientbase::IDispatcher> frontendDispatcher,
                              boost::shared_ptr<qxclientbase::IDispatcher> backendDispatcher,
                              std::weak_ptr<qxguibackend::Account::IAccount> account,
                              std::shared_ptr<qxguibackend::Account::IAccountRegistrationData> data,
                              std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
                              std::weak_ptr<qxhelper::ISettings> settings);
    ~RegisterUserAccountLegacy();

    RegisterUserAccountLegacy(const RegisterUserAccountLegacy&) = delete;
    RegisterUserAccountLegacy& operator=(const RegisterUserAccountLegacy&) = delete;

    // Called once, right after construction, on an object owned by a shared
    // pointer.
    void Start();

private:
    void StartLogin(bool registered);
    void Finalize(const std::shared_ptr<qxguibackend::Account::LoginResult>& result);
    void Error(const ErrorCode& error);

    const std::shared_ptr<Callback> m_callback;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_frontend;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_backend;
    const std::weak_ptr<qxguibackend::Account::IAccount> m_account;
    const std::shared_ptr<qxguibackend::Account::IAccountRegistrationData> m_data;
    boost::shared_ptr<AccountRegistration> m_registration;
    // Read in Start; the login needs them after the registration.
    std::wstring m_email;
    std::wstring m_password;
};

} // namespace Detail
} // namespace qxguibackend
