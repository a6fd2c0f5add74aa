#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "account/login/IAccount.h"
#include "foundation/threads/IDispatcher.h"

namespace qxencrypt
{
class IBuddyDataEncryption;
}

namespace qxguibackend
{
namespace Account
{
class IAccountLoginStateMachine;
class IAccountSessionData;
} // namespace Account

namespace Detail
{
class ISender;

// The account's login tokens: a temporary one on request, the one a login
// makes for its key, and the callers that wait for the current token until
// a login's token is made or the login fails. All of it runs on the
// back-end dispatcher; the token's answers hold the part weakly.
class AccountTokens : public std::enable_shared_from_this<AccountTokens>, private boost::noncopyable
{
public:
    using LoginToken = Account::LoginToken;
    using LoginTokenCallback = Account::LoginTokenCallback;

    AccountTokens(std::shared_ptr<ISender> sender, boost::shared_ptr<qxclientbase::IDispatcher> frontend,
                  boost::shared_ptr<qxclientbase::IDispatcher> backend);

    // A token that lives a minute, for the session whose data is given;
    // its outcome reaches the callback on the front-end dispatcher.
    void CreateTemporary(const std::shared_ptr<const Account::IAccountSessionData>& data,
                         const std::shared_ptr<LoginTokenCallback>& callback);

    // The token of a login that just succeeded, through the single sign-on
    // manager when the machine asks for it. `store` puts the token in the
    // login key; then the waiting callbacks hear of it.
    void CreateAfterLogin(std::uint32_t accountId, const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption,
                          const std::shared_ptr<Account::IAccountLoginStateMachine>& machine,
                          std::function<void(const LoginToken&)> store);
    // While the login's token is being made.
    bool IsBeingMade() const { return m_beingMade; }

    void Wait(const std::shared_ptr<LoginTokenCallback>& callback);
    // Every waiting callback hears the token, or the error when no token is
    // given; the list is then empty.
    void Answer(const LoginToken* token, const ErrorCode& error);

private:
    const std::shared_ptr<ISender> m_sender;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_frontend;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_backend;
    std::vector<std::shared_ptr<LoginTokenCallback>> m_waiting;
    bool m_beingMade = false;
};

} // namespace Detail
} // namespace qxguibackend
