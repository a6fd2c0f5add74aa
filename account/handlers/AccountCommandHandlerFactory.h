#pragma once

#include <memory>

#include <boost/noncopyable.hpp>
#include <boost/weak_ptr.hpp>

#include "account/handlers/IAccountCommandHandler.h"
#include "foundation/threads/IDispatcher.h"
#include "ipc/link/IInterProcessBase.h"

namespace qxguibackend
{
namespace Detail
{

// Makes the account's handler of pushed commands.
class IAccountCommandHandlerFactory
{
public:
    virtual ~IAccountCommandHandlerFactory() = default;
    // A new handler registered with the IPC object, or empty.
    virtual std::shared_ptr<IAccountCommandHandler> CreateAccountCommandHandler() = 0;
};

// Keeps the IPC object and the dispatcher only weakly, so that the account
// that owns the factory keeps neither alive; every call makes a fresh
// handler and keeps none.
class AccountCommandHandlerFactory : public IAccountCommandHandlerFactory, private boost::noncopyable
{
public:
    AccountCommandHandlerFactory(std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
                                 boost::weak_ptr<qxclientbase::IDispatcher> dispatcher);

    // Empty, with a log line, once the IPC object or the dispatcher is gone.
    std::shared_ptr<IAccountCommandHandler> CreateAccountCommandHandler() override;

private:
    const std::weak_ptr<qxinterprocessbase::IInterProcessBase> m_ipc;
    const boost::weak_ptr<qxclientbase::IDispatcher> m_dispatcher;
};

} // namespace Detail
} // namespace qxguibackend
