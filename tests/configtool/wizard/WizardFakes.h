/*
 * Stands in for the login and the device settings, so a wizard step can run without a real
 * account. A test fills the public fields of the login result, sets it as the view's result, and
 * the view hands that same pointer back from Login while it notes the call in its journal. Fakes
 * that share one journal add to the same list, which lets a test check the order of calls across
 * them.
 */
#pragma once

// Fakes for the wizard's step tests: a login result, a login step view, a
// journal that puts the calls of several fakes into one order, and the device
// settings of the managed-device step.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "configtool/wizard/IConsoleLoginStepView.h"
#include "configtool/wizard/ILoginResultModel.h"
#include "settings/core/Settings.h"
#include "tests/support/LineLog.h"

namespace qxwizardtest
{

using Journal = testsupport::LineLog;

// Answers mostly from public fields, so a changed field shows at the next call; the login state,
// the account and the computer's buddy ID are fixed.
class FakeLoginResult : public qxviewlayer::ConfigurationWizard::ILoginResultModel
{
public:
    boost::shared_ptr<qxpartnerlist::IPartnerList> partnerList;
    std::wstring accountName = L"Dana Admin";
    std::uint32_t accountId = 4711;
    std::uint32_t owner = 0;
    std::uint32_t marrockId = 123456789;
    bool hasProfile = true;

    bool IsLoggedIn() override { return true; }
    boost::shared_ptr<qxpartnerlist::IPartnerList> GetPartnerList() override { return partnerList; }
    std::shared_ptr<qxguibackend::Account::IAccount> GetAccount() override { return nullptr; }
    std::wstring GetAccountName() override { return accountName; }
    std::uint32_t GetBuddyIdFromCurrentComputer() override { return 0; }
    // Two zeros are no match: accountId 0 with owner 0 gives false, and so do the defaults 4711
    // and 0.
    bool IsCurrentAccountOwner() override { return accountId != 0 && owner == accountId; }
    std::uint32_t GetOwningManagerAccountID() override { return owner; }
    std::uint32_t GetAccountID() override { return accountId; }
    std::uint32_t GetMarrockID() override { return marrockId; }
    bool HasAccountProfile() override { return hasProfile; }
};

class FakeLoginView : public qxviewlayer::ConfigurationWizard::IConsoleLoginStepView
{
public:
    explicit FakeLoginView(std::shared_ptr<Journal> journal) : journal(std::move(journal)) {}

    std::shared_ptr<Journal> journal;
    // Login returns this pointer as it is, so it gives null until a test sets one.
    std::shared_ptr<qxviewlayer::ConfigurationWizard::ILoginResultModel> result;

    std::shared_ptr<qxviewlayer::ConfigurationWizard::ILoginResultModel> Login() override
    {
        journal->Add("Login");
        return result;
    }
    void Logout() override { journal->Add("Logout"); }
};

// The device settings the managed-device step reads and writes, with their
// defaults, kept in memory only.
inline std::shared_ptr<qxhelper::Settings> ManagedDeviceSettings()
{
    using qxhelper::PropertyValue;
    auto settings = std::make_shared<qxhelper::Settings>(
        L"device", qxhelper::SettingsTypeUser, std::vector<std::shared_ptr<qxhelper::ISettingsConverter>>{}, 0);
    const auto flags = qxhelper::F_NeverSaved;
    for (const wchar_t* key :
         {L"MultiUserSupportActivated", L"PreventRemovingAccountAssignment", L"IsManagedDevice", L"Always_Online"})
        settings->AddProperty(key, PropertyValue(false), qxhelper::F_Bool | flags);
    // These numbers are held as signed 32-bit values, while the login result gives its account IDs
    // unsigned, so comparing the two takes a conversion.
    for (const wchar_t* key :
         {L"ClientIDOfServer", L"ClientIdOfSession", L"OwningManagerAccountRights", L"OwningManagerAccountID"})
        settings->AddProperty(key, PropertyValue(std::int32_t(0)), qxhelper::F_Int32 | flags);
    settings->AddProperty(L"OwningManagerAccountName", PropertyValue(std::wstring()), qxhelper::F_String | flags);
    return settings;
}

} // namespace qxwizardtest
