#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/noncopyable.hpp>
#include <boost/signals2/signal.hpp>

#include "account/login/IAccount.h"
#include "foundation/locks/Mutex.h"

namespace qxguibackend
{
namespace Detail
{

// The account's login state as callers on any thread read it, the signal
// that announces its changes and the company, which exists only while the
// account is logged in. The state is atomic; the company is replaced on the
// front-end dispatcher and read anywhere, under the part's lock.
class AccountLoginState : private boost::noncopyable
{
public:
    using LoginState = Account::LoginState;

    boost::signals2::connection Connect(Account::IAccount::LoginStateHandler handler);
    void DisconnectAll();

    LoginState Get() const;
    // The state at creation, before anyone listens: not announced.
    void Init(LoginState state);
    // Drops the company unless the state is LoggedIn, stores the state and
    // announces it on the calling thread.
    void Set(LoginState state, const ErrorCode& error);
    // Logged in with this company, announced later: the login's own callback
    // already sees the account logged in.
    void EnterLoggedIn(std::shared_ptr<Account::ICompany> company);
    std::shared_ptr<Account::ICompany> GetCompany() const;

private:
    void StoreCompany(std::shared_ptr<Account::ICompany> company);

    std::atomic<std::uint32_t> m_state{0};
    mutable qxhelper::Mutex m_mutex;
    std::shared_ptr<Account::ICompany> m_company QX_GUARDED_BY(m_mutex);
    boost::signals2::signal<void(LoginState, const ErrorCode&)> m_changed;
};

} // namespace Detail
} // namespace qxguibackend
