#pragma once

// A backend root for the tool's tests: the account the test sets and a
// front-end dispatcher that runs when the test says so; every other getter
// answers empty, as the real root does while no session is there.

#include <memory>

#include <boost/make_shared.hpp>

#include "configtool/backend/IBackendRoot.h"
#include "tests/support/ManualDispatcher.h"

namespace qxconfigtooltest
{

class FakeBackendRoot : public qxmodellocator::IBackendRoot
{
public:
    std::shared_ptr<qxguibackend::Account::IAccount> account;
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> frontend =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();

    boost::signals2::connection RegisterLoggedInSlot(LoggedInHandler) override { return {}; }
    std::shared_ptr<qxguibackend::Account::IAccount> GetAccount() const override { return account; }
    std::shared_ptr<qxguibackend::Account::ICredentialCache> GetCredentialCache() const override { return nullptr; }
    std::shared_ptr<qxmodellocator::IPListClientConnector> GetPListClientConnector() const override { return nullptr; }
    boost::shared_ptr<qxpartnerlist::IPartnerList> GetPartnerList() const override { return nullptr; }
    std::shared_ptr<qxhelper::ISettings> GetSettings() const override { return nullptr; }
    boost::shared_ptr<qxclientbase::IDispatcher> GetFrontendDispatcher() const override { return frontend; }
    boost::shared_ptr<qxclientbase::IDispatcher> GetBackendDispatcher() const override { return nullptr; }
    boost::shared_ptr<qxpartnerlist::IOnlineStateHelper> GetOnlineStateHelper() const override { return nullptr; }
    boost::shared_ptr<qxpartnerlist::IPartnerListElementObserver> GetPartnerListElementObserver() const override
    {
        return nullptr;
    }
    boost::shared_ptr<qxpartnerlist::IManagedDeviceInformationHelper> GetManagedDeviceInformationHelper() const override
    {
        return nullptr;
    }
    // No read block: the test's thread stands for the front end.
    qxmodellocator::ReadBlockedPtr<qxguibackend::Account::IAccount> GetBlockedAccount() const override
    {
        return {account, nullptr};
    }
    qxmodellocator::ReadBlockedPtr<qxpartnerlist::IOnlineStateHelper> GetBlockedOnlineStateHelper() const override
    {
        return {};
    }
    qxmodellocator::ReadBlockedPtr<qxpartnerlist::IPartnerList> GetBlockedPartnerList() const override { return {}; }
    std::shared_ptr<qxguibackend::IAccountStorageConnector> GetAccountStorageConnector() const override
    {
        return nullptr;
    }
    std::shared_ptr<qxguibackend::IURLHandler> GetURLHandler() const override { return nullptr; }
    std::shared_ptr<qxguibackend::IConsoleLauncherHelper> GetConsoleLauncherHelper() const override { return nullptr; }
    void ShutdownAccount() override {}
};

} // namespace qxconfigtooltest
