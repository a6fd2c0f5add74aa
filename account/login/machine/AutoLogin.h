#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "account/login/IAccount.h"
#include "account/login/machine/ISsoLoginManager.h"
#include "foundation/threads/IDispatcher.h"

namespace qxhelper
{
class ISettings;
}

namespace qxguibackend
{
namespace Account
{

class ICredentialCache;

// The automatic login at start-up, for the product variants that offer it
// (this program does not call it).
class AutoLogin
{
public:
    // Logs the account in with what the credential cache kept when the
    // automatic-login flags in the settings ask for it. A one-time automatic login is used up
    // here, before the login is tried, so that a failing one is not repeated
    // at the next start. The login key logs in with visibility 2 when the user
    // counts as idle, else 0. Single sign-on runs over the secure network
    // with the factory's managers (none without them).
    static void Login(const std::shared_ptr<IAccount>& account, const std::shared_ptr<ICredentialCache>& cache,
                      const std::shared_ptr<qxhelper::ISettings>& settings, bool idle,
                      const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                      const boost::shared_ptr<qxclientbase::IDispatcher>& secondDispatcher,
                      const std::shared_ptr<qxencrypt::ISecureNetwork>& secureNetwork,
                      const Detail::SsoLoginManagerFactory& ssoFactory);
};

} // namespace Account
} // namespace qxguibackend
