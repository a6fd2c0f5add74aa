#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/signals2/signal.hpp>

#include "account/session/ConnectionRecord.h"
#include "account/session/IAccountSession.h"
#include "account/session/SessionStateBase.h"

namespace qxguibackend
{
namespace Detail
{

// The account's session: holds the current state and replaces it as a whole
// on every transition, so that readers on any thread always see one complete
// state and keep it alive while they use it. Only the account drives the
// transitions; a transition that the current state refuses changes nothing
// and signals nothing.
class AccountSession : public Account::IAccountSession, private boost::noncopyable
{
public:
    // Starts with no session.
    explicit AccountSession(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher);
    // Starts suspended: the account has a login token but no session yet.
    AccountSession(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher, std::uint32_t accountId,
                   std::wstring loginToken);
    ~AccountSession() override;

    boost::signals2::connection ConnectStateChanged(StateChangedHandler handler) override;
    boost::signals2::connection ConnectConnected(ConnectedHandler handler) override;
    boost::signals2::connection ConnectDisconnectAnnounced(DisconnectAnnouncedHandler handler) override;
    std::shared_ptr<const Account::IAccountSessionData> GetSessionData() const override;
    boost::shared_ptr<qxclientbase::IDispatcher> GetDispatcher() const override { return m_dispatcher; }
    bool VerifyIncomingCommand(const qxhelper::BCommandPtr& command) const override;
    qxencrypt::OnlineAuthToken CreateOnlineAuthToken(const std::string& purpose, std::uint32_t flags,
                                                     const boost::optional<std::uint32_t>& value) const override;

    // A login completed: the state-changed signal, then the connected signal
    // with the login's answer, when the state took the record.
    void NewConnection(const ConnectionRecord& record, const qxhelper::BCommandPtr& loginAnswer);
    void Suspend();
    void Terminate();
    // Tells the readers that the link is about to go; only while connected.
    void AnnounceDisconnect();

private:
    std::shared_ptr<SessionStateBase> Current() const;
    // Answers whether the state changed.
    bool Apply(const std::shared_ptr<SessionStateBase>& current, const std::shared_ptr<SessionStateBase>& next);
    void SetState(const std::shared_ptr<SessionStateBase>& state);

    const boost::shared_ptr<qxclientbase::IDispatcher> m_dispatcher;
    boost::signals2::signal<void(const std::shared_ptr<const Account::IAccountSessionData>&)> m_stateChanged;
    boost::signals2::signal<void(const qxhelper::BCommandConstPtr&)> m_connected;
    boost::signals2::signal<void()> m_disconnectAnnounced;
    // Read and replaced only with the atomic shared-pointer operations.
    std::shared_ptr<SessionStateBase> m_state;
};

} // namespace Detail
} // namespace qxguibackend
