/*
 * Builds account command handlers on demand from two weakly held collaborators. Each call turns
 * both references into strong ones for its own duration, so neither object can vanish between the
 * check and the use, and gives up at the first that has expired.
 */
#include "account/handlers/AccountCommandHandlerFactory.h"

#include <boost/format.hpp>

#include "account/handlers/AccountCommandHandler.h"
#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Detail
{

AccountCommandHandlerFactory::AccountCommandHandlerFactory(std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
                                                           boost::weak_ptr<qxclientbase::IDispatcher> dispatcher)
    : m_ipc(std::move(ipc)), m_dispatcher(std::move(dispatcher))
{
}

std::shared_ptr<IAccountCommandHandler> AccountCommandHandlerFactory::CreateAccountCommandHandler()
{
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase> ipc = m_ipc.lock();
    if (!ipc)
    {
        qxhelper::LogFormat(boost::wformat(L"%1%: IPC expired") % L"CreateAccountCommandHandler",
                            qxhelper::LogLevelCritical);
        return {};
    }
    const boost::shared_ptr<qxclientbase::IDispatcher> dispatcher = m_dispatcher.lock();
    if (!dispatcher)
    {
        qxhelper::LogFormat(boost::wformat(L"%1%: dispatcher expired") % L"CreateAccountCommandHandler",
                            qxhelper::LogLevelCritical);
        return {};
    }
    // Both pointers are set here, so Create's empty result for a missing IPC object cannot occur
    // on this path.
    return AccountCommandHandler::Create(ipc, dispatcher);
}

} // namespace Detail
} // namespace qxguibackend
