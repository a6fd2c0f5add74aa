#pragma once

#include <cstdint>
#include <string>

#include "account/login/IAccount.h"

namespace qxguibackend
{
namespace Account
{

// Decides whether login credentials outlive the program run: values pass to
// the key storage only while automatic login is enabled; the last login name
// is kept regardless. The account id is never kept.
class ICredentialCache
{
public:
    virtual void SetLoginName(const std::wstring& name) = 0;
    virtual std::wstring GetLoginName() const = 0;
    virtual void SetAccountId(std::uint32_t accountId) = 0;
    virtual std::uint32_t GetAccountId() const = 0;
    virtual void StorePassword(const std::wstring& password) = 0;
    virtual std::wstring LoadPassword() const = 0;
    virtual void StoreToken(const LoginToken& token) = 0;
    virtual LoginToken LoadToken() const = 0;
    virtual void Clear() = 0;
    // Switches permanent automatic login; switching it off clears what is
    // stored.
    virtual void SetAutoLogin(bool enabled) = 0;
    // Permanent or one-time automatic login is on.
    virtual bool IsAutoLoginEnabled() const = 0;
    // Asks for an automatic login at the next start only (none while the
    // permanent one is on).
    virtual void EnableOneTimeAutoLogin() = 0;
    virtual ~ICredentialCache() = default;
};

} // namespace Account
} // namespace qxguibackend
