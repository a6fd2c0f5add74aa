#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "account/login/machine/ISsoLoginManager.h"
#include "account/sso/ISSOAuthentication.h"
#include "account/sso/ISsoTokenEncryption.h"
#include "account/sso/ISsoTokenStorage.h"
#include "foundation/locks/Mutex.h"

namespace qxguibackend
{
namespace Detail
{

// Single sign-on for the login state machine: the server exchange of
// SSOAuthentication plus the encrypted login token the server keeps for the
// account. It remembers the verification token and key text of the last
// notification, so that the token made after a password login can be stored
// under them. Always owned by a shared pointer.
//
// A started login keeps the manager alive until its notification came or the
// login was cancelled.
class SsoLoginManager : public ISsoLoginManager, public std::enable_shared_from_this<SsoLoginManager>
{
public:
    // Null when the authentication object cannot be made (client id 0).
    static std::shared_ptr<ISsoLoginManager> Factory(const std::shared_ptr<qxencrypt::ISecureNetwork>& secureNetwork,
                                                     std::uint32_t clientMarrockId);

    // The encryption defaults to SsoTokenEncryption.
    SsoLoginManager(std::shared_ptr<ISsoTokenStorage> tokenStorage,
                    std::shared_ptr<ISSOAuthentication> ssoAuthentication,
                    std::shared_ptr<ISsoTokenEncryption> tokenEncryption = nullptr);

    void IsSsoActive(const std::wstring& loginName, ActiveCallback callback) override;
    void StartSsoLogin(const std::wstring& loginName, LoginCallback onResult, CancelCallback onCancel) override;
    void CancelSsoLogin() override;
    std::wstring GetSsoLoginURL() override;
    bool IsSsoLoginTokenSaveNeeded() override;
    void SaveSsoLoginToken(const Account::LoginToken& token) override;

private:
    void OnNotification(const qxhelper::ByteArrayTuple& verificationToken, const std::wstring& keyText,
                        const LoginCallback& onResult, const CancelCallback& onCancel);
    void OnToken(ISsoTokenStorage::ErrorCode error, std::uint32_t tokenId, const qxhelper::ByteArrayTuple& blob,
                 const LoginCallback& onResult, const CancelCallback& onCancel);
    void SetSaveNeeded(bool needed);

    const std::shared_ptr<ISsoTokenStorage> m_tokenStorage;
    const std::shared_ptr<ISSOAuthentication> m_ssoAuthentication;
    const std::shared_ptr<ISsoTokenEncryption> m_tokenEncryption;

    // Answers and notifications arrive on the secure network's threads.
    qxhelper::Mutex m_mutex;
    bool m_tokenSaveNeeded QX_GUARDED_BY(m_mutex) = false;
    std::wstring m_ssoLoginUrl QX_GUARDED_BY(m_mutex);
    qxhelper::ByteArrayTuple m_verificationToken QX_GUARDED_BY(m_mutex);
    std::wstring m_keyText QX_GUARDED_BY(m_mutex);
};

} // namespace Detail
} // namespace qxguibackend
