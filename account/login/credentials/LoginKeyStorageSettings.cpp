/*
 * Moves credentials between the caller's strings and named values in the user settings. Each
 * operation locks the weak pointer for its own duration, so the settings cannot vanish halfway
 * through, and does nothing once they are gone. Writes go through one helper that marks them as
 * changed by logic.
 */
#include "account/login/credentials/LoginKeyStorageSettings.h"

#include <cstdint>
#include <utility>

#include "foundation/text/ByteArrayTuple.h"
#include "settings/core/ISettings.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
const wchar_t* const PasswordKey = L"BuddyLoginPWAES";
const wchar_t* const TokenTextKey = L"BuddyLoginTokenAES";
const wchar_t* const TokenSecretKey = L"BuddyLoginTokenSecretAES";
const wchar_t* const TokenIdKey = L"BuddyLoginTokenID";
const wchar_t* const SsoTokenKey = L"SsoUserToken";

void Write(qxhelper::ISettings& settings, const wchar_t* key, const qxhelper::PropertyValue& value)
{
    settings.SetValue(key, value, 0, qxhelper::ChangedByLogic);
}
} // namespace

LoginKeyStorageSettings::LoginKeyStorageSettings(std::weak_ptr<qxhelper::ISettings> settings)
    : m_settings(std::move(settings))
{
}

void LoginKeyStorageSettings::Load(std::wstring& password, Account::LoginToken& token)
{
    const auto settings = m_settings.lock();
    // Both output arguments keep what the caller put in them when the settings are gone, so they
    // should be empty beforehand.
    if (!settings)
        return;
    password = settings->GetString(PasswordKey);
    token.TokenText = settings->GetString(TokenTextKey);
    token.TokenSecret = settings->GetString(TokenSecretKey);
    token.TokenId = settings->GetInt(TokenIdKey);
}

void LoginKeyStorageSettings::Store(const std::wstring& password, const Account::LoginToken& token)
{
    const auto settings = m_settings.lock();
    if (!settings)
        return;
    Write(*settings, PasswordKey, password);
    Write(*settings, TokenSecretKey, token.TokenSecret);
    Write(*settings, TokenTextKey, token.TokenText);
    Write(*settings, TokenIdKey, token.TokenId);
}

void LoginKeyStorageSettings::Clear()
{
    const auto settings = m_settings.lock();
    if (!settings)
        return;
    Write(*settings, PasswordKey, std::wstring());
    Write(*settings, TokenSecretKey, std::wstring());
    Write(*settings, TokenTextKey, std::wstring());
    // The explicit type matches the GetInt that reads this value back in Load.
    Write(*settings, TokenIdKey, std::int32_t(0));
    // Store never writes this value, but clearing the credentials has to end single sign-on too.
    Write(*settings, SsoTokenKey, qxhelper::ByteArrayTuple());
}

} // namespace Detail
} // namespace qxguibackend
