/*
 * Keeps the login state, the company and the change signal in step. The state is a lock-free
 * atomic and the company sits behind the mutex, so the two are not read as one unit: a caller that
 * has just seen LoggedIn must still be ready for a null company.
 */
#include "account/login/account/AccountLoginState.h"

#include <utility>

#include "account/company/ICompany.h"
#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{
namespace Detail
{

boost::signals2::connection AccountLoginState::Connect(Account::IAccount::LoginStateHandler handler)
{
    return m_changed.connect(std::move(handler));
}

void AccountLoginState::DisconnectAll() { m_changed.disconnect_all_slots(); }

AccountLoginState::LoginState AccountLoginState::Get() const { return static_cast<LoginState>(m_state.load()); }

void AccountLoginState::Init(LoginState state) { m_state.store(static_cast<std::uint32_t>(state)); }

void AccountLoginState::Set(LoginState state, const ErrorCode& error)
{
    if (state != LoginState::LoggedIn)
        StoreCompany(nullptr);
    // Stored before the signal fires, so a handler that calls Get sees the new state; no lock is
    // held while handlers run.
    m_state.store(static_cast<std::uint32_t>(state));
    m_changed(state, error);
}

void AccountLoginState::EnterLoggedIn(std::shared_ptr<Account::ICompany> company)
{
    // The company goes in first, so that LoggedIn is not visible before it is there.
    StoreCompany(std::move(company));
    m_state.store(static_cast<std::uint32_t>(LoginState::LoggedIn));
}

std::shared_ptr<Account::ICompany> AccountLoginState::GetCompany() const
{
    qxhelper::MutexLock lock(m_mutex);
    return m_company;
}

void AccountLoginState::StoreCompany(std::shared_ptr<Account::ICompany> company)
{
    // The old company goes once the lock is released.
    {
        qxhelper::MutexLock lock(m_mutex);
        m_company.swap(company);
    }
}

} // namespace Detail
} // namespace qxguibackend
