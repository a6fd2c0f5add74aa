#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/optional.hpp>

#include "account/login/credentials/ICredentialCache.h"
#include "account/login/credentials/ILoginKey.h"
#include "foundation/system/SecretMemory.h"
#include "foundation/locks/Mutex.h"

namespace qxguibackend
{
namespace Detail
{

// The login key of an account. A key made with a credential cache loads what
// the cache holds and reports every change of its password or token to it;
// a key made without one persists nothing, nor asks for an automatic login
// (the cache keeps the automatic-login flags). A transient key (the console
// login's) keeps visibility 3 and gets no login token after a login.
class LoginKey : public Account::ILoginKey
{
public:
    // Login mode 0: credentials are persisted; 1: a single sign-on login
    // runs and nothing is persisted.
    static constexpr std::uint32_t LoginModePersist = 0;
    static constexpr std::uint32_t LoginModeSingleSignOn = 1;

    explicit LoginKey(bool transient);
    // Not transient; loads name, password and token from the cache when given.
    explicit LoginKey(std::shared_ptr<Account::ICredentialCache> cache);
    ~LoginKey() override;
    LoginKey(const LoginKey&) = delete;
    LoginKey& operator=(const LoginKey&) = delete;

    void SetLoginName(const std::wstring& name) override;
    std::wstring GetLoginName() const override;
    void SetAccountId(std::uint32_t accountId) override;
    std::uint32_t GetAccountId() const override;
    void SetPassword(std::wstring_view password) override;
    void SetLoginValue(const boost::optional<qxhelper::ByteArrayTuple>& value) override;
    void SetTwoFactorCallback(TwoFactorCallback callback) override;
    std::wstring GetPasswordForDisplay() const override;
    void SetLoginToken(const Account::LoginToken& token) override;
    bool CanLogin() const override;
    void SetVisibility(Account::AccountVisibility visibility) override;
    void EnableOneTimeAutoLogin() override;
    bool HasToken() const override;

    // What the account and the login steps use besides the interface.
    qxhelper::SecretWString GetPassword() const;
    Account::LoginToken GetLoginToken() const;
    Account::AccountVisibility GetVisibility() const;
    // Sets the visibility also while the key is locked (never on a transient
    // key).
    void StoreVisibility(Account::AccountVisibility visibility);
    boost::optional<qxhelper::ByteArrayTuple> GetLoginValue() const;
    TwoFactorCallback GetTwoFactorCallback() const;
    bool IsTransient() const { return m_transient; }
    void SetLocked(bool locked);
    bool IsLocked() const;
    // Entering single sign-on clears what the cache stored.
    void SetLoginMode(std::uint32_t mode);
    std::uint32_t GetLoginMode() const;
    // Empties password and token here and in the cache.
    void ClearCredentials();
    // Hands password and token to the cache (login mode 0 only).
    void Persist();
    // A password and a two-factor callback.
    bool HasPasswordCredentials() const;
    bool HasCredentials() const;

private:
    bool HasPasswordCredentialsLocked() const QX_REQUIRES(m_lock);
    bool HasCredentialsLocked() const QX_REQUIRES(m_lock);

    const std::shared_ptr<Account::ICredentialCache> m_cache;
    const bool m_transient;
    // The key is filled by the front end and read by the login's threads;
    // the lock is never held while the cache runs.
    mutable qxhelper::Mutex m_lock;
    bool m_locked QX_GUARDED_BY(m_lock) = false;
    std::wstring m_loginName QX_GUARDED_BY(m_lock);
    std::uint32_t m_accountId QX_GUARDED_BY(m_lock) = 0;
    qxhelper::SecretWString m_password QX_GUARDED_BY(m_lock) = qxhelper::MakeSecretString(std::wstring_view());
    boost::optional<qxhelper::ByteArrayTuple> m_loginValue QX_GUARDED_BY(m_lock);
    std::uint32_t m_loginMode QX_GUARDED_BY(m_lock) = LoginModePersist;
    Account::LoginToken m_token QX_GUARDED_BY(m_lock);
    TwoFactorCallback m_twoFactorCallback QX_GUARDED_BY(m_lock);
    Account::AccountVisibility m_visibility QX_GUARDED_BY(m_lock);
};

} // namespace Detail
} // namespace qxguibackend
