#pragma once

// A logged-in account for the handlers' tests: the id, profile and company
// the test sets, in the login state the test sets.

#include <cstdint>
#include <memory>

#include "account/company/ICompany.h"
#include "account/profile/IAccountProfile.h"
#include "tests/support/LoginMachineFakes.h"

namespace qxhandlertest
{

class ProfiledAccount : public qxlogintest::FakeAccount
{
public:
    std::uint32_t id = 0;
    std::shared_ptr<qxguibackend::Account::IAccountProfile> profile;
    std::shared_ptr<qxguibackend::Account::ICompany> company;

    std::uint32_t GetAccountId() const override { return id; }
    std::shared_ptr<qxguibackend::Account::IAccountProfile> GetProfile() const override { return profile; }
    std::shared_ptr<qxguibackend::Account::ICompany> GetCompany() const override { return company; }
};

} // namespace qxhandlertest
