// A backend root for the handlers' tests: an account and a front-end
// dispatcher the test chooses; every other getter answers empty. And a
// logged-in account with a profile and a company.
#pragma once

#include <memory>
#include <string>

#include <boost/make_shared.hpp>

#include "account/company/ICompany.h"
#include "account/profile/IAccountProfile.h"
#include "configtool/backend/IBackendRoot.h"
#include "tests/support/LoginMachineFakes.h"
#include "tests/support/ManualDispatcher.h"

namespace qxhandlertest
{

// Supplies the backend root, profile, company and account that handler tests need, with plain data
// in place of real services. A test fills the public members of the account and hangs it into the
// root; code under test then reaches profile and company through the root's GetAccount. The
// getters return the members as they are at the time of the call, so a test can swap or clear them
// between two calls.
class FakeBackendRoot : public qxmodellocator::IBackendRoot
{
public:
    // Null until a test sets it, which is also how a root without an account is played.
    std::shared_ptr<qxguibackend::Account::IAccount> account;
    // Exists from the start, unlike the account. Work handed to it waits until the test calls
    // RunAll, so a test decides when front-end work happens.
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> frontend =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();

    // The handler is discarded and never called. The returned connection is empty: it reports
    // itself as not connected, and disconnecting it does nothing.
    boost::signals2::connection RegisterLoggedInSlot(LoggedInHandler) override { return {}; }
    std::shared_ptr<qxguibackend::Account::IAccount> GetAccount() const override { return account; }
    std::shared_ptr<qxguibackend::Account::ICredentialCache> GetCredentialCache() const override { return nullptr; }
    std::shared_ptr<qxmodellocator::IPListClientConnector> GetPListClientConnector() const override { return nullptr; }
    boost::shared_ptr<qxpartnerlist::IPartnerList> GetPartnerList() const override { return nullptr; }
    std::shared_ptr<qxhelper::ISettings> GetSettings() const override { return nullptr; }
    boost::shared_ptr<qxclientbase::IDispatcher> GetFrontendDispatcher() const override { return frontend; }
    // Code that posts work to the backend dispatcher cannot run against this root unless it copes
    // with null.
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
    // Hands out the same account as GetAccount, null included, with nothing in the second place.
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
    // Leaves the account in place, so GetAccount still returns it afterwards.
    void ShutdownAccount() override {}
};

// A profile in which only the display name carries data; the other texts are empty and the options
// and the flag are false. A test that depends on one of those needs a different fake.
class Profile : public qxguibackend::Account::IAccountProfile
{
public:
    explicit Profile(std::wstring displayName) : m_displayName(std::move(displayName)) {}
    std::wstring GetDisplayName() const override { return m_displayName; }
    std::wstring GetEmail() const override { return {}; }
    std::string GetValue114() const override { return {}; }
    bool GetOption0() const override { return false; }
    bool GetOption1() const override { return false; }
    bool GetOption2() const override { return false; }
    bool GetOption3() const override { return false; }
    bool GetOption4() const override { return false; }
    bool GetOption5() const override { return false; }
    bool GetOption6() const override { return false; }
    bool GetOption7() const override { return false; }
    bool GetOption8() const override { return false; }
    bool GetAccountFlag() const override { return false; }
    // Neither changes anything nor calls the callback, so code that waits for the outcome would
    // wait forever.
    void ChangeProfile(const qxguibackend::Account::ProfileData&, std::shared_ptr<ChangeCallback>) override {}
    boost::signals2::connection ConnectChanged(ChangedHandler) override { return {}; }
    std::wstring GetLoginName() const override { return {}; }

private:
    std::wstring m_displayName;
};

// A company that grants the rights asked for through its methods, except HasRightBit1. Only the id
// can be chosen; the name is fixed.
class Company : public qxguibackend::Account::ICompany
{
public:
    explicit Company(std::int32_t id) : m_id(id) {}
    std::int32_t GetCompanyId() const override { return m_id; }
    std::wstring GetCompanyName() const override { return L"company"; }
    // Null even though the single right queries answer true, so code has to ask those and not go
    // through the rights object.
    std::shared_ptr<qxguibackend::Detail::CompanyRights> GetCompanyRights() const override { return nullptr; }
    bool HasRightBit0() const override { return true; }
    bool HasRightBit8() const override { return true; }
    bool HasRightBit8Or28() const override { return true; }
    bool HasRightBit9() const override { return true; }
    bool HasRightBit12() const override { return true; }
    bool HasRightBit13() const override { return true; }
    bool HasRightBit22() const override { return true; }
    bool HasRightBit23() const override { return true; }
    bool HasRightBit26() const override { return true; }
    bool HasRightBit27() const override { return true; }
    bool HasRightBit1() const override { return false; }
    // No change is ever reported: the slot is dropped and the connection is empty.
    boost::signals2::connection ConnectChanged(std::function<void()>) override { return {}; }

private:
    std::int32_t m_id;
};

// An account with the given id, profile and company, in the login state the
// test sets.
class ProfiledAccount : public qxlogintest::FakeAccount
{
public:
    // Returned by GetAccountId whatever the login state is. Hiding the id of a logged-out account
    // is therefore up to the code under test.
    std::uint32_t id = 0;
    // Profile and company start as null, so a test that sets only one of them gets an account
    // lacking the other.
    std::shared_ptr<qxguibackend::Account::IAccountProfile> profile;
    std::shared_ptr<qxguibackend::Account::ICompany> company;

    std::uint32_t GetAccountId() const override { return id; }
    std::shared_ptr<qxguibackend::Account::IAccountProfile> GetProfile() const override { return profile; }
    std::shared_ptr<qxguibackend::Account::ICompany> GetCompany() const override { return company; }
};

} // namespace qxhandlertest
