// The login key: one kind of credential at a time, the locked state, the
// placeholder, and what it persists through a credential cache into the
// tool's real settings.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "account/login/credentials/LoginKey.h"
#include "account/login/credentials/LoginKeyStorageSettings.h"
#include "account/login/credentials/QxFullCredentialCache.h"
#include "tests/support/KernelCore.h"
#include "tests/support/RecordingUserSettings.h"

using qxguibackend::Account::AccountVisibility;
using qxguibackend::Account::LoginToken;
using qxguibackend::Detail::LoginKey;
using qxguibackend::Detail::LoginKeyStorageSettings;
using qxguibackend::Detail::QxFullCredentialCache;

namespace
{
// Has to equal the key's own text character for character: the tests compare it with what
// GetPasswordForDisplay returns and pass it back to SetPassword.
const std::wstring kPlaceholder = L"**********";

// Text and secret are filled whatever the id is, so Token(0) differs from a usable token by its id
// alone.
LoginToken Token(std::int32_t id = 77)
{
    LoginToken token;
    token.TokenId = id;
    token.TokenText = L"text";
    token.TokenSecret = L"secret";
    return token;
}

// Never answers the responder. The tests only need some callback to be set, because a password
// counts as complete only with one.
void NoCode(LoginKey::TwoFactorResponder) {}

// A credential cache on settings that belong to this object. The cache is declared after the
// scope, so it is destroyed while those settings still exist.
struct Cached
{
    qxpeers::ProcessSettingsScope scope;
    std::shared_ptr<QxFullCredentialCache> cache;

    explicit Cached(std::int32_t flags)
    {
        // Written before the cache is built, so the cache meets these flags from the start. The
        // tests use 0x7 for automatic login on and 0 for off.
        scope.settings->SetValue(L"BuddyLoginFlags", qxhelper::PropertyValue(flags), 0, qxhelper::ChangedByUser);
        cache = std::make_shared<QxFullCredentialCache>(std::make_shared<LoginKeyStorageSettings>(scope.settings),
                                                        scope.settings);
    }
    std::wstring Get(const wchar_t* key) { return scope.settings->GetString(key); }
};
} // namespace

TEST(LoginKey, HoldsEitherAPasswordOrAToken)
{
    LoginKey key(false);
    key.SetLoginToken(Token());
    EXPECT_TRUE(key.HasToken());
    key.SetPassword(L"pw");
    EXPECT_FALSE(key.HasToken());
    // The password does more than switch HasToken off: id, text and secret are all emptied, so no
    // part of the old token can still be read.
    EXPECT_EQ(0, key.GetLoginToken().TokenId);
    EXPECT_EQ(L"", key.GetLoginToken().TokenText);
    EXPECT_EQ(L"", key.GetLoginToken().TokenSecret);

    // The other direction: a token drops the password.
    key.SetLoginToken(Token());
    EXPECT_EQ(L"", key.GetPassword());

    // The placeholder a form hands back keeps what is there.
    key.SetPassword(L"pw");
    key.SetPassword(kPlaceholder);
    EXPECT_EQ(L"pw", key.GetPassword());
    // Even so short a password, and every copy handed out, lies in memory
    // that no core holds.
    EXPECT_TRUE(testcore::LeftOutOfCores(key.GetPassword().data()));
}

TEST(LoginKey, DisplayAndLoginNeedCompleteCredentials)
{
    LoginKey key(false);
    key.SetPassword(L"pw");
    EXPECT_EQ(L"", key.GetPasswordForDisplay()) << "no two-factor callback yet";
    EXPECT_FALSE(key.CanLogin());
    key.SetTwoFactorCallback(NoCode);
    EXPECT_EQ(kPlaceholder, key.GetPasswordForDisplay());
    EXPECT_FALSE(key.CanLogin()) << "neither name nor account id";
    // An account id does as well as a login name; with the password and the callback in place it
    // was the last missing piece.
    key.SetAccountId(12);
    EXPECT_TRUE(key.CanLogin());

    LoginKey tokenKey(false);
    // No two-factor callback is set on this key, which shows that only a password needs one.
    tokenKey.SetLoginName(L"someone");
    tokenKey.SetLoginToken(Token());
    EXPECT_EQ(kPlaceholder, tokenKey.GetPasswordForDisplay());
    EXPECT_TRUE(tokenKey.CanLogin());
    tokenKey.SetLoginToken(Token(0));
    EXPECT_FALSE(tokenKey.CanLogin()) << "a token without id is not valid";
}

TEST(LoginKey, LockedKeyIgnoresItsSetters)
{
    LoginKey key(false);
    key.SetLoginName(L"a");
    key.SetPassword(L"pw");
    // From here the setters return without effect and without an error, so a caller learns of it
    // only by reading the values back.
    key.SetLocked(true);
    key.SetLoginName(L"b");
    key.SetAccountId(5);
    key.SetPassword(L"other");
    key.SetLoginToken(Token());
    key.SetVisibility(AccountVisibility::Visibility2);
    EXPECT_EQ(L"a", key.GetLoginName());
    // 0 is the value of a key that was never given an account id, so the 5 was not taken.
    EXPECT_EQ(0u, key.GetAccountId());
    EXPECT_EQ(L"pw", key.GetPassword());
    EXPECT_FALSE(key.HasToken());
    EXPECT_EQ(AccountVisibility::Visibility0, key.GetVisibility());
    // StoreVisibility gets past the lock that stopped SetVisibility just before.
    key.StoreVisibility(AccountVisibility::Visibility2);
    EXPECT_EQ(AccountVisibility::Visibility2, key.GetVisibility());
}

TEST(LoginKey, TransientKeyKeepsVisibilityThree)
{
    LoginKey key(true);
    EXPECT_EQ(AccountVisibility::Visibility3, key.GetVisibility());
    // Both ways of changing the visibility are refused here, whereas a locked key still accepts
    // StoreVisibility.
    key.SetVisibility(AccountVisibility::Visibility1);
    key.StoreVisibility(AccountVisibility::Visibility1);
    EXPECT_EQ(AccountVisibility::Visibility3, key.GetVisibility());
}

TEST(LoginKey, PersistsOnlyTheTokenWhileAutomaticLoginIsOn)
{
    Cached c(0x7);
    auto key = std::make_shared<LoginKey>(c.cache);
    key->SetLoginName(L"someone");
    // The setter writes through to the settings at once; there is no separate call to save.
    EXPECT_EQ(L"someone", c.Get(L"BuddyLoginName"));
    key->SetTwoFactorCallback(NoCode);
    // With name, callback and password the key could log in, so the empty setting below is not due
    // to incomplete credentials.
    key->SetPassword(L"pw");
    EXPECT_EQ(L"", c.Get(L"BuddyLoginPWAES")) << "a password is never left stored";

    key->SetLoginToken(Token());
    EXPECT_EQ(L"", c.Get(L"BuddyLoginPWAES"));
    EXPECT_EQ(L"text", c.Get(L"BuddyLoginTokenAES"));
    EXPECT_EQ(L"secret", c.Get(L"BuddyLoginTokenSecretAES"));
    EXPECT_EQ(77, c.scope.settings->GetInt(L"BuddyLoginTokenID"));

    // A key made from the cache logs in by name with the stored token.
    LoginKey loaded(c.cache);
    // The loaded key gets no two-factor callback and still can log in, since it carries a token
    // and not a password.
    EXPECT_EQ(L"someone", loaded.GetLoginName());
    EXPECT_EQ(0u, loaded.GetAccountId());
    EXPECT_EQ(77, loaded.GetLoginToken().TokenId);
    EXPECT_TRUE(loaded.CanLogin());

    // Entering single sign-on clears what was stored and persists nothing.
    key->SetLoginMode(LoginKey::LoginModeSingleSignOn);
    EXPECT_EQ(L"", c.Get(L"BuddyLoginTokenAES"));
    // The stored id went from 77 to 0 with the mode change, and setting token 5 leaves it at 0.
    key->SetLoginToken(Token(5));
    EXPECT_EQ(0, c.scope.settings->GetInt(L"BuddyLoginTokenID"));

    // Back in this mode a newly set token is written again. Clearing then empties both the key and
    // the settings, so the stored id ends at 0.
    key->SetLoginMode(LoginKey::LoginModePersist);
    key->SetLoginToken(Token(6));
    EXPECT_EQ(6, c.scope.settings->GetInt(L"BuddyLoginTokenID"));
    key->ClearCredentials();
    EXPECT_FALSE(key->HasToken());
    EXPECT_EQ(0, c.scope.settings->GetInt(L"BuddyLoginTokenID"));
}

TEST(LoginKey, OneTimeAutomaticLoginIsSwitchedOnAndTheTokenKept)
{
    Cached c(0);
    auto key = std::make_shared<LoginKey>(c.cache);
    key->SetLoginToken(Token());
    EXPECT_EQ(0, c.scope.settings->GetInt(L"BuddyLoginTokenID")) << "automatic login off";
    // Turns the flags from 0 into 0x38 and also writes out the token the key already held, without
    // a second SetLoginToken.
    key->EnableOneTimeAutoLogin();
    EXPECT_EQ(0x38, c.scope.settings->GetInt(L"BuddyLoginFlags"));
    EXPECT_EQ(77, c.scope.settings->GetInt(L"BuddyLoginTokenID"));
}
