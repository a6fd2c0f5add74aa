/*
 * Moves the account's session from one state object to the next and answers queries from whichever
 * state is current. A transition asks the current state for its successor; a different one is
 * swapped in atomically and then announced. Reading the current state and replacing it are
 * separate steps, so transitions rely on a single driver, while queries may come from any thread.
 */
#include "account/session/AccountSession.h"

#include <atomic>

#include "account/session/StateInitializing.h"
#include "account/session/StateSuspended.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Detail
{

AccountSession::AccountSession(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher)
    : m_dispatcher(dispatcher), m_state(std::make_shared<StateInitializing>())
{
}

AccountSession::AccountSession(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                               std::uint32_t accountId, std::wstring loginToken)
    : m_dispatcher(dispatcher), m_state(std::make_shared<StateSuspended>(accountId, std::move(loginToken)))
{
}

AccountSession::~AccountSession() = default;

boost::signals2::connection AccountSession::ConnectStateChanged(StateChangedHandler handler)
{
    return m_stateChanged.connect(std::move(handler));
}

boost::signals2::connection AccountSession::ConnectConnected(ConnectedHandler handler)
{
    return m_connected.connect(std::move(handler));
}

boost::signals2::connection AccountSession::ConnectDisconnectAnnounced(DisconnectAnnouncedHandler handler)
{
    return m_disconnectAnnounced.connect(std::move(handler));
}

// The result is a snapshot: it stays valid and keeps describing the same state after a later
// transition, so callers that need the latest state ask again.
std::shared_ptr<const Account::IAccountSessionData> AccountSession::GetSessionData() const
{
    return Current();
}

bool AccountSession::VerifyIncomingCommand(const qxhelper::BCommandPtr& command) const
{
    return Current()->VerifyIncomingCommand(command);
}

qxencrypt::OnlineAuthToken AccountSession::CreateOnlineAuthToken(const std::string& purpose, std::uint32_t flags,
                                                                 const boost::optional<std::uint32_t>& value) const
{
    return Current()->CreateOnlineAuthToken(purpose, flags, value);
}

void AccountSession::NewConnection(const ConnectionRecord& record, const qxhelper::BCommandPtr& loginAnswer)
{
    // The connected signal follows the state swap, so its handlers already find the new state
    // through GetSessionData. If the record is refused, the login answer is dropped without a
    // signal.
    const std::shared_ptr<SessionStateBase> current = Current();
    if (Apply(current, current->NewConnection(record)))
        m_connected(qxhelper::BCommandConstPtr(loginAnswer));
}

void AccountSession::Suspend()
{
    const std::shared_ptr<SessionStateBase> current = Current();
    Apply(current, current->Suspend());
}

void AccountSession::Terminate()
{
    const std::shared_ptr<SessionStateBase> current = Current();
    Apply(current, current->Terminate());
}

void AccountSession::AnnounceDisconnect()
{
    // Only signals and leaves the state as it is; Suspend or Terminate makes the actual
    // transition.
    if (Current()->GetState() == SessionStateBase::StateNumberConnected)
        m_disconnectAnnounced();
    else
        qxhelper::LogMessage(L"AccountSession::AnnounceDisconnect: not connected", qxhelper::LogLevelError);
}

std::shared_ptr<SessionStateBase> AccountSession::Current() const
{
    return std::atomic_load(&m_state);
}

bool AccountSession::Apply(const std::shared_ptr<SessionStateBase>& current,
                           const std::shared_ptr<SessionStateBase>& next)
{
    // Null and the same object both count as refusal. The comparison is by pointer, so a new
    // object of the same kind is still a change and is signalled.
    if (!next || next == current)
        return false;
    SetState(next);
    return true;
}

void AccountSession::SetState(const std::shared_ptr<SessionStateBase>& state)
{
    // The old state goes as soon as the last reader lets it go.
    std::atomic_exchange(&m_state, state);
    // Handlers run on the caller's thread and get the state of this very transition, even if
    // another one has replaced it meanwhile.
    m_stateChanged(std::shared_ptr<const Account::IAccountSessionData>(state));
}

} // namespace Detail
} // namespace qxguibackend
