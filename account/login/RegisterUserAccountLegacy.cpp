/*
 * Keeps what the registration of a user account works with: the callback for its outcome, the
 * front-end and back-end dispatchers, the account as a weak pointer, the registration data and a
 * registration object that runs on the back-end dispatcher. The weak pointer means that a
 * registration does not keep its account alive.
 */
#include "account/login/RegisterUserAccountLegacy.h"

#include <utility>

#include <boost/make_shared.hpp>

#include "account/login/AccountRegistration.h"

namespace qxguibackend
{
namespace Detail
{

// The registration object is built from m_backend and not from the parameter, which has been moved
// from by then. For this m_backend has to be declared before m_registration in the class.
RegisterUserAccountLegacy::RegisterUserAccountLegacy(std::shared_ptr<Callback> callback,
                                                     boost::shared_ptr<qxclientbase::IDispatcher> frontendDispatcher,
                                                     boost::shared_ptr<qxclientbase::IDispatcher> backendDispatcher,
                                                     std::weak_ptr<qxguibackend::Account::IAccount> account,
                                                     std::shared_ptr<qxguibackend::Account::IAccountRegistrationData> data)
    : m_callback(std::move(callback)), m_frontend(std::move(frontendDispatcher)),
      m_backend(std::move(backendDispatcher)), m_account(std::move(account)), m_data(std::move(data)),
      m_registration(boost::make_shared<AccountRegistration>(m_backend))
{
}

RegisterUserAccountLegacy::~RegisterUserAccountLegacy() = default;

void RegisterUserAccountLegacy::Start()
{
    // Filled in by the next commit.
    if (m_callback)
        m_callback->OnError(ErrorCode(0, ErrorCode::CategoryAccount));
}

void RegisterUserAccountLegacy::StartLogin(bool) {}
void RegisterUserAccountLegacy::Finalize(const std::shared_ptr<qxguibackend::Account::LoginResult>&) {}
void RegisterUserAccountLegacy::Error(const ErrorCode&) {}

} // namespace Detail
} // namespace qxguibackend
