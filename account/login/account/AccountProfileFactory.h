#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "account/profile/AccountProfile.h"
#include "foundation/threads/IDispatcher.h"

namespace qxhelper
{
class ISettings;
}

namespace qxguibackend
{
namespace Account
{

class IAccount;

// The profile of an account: follows the account's sessions from now on and
// mirrors its values into the settings. Empty, with a log line, without a
// dispatcher or an account.
std::shared_ptr<Detail::AccountProfile> CreateAccountProfile(boost::shared_ptr<qxclientbase::IDispatcher> frontend,
                                                             const std::shared_ptr<IAccount>& account,
                                                             std::weak_ptr<qxhelper::ISettings> settings);

} // namespace Account
} // namespace qxguibackend
