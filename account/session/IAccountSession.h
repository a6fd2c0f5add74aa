#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "account/session/IAccountSessionData.h"
#include "crypto/OnlineAuthToken.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/threads/IDispatcher.h"

namespace qxguibackend
{
namespace Account
{

// The account's session as the rest of the backend sees it: the current
// state (swapped as a whole on every transition, never empty), signals about
// its changes, the check of pushed account commands and the online tokens,
// which only a connected session can sign.
class IAccountSession
{
public:
    using StateChangedHandler = std::function<void(const std::shared_ptr<const IAccountSessionData>& state)>;
    // Runs with the command that completed the login.
    using ConnectedHandler = std::function<void(const qxhelper::BCommandConstPtr& loginAnswer)>;
    using DisconnectAnnouncedHandler = std::function<void()>;

    virtual boost::signals2::connection ConnectStateChanged(StateChangedHandler handler) = 0;
    virtual boost::signals2::connection ConnectConnected(ConnectedHandler handler) = 0;
    virtual boost::signals2::connection ConnectDisconnectAnnounced(DisconnectAnnouncedHandler handler) = 0;
    virtual std::shared_ptr<const IAccountSessionData> GetSessionData() const = 0;
    virtual boost::shared_ptr<qxclientbase::IDispatcher> GetDispatcher() const = 0;
    // True only for a class-3 command carrying the connected session's
    // account id, session id and whole secret.
    virtual bool VerifyIncomingCommand(const qxhelper::BCommandPtr& command) const = 0;
    // An empty token unless connected.
    virtual qxencrypt::OnlineAuthToken CreateOnlineAuthToken(const std::string& purpose, std::uint32_t flags,
                                                             const boost::optional<std::uint32_t>& value) const = 0;
    virtual ~IAccountSession() = default;
};

} // namespace Account
} // namespace qxguibackend
