#pragma once

#include <cstdint>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "account/AccountWire.h"
#include "account/handlers/IAccountCommandHandler.h"
#include "foundation/threads/IDispatcher.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/IpcCommandHandler.h"
#include "foundation/locks/Mutex.h"

namespace qxguibackend
{
namespace Detail
{

// Receives the account commands (class 3) that the device service pushes on
// its own and hands each, on the account's dispatcher and in arrival order,
// to the function the account installed for its type. It holds no account
// logic: whether a command belongs to the session is for the installed
// function to ask.
class AccountCommandHandler : public qxinterprocessbase::IpcCommandHandlerBase,
                              public IAccountCommandHandler,
                              public std::enable_shared_from_this<AccountCommandHandler>
{
public:
    // Makes the handler and registers it (weakly) with the IPC object; empty
    // without an IPC object. Without a dispatcher it takes no command.
    static std::shared_ptr<AccountCommandHandler> Create(
        const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
        const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher);

    ~AccountCommandHandler() override;

    // Posts the routing to the dispatcher; the posted job keeps the handler
    // alive until it has run. False only without a dispatcher.
    bool HandleIpcCommand(const qxhelper::BCommandPtr& command) override;
    void GetHandledCommands(qxinterprocessbase::HandledCommands& commands) override;

    void SetReloginHandler(ReloginHandler handler) override;
    void SetRemoteLogoutHandler(CommandHandler handler) override;
    void SetProfileUpdateHandler(CommandHandler handler) override;
    void SetCompanyUpdateHandler(CommandHandler handler) override;

private:
    explicit AccountCommandHandler(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher);
    void Route(const qxhelper::BCommandPtr& command);
    CommandHandler HandlerFor(std::uint8_t commandType);

    const boost::shared_ptr<qxclientbase::IDispatcher> m_dispatcher;
    // The account installs its functions once, but the routing runs on the
    // dispatcher's thread: the slots are read and written under this lock.
    qxhelper::Mutex m_handlersLock;
    ReloginHandler m_relogin QX_GUARDED_BY(m_handlersLock);
    CommandHandler m_remoteLogout QX_GUARDED_BY(m_handlersLock);
    CommandHandler m_profileUpdate QX_GUARDED_BY(m_handlersLock);
    CommandHandler m_companyUpdate QX_GUARDED_BY(m_handlersLock);
};

} // namespace Detail
} // namespace qxguibackend
