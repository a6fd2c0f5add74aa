/*
 * Gathers the parts of a login state machine through chained setters and joins them in Build,
 * which also hands the new machine to the account. A machine that the account already has takes
 * precedence over making a new one.
 */
#include "account/login/machine/LoginObjectsBuilder.h"

#include <utility>

#include "account/login/machine/AccountLoginStateMachine.h"
#include "account/login/machine/KeepAliveSource.h"

namespace qxguibackend
{
namespace Detail
{

LoginObjectsBuilder::LoginObjectsBuilder(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                                         boost::shared_ptr<qxclientbase::IDispatcher> secondDispatcher,
                                         std::shared_ptr<Account::IAccount> account)
    : m_dispatcher(std::move(dispatcher)), m_secondDispatcher(std::move(secondDispatcher)),
      m_account(std::move(account))
{
}

LoginObjectsBuilder& LoginObjectsBuilder::SetMode(std::int32_t mode)
{
    m_mode = mode;
    return *this;
}

LoginObjectsBuilder& LoginObjectsBuilder::SetLoginKeyStorage(std::shared_ptr<Account::ICredentialCache> storage)
{
    m_loginKeyStorage = std::move(storage);
    return *this;
}

LoginObjectsBuilder& LoginObjectsBuilder::SetSecureNetwork(std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork)
{
    m_secureNetwork = std::move(secureNetwork);
    return *this;
}

LoginObjectsBuilder& LoginObjectsBuilder::SetSsoLoginManagerFactory(SsoLoginManagerFactory factory)
{
    m_ssoFactory = std::move(factory);
    return *this;
}

std::shared_ptr<Account::IAccountLoginStateMachine> LoginObjectsBuilder::Build()
{
    // The account supplies the keep-alive source and keeps the machine, so nothing can be built
    // without one.
    if (!m_account)
        return nullptr;
    if (!m_keepAliveSource)
        m_keepAliveSource = m_account->GetKeepAliveSource();
    // Asked before Create, so that a login already under way is not replaced by a fresh machine.
    if (std::shared_ptr<Account::IAccountLoginStateMachine> existing = m_account->GetLoginStateMachine())
        return existing;
    std::shared_ptr<Account::IAccountLoginStateMachine> machine = AccountLoginStateMachine::Create(
        m_mode, m_dispatcher, m_account, m_loginKeyStorage, m_keepAliveSource, m_secureNetwork, m_ssoFactory);
    // The account must learn of the machine here; otherwise the lookup above could not find it at
    // the next Build.
    m_account->SetLoginStateMachine(machine);
    return machine;
}

} // namespace Detail
} // namespace qxguibackend
