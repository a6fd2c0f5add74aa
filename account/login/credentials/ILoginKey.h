#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/optional.hpp>

#include "account/login/IAccount.h"
#include "foundation/text/ByteArrayTuple.h"

namespace qxguibackend
{
namespace Account
{

// The credentials of one login: a login name or account id, and either a
// password or a login token (setting one clears the other), plus the callback
// that asks the user for a two-factor code. While the account runs a login
// with the key, the setters are ignored.
class ILoginKey
{
public:
    // The login steps call the continuation with the code, or with abort set
    // when the user gave up.
    using TwoFactorResponder = std::function<void(std::int32_t code, bool abort)>;
    using TwoFactorCallback = std::function<void(TwoFactorResponder responder)>;

    virtual void SetLoginName(const std::wstring& name) = 0;
    virtual std::wstring GetLoginName() const = 0;
    virtual void SetAccountId(std::uint32_t accountId) = 0;
    virtual std::uint32_t GetAccountId() const = 0;
    // The placeholder text shown for a stored password
    // (qxclientbase::GetPasswordPlaceholder) is ignored. The key keeps its
    // own copy, in memory that no core file holds.
    virtual void SetPassword(std::wstring_view password) = 0;
    virtual void SetLoginValue(const boost::optional<qxhelper::ByteArrayTuple>& value) = 0;
    virtual void SetTwoFactorCallback(TwoFactorCallback callback) = 0;
    // The placeholder when the key has credentials, else empty: the password
    // itself never leaves the key this way.
    virtual std::wstring GetPasswordForDisplay() const = 0;
    virtual void SetLoginToken(const LoginToken& token) = 0;
    virtual bool CanLogin() const = 0;
    virtual void SetVisibility(AccountVisibility visibility) = 0;
    virtual void EnableOneTimeAutoLogin() = 0;
    virtual bool HasToken() const = 0;
    virtual ~ILoginKey() = default;
};

} // namespace Account
} // namespace qxguibackend
