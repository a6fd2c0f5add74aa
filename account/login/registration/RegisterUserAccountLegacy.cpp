/*
 * Chains two asynchronous steps, registration and login, so that each starts from the outcome
 * handler of the one before. Start copies the e-mail address and password into members, because
 * StartLogin builds its login key from them only after the server has answered. Success passes
 * through StartLogin to Finalize, while a failure at either step goes straight to Error. The
 * handlers capture a shared pointer to the object, which keeps it alive between the steps.
 */
#include "account/login/registration/RegisterUserAccountLegacy.h"

#include <string>
#include <utility>

#include <boost/make_shared.hpp>

#include "account/async/AccountErrors.h"
#include "account/login/credentials/LoginKey.h"
#include "account/login/registration/AccountRegistration.h"
#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Detail
{

// The registration is given m_backend and not the parameter, which has been moved from by then.
// This relies on m_backend being declared before m_registration, since members are initialised in
// the order of their declaration.
RegisterUserAccountLegacy::RegisterUserAccountLegacy(
    std::shared_ptr<Callback> callback, boost::shared_ptr<qxclientbase::IDispatcher> frontendDispatcher,
    boost::shared_ptr<qxclientbase::IDispatcher> backendDispatcher,
    std::weak_ptr<qxguibackend::Account::IAccount> account,
    std::shared_ptr<qxguibackend::Account::IAccountRegistrationData> data,
    std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc, std::weak_ptr<qxhelper::ISettings> settings)
    : m_callback(std::move(callback)), m_frontend(std::move(frontendDispatcher)),
      m_backend(std::move(backendDispatcher)), m_account(std::move(account)), m_data(std::move(data)),
      m_registration(boost::make_shared<AccountRegistration>(m_backend, std::move(ipc), std::move(settings)))
{
}

RegisterUserAccountLegacy::~RegisterUserAccountLegacy() = default;

void RegisterUserAccountLegacy::Start()
{
    // Needs an existing shared owner, so this work cannot move into the constructor.
    const std::shared_ptr<RegisterUserAccountLegacy> self = shared_from_this();
    auto completion = boost::make_shared<AccountRegistration::Completion>(m_frontend, self);
    completion->SetResultHandler([self](const bool& registered) { self->StartLogin(registered); });
    completion->SetErrorHandler([self](const ErrorCode& error) { self->Error(error); });

    if (!m_data)
    {
        // Nothing to register with: the same answer as empty inputs.
        m_frontend->Post([self] { self->Error(AccountErrors::Make(AccountErrors::Backend::IncompleteInput)); });
        return;
    }
    const auto createdFrom = m_data->GetAccountCreatedFrom();
    const bool flag = m_data->GetRegistrationFlag();
    // The user name stays local because the login goes by e-mail address and password alone.
    m_password = m_data->GetPassword();
    m_email = m_data->GetEmail();
    const std::wstring userName = m_data->GetUserName();

    m_registration->RegisterAccount(userName, m_email, m_password, flag, createdFrom, completion);
}

// The argument is ignored: a failed registration arrives at Error instead.
void RegisterUserAccountLegacy::StartLogin(bool)
{
    auto key = std::make_shared<LoginKey>(false);
    // A two-factor request during this login stays unanswered: the new
    // account cannot have a second factor yet.
    key->SetTwoFactorCallback([](qxguibackend::Account::ILoginKey::TwoFactorResponder) {});
    key->SetLoginName(m_email);
    key->SetPassword(m_password);

    const std::shared_ptr<RegisterUserAccountLegacy> self = shared_from_this();
    auto callback = std::make_shared<qxguibackend::Account::LoginResultCallback>(
        [self](std::shared_ptr<qxguibackend::Account::LoginResult> result) { self->Finalize(result); },
        [self](const ErrorCode& error) { self->Error(error); });

    // The account is held weakly and may have gone while the registration ran. The new account
    // then exists on the server, yet the flow still ends with an error because nobody is logged
    // in.
    const auto account = m_account.lock();
    if (!account)
    {
        Error(AccountErrors::Make(AccountErrors::Backend::InternalFailure));
        return;
    }
    account->Login(key, callback);
}

void RegisterUserAccountLegacy::Finalize(const std::shared_ptr<qxguibackend::Account::LoginResult>&)
{
    qxhelper::LogMessage(L"RegisterUserAccountLegacy::Finalize: registered and logged in", qxhelper::LogLevelInfo);
    // A null callback is allowed; the outcome is then only logged.
    if (m_callback)
        m_callback->OnResult(Success());
}

void RegisterUserAccountLegacy::Error(const ErrorCode& error)
{
    qxhelper::LogFormat(boost::wformat(L"RegisterUserAccountLegacy::Error: id %1%, category %2%") % error.GetId() %
                            error.GetCategory(),
                        qxhelper::LogLevelError);
    if (m_callback)
        m_callback->OnError(error);
}

} // namespace Detail
} // namespace qxguibackend
