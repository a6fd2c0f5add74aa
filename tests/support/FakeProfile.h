#pragma once

// An account profile with a display name and an e-mail address, which is
// also the login name; every option is off and a change is never sent.

#include <memory>
#include <string>
#include <utility>

#include "account/profile/IAccountProfile.h"

namespace qxtestprofile
{

class FakeProfile : public qxguibackend::Account::IAccountProfile
{
public:
    explicit FakeProfile(std::wstring displayName, std::wstring email = {})
        : m_displayName(std::move(displayName)), m_email(std::move(email))
    {
    }
    std::wstring GetDisplayName() const override { return m_displayName; }
    std::wstring GetEmail() const override { return m_email; }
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
    void ChangeProfile(const qxguibackend::Account::ProfileData&, std::shared_ptr<ChangeCallback>) override {}
    boost::signals2::connection ConnectChanged(ChangedHandler) override { return {}; }
    std::wstring GetLoginName() const override { return m_email; }

private:
    std::wstring m_displayName;
    std::wstring m_email;
};

} // namespace qxtestprofile
