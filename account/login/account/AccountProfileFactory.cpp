/*
 * Creates an account's profile by giving it a small view of two functions, one that reads the
 * current session and one that subscribes to new ones, so the profile needn't know the account's
 * interface.
 */
#include "account/login/account/AccountProfileFactory.h"

#include <utility>

#include "account/login/IAccount.h"
#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Account
{

std::shared_ptr<Detail::AccountProfile> CreateAccountProfile(boost::shared_ptr<qxclientbase::IDispatcher> frontend,
                                                             const std::shared_ptr<IAccount>& account,
                                                             std::weak_ptr<qxhelper::ISettings> settings)
{
    // Only a missing account is caught here. Without a dispatcher the call goes on to
    // CreateInstance, whatever the account is.
    if (frontend && !account)
    {
        qxhelper::LogMessage(L"AccountProfile::CreateInstance: no account object", qxhelper::LogLevelCritical);
        return {};
    }
    // The view is used only during the creation, so it may hold the account
    // strongly.
    Detail::AccountProfile::AccountView view;
    view.GetSession = [account] { return account->GetSession(); };
    view.ConnectSessionCreated = [account](Detail::AccountProfile::SessionHandler handler)
    { return account->ConnectSessionCreated(std::move(handler)); };
    return Detail::AccountProfile::CreateInstance(std::move(frontend), view, std::move(settings));
}

} // namespace Account
} // namespace qxguibackend
