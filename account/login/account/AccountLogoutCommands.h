#pragma once

#include <memory>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "account/login/IAccount.h"
#include "foundation/threads/IDispatcher.h"

namespace qxguibackend
{
namespace Detail
{
class ILocalDevice;
class ISender;

// The commands that end what the server keeps of a login: the logout of the
// session, and the deletion of a stored login token. Their answers only
// log, and tell the caller while the part lives.
class AccountLogoutCommands : public std::enable_shared_from_this<AccountLogoutCommands>, private boost::noncopyable
{
public:
    AccountLogoutCommands(std::shared_ptr<ISender> sender, boost::shared_ptr<qxclientbase::IDispatcher> frontend,
                          boost::shared_ptr<qxclientbase::IDispatcher> backend,
                          std::shared_ptr<ILocalDevice> localDevice);

    // The local device forgets the account; the session's logout goes out,
    // keeping the login secret on the server unless it is deleted.
    void SendLogout(bool deleteSecret, const std::shared_ptr<Account::SuccessCallback>& callback);
    // Without a session the deletion proves itself with the token's text.
    void DeleteToken(const Account::LoginToken& token, bool connected);

private:
    const std::shared_ptr<ISender> m_sender;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_frontend;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_backend;
    const std::shared_ptr<ILocalDevice> m_localDevice;
};

} // namespace Detail
} // namespace qxguibackend
