#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/optional.hpp>

#include "account/login/IAccount.h"
#include "foundation/text/ByteArrayTuple.h"

namespace qxencrypt
{
class ISecureNetwork;
} // namespace qxencrypt

namespace qxguibackend
{
namespace Detail
{

// Single sign-on for the login state machine: whether a login name must log
// in through an outside identity provider, the URL the user opens elsewhere,
// and the login that follows once the provider reports back.
class ISsoLoginManager
{
public:
    // The login token a single sign-on login hands back (no secret).
    struct LoginToken
    {
        std::uint32_t TokenId = 0;
        std::wstring Token;
    };

    // (answer arrived, single sign-on applies, data to hand to the login)
    using ActiveCallback =
        std::function<void(bool ok, bool active, const boost::optional<qxhelper::ByteArrayTuple>& loginData)>;
    // (verification token, the account's stored login token when there is one)
    using LoginCallback = std::function<void(const qxhelper::ByteArrayTuple& verificationToken,
                                             const boost::optional<LoginToken>& token)>;
    using CancelCallback = std::function<void()>;

    virtual ~ISsoLoginManager() = default;

    virtual void IsSsoActive(const std::wstring& loginName, ActiveCallback callback) = 0;
    virtual void StartSsoLogin(const std::wstring& loginName, LoginCallback onResult, CancelCallback onCancel) = 0;
    virtual void CancelSsoLogin() = 0;
    virtual std::wstring GetSsoLoginURL() = 0;
    virtual bool IsSsoLoginTokenSaveNeeded() = 0;
    virtual void SaveSsoLoginToken(const Account::LoginToken& token) = 0;
};

// Makes the manager for a device (its Marrock id, never 0) that talks through
// the given secure network; may yield none. The login lives below sso/, so
// whoever builds a login state machine hands the manager of account/sso in
// (SsoLoginManager::Factory); an empty factory means no single sign-on.
using SsoLoginManagerFactory = std::function<std::shared_ptr<ISsoLoginManager>(
    const std::shared_ptr<qxencrypt::ISecureNetwork>& secureNetwork, std::uint32_t marrockId)>;

} // namespace Detail
} // namespace qxguibackend
