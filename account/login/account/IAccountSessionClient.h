#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "foundation/commands/BCommandPtr.h"
#include "foundation/threads/IDispatcher.h"

namespace qxguibackend
{
namespace Account
{
class IAccountSession;
}

namespace Detail
{

// The one object an account tells when its session starts and ends; it
// decides what lives for the length of a session.
class IAccountSessionClient
{
public:
    // Once, when the client is attached to an account.
    virtual void SetDependencies(const boost::shared_ptr<qxclientbase::IDispatcher>& frontendDispatcher,
                                 const boost::shared_ptr<qxclientbase::IDispatcher>& backendDispatcher) = 0;
    virtual void OnSessionStarting() = 0;
    // command: the answer that completed the login.
    virtual void OnSessionStarted(const std::shared_ptr<Account::IAccountSession>& session,
                                  const qxhelper::BCommandConstPtr& command) = 0;
    // The account shuts down, or logs out, while its session is connected.
    virtual void OnAccountShutdown() = 0;
    virtual void OnSessionEnded(bool suspended) = 0;
    virtual ~IAccountSessionClient() = default;
};

} // namespace Detail
} // namespace qxguibackend
