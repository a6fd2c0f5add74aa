/*
 * Puts one shared check in front of a storage that takes a password and a token together, so that
 * reads and writes have no effect while automatic login is off. Each store passes both values,
 * with the one not meant left empty, and each load fetches both and returns one. The settings are
 * locked anew in each call, so the cache keeps working, with empty results for the name, after
 * they are gone.
 */
#include "account/login/credentials/QxFullCredentialCache.h"

#include <utility>

#include "account/login/credentials/AutoLoginFlags.h"
#include "foundation/logging/Log.h"
#include "settings/core/ISettings.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
const wchar_t* const LoginNameKey = L"BuddyLoginName";

// Only products that run without installation could forbid keeping
// credentials; this program is always installed.
constexpr bool CachingPermitted = true;
} // namespace

QxFullCredentialCache::QxFullCredentialCache(std::shared_ptr<ILoginKeyStorageStrategy> storage,
                                             std::weak_ptr<qxhelper::ISettings> settings)
    : m_storage(std::move(storage)), m_settings(std::move(settings))
{
    if (!m_storage)
        return;
    std::wstring password;
    Account::LoginToken token;
    m_storage->Load(password, token);
    // Only logged here: the leftovers stay in the storage, and the destructor removes them if
    // automatic login is still off by then.
    if (!IsAutoLoginEnabled() && (!password.empty() || token.IsValid()))
        qxhelper::LogMessage(L"QxFullCredentialCache: inconsistent data", qxhelper::LogLevelError);
}

// Calls the storage directly because Clear() asks IsActive() first and would do nothing in this
// very case.
QxFullCredentialCache::~QxFullCredentialCache()
{
    // Credentials written while automatic login was on do not survive a run
    // that ends with it off.
    if (!IsAutoLoginEnabled() && CachingPermitted && m_storage)
        m_storage->Clear();
}

void QxFullCredentialCache::SetLoginName(const std::wstring& name)
{
    if (!CachingPermitted)
        return;
    if (const auto settings = m_settings.lock())
        settings->SetValue(LoginNameKey, name, 0, qxhelper::ChangedByLogic);
}

std::wstring QxFullCredentialCache::GetLoginName() const
{
    if (!CachingPermitted)
        return {};
    const auto settings = m_settings.lock();
    return settings ? settings->GetString(LoginNameKey) : std::wstring();
}

// The account id is not kept: a value set here is dropped, and GetAccountId() answers 0, which
// AccountLogin treats as no id given.
void QxFullCredentialCache::SetAccountId(std::uint32_t) {}

std::uint32_t QxFullCredentialCache::GetAccountId() const { return 0; }

void QxFullCredentialCache::StorePassword(const std::wstring& password)
{
    if (!IsActive())
        return;
    // The default token goes along so that the password is not paired with an older token. An
    // empty password is passed on too, just without the log line.
    m_storage->Store(password, Account::LoginToken());
    if (!password.empty())
        qxhelper::LogMessage(L"QxFullCredentialCache::StorePassword: password was stored", qxhelper::LogLevelVerbose);
}

std::wstring QxFullCredentialCache::LoadPassword() const
{
    if (!IsActive())
        return {};
    std::wstring password;
    Account::LoginToken token;
    m_storage->Load(password, token);
    return password;
}

void QxFullCredentialCache::StoreToken(const Account::LoginToken& token)
{
    if (!IsActive())
        return;
    // The mirror of StorePassword: the token is handed over with an empty password.
    m_storage->Store(std::wstring(), token);
    if (token.IsValid())
        qxhelper::LogMessage(L"QxFullCredentialCache::StoreToken: token was stored", qxhelper::LogLevelVerbose);
}

Account::LoginToken QxFullCredentialCache::LoadToken() const
{
    if (!IsActive())
        return {};
    std::wstring password;
    Account::LoginToken token;
    m_storage->Load(password, token);
    return token;
}

void QxFullCredentialCache::Clear()
{
    if (IsActive())
        m_storage->Clear();
}

void QxFullCredentialCache::SetAutoLogin(bool enabled)
{
    Account::SetAutoLogin(m_settings.lock(), enabled);
    if (!enabled)
        Clear();
}

// The one-time flag counts as much as the lasting one, so with either set values pass and the
// destructor leaves the storage alone.
bool QxFullCredentialCache::IsAutoLoginEnabled() const
{
    const std::shared_ptr<qxhelper::ISettings> settings = m_settings.lock();
    return Account::IsAutoLoginEnabled(settings) || Account::IsOneTimeAutoLoginEnabled(settings);
}

void QxFullCredentialCache::EnableOneTimeAutoLogin() { Account::SetOneTimeAutoLogin(m_settings.lock(), true); }

// Callers dereference m_storage once this returns true, so the null test has to remain part of it.
bool QxFullCredentialCache::IsActive() const { return m_storage && CachingPermitted && IsAutoLoginEnabled(); }

} // namespace Detail
} // namespace qxguibackend
