/*
 * Takes account commands that arrive over IPC and calls the function installed for their type. A
 * command enters through HandleIpcCommand, which only posts a job; Route runs as that job, picks
 * the slot for the type and calls what it finds there. The slots are shared by the setters and the
 * dispatcher's job, so each is replaced or copied under m_handlersLock, and the copy is called
 * once the lock is free. Objects come from Create alone, since shared_from_this needs a shared_ptr
 * that already owns the handler.
 */
#include "account/handlers/AccountCommandHandler.h"

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{
namespace Detail
{

std::shared_ptr<AccountCommandHandler> AccountCommandHandler::Create(
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
    const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher)
{
    if (!ipc)
        return {};
    std::shared_ptr<AccountCommandHandler> handler(new AccountCommandHandler(dispatcher));
    RegisterForCommands(handler, ipc);
    return handler;
}

AccountCommandHandler::AccountCommandHandler(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher)
    : m_dispatcher(dispatcher)
{
}

AccountCommandHandler::~AccountCommandHandler() = default;

bool AccountCommandHandler::HandleIpcCommand(const qxhelper::BCommandPtr& command)
{
    if (!m_dispatcher)
        return false;
    std::shared_ptr<AccountCommandHandler> self = shared_from_this();
    // A null command is posted too and counts as taken; Route drops it.
    m_dispatcher->Post([self, command] { self->Route(command); });
    return true;
}

void AccountCommandHandler::GetHandledCommands(qxinterprocessbase::HandledCommands& commands)
{
    // Each type listed here needs a branch in Route or HandlerFor; without one its commands would
    // be taken, posted and then dropped without a log line.
    commands[AccountWire::AccountClass][qxinterprocessbase::DefaultHandlerPriority].insert(
        {AccountWire::TypeProfileUpdate, AccountWire::TypeSessionIdNotFound, AccountWire::TypeCompanyUpdate,
         AccountWire::TypeRemoteLogout, AccountWire::TypeRelogin});
}

void AccountCommandHandler::SetReloginHandler(ReloginHandler handler)
{
    qxhelper::MutexLock guard(m_handlersLock);
    m_relogin = std::move(handler);
}

void AccountCommandHandler::SetRemoteLogoutHandler(CommandHandler handler)
{
    qxhelper::MutexLock guard(m_handlersLock);
    m_remoteLogout = std::move(handler);
}

void AccountCommandHandler::SetProfileUpdateHandler(CommandHandler handler)
{
    qxhelper::MutexLock guard(m_handlersLock);
    m_profileUpdate = std::move(handler);
}

void AccountCommandHandler::SetCompanyUpdateHandler(CommandHandler handler)
{
    qxhelper::MutexLock guard(m_handlersLock);
    m_companyUpdate = std::move(handler);
}

AccountCommandHandler::CommandHandler AccountCommandHandler::HandlerFor(std::uint8_t commandType)
{
    // The slot is copied out under the lock, so a setter that replaces it meanwhile cannot destroy
    // the function Route is about to call.
    qxhelper::MutexLock guard(m_handlersLock);
    switch (commandType)
    {
    case AccountWire::TypeRemoteLogout:
        return m_remoteLogout;
    case AccountWire::TypeProfileUpdate:
        return m_profileUpdate;
    case AccountWire::TypeCompanyUpdate:
        return m_companyUpdate;
    default:
        return {};
    }
}

void AccountCommandHandler::Route(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return;
    const std::uint8_t type = command->GetCommandType();
    // Both types end in the one relogin function. They are settled here and not in HandlerFor
    // because that function takes no command and so has another signature.
    if (type == AccountWire::TypeSessionIdNotFound || type == AccountWire::TypeRelogin)
    {
        if (type == AccountWire::TypeSessionIdNotFound)
            qxhelper::LogMessage(L"AccountCommandHandler::HandleAccountSessionIdNotFound: relogin",
                                 qxhelper::LogLevelWarning);
        ReloginHandler relogin;
        {
            qxhelper::MutexLock guard(m_handlersLock);
            relogin = m_relogin;
        }
        // Run outside the lock: the function may install other handlers.
        if (relogin)
            relogin();
        return;
    }
    // Empty for a cleared slot as well as for an unlisted type; a std::function must be tested
    // first, as calling an empty one throws.
    if (const CommandHandler handler = HandlerFor(type))
        handler(command);
}

} // namespace Detail
} // namespace qxguibackend
