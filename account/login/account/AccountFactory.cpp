/*
 * Builds accounts and wires them up around one local device, which the constructor makes once and
 * the accounts share. Creation checks its dependencies, builds the command handler factory and the
 * sender, then the account, and last the profile, which reaches back to its account through weak
 * references. The session client is attached afterwards, as a step of its own. A missing
 * dependency ends the process, while a missing client or an account of another class is passed
 * over in silence.
 */
#include "account/login/account/AccountFactory.h"

#include <cstdlib>
#include <utility>

#include <boost/format.hpp>

#include "account/handlers/AccountCommandHandlerFactory.h"
#include "account/login/ILocalDevice.h"
#include "account/login/device/LocalDevice.h"
#include "account/profile/AccountProfile.h"
#include "account/session/Sender.h"
#include "foundation/logging/Log.h"
#include "foundation/threads/IDeadlineTimerFactory.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/service/IKeepAliveLink.h"
#include "settings/core/ISettings.h"
// Last: see Account.h.
#include "account/login/account/Account.h"

namespace qxguibackend
{
namespace Account
{

namespace
{
// Never returns, so code after a failed check may use the pointer without a further test. The text
// needs its %1% place: boost::format throws when it is fed more arguments than it has places for.
[[noreturn]] void WiringError(const wchar_t* text, std::int32_t level)
{
    qxhelper::LogFormat(boost::wformat(text) % L"CreateAccount", level);
    std::abort();
}
} // namespace

AccountFactory::AccountFactory(std::weak_ptr<qxhelper::ISettings> settings,
                               std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
                               std::shared_ptr<qxshared::IKeepAliveLink> keepAlive,
                               std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers)
    : m_settings(settings), m_ipc(ipc), m_timers(std::move(timers))
{
    // Both are locked only for the length of the constructor; the members stay weak, so the
    // factory keeps neither alive. Without settings or a keep-alive link no device is made, and
    // the check below catches those cases through the empty m_localDevice.
    const auto lockedSettings = settings.lock();
    const auto lockedIpc = ipc.lock();
    if (lockedSettings && lockedIpc && keepAlive)
        m_localDevice = Detail::LocalDevice::Create(lockedSettings, std::move(keepAlive));
    if (!m_localDevice || !lockedIpc)
    {
        qxhelper::LogMessage(L"AccountFactory: local device or IPC object missing", qxhelper::LogLevelCritical);
        std::abort();
    }
}

std::shared_ptr<IAccount> AccountFactory::CreateAccount(
    const boost::shared_ptr<qxclientbase::IDispatcher>& frontendDispatcher,
    const boost::shared_ptr<qxclientbase::IDispatcher>& backendDispatcher, bool active,
    std::shared_ptr<ILoginStatistics> statistics, std::uint32_t clientFeatureMask, bool clientFlag)
{
    if (!frontendDispatcher)
        WiringError(L"%1%: frontend dispatcher missing", qxhelper::LogLevelError);
    if (!backendDispatcher)
        WiringError(L"%1%: backend dispatcher missing", qxhelper::LogLevelError);
    // The strong reference lives until the function returns, so the link cannot expire while the
    // parts that get the weak m_ipc are being built.
    const auto ipc = m_ipc.lock();
    if (!ipc)
        WiringError(L"%1%: ipc missing", qxhelper::LogLevelError);

    auto commandHandlerFactory = std::make_unique<Detail::AccountCommandHandlerFactory>(
        m_ipc, backendDispatcher);
    auto sender = std::make_shared<Detail::Sender>(m_ipc, backendDispatcher, m_timers);
    if (!m_localDevice)
        WiringError(L"%1%: device info missing", qxhelper::LogLevelCritical);

    auto account = std::make_shared<Detail::Account>(m_localDevice, std::move(sender), std::move(commandHandlerFactory),
                                                     frontendDispatcher, backendDispatcher, std::move(statistics),
                                                     clientFeatureMask, clientFlag, m_ipc, m_settings);
    // The account holds the profile, so strong references in these functions could make the two
    // keep each other alive. Once the account is gone, the view answers with no session and with
    // an empty connection.
    const std::weak_ptr<Detail::Account> weak = account;
    Detail::AccountProfile::AccountView view;
    view.GetSession = [weak]() -> Detail::AccountProfile::SessionPtr {
        const auto target = weak.lock();
        return target ? target->GetSession() : nullptr;
    };
    view.ConnectSessionCreated = [weak](Detail::AccountProfile::SessionHandler handler) {
        const auto target = weak.lock();
        return target ? target->ConnectSessionCreated(std::move(handler)) : boost::signals2::connection();
    };
    account->SetProfile(Detail::AccountProfile::CreateInstance(frontendDispatcher, view, m_settings));
    // The account has not been handed out yet, so no caller can miss this first state. With the
    // keep-alive flag set it starts as LoggedOut, without it as LoggedOutOffline. An inactive
    // account gets neither call and keeps the state it was constructed with.
    if (active)
    {
        account->SetActive(true);
        account->InitLoginState(m_localDevice->GetKeepAliveFlag() ? LoginState::LoggedOut
                                                                  : LoginState::LoggedOutOffline);
    }
    return account;
}

std::shared_ptr<IAccount> AccountFactory::CreateAccount(
    const boost::shared_ptr<qxclientbase::IDispatcher>& frontendDispatcher,
    const std::shared_ptr<Detail::IAccountSessionClient>& sessionClient, std::shared_ptr<ILoginStatistics> statistics,
    std::uint32_t clientFeatureMask, bool clientFlag)
{
    const boost::shared_ptr<qxclientbase::IDispatcher> backend(new qxclientbase::IOServiceStrandDispatcher());
    auto account = CreateAccount(frontendDispatcher, backend, true, std::move(statistics), clientFeatureMask, clientFlag);
    SetAccountSessionClient(account, sessionClient);
    return account;
}

void AccountFactory::SetAccountSessionClient(const std::shared_ptr<IAccount>& account,
                                             const std::shared_ptr<Detail::IAccountSessionClient>& client)
{
    const auto target = std::dynamic_pointer_cast<Detail::Account>(account);
    if (!target || !client)
        return;
    // The client gets its dispatchers before the account gets the client, so the account cannot
    // reach one that has none.
    client->SetDependencies(target->GetFrontendDispatcher(), target->GetBackendDispatcher());
    target->SetSessionClient(client);
}

} // namespace Account
} // namespace qxguibackend
