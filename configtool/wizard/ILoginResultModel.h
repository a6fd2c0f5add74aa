#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

namespace qxguibackend
{
namespace Account
{
class IAccount;
} // namespace Account
} // namespace qxguibackend

namespace qxpartnerlist
{
class IPartnerList;
} // namespace qxpartnerlist

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// What the console login leaves for the steps after it: the account it logged
// in, that account's partner list and the identities the assignment needs.
class ILoginResultModel
{
public:
    virtual ~ILoginResultModel() = default;

    virtual bool IsLoggedIn() = 0;
    virtual boost::shared_ptr<qxpartnerlist::IPartnerList> GetPartnerList() = 0;
    virtual std::shared_ptr<qxguibackend::Account::IAccount> GetAccount() = 0;
    // The account profile's display name; empty without a profile.
    virtual std::wstring GetAccountName() = 0;
    virtual std::uint32_t GetBuddyIdFromCurrentComputer() = 0;
    // False while the account id is 0.
    virtual bool IsCurrentAccountOwner() = 0;
    virtual std::uint32_t GetOwningManagerAccountID() = 0;
    // The logged-in account's id, whether or not it has a profile.
    virtual std::uint32_t GetAccountID() = 0;
    virtual std::uint32_t GetMarrockID() = 0;
    // Whether the account had a profile when the login completed.
    virtual bool HasAccountProfile() = 0;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer
