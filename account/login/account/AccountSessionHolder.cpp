/*
 * Holds the account's current session and passes each turn of its life on to the session client.
 * Ensure and Suspend can create a session, and both store it before they announce it; Interrupt,
 * End and Suspend tell the client first and then act on the session. DropTerminated empties the
 * place again once the session has run out. A missing client or session is skipped at every step.
 */
#include "account/login/account/AccountSessionHolder.h"

#include <utility>

#include "account/session/AccountSession.h"
#include "account/session/IAccountSessionData.h"
#include "account/session/SessionStateBase.h"
#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
// False as well when there is no session or it has no data, so callers needn't check for null
// first.
bool HasState(const std::shared_ptr<AccountSession>& session, std::int32_t state)
{
    const auto data = session ? session->GetSessionData() : nullptr;
    return data && data->GetState() == state;
}
} // namespace

AccountSessionHolder::AccountSessionHolder(boost::shared_ptr<qxclientbase::IDispatcher> backend)
    : m_backend(std::move(backend))
{
}

boost::signals2::connection AccountSessionHolder::ConnectCreated(Account::IAccount::SessionCreatedHandler handler)
{
    return m_created.connect(std::move(handler));
}

std::shared_ptr<AccountSession> AccountSessionHolder::Current() const { return std::atomic_load(&m_session); }

bool AccountSessionHolder::IsConnected() const { return HasState(Current(), SessionStateBase::StateNumberConnected); }

std::uint32_t AccountSessionHolder::GetAccountId() const
{
    // One snapshot serves the whole method, so a session replaced meanwhile can't vanish between
    // the check and the use.
    const auto session = Current();
    const auto data = session ? session->GetSessionData() : nullptr;
    return data ? data->GetAccountId() : 0;
}

void AccountSessionHolder::SetClient(std::weak_ptr<IAccountSessionClient> client)
{
    qxhelper::MutexLock lock(m_mutex);
    m_client = std::move(client);
}

std::shared_ptr<IAccountSessionClient> AccountSessionHolder::Client() const
{
    qxhelper::MutexLock lock(m_mutex);
    // The strong pointer returned keeps the client alive for the caller's call, which runs after
    // the lock is released.
    return m_client.lock();
}

void AccountSessionHolder::DropClient()
{
    qxhelper::MutexLock lock(m_mutex);
    m_client.reset();
}

void AccountSessionHolder::Ensure()
{
    auto session = Current();
    // A session in any state other than terminated is kept, and nothing is announced for it; the
    // client hears OnSessionStarting in either case.
    if (!session || HasState(session, SessionStateBase::StateNumberTerminated))
    {
        session = std::make_shared<AccountSession>(m_backend);
        // Stored first, so that a handler of the signal that asks for Current already gets the new
        // session.
        Store(session);
        Announce(session);
    }
    if (const auto client = Client())
        client->OnSessionStarting();
}

void AccountSessionHolder::Interrupt()
{
    if (const auto client = Client())
        client->OnAccountShutdown();
    if (const auto session = Current())
        session->AnnounceDisconnect();
}

void AccountSessionHolder::End()
{
    if (const auto client = Client())
        client->OnSessionEnded(false);
    if (const auto session = Current())
        session->Terminate();
}

void AccountSessionHolder::Suspend(std::uint32_t accountId, const std::wstring& tokenText)
{
    // Checked before the session suspends, because afterwards it may no longer report itself
    // connected and the client would miss the call.
    if (IsConnected())
    {
        if (const auto client = Client())
            client->OnSessionEnded(true);
    }
    if (const auto session = Current())
    {
        session->Suspend();
    }
    else if (accountId != 0)
    {
        // Built from the stored token's account id and text, so there is a session to work with
        // offline. With accountId 0 and no session, nothing is created.
        auto suspended = std::make_shared<AccountSession>(m_backend, accountId, tokenText);
        Store(suspended);
        Announce(suspended);
    }
}

void AccountSessionHolder::DropTerminated()
{
    if (HasState(Current(), SessionStateBase::StateNumberTerminated))
        Store(nullptr);
}

void AccountSessionHolder::Store(std::shared_ptr<AccountSession> session)
{
    std::atomic_store(&m_session, std::move(session));
}

void AccountSessionHolder::Announce(const std::shared_ptr<AccountSession>& session) { m_created(session); }

} // namespace Detail
} // namespace qxguibackend
