#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "account/login/IAccount.h"

namespace qxguibackend
{
namespace Account
{
class IAccountSession;
}
} // namespace qxguibackend

namespace qxpartnerlist
{

class IPartnerList;

namespace Detail
{

// What the buddy keys need of the program's backend root: the account's
// login state and its changes, the account's current session (its
// dispatcher, its session data with the key ring, its signed tokens) and the
// partner list of the current login.
class IBuddiesKeysBackendRoot
{
public:
    using LoginStateHandler = qxguibackend::Account::IAccount::LoginStateHandler;

    virtual ~IBuddiesKeysBackendRoot() = default;

    virtual boost::signals2::connection ConnectLoginStateChanged(LoginStateHandler handler) = 0;
    virtual qxguibackend::Account::LoginState GetLoginState() const = 0;
    // Empty while the account has no session.
    virtual std::shared_ptr<qxguibackend::Account::IAccountSession> GetCurrentSession() const = 0;
    // The list only while logged in; empty otherwise.
    virtual boost::shared_ptr<IPartnerList> GetPartnerList() const = 0;
};

} // namespace Detail
} // namespace qxpartnerlist
