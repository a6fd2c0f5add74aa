#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "account/login/IAccount.h"
#include "account/login/account/IAccountSessionClient.h"
#include "foundation/threads/IDispatcher.h"
#include "foundation/locks/Mutex.h"

namespace qxguibackend
{
namespace Detail
{
class AccountSession;

// The account's current session, the signal that announces a new one and
// the session client that hears how the session goes. The session is read
// on every thread while the back-end dispatcher replaces it, so it is loaded
// and stored only atomically; the client is replaced on the callers' threads
// and read on both dispatchers, under the part's lock. Calls into the
// session and the client run unlocked.
class AccountSessionHolder : private boost::noncopyable
{
public:
    explicit AccountSessionHolder(boost::shared_ptr<qxclientbase::IDispatcher> backend);

    boost::signals2::connection ConnectCreated(Account::IAccount::SessionCreatedHandler handler);

    std::shared_ptr<AccountSession> Current() const;
    // A current session that reports itself connected.
    bool IsConnected() const;
    // The current session's account id; 0 without a session.
    std::uint32_t GetAccountId() const;

    void SetClient(std::weak_ptr<IAccountSessionClient> client);
    std::shared_ptr<IAccountSessionClient> Client() const;
    void DropClient();

    // A new session unless one lives that has not terminated; then the
    // client hears that a session starts.
    void Ensure();
    // The client hears that the account shuts down; the session announces
    // that it disconnects.
    void Interrupt();
    // The client hears that the session ended; the session terminates.
    void End();
    // Offline: a connected session's client hears that it is suspended, and
    // the session suspends. Without a session, one starts suspended for the
    // account of a stored token (accountId 0: none).
    void Suspend(std::uint32_t accountId, const std::wstring& tokenText);
    // A session that has terminated is forgotten.
    void DropTerminated();

private:
    void Store(std::shared_ptr<AccountSession> session);
    void Announce(const std::shared_ptr<AccountSession>& session);

    const boost::shared_ptr<qxclientbase::IDispatcher> m_backend;
    // Read and replaced only with the atomic shared-pointer operations.
    std::shared_ptr<AccountSession> m_session;
    mutable qxhelper::Mutex m_mutex;
    std::weak_ptr<IAccountSessionClient> m_client QX_GUARDED_BY(m_mutex);
    boost::signals2::signal<void(const std::shared_ptr<Account::IAccountSession>&)> m_created;
};

} // namespace Detail
} // namespace qxguibackend
