#pragma once

#include <functional>
#include <memory>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "foundation/threads/IBlockableDispatcher.h"

namespace qxclientbase
{
class IDispatcher;
} // namespace qxclientbase

namespace qxhelper
{
class ISettings;
} // namespace qxhelper

namespace qxguibackend
{
class IAccountStorageConnector;
class IConsoleLauncherHelper;
class IURLHandler;

namespace Account
{
class IAccount;
class ICredentialCache;
} // namespace Account
} // namespace qxguibackend

namespace qxpartnerlist
{
class IManagedDeviceInformationHelper;
class IOnlineStateHelper;
class IPartnerList;
class IPartnerListElementObserver;
} // namespace qxpartnerlist

namespace qxmodellocator
{

class IPListClientConnector;

namespace Detail
{

// The account side hands out std pointers, the partner list and its
// followers boost pointers; a guarded getter keeps the kind its plain
// getter returns.
template <typename T>
struct BackendPointer
{
    using type = std::shared_ptr<T>;
};

template <>
struct BackendPointer<qxpartnerlist::IPartnerList>
{
    using type = boost::shared_ptr<qxpartnerlist::IPartnerList>;
};

template <>
struct BackendPointer<qxpartnerlist::IOnlineStateHelper>
{
    using type = boost::shared_ptr<qxpartnerlist::IOnlineStateHelper>;
};

} // namespace Detail

// An object of the account session together with a read block on the
// front-end dispatcher. While the record lives, no front-end job runs, so the
// session cannot dispose of or replace the object under the holder. The read
// block is empty when the getter ran on the front-end dispatcher itself.
template <typename T>
struct ReadBlockedPtr
{
    typename Detail::BackendPointer<T>::type object;
    boost::shared_ptr<qxclientbase::IBlockableDispatcher::ReadBlock> readBlock;
};

// The one way from the tool's front end to the account, its session and the
// partner list of that session. Getters that depend on the session answer
// empty while no session is there; a session that was suspended still
// counts, until a real end.
class IBackendRoot
{
public:
    using LoggedInHandler = std::function<void(bool loggedIn)>;

    // The handler runs on the thread that reports the login state: true on
    // each entry into the logged-in state, false once when it is left.
    virtual boost::signals2::connection RegisterLoggedInSlot(LoggedInHandler handler) = 0;
    virtual std::shared_ptr<qxguibackend::Account::IAccount> GetAccount() const = 0;
    virtual std::shared_ptr<qxguibackend::Account::ICredentialCache> GetCredentialCache() const = 0;
    virtual std::shared_ptr<IPListClientConnector> GetPListClientConnector() const = 0;
    virtual boost::shared_ptr<qxpartnerlist::IPartnerList> GetPartnerList() const = 0;
    virtual std::shared_ptr<qxhelper::ISettings> GetSettings() const = 0;
    virtual boost::shared_ptr<qxclientbase::IDispatcher> GetFrontendDispatcher() const = 0;
    virtual boost::shared_ptr<qxclientbase::IDispatcher> GetBackendDispatcher() const = 0;
    virtual boost::shared_ptr<qxpartnerlist::IOnlineStateHelper> GetOnlineStateHelper() const = 0;
    // From the session's start until the objects are released after a real
    // end, whatever the login state.
    virtual boost::shared_ptr<qxpartnerlist::IPartnerListElementObserver> GetPartnerListElementObserver() const = 0;
    virtual boost::shared_ptr<qxpartnerlist::IManagedDeviceInformationHelper> GetManagedDeviceInformationHelper()
        const = 0;
    virtual ReadBlockedPtr<qxguibackend::Account::IAccount> GetBlockedAccount() const = 0;
    virtual ReadBlockedPtr<qxpartnerlist::IOnlineStateHelper> GetBlockedOnlineStateHelper() const = 0;
    virtual ReadBlockedPtr<qxpartnerlist::IPartnerList> GetBlockedPartnerList() const = 0;
    // Only while the account is logged in; a suspended session has no store.
    virtual std::shared_ptr<qxguibackend::IAccountStorageConnector> GetAccountStorageConnector() const = 0;
    virtual std::shared_ptr<qxguibackend::IURLHandler> GetURLHandler() const = 0;
    virtual std::shared_ptr<qxguibackend::IConsoleLauncherHelper> GetConsoleLauncherHelper() const = 0;
    // Does nothing without an account.
    virtual void ShutdownAccount() = 0;

    virtual ~IBackendRoot() = default;
};

} // namespace qxmodellocator
