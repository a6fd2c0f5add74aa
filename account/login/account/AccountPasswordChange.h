#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "account/login/IAccount.h"
#include "foundation/threads/IDispatcher.h"

namespace qxguibackend
{
namespace Account
{
class IAccountSessionData;
}

namespace Detail
{
class ISender;

// The change of the account's password on the server, in two commands: the
// salt of the current password, then the proof of it with the verifier of
// the new one and the account key wrapped for it. Runs on the back-end
// dispatcher; the answers hold the part weakly and do nothing once it is
// gone.
class AccountPasswordChange : public std::enable_shared_from_this<AccountPasswordChange>, private boost::noncopyable
{
public:
    // What the change reads of the account and tells it, bound to it weakly.
    struct Hooks
    {
        // The current session's data when the salt arrives.
        std::function<std::shared_ptr<const Account::IAccountSessionData>()> sessionData;
        // The server took the new password.
        std::function<void(const std::wstring& newPassword)> taken;
    };

    AccountPasswordChange(std::shared_ptr<ISender> sender, boost::shared_ptr<qxclientbase::IDispatcher> frontend);

    // For a connected account.
    void Start(const std::wstring& newPassword, const std::wstring& currentPassword,
               const std::shared_ptr<Account::SuccessCallback>& callback, Hooks hooks);

private:
    const std::shared_ptr<ISender> m_sender;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_frontend;
};

} // namespace Detail
} // namespace qxguibackend
