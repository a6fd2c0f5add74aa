// The credential cache over the settings-backed key storage, on the tool's
// real settings object: what reaches the settings under each state of
// "BuddyLoginFlags", in which order, and what the log sees.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account/login/credentials/LoginKeyStorageSettings.h"
#include "account/login/credentials/QxFullCredentialCache.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingUserSettings.h"

using qxguibackend::Account::LoginToken;
using qxguibackend::Detail::LoginKeyStorageSettings;
using qxguibackend::Detail::QxFullCredentialCache;

namespace
{
// The three values are plain ASCII and none contains another, so a hit in the log or in a stored
// line points to exactly one of them.
const std::wstring kCachePassword = L"pw-Secret-4711";
const std::wstring kTokenText = L"tokentext-0123456789abcdef";
const std::wstring kTokenSecret = L"tokensecret-ZYX";

LoginToken CacheToken()
{
    LoginToken token;
    token.TokenId = 77;
    token.TokenText = kTokenText;
    token.TokenSecret = kTokenSecret;
    return token;
}

struct CacheFixture
{
    // Declared first because the storage below is built from this scope's settings, and members
    // are initialised in the order of declaration.
    qxpeers::ProcessSettingsScope scope;
    qxtestlog::LogCapture log;
    std::shared_ptr<LoginKeyStorageSettings> storage = std::make_shared<LoginKeyStorageSettings>(scope.settings);

    qxpeers::RecordingUserSettings& Settings() { return *scope.settings; }
    void SetFlags(std::int32_t flags)
    {
        Settings().SetValue(L"BuddyLoginFlags", qxhelper::PropertyValue(flags), 0, qxhelper::ChangedByUser);
    }
    // The four stored values as one line, for comparisons.
    std::wstring Stored()
    {
        // The order is password, token secret, token text, token id, which is also the order Store
        // writes them in. With nothing stored the line reads "|||0": three empty strings and the
        // id 0.
        return Settings().GetString(L"BuddyLoginPWAES") + L"|" + Settings().GetString(L"BuddyLoginTokenSecretAES") +
               L"|" + Settings().GetString(L"BuddyLoginTokenAES") + L"|" +
               std::to_wstring(Settings().GetInt(L"BuddyLoginTokenID"));
    }
    void StoreDirectly() { storage->Store(kCachePassword, CacheToken()); }
    // No secret ever reaches a log line.
    void ExpectNoSecretLogged()
    {
        const std::string text = log.Since();
        for (const std::wstring& secret : {kCachePassword, kTokenText, kTokenSecret})
            EXPECT_EQ(std::string::npos, text.find(std::string(secret.begin(), secret.end()))) << text;
    }
};
} // namespace

TEST(LoginKeyStorageSettings, WritesInTheFixedOrderAndReadsBack)
{
    CacheFixture f;
    // Drops the names recorded so far, so that Written() afterwards lists the writes of this one
    // Store.
    f.Settings().ClearWritten();
    f.StoreDirectly();
    const std::vector<std::wstring> stored = {L"BuddyLoginPWAES", L"BuddyLoginTokenSecretAES", L"BuddyLoginTokenAES",
                                              L"BuddyLoginTokenID"};
    EXPECT_EQ(stored, f.Settings().Written());

    std::wstring password;
    LoginToken token;
    f.storage->Load(password, token);
    EXPECT_EQ(kCachePassword, password);
    EXPECT_EQ(77, token.TokenId);
    EXPECT_EQ(kTokenText, token.TokenText);
    EXPECT_EQ(kTokenSecret, token.TokenSecret);

    f.Settings().ClearWritten();
    f.storage->Clear();
    // Clear goes through the same four names in the same order and then also writes SsoUserToken,
    // a setting that Store never touches.
    std::vector<std::wstring> cleared = stored;
    cleared.push_back(L"SsoUserToken");
    EXPECT_EQ(cleared, f.Settings().Written());
    EXPECT_EQ(L"|||0", f.Stored());
    f.ExpectNoSecretLogged();
}

TEST(LoginKeyStorageSettings, DoesNothingOnceTheSettingsAreGone)
{
    auto settings = std::make_shared<qxpeers::RecordingUserSettings>();
    LoginKeyStorageSettings storage(settings);
    // This drops the test's reference, and the storage must not keep the settings alive by itself.
    // Each call then has to return without effect; Load in particular must leave its two output
    // arguments as the caller filled them, here "kept" and 77.
    settings.reset();
    std::wstring password = L"kept";
    LoginToken token = CacheToken();
    storage.Store(kCachePassword, token);
    storage.Clear();
    storage.Load(password, token);
    EXPECT_EQ(L"kept", password);
    EXPECT_EQ(77, token.TokenId);
}

// What the cache lets through under each state of the flags.
TEST(QxFullCredentialCache, FlagMatrix)
{
    // The low three bits (0x07) and the next three (0x38) each make the cache active on their own;
    // 0x3F has both groups set, and only 0 turns the cache off.
    const struct
    {
        std::int32_t flags;
        bool active;
    } cases[] = {{0, false}, {0x38, true}, {0x3F, true}, {0x07, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flags);
        CacheFixture f;
        f.SetFlags(c.flags);
        QxFullCredentialCache cache(f.storage, f.scope.settings);
        EXPECT_EQ(c.active, cache.IsAutoLoginEnabled());

        f.log.Mark();
        cache.StorePassword(kCachePassword);
        EXPECT_EQ(c.active ? kCachePassword + L"|||0" : L"|||0", f.Stored());
        EXPECT_EQ(c.active ? 1u : 0u, f.log.Count("QxFullCredentialCache::StorePassword: password was stored"));
        EXPECT_EQ(c.active ? kCachePassword : L"", cache.LoadPassword());

        // A token store replaces the password.
        cache.StoreToken(CacheToken());
        // The first field is empty even though StorePassword filled it a few lines earlier:
        // storing a token leaves no password behind.
        EXPECT_EQ(c.active ? L"|" + kTokenSecret + L"|" + kTokenText + L"|77" : L"|||0", f.Stored());
        EXPECT_EQ(c.active ? 1u : 0u, f.log.Count("QxFullCredentialCache::StoreToken: token was stored"));

        // An inactive cache loads nothing even when the settings hold a token.
        f.StoreDirectly();
        EXPECT_EQ(c.active ? 77 : 0, cache.LoadToken().TokenId);
        EXPECT_EQ(c.active ? kTokenText : L"", cache.LoadToken().TokenText);

        // Empty values are stored but not announced.
        f.log.Mark();
        // The new mark leaves the two announcements from above out of the count, so 0 here speaks
        // for the empty values alone.
        cache.StorePassword(L"");
        cache.StoreToken(LoginToken());
        EXPECT_EQ(0u, f.log.Count("was stored"));

        cache.SetAccountId(42);
        // The account id is not kept under any of the flag states: the getter still gives 0 after
        // 42 was set. The login name behaves the opposite way.
        EXPECT_EQ(0u, cache.GetAccountId());
        cache.SetLoginName(L"someone");
        EXPECT_EQ(L"someone", cache.GetLoginName()) << "the name is kept regardless";
        f.ExpectNoSecretLogged();
    }
}

TEST(QxFullCredentialCache, SwitchingAutoLoginOffClearsWhileOneTimeLoginKeepsTheCacheActive)
{
    CacheFixture f;
    f.SetFlags(0x3F);
    QxFullCredentialCache cache(f.storage, f.scope.settings);
    cache.StoreToken(CacheToken());
    cache.SetAutoLogin(false);
    // Switching off removes just the low three bits: 0x3F without 0x07 is 0x38. The remaining bits
    // keep the cache active, yet the stored token is gone, so an active cache does not imply
    // stored data.
    EXPECT_EQ(0x38, f.Settings().GetInt(L"BuddyLoginFlags"));
    EXPECT_TRUE(cache.IsAutoLoginEnabled());
    EXPECT_EQ(L"|||0", f.Stored());

    cache.SetAutoLogin(true);
    // Switching on puts the same three bits back: 0x38 with 0x07 is 0x3F.
    EXPECT_EQ(0x3F, f.Settings().GetInt(L"BuddyLoginFlags"));
}

TEST(QxFullCredentialCache, InconsistentStoredDataIsReportedOnlyAtConstruction)
{
    CacheFixture f;
    f.StoreDirectly();
    f.log.Mark();
    {
        // The inner scope destroys the cache before the last check, so whatever its destructor
        // logs is searched for secrets as well. The constructor itself only reports and leaves the
        // stored values alone.
        QxFullCredentialCache cache(f.storage, f.scope.settings);
        EXPECT_EQ(1u, f.log.Count("QxFullCredentialCache: inconsistent data"));
        EXPECT_EQ(kCachePassword + L"|" + kTokenSecret + L"|" + kTokenText + L"|77", f.Stored()) << "not cleared yet";
    }
    f.ExpectNoSecretLogged();
}

TEST(QxFullCredentialCache, DestructorWithoutAutoLoginClearsAllFiveSettings)
{
    CacheFixture f;
    f.SetFlags(0x38);
    // Held by pointer so that reset() runs the destructor at a chosen point, between changing the
    // flags and reading the settings.
    auto cache = std::make_unique<QxFullCredentialCache>(f.storage, f.scope.settings);
    cache->StoreToken(CacheToken());
    const std::uint8_t sso[] = {1, 2, 3};
    f.Settings().SetValue(L"SsoUserToken", qxhelper::PropertyValue(qxhelper::CreateByteArrayTupleCopy(sso, 3)), 0,
                          qxhelper::ChangedByUser);
    // StoreToken has emptied the password, so this fills all four values again; with SsoUserToken
    // from above, the destructor finds each of the five settings in use.
    f.StoreDirectly();
    // Automatic login switched off during the run: nothing survives it.
    f.SetFlags(0);
    cache.reset();
    EXPECT_EQ(L"|||0", f.Stored());
    // The fifth setting is not part of Stored(), so its length is checked separately.
    EXPECT_EQ(0u, std::get<0>(f.Settings().GetByteArrayPtrTuple(L"SsoUserToken")));

    // With automatic login on, the stored token stays.
    f.SetFlags(0x7);
    cache = std::make_unique<QxFullCredentialCache>(f.storage, f.scope.settings);
    cache->StoreToken(CacheToken());
    cache.reset();
    EXPECT_EQ(L"|" + kTokenSecret + L"|" + kTokenText + L"|77", f.Stored());
}
