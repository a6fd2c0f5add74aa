// The web console launcher over a configuration pushed by hand: when it
// opens what, how the log-on address is built, and what it refuses.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "WebConsoleFakes.h"
#include "account/web/ConsoleLauncherHelper.h"
#include "account/web/ConsoleURLAdapter.h"
#include "foundation/resources/StringTable.h"
#include "foundation/threads/MainThreadCallPassive.h"
#include "settings/schemas/UserSettingsGUI.h"
#include "tests/support/LogCapture.h"

using qxguibackend::ConsoleLauncherHelper;
using qxguibackend::IConsoleLauncherHelper;
using qxguibackend::Account::LoginToken;
using namespace qxwebtest;

namespace
{

// Drives the console launcher without network or browser. The fixture gives it a fake hub, a
// hand-run task queue, a settings object and a text lookup that tests can override, and its opener
// only appends each URL to a vector. A test pushes configuration, calls a launch method, then
// compares the recorded addresses and captured log lines. The tests after the fixture's call the
// pure helpers directly: token redaction, URL classification and page keys.
const std::string kEnglish = std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so";
const std::wstring kBase = L"https://console.quorix.invalid/";
const std::string kMain = "https://c.test/main";

class ConsoleLauncherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qxhelper::LoadStringTable(kEnglish));
        mainThread = boost::make_shared<qxshared::MainThreadCallPassive>();
        qxshared::MainThreadCall::SetInstance(mainThread);
        settings = std::make_shared<qxgui::UserSettingsGUI>(L"14.1.75 Sandovar");
        // The lambdas capture copies of the shared pointers, not the fixture, so they stay valid
        // however long the launcher keeps them, and later edits to the map still reach the lookup.
        auto overrides = texts;
        auto opened = this->opened;
        launcher = ConsoleLauncherHelper::Create(
            [opened](const std::wstring& url) { opened->push_back(url); }, hub, io, settings,
            [overrides](std::int32_t id)
            {
                auto found = overrides->find(id);
                // An overridden text wins; any other id comes from the English table loaded above,
                // which is why untouched tests see lng=en.
                return found != overrides->end() ? found->second : qxhelper::GetLocalizedText(id);
            });
    }
    // The instance is process-wide, so it is removed here to keep one test's main thread from
    // reaching the next.
    void TearDown() override { qxshared::MainThreadCall::DestroyInstance(); }

    void Push(const std::map<std::uint32_t, std::string>& values)
    {
        // Feature 9 is the console configuration. Its keys as used here: 1 is the page list, 2 the
        // log-on path, 3 the log-on query format.
        hub->Push(9, values);
        // Work queued on the manual service runs only here, so the effects of a push are complete
        // when Push returns and tests need no waiting.
        io->RunAll();
    }
    void PushPages(const std::vector<std::pair<std::string, std::string>>& pages) { Push({{1, PageList(pages)}}); }

    std::shared_ptr<TokenAccount> LoggedIn(LoginToken token, std::wstring email = L"d+x@y.z")
    {
        // The token's fields are its id, its text and a third string that must show up in no log.
        // The e-mail default contains + and @ so that escaping is exercised.
        return std::make_shared<TokenAccount>(L"Dana D", std::move(email), std::move(token));
    }

    boost::shared_ptr<qxshared::MainThreadCallPassive> mainThread;
    std::shared_ptr<FakeHub> hub = std::make_shared<FakeHub>();
    std::shared_ptr<ManualIOService> io = std::make_shared<ManualIOService>();
    std::shared_ptr<qxgui::UserSettingsGUI> settings;
    // Resource texts by id that replace the table's: 2052 is the language code, 269 the console
    // base address, 2819 the address behind LaunchLocalizedUrl.
    std::shared_ptr<std::map<std::int32_t, std::wstring>> texts =
        std::make_shared<std::map<std::int32_t, std::wstring>>();
    std::shared_ptr<std::vector<std::wstring>> opened = std::make_shared<std::vector<std::wstring>>();
    std::shared_ptr<ConsoleLauncherHelper> launcher;
};

TEST_F(ConsoleLauncherTest, ALaunchBeforeTheConfigurationOpensOnceItArrives)
{
    launcher->LaunchConsole(nullptr, IConsoleLauncherHelper::MainPage, {}, true);
    EXPECT_TRUE(opened->empty());
    PushPages({{"Console_MainPage", kMain}});
    ASSERT_EQ(1u, opened->size());
    // The page URL is appended to the base as it stands, with no separator added.
    EXPECT_EQ(kBase + L"https://c.test/main", opened->at(0));
    // The first push consumes the waiting launch; an identical second one must find nothing left
    // to open.
    PushPages({{"Console_MainPage", kMain}});
    EXPECT_EQ(1u, opened->size()) << "a later push does not open it again";
}

TEST_F(ConsoleLauncherTest, OfTwoEarlyLaunchesOnlyTheSecondOpens)
{
    launcher->LaunchConsole(nullptr, IConsoleLauncherHelper::MainPage, {}, true);
    launcher->LaunchConsole(nullptr, IConsoleLauncherHelper::Scripts, {}, true);
    // Both pages are configured, so the main page stays closed because the later launch replaced
    // it, not for want of a URL.
    PushPages({{"Console_MainPage", kMain}, {"Console_Scripts", "https://c.test/scripts"}});
    ASSERT_EQ(1u, opened->size());
    EXPECT_EQ(kBase + L"https://c.test/scripts", opened->at(0));
}

TEST_F(ConsoleLauncherTest, ALauncherGoneBeforeTheConfigurationOpensNothing)
{
    launcher->LaunchConsole(nullptr, IConsoleLauncherHelper::MainPage, {}, true);
    // Drops the fixture's reference while a launch is still waiting. The hub, the queue and the
    // record live on in the fixture, so the push below still runs in full.
    launcher.reset();
    PushPages({{"Console_MainPage", kMain}});
    EXPECT_TRUE(opened->empty());
}

TEST_F(ConsoleLauncherTest, ALoggedInAccountOpensThroughTheLogOnAddressAndTheLogHidesTheToken)
{
    PushPages({{"Console_MainPage", kMain}});
    // Capturing starts after the push, so the log checks cover the launch alone.
    qxtestlog::LogCapture log;
    auto account = LoggedIn(LoginToken{7, L"t&k", L"never-used"});
    launcher->LaunchConsole(account, IConsoleLauncherHelper::MainPage, {}, true);

    EXPECT_EQ(1, account->tokenRequests);
    ASSERT_EQ(1u, opened->size());
    EXPECT_EQ(kBase + L"Account/LogOnWithToken?user=d%2Bx%40y.z&token=t%26k&tokenId=7&lng=en" + L"https://c.test/main",
              opened->at(0));
    // The address opened is logged, the token left out.
    const std::string line = "\"" +
                             std::string("https://console.quorix.invalid/Account/LogOnWithToken?user=d%2Bx%40y.z&"
                                         "token=<redacted>&tokenId=7&lng=en") +
                             kMain + "\"";
    EXPECT_TRUE(log.Contains(line)) << log.Since();
    // The token is looked for both escaped and raw, since either form in the log would disclose
    // it.
    EXPECT_FALSE(log.Contains("t%26k")) << log.Since();
    EXPECT_FALSE(log.Contains("t&k")) << log.Since();
    EXPECT_FALSE(log.Contains("never-used")) << log.Since();
}

TEST_F(ConsoleLauncherTest, TheUserIsTheSecondNameElseTheDisplayName)
{
    PushPages({{"Console_MainPage", kMain}});
    const struct
    {
        std::wstring email;
        // With an e-mail, that is the user; with an empty one, the display name "Dana D" is used,
        // escaped to Dana%20D.
        std::wstring user;
    } cases[] = {{L"a@b.c", L"a%40b.c"}, {L"", L"Dana%20D"}};
    for (const auto& c : cases)
    {
        opened->clear();
        launcher->LaunchConsole(LoggedIn(LoginToken{9, L"tok", L""}, c.email), IConsoleLauncherHelper::MainPage, {},
                                true);
        ASSERT_EQ(1u, opened->size());
        // The closing & pins the whole id: without it, tokenId=90 would match as well.
        EXPECT_NE(std::wstring::npos, opened->at(0).find(L"?user=" + c.user + L"&token=tok&tokenId=9&"))
            << opened->at(0);
    }
}

TEST_F(ConsoleLauncherTest, TheLanguageCodeTakesTheConsolesForm)
{
    PushPages({{"Console_MainPage", kMain}});
    const struct
    {
        std::wstring text;
        // Just zhTW and zhCN gain a hyphen. Other codes pass through unchanged, even the
        // similar-looking zhHK.
        std::wstring code;
    } cases[] = {{L"zhTW", L"zh-TW"}, {L"zhCN", L"zh-CN"}, {L"de", L"de"}, {L"zhHK", L"zhHK"}};
    for (const auto& c : cases)
    {
        (*texts)[2052] = c.text;
        opened->clear();
        launcher->LaunchConsole(LoggedIn(LoginToken{3, L"x", L""}), IConsoleLauncherHelper::MainPage, {}, true);
        ASSERT_EQ(1u, opened->size());
        EXPECT_EQ(kBase + L"Account/LogOnWithToken?user=d%2Bx%40y.z&token=x&tokenId=3&lng=" + c.code +
                      L"https://c.test/main",
                  opened->at(0));
        opened->clear();
        // The validation page builds its address separately from the log-on one, so the same code
        // is checked there too.
        launcher->LaunchAccountValidation();
        ASSERT_EQ(1u, opened->size());
        EXPECT_EQ(kBase + L"validation.aspx?lng=" + c.code, opened->at(0));
    }
}

TEST_F(ConsoleLauncherTest, WithoutATokenThePageOpensWithoutLogOn)
{
    PushPages({{"Console_MainPage", kMain}});
    // A refused token request and a logged-out account.
    auto refused = LoggedIn(LoginToken{0, L"", L""});
    // This account holds a usable token, so only its logged-out state can keep the token out of
    // the address.
    auto loggedOut = LoggedIn(LoginToken{5, L"t", L""});
    loggedOut->EmitLoginState(qxguibackend::Account::LoginState::LoggedOut);
    for (const auto& account : {refused, loggedOut})
    {
        opened->clear();
        launcher->LaunchConsole(account, IConsoleLauncherHelper::MainPage, {}, true);
        ASSERT_EQ(1u, opened->size());
        EXPECT_EQ(kBase + L"https://c.test/main", opened->at(0));
    }
    // The login state is checked before a token is requested, so a logged-out account is never
    // asked for one.
    EXPECT_EQ(0, loggedOut->tokenRequests);
}

TEST_F(ConsoleLauncherTest, APageWithoutURLIsSuppressedOrOpensTheConsoleStart)
{
    PushPages({{"Console_MainPage", kMain}});
    qxtestlog::LogCapture log;
    // The last argument decides what a page without a URL does: true suppresses the launch, false
    // opens the console's start address.
    launcher->LaunchConsole(nullptr, IConsoleLauncherHelper::Scripts, {}, true);
    EXPECT_TRUE(opened->empty());
    EXPECT_TRUE(log.Contains("ConsoleLauncherHelper::LaunchConsole : Could not find matching URL for console page : "
                             "Console_Scripts. Launch suppressed."))
        << log.Since();

    launcher->LaunchConsole(nullptr, IConsoleLauncherHelper::Scripts, {}, false);
    ASSERT_EQ(1u, opened->size());
    EXPECT_EQ(kBase, opened->at(0));

    launcher->LaunchConsole(LoggedIn(LoginToken{7, L"k", L""}), IConsoleLauncherHelper::Scripts, {}, false);
    ASSERT_EQ(2u, opened->size());
    // The start address still goes through log-on when there is an account; simply no page URL
    // follows the query.
    EXPECT_EQ(kBase + L"Account/LogOnWithToken?user=d%2Bx%40y.z&token=k&tokenId=7&lng=en", opened->at(1));

    // A value that names no page opens nothing.
    launcher->LaunchConsole(nullptr, static_cast<IConsoleLauncherHelper::TargetConsolePage>(11), {}, false);
    // The count stays at 2: although the flag is false, an unknown page value does not fall back
    // to the start address.
    EXPECT_EQ(2u, opened->size());
}

TEST_F(ConsoleLauncherTest, OnlyWebPagesAreOpened)
{
    const struct
    {
        const char* url;
        // Null means the launch must be refused; otherwise this is the text expected after the
        // base. The upper-case HTTPS is accepted and kept as written, and the last entry is a
        // relative path despite its colon, because a slash comes before it.
        const wchar_t* opens;
    } cases[] = {
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"ssh://host", nullptr},
        {"mailto:a@b.c", nullptr},
        {"HTTPS://c.test/x", L"HTTPS://c.test/x"},
        {"http://c.test/x", L"http://c.test/x"},
        {"Devices/List?id=%1%&at=a:b", L"Devices/List?id=42&at=a:b"},
    };
    qxtestlog::LogCapture log;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        opened->clear();
        PushPages({{"Console_MainPage", c.url}});
        launcher->LaunchConsole(nullptr, IConsoleLauncherHelper::MainPage, {L"42"}, true);
        if (c.opens)
        {
            ASSERT_EQ(1u, opened->size());
            EXPECT_EQ(kBase + c.opens, opened->at(0));
        }
        else
        {
            EXPECT_TRUE(opened->empty());
        }
    }
    // One refusal for each of the file, javascript, ssh and mailto entries.
    EXPECT_EQ(4u, log.Count("is neither http nor https. Launch refused.")) << log.Since();

    // The same holds for the texts: a base that is no web address opens nothing.
    (*texts)[269] = L"file:///%1%/";
    (*texts)[2819] = L"smb://share";
    opened->clear();
    // The main page is still the relative Devices/List entry, which was accepted above, so only
    // the overridden base can cause this refusal.
    launcher->LaunchConsole(nullptr, IConsoleLauncherHelper::MainPage, {L"1"}, true);
    launcher->LaunchAccountValidation();
    launcher->LaunchLocalizedUrl();
    EXPECT_TRUE(opened->empty());
}

TEST_F(ConsoleLauncherTest, PagePlaceholdersTakeTheParametersInOrder)
{
    PushPages({{"Console_MainPage", "https://c.test/d/%1%/%2%?again=%1%&esc=%20"}});
    launcher->LaunchConsole(nullptr, IConsoleLauncherHelper::MainPage, {L"a", L"b%1%"}, true);
    ASSERT_EQ(1u, opened->size());
    // %1% is filled at both places. The second parameter's own "%1%" is inserted literally and not
    // expanded again, and the escape %20 is not taken for a placeholder.
    EXPECT_EQ(kBase + L"https://c.test/d/a/b%1%?again=a&esc=%20", opened->at(0));
}

TEST_F(ConsoleLauncherTest, AConfiguredLogOnPathAndFormatAreUsedAndABadFormatFallsBackToTheBase)
{
    // In the format, %1% yields the part ending in "SignIn?", %2% the user, %3% the token, %4% its
    // id and %5% the language, so a format may reorder them freely.
    Push({{1, PageList({{"Console_MainPage", kMain}})}, {2, "SignIn?"}, {3, "%1%t=%3%&u=%2%&i=%4%&l=%5%"}});
    launcher->LaunchConsole(LoggedIn(LoginToken{8, L"k k", L""}), IConsoleLauncherHelper::MainPage, {}, true);
    ASSERT_EQ(1u, opened->size());
    EXPECT_EQ(kBase + L"SignIn?t=k%20k&u=d%2Bx%40y.z&i=8&l=en" + L"https://c.test/main", opened->at(0));

    qxtestlog::LogCapture log;
    // There are five values, so %6% cannot be filled and formatting fails. The page then opens
    // from the plain base, without log-on.
    Push({{1, PageList({{"Console_MainPage", kMain}})}, {3, "%1%user=%2%&x=%6%"}});
    launcher->LaunchConsole(LoggedIn(LoginToken{8, L"k", L""}), IConsoleLauncherHelper::MainPage, {}, true);
    ASSERT_EQ(2u, opened->size());
    EXPECT_EQ(kBase + L"https://c.test/main", opened->at(1));
    EXPECT_TRUE(log.Contains("Error when formatting KVD URL (parameters).")) << log.Since();
}

TEST_F(ConsoleLauncherTest, TheBaseAddressFollowsThePrefixSetting)
{
    const struct
    {
        std::int32_t index;
        // Index 3 selects the dev3 host and 13 the nightly one; 14 and -1 select no prefix and
        // give the default address.
        std::wstring base;
    } cases[] = {{0, kBase},
                 {3, L"https://console-dev3.quorix.invalid/"},
                 {13, L"https://console-nightly.quorix.invalid/"},
                 {14, kBase},
                 {-1, kBase}};
    for (const auto& c : cases)
    {
        // The launcher shares this settings object, so a change shows in the next
        // GetConsoleBaseUrl without creating a new launcher.
        settings->SetValue(L"ConsoleUrlPrefix", qxhelper::PropertyValue(c.index), 0, qxhelper::ChangedByUser);
        EXPECT_EQ(c.base, launcher->GetConsoleBaseUrl()) << c.index;
    }

    qxtestlog::LogCapture log;
    (*texts)[269] = L"https://%1%.test/%2%";
    // The base text is given no second value, so %2% makes formatting fail and the raw text is
    // returned.
    EXPECT_EQ(L"https://%1%.test/%2%", launcher->GetConsoleBaseUrl()) << "a text that does not format stays as it is";
    EXPECT_TRUE(log.Contains("Error when formatting KVD URL.")) << log.Since();
}

TEST_F(ConsoleLauncherTest, TheFixedPagesNeedNoConfiguration)
{
    (*texts)[2052] = L"zhTW";
    launcher->LaunchAccountValidation();
    launcher->LaunchRequestPassword();
    launcher->LaunchLocalizedUrl();
    const std::vector<std::wstring> expected = {kBase + L"validation.aspx?lng=zh-TW",
                                                kBase + L"requestpassword.aspx?lng=zh-TW",
                                                L"https://www.quorix.invalid/"};
    // Nothing was pushed or run from the queue, so these launches open at once, in call order. The
    // language code appears in the first two addresses only.
    EXPECT_EQ(expected, *opened);
}

TEST(ConsoleLauncherHelper, TokenRedaction)
{
    const struct
    {
        const wchar_t* url;
        const wchar_t* token;
        // A given token is replaced wherever its text occurs, so abc goes from both t and u. With
        // an empty token, the value of the parameter named exactly token is replaced up to the #,
        // even if that value is empty; mytoken is left alone.
        const wchar_t* logged;
    } cases[] = {
        {L"https://a/?user=u&token=t%26k&tokenId=7", L"t%26k", L"https://a/?user=u&token=<redacted>&tokenId=7"},
        {L"https://a/?t=abc&u=abc", L"abc", L"https://a/?t=<redacted>&u=<redacted>"},
        {L"https://a/?token=zz#x", L"", L"https://a/?token=<redacted>#x"},
        {L"https://a/?mytoken=zz&token=", L"", L"https://a/?mytoken=zz&token=<redacted>"},
        {L"https://a/page", L"", L"https://a/page"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.logged, ConsoleLauncherHelper::RedactToken(c.url, c.token)) << c.url;
}

TEST(ConsoleLauncherHelper, WebUrlsAndSchemes)
{
    const struct
    {
        const wchar_t* url;
        bool web;
        bool scheme;
    } cases[] = {
        {L"https://a", true, true},  {L"HTTP://a", true, true},    {L"https://", false, true},
        {L"file:///x", false, true}, {L"x-app:open", false, true}, {L"Devices/a:b", false, false},
        {L"?q=a:b", false, false},   {L":x", false, false},        {L"1abc:x", false, false},
        {L"", false, false},         {L"httpsx://a", false, true}, {L"page.aspx", false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.web, qxguibackend::IsWebUrl(c.url)) << c.url;
        EXPECT_EQ(c.scheme, qxguibackend::HasUrlScheme(c.url)) << c.url;
    }
}

TEST(ConsoleLauncherHelper, EveryPageHasItsKey)
{
    EXPECT_EQ(L"Console_MainPage", qxguibackend::GetConsolePageKey(IConsoleLauncherHelper::MainPage));
    EXPECT_EQ(L"Console_AlertReport", qxguibackend::GetConsolePageKey(IConsoleLauncherHelper::AlertReport));
    EXPECT_EQ(L"Console_BackupPolicy", qxguibackend::GetConsolePageKey(IConsoleLauncherHelper::BackupPolicy));
    EXPECT_EQ(L"Console_ManageProfile", qxguibackend::GetConsolePageKey(IConsoleLauncherHelper::ManageProfile));
    EXPECT_EQ(L"Console_Scripts", qxguibackend::GetConsolePageKey(IConsoleLauncherHelper::Scripts));
    int named = 0;
    // The range reaches past both ends of the table, so values outside it are shown to give an
    // empty key.
    for (int page = -1; page <= 40; ++page)
    {
        const std::wstring key =
            qxguibackend::GetConsolePageKey(static_cast<IConsoleLauncherHelper::TargetConsolePage>(page));
        // 11 and 16 are gaps in the numbering and have no key, so 0 to 34 gives 35 - 2 = 33 named
        // pages. Adding a page means updating this condition and the total below.
        const bool inTable = page >= 0 && page <= 34 && page != 11 && page != 16;
        EXPECT_EQ(inTable, !key.empty()) << page;
        named += key.empty() ? 0 : 1;
    }
    EXPECT_EQ(33, named);
}

} // namespace
