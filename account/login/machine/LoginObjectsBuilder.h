#pragma once

#include <cstdint>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "account/login/machine/IAccountLoginStateMachine.h"
#include "account/login/machine/ISsoLoginManager.h"
#include "foundation/threads/IDispatcher.h"

namespace qxencrypt
{
class ISecureNetwork;
} // namespace qxencrypt

namespace qxguibackend
{
namespace Detail
{

class KeepAliveSource;

// Assembles the login state machine of an account, or hands back the one the
// account already keeps (then the builder's mode and storage are not applied).
// A short-lived value; the machine belongs to the account. The secure network
// and the single sign-on factory come from the caller: without them the
// machine logs in without single sign-on.
class LoginObjectsBuilder
{
public:
    LoginObjectsBuilder(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                        boost::shared_ptr<qxclientbase::IDispatcher> secondDispatcher,
                        std::shared_ptr<Account::IAccount> account);

    LoginObjectsBuilder& SetMode(std::int32_t mode);
    LoginObjectsBuilder& SetLoginKeyStorage(std::shared_ptr<Account::ICredentialCache> storage);
    LoginObjectsBuilder& SetSecureNetwork(std::shared_ptr<qxencrypt::ISecureNetwork> secureNetwork);
    LoginObjectsBuilder& SetSsoLoginManagerFactory(SsoLoginManagerFactory factory);

    std::shared_ptr<Account::IAccountLoginStateMachine> Build();

private:
    boost::shared_ptr<qxclientbase::IDispatcher> m_dispatcher;
    // Kept for the objects that may need it; the machine runs on the first.
    boost::shared_ptr<qxclientbase::IDispatcher> m_secondDispatcher;
    std::shared_ptr<Account::IAccount> m_account;
    std::int32_t m_mode = 0;
    std::shared_ptr<qxencrypt::ISecureNetwork> m_secureNetwork;
    std::shared_ptr<Account::ICredentialCache> m_loginKeyStorage;
    // Empty until Build takes the account's.
    std::shared_ptr<KeepAliveSource> m_keepAliveSource;
    SsoLoginManagerFactory m_ssoFactory;
};

} // namespace Detail
} // namespace qxguibackend
