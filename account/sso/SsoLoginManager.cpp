/*
 * Joins the sign-on exchange, the token store and the blob encryption into one login. A
 * notification delivers a verification token and a key text; the first asks the server for the
 * stored blob, the second opens it. The outcome is a login token, a result without a token that
 * sends the caller to a password login, or a cancel. After a password login, SaveSsoLoginToken
 * stores the new token under the same two values, so it needs a notification to have come first.
 * State shared between threads is copied or set under the mutex, and callbacks run after it is
 * released.
 */
#include "account/sso/SsoLoginManager.h"

#include <utility>

#include <boost/format.hpp>

#include "account/sso/SSOAuthentication.h"
#include "account/sso/SsoTokenEncryption.h"
#include "account/sso/SsoTokenStorage.h"
#include "foundation/logging/Log.h"
#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{
namespace Detail
{

// Storage and authentication share the one network passed in.
std::shared_ptr<ISsoLoginManager> SsoLoginManager::Factory(
    const std::shared_ptr<qxencrypt::ISecureNetwork>& secureNetwork, std::uint32_t clientMarrockId)
{
    // Without a network there is no authentication and so no manager.
    std::shared_ptr<ISsoTokenStorage> storage = SsoTokenStorage::Create(secureNetwork);
    std::shared_ptr<ISSOAuthentication> authentication = SSOAuthentication::Create(clientMarrockId, secureNetwork);
    // Checked before construction because the other methods use m_ssoAuthentication without a null
    // check.
    if (!authentication)
    {
        qxhelper::LogMessage(L"SsoLoginManager::Factory: m_ssoAuthentication missing", qxhelper::LogLevelError);
        return nullptr;
    }
    return std::make_shared<SsoLoginManager>(std::move(storage), std::move(authentication));
}

// A null tokenStorage is accepted: logins then end without a token and saving does nothing but
// log.
SsoLoginManager::SsoLoginManager(std::shared_ptr<ISsoTokenStorage> tokenStorage,
                                 std::shared_ptr<ISSOAuthentication> ssoAuthentication,
                                 std::shared_ptr<ISsoTokenEncryption> tokenEncryption)
    : m_tokenStorage(std::move(tokenStorage)), m_ssoAuthentication(std::move(ssoAuthentication)),
      m_tokenEncryption(tokenEncryption ? std::move(tokenEncryption) : std::make_shared<SsoTokenEncryption>())
{
}

// Asks whether sign-on is active for the login name and keeps the URL from the answer for
// GetSsoLoginURL. The URL is overwritten by each answer, whatever its ok flag says.
void SsoLoginManager::IsSsoActive(const std::wstring& loginName, ActiveCallback callback)
{
    // A weak reference, so an outstanding query does not keep the manager alive. If the manager is
    // gone when the answer comes, the URL is dropped but the callback still runs.
    const std::weak_ptr<SsoLoginManager> weakSelf = shared_from_this();
    m_ssoAuthentication->IsSSOActive(loginName,
                                     [weakSelf, callback](bool ok, bool active, const std::wstring& url,
                                                          const boost::optional<qxhelper::ByteArrayTuple>& loginData)
                                     {
                                         if (const std::shared_ptr<SsoLoginManager> self = weakSelf.lock())
                                         {
                                             // The lock ends with this block, before the callback,
                                             // so the callback can call GetSsoLoginURL without
                                             // deadlocking and already sees the new URL.
                                             qxhelper::MutexLock lock(self->m_mutex);
                                             self->m_ssoLoginUrl = url;
                                         }
                                         if (callback)
                                             callback(ok, active, loginData);
                                     });
}

void SsoLoginManager::StartSsoLogin(const std::wstring& loginName, LoginCallback onResult, CancelCallback onCancel)
{
    // Held strongly, unlike in IsSsoActive, because OnNotification needs the manager's storage and
    // fields. shared_from_this requires that a shared pointer already owns the object, so this
    // cannot be called from a constructor.
    const std::shared_ptr<SsoLoginManager> self = shared_from_this();
    m_ssoAuthentication->Start(
        loginName,
        [self, onResult, onCancel](const qxhelper::ByteArrayTuple& verificationToken, const std::wstring& keyText)
        { self->OnNotification(verificationToken, keyText, onResult, onCancel); },
        onCancel);
}

// First half of a login after the notification: remembers its values, then requests the blob.
// OnToken continues when the storage answers.
void SsoLoginManager::OnNotification(const qxhelper::ByteArrayTuple& verificationToken, const std::wstring& keyText,
                                     const LoginCallback& onResult, const CancelCallback& onCancel)
{
    {
        // Stored before the request goes out, since OnToken and a later SaveSsoLoginToken read
        // these fields. The inner block frees the mutex first: the storage may call back at once,
        // for instance for an empty verification token, and OnToken locks the same mutex.
        qxhelper::MutexLock lock(m_mutex);
        m_verificationToken = verificationToken;
        m_keyText = keyText;
    }
    if (!m_tokenStorage)
    {
        qxhelper::LogMessage(L"SsoLoginManager::StartSsoLogin: tokenStorage not available, fallback to password login",
                             qxhelper::LogLevelError);
        if (onResult)
            onResult(verificationToken, boost::none);
        return;
    }
    const std::shared_ptr<SsoLoginManager> self = shared_from_this();
    m_tokenStorage->GetSsoLoginToken(verificationToken, [self, onResult, onCancel](ISsoTokenStorage::ErrorCode error,
                                                                                   std::uint32_t tokenId,
                                                                                   const qxhelper::ByteArrayTuple& blob)
                                     { self->OnToken(error, tokenId, blob, onResult, onCancel); });
}

// Second half of a login: turns the storage's answer into exactly one of the two callbacks. A
// missing or unreadable token still counts as a result, while other errors cancel.
void SsoLoginManager::OnToken(ISsoTokenStorage::ErrorCode error, std::uint32_t tokenId,
                              const qxhelper::ByteArrayTuple& blob, const LoginCallback& onResult,
                              const CancelCallback& onCancel)
{
    qxhelper::ByteArrayTuple verificationToken;
    std::wstring keyText;
    {
        // Local copies let decryption and the callbacks run without the mutex.
        qxhelper::MutexLock lock(m_mutex);
        verificationToken = m_verificationToken;
        keyText = m_keyText;
    }
    switch (error)
    {
    case ISsoTokenStorage::TokenNotFound:
        // The flag is set before onResult in each branch that sets it, so a callback that asks
        // IsSsoLoginTokenSaveNeeded gets the answer for this login.
        SetSaveNeeded(true);
        if (onResult)
            onResult(verificationToken, boost::none);
        return;
    case ISsoTokenStorage::NoError:
    {
        const boost::optional<std::wstring> token = m_tokenEncryption->DecryptLoginToken(blob, keyText);
        // An unreadable blob is handled like a missing one: the login goes on with a password and
        // the token made then is to be saved.
        if (!token)
        {
            qxhelper::LogMessage(L"SsoLoginManager::StartSsoLogin::GetSsoLoginToken: failed to decrypt",
                                 qxhelper::LogLevelError);
            SetSaveNeeded(true);
            if (onResult)
                onResult(verificationToken, boost::none);
            return;
        }
        SetSaveNeeded(false);
        if (onResult)
            onResult(verificationToken, LoginToken{tokenId, *token});
        return;
    }
    // Failed and InvalidArguments end here. Nothing is known about the stored token, so the save
    // flag keeps its earlier value.
    default:
        qxhelper::LogMessage(L"SsoLoginManager::StartSsoLogin::GetSsoLoginToken: a error occured",
                             qxhelper::LogLevelError);
        if (onCancel)
            onCancel();
        return;
    }
}

void SsoLoginManager::CancelSsoLogin() { m_ssoAuthentication->Cancel(); }

std::wstring SsoLoginManager::GetSsoLoginURL()
{
    qxhelper::MutexLock lock(m_mutex);
    return m_ssoLoginUrl;
}

bool SsoLoginManager::IsSsoLoginTokenSaveNeeded()
{
    qxhelper::MutexLock lock(m_mutex);
    return m_tokenSaveNeeded;
}

void SsoLoginManager::SetSaveNeeded(bool needed)
{
    qxhelper::MutexLock lock(m_mutex);
    m_tokenSaveNeeded = needed;
}

// Encrypts the token under the last notification's key text and stores it under that
// notification's verification token. The caller gets no result; failures are only logged.
void SsoLoginManager::SaveSsoLoginToken(const Account::LoginToken& token)
{
    qxhelper::ByteArrayTuple verificationToken;
    std::wstring keyText;
    {
        qxhelper::MutexLock lock(m_mutex);
        verificationToken = m_verificationToken;
        keyText = m_keyText;
    }
    if (!m_tokenStorage)
    {
        qxhelper::LogMessage(L"SsoLoginManager::SaveSsoLoginToken: tokenStorage not available",
                             qxhelper::LogLevelError);
        return;
    }
    // Failed encryption, such as with an empty key text, yields an empty blob. The storage refuses
    // that with InvalidArguments, so it ends in the log line below and nothing is sent.
    const qxhelper::ByteArrayTuple blob = m_tokenEncryption->EncryptLoginToken(token.TokenText, keyText);
    const std::uint32_t tokenId = static_cast<std::uint32_t>(token.TokenId);
    // Captures just the id, so a pending store does not keep the manager alive.
    m_tokenStorage->StoreSsoLoginToken(verificationToken, tokenId, blob,
                                       [tokenId](ISsoTokenStorage::ErrorCode error)
                                       {
                                           if (error != ISsoTokenStorage::NoError)
                                               qxhelper::LogFormat(
                                                   boost::wformat(L"SsoLoginManager::SaveSsoLoginToken: failed to "
                                                                  L"store sso token, error=%1%, id=%2%") %
                                                       static_cast<std::int32_t>(error) % tokenId,
                                                   qxhelper::LogLevelError);
                                       });
}

} // namespace Detail
} // namespace qxguibackend
