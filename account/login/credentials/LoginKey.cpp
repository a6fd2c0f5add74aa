/*
 * Holds one login's credentials in memory and mirrors changes to an optional credential cache.
 * Setters change the fields under m_lock, release it, and only then call the cache, either
 * directly or through Persist, which copies password and token out first. Two states steer this:
 * m_locked makes the credential setters return early, and the login mode decides whether Persist
 * passes anything on. The private helpers ending in Locked expect the caller to hold m_lock
 * already.
 */
#include "account/login/credentials/LoginKey.h"

#include <utility>

#include "settings/schemas/ClientSettings.h"
#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
const Account::AccountVisibility TransientVisibility = Account::AccountVisibility::Visibility3;
}

LoginKey::LoginKey(bool transient)
    : m_transient(transient), m_visibility(transient ? TransientVisibility : Account::AccountVisibility::Visibility0)
{
}

LoginKey::LoginKey(std::shared_ptr<Account::ICredentialCache> cache)
    : m_cache(std::move(cache)), m_transient(false), m_visibility(Account::AccountVisibility::Visibility0)
{
    if (!m_cache)
        return;
    m_loginName = m_cache->GetLoginName();
    m_accountId = m_cache->GetAccountId();
    // The cache returns a plain string, so the characters are copied into the secret string and
    // the plain copy is wiped at once.
    std::wstring password = m_cache->LoadPassword();
    m_password.assign(password.data(), password.size());
    qxhelper::WipeString(password);
    m_token = m_cache->LoadToken();
}

LoginKey::~LoginKey() = default;

void LoginKey::SetLoginName(const std::wstring& name)
{
    {
        qxhelper::MutexLock guard(m_lock);
        // An unchanged name returns here too, so the cache is not called for it.
        if (m_locked || name == m_loginName)
            return;
        m_loginName = name;
    }
    if (m_cache)
        m_cache->SetLoginName(name);
}

std::wstring LoginKey::GetLoginName() const
{
    qxhelper::MutexLock guard(m_lock);
    return m_loginName;
}

void LoginKey::SetAccountId(std::uint32_t accountId)
{
    {
        qxhelper::MutexLock guard(m_lock);
        if (m_locked)
            return;
        m_accountId = accountId;
    }
    if (m_cache)
        m_cache->SetAccountId(accountId);
}

std::uint32_t LoginKey::GetAccountId() const
{
    qxhelper::MutexLock guard(m_lock);
    return m_accountId;
}

void LoginKey::SetPassword(std::wstring_view password)
{
    {
        qxhelper::MutexLock guard(m_lock);
        // A form hands the placeholder back unchanged when the user kept the
        // stored password.
        if (m_locked || password == qxclientbase::GetPasswordPlaceholder())
            return;
        m_password = password;
        // Password and token exclude each other: a new password drops the token, just as
        // SetLoginToken wipes the password. Persist then hands over the pair, so the cache sees
        // the emptied one as well.
        m_token = Account::LoginToken();
    }
    Persist();
}

void LoginKey::SetLoginValue(const boost::optional<qxhelper::ByteArrayTuple>& value)
{
    qxhelper::MutexLock guard(m_lock);
    m_loginValue = value;
}

void LoginKey::SetTwoFactorCallback(TwoFactorCallback callback)
{
    qxhelper::MutexLock guard(m_lock);
    m_twoFactorCallback = std::move(callback);
}

std::wstring LoginKey::GetPasswordForDisplay() const
{
    qxhelper::MutexLock guard(m_lock);
    return HasCredentialsLocked() ? qxclientbase::GetPasswordPlaceholder() : std::wstring();
}

void LoginKey::SetLoginToken(const Account::LoginToken& token)
{
    {
        qxhelper::MutexLock guard(m_lock);
        if (m_locked)
            return;
        m_token = token;
        qxhelper::WipeString(m_password);
    }
    Persist();
}

bool LoginKey::CanLogin() const
{
    qxhelper::MutexLock guard(m_lock);
    // Either a name or a non-zero account id identifies the user. A name with a password but no
    // two-factor callback still gives false, while a name with a valid token gives true without a
    // callback.
    return (!m_loginName.empty() || m_accountId != 0) && HasCredentialsLocked();
}

void LoginKey::SetVisibility(Account::AccountVisibility visibility)
{
    qxhelper::MutexLock guard(m_lock);
    if (m_locked || m_transient)
        return;
    m_visibility = visibility;
}

void LoginKey::EnableOneTimeAutoLogin()
{
    // The flag has to be set before Persist runs, because the cache passes values to storage only
    // while some automatic login is enabled. In the other order the credentials would not be there
    // at the next start.
    if (m_cache)
        m_cache->EnableOneTimeAutoLogin();
    Persist();
}

bool LoginKey::HasToken() const
{
    qxhelper::MutexLock guard(m_lock);
    return m_token.IsValid();
}

qxhelper::SecretWString LoginKey::GetPassword() const
{
    qxhelper::MutexLock guard(m_lock);
    // Returns a separate secret string, so the caller can go on using it after the lock is
    // released, even if the key is changed meanwhile.
    return qxhelper::MakeSecretString<wchar_t>(m_password);
}

Account::LoginToken LoginKey::GetLoginToken() const
{
    qxhelper::MutexLock guard(m_lock);
    return m_token;
}

Account::AccountVisibility LoginKey::GetVisibility() const
{
    qxhelper::MutexLock guard(m_lock);
    return m_visibility;
}

void LoginKey::StoreVisibility(Account::AccountVisibility visibility)
{
    qxhelper::MutexLock guard(m_lock);
    if (!m_transient)
        m_visibility = visibility;
}

boost::optional<qxhelper::ByteArrayTuple> LoginKey::GetLoginValue() const
{
    qxhelper::MutexLock guard(m_lock);
    return m_loginValue;
}

Account::ILoginKey::TwoFactorCallback LoginKey::GetTwoFactorCallback() const
{
    // The callback is copied out under the lock and run by the caller without it, so it can call
    // back into the key.
    qxhelper::MutexLock guard(m_lock);
    return m_twoFactorCallback;
}

void LoginKey::SetLocked(bool locked)
{
    qxhelper::MutexLock guard(m_lock);
    m_locked = locked;
}

bool LoginKey::IsLocked() const
{
    qxhelper::MutexLock guard(m_lock);
    return m_locked;
}

void LoginKey::SetLoginMode(std::uint32_t mode)
{
    bool clear = false;
    {
        qxhelper::MutexLock guard(m_lock);
        // Only the step from persisting to single sign-on clears the cache. Setting mode 1 again,
        // or going back from 1 to 0, leaves it alone. The decision is taken under the lock and
        // carried out after it.
        clear = m_cache && m_loginMode == LoginModePersist && mode == LoginModeSingleSignOn;
    }
    // A single sign-on login keeps nothing of the credentials stored before.
    if (clear)
        m_cache->Clear();
    qxhelper::MutexLock guard(m_lock);
    m_loginMode = mode;
}

std::uint32_t LoginKey::GetLoginMode() const
{
    qxhelper::MutexLock guard(m_lock);
    return m_loginMode;
}

// Does not look at m_locked, so it also empties a key that a login is using.
void LoginKey::ClearCredentials()
{
    {
        qxhelper::MutexLock guard(m_lock);
        // Overwrite before releasing, so the freed buffers hold no secret.
        qxhelper::WipeString(m_password);
        m_token.TokenSecret.assign(m_token.TokenSecret.size(), L'\0');
        m_token.TokenText.assign(m_token.TokenText.size(), L'\0');
        m_token = Account::LoginToken();
    }
    if (m_cache)
        m_cache->Clear();
}

void LoginKey::Persist()
{
    std::wstring password;
    Account::LoginToken token;
    {
        qxhelper::MutexLock guard(m_lock);
        // Without a cache, or in single sign-on mode, this returns before any secret is copied
        // out.
        if (!m_cache || m_loginMode != LoginModePersist)
            return;
        // The cache takes a plain string; this copy is wiped as it goes.
        password.assign(m_password.data(), m_password.size());
        token = m_token;
    }
    // Each store rewrites both kinds, so after the pair only the token is
    // left; the cache decides whether anything is written at all.
    m_cache->StorePassword(password);
    qxhelper::WipeString(password);
    m_cache->StoreToken(token);
}

bool LoginKey::HasPasswordCredentials() const
{
    qxhelper::MutexLock guard(m_lock);
    return HasPasswordCredentialsLocked();
}

bool LoginKey::HasCredentials() const
{
    qxhelper::MutexLock guard(m_lock);
    return HasCredentialsLocked();
}

bool LoginKey::HasPasswordCredentialsLocked() const
{
    // A password login may have to ask for a two-factor code, so a password without the callback
    // does not count as a credential.
    return static_cast<bool>(m_twoFactorCallback) && !m_password.empty();
}

bool LoginKey::HasCredentialsLocked() const { return HasPasswordCredentialsLocked() || m_token.IsValid(); }

} // namespace Detail
} // namespace qxguibackend
