// The launcher and the configured URL as the configuration tool wires them:
// over the hub of the tool's IPC object, connected to the stand-in device
// service, which pushes the console configuration (feature 9) built by its
// own python writer, and the configured URL (feature 6). The program's
// opener runs a recording script in place of the desktop's. A logged-in
// account is the tool's own, logged in at the stand-in's account master,
// which issues the temporary token of the log-on address.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "WebConsoleFakes.h"
#include "account/login/IAccount.h"
#include "account/login/credentials/LoginKey.h"
#include "account/profile/IAccountProfile.h"
#include "account/web/ConsoleLauncherHelper.h"
#include "account/web/ConsoleURLAdapter.h"
#include "account/web/URLHandler.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/UrlOpener.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/MainThreadCallPassive.h"
#include "tests/support/AccountOverLink.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::ConsoleLauncherHelper;
using qxguibackend::IConsoleLauncherHelper;
using qxpeers::DeviceServiceRecord;
using qxpeers::IsEvent;
using qxpeers::IsFrame;
using qxpeers::ToolIpcSession;

namespace
{

constexpr auto kWait = std::chrono::seconds(20);
const std::string kOverLinkEnglish = std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so";

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start))
    {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class ConsoleLauncherOverLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qxhelper::LoadStringTable(kOverLinkEnglish));
        mainThread = boost::make_shared<qxshared::MainThreadCallPassive>();
        qxshared::MainThreadCall::SetInstance(mainThread);
        // Appends each URL it is started with to the record, one per line.
        testfiles::WriteFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + record + "\n");
        ::chmod(opener.c_str(), 0755);
        qxhelper::Detail::SetUrlOpenerPath(opener);
    }
    void TearDown() override
    {
        qxhelper::Detail::SetUrlOpenerPath("/usr/bin/xdg-open");
        qxshared::MainThreadCall::DestroyInstance();
    }

    // Pumps the main thread while it waits, as the tool's main loop would.
    bool WaitWithMainThread(const std::function<bool()>& condition)
    {
        return qxpeers::WaitForCondition(
            [&]
            {
                mainThread->ProcessPendingCalls(5);
                return condition();
            },
            kWait);
    }
    std::vector<std::string> Opened() const { return Lines(testfiles::ReadFile(record)); }
    // The opener runs its program without waiting for it.
    bool WaitOpened(std::size_t count)
    {
        return qxpeers::WaitForCondition([&] { return Opened().size() >= count; }, kWait);
    }

    boost::shared_ptr<qxshared::MainThreadCallPassive> mainThread;
    testfiles::TempDir folder{"qxconsole"};
    const std::string opener = folder / "opener";
    const std::string record = folder / "opened";
};

TEST_F(ConsoleLauncherOverLink, ALaunchWaitsForTheServicesConfigurationAndABrokenPushKeepsThePages)
{
    ToolIpcSession session(qxpeers::MakeToolSettings());
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();

    auto launcher = ConsoleLauncherHelper::Create([](const std::wstring& url) { qxhelper::OpenUrlInBrowser(url); },
                                                  session.Ipc()->GetConfigurationHub(), session.Settings());
    ASSERT_TRUE(
        qxpeers::WaitForCondition([&] { return session.LogContains("feature 9 registered successfully"); }, kWait))
        << session.Diagnostics();

    launcher->LaunchConsole(nullptr, IConsoleLauncherHelper::MainPage, {}, true);
    launcher->LaunchConsole(nullptr, IConsoleLauncherHelper::Scripts, {L"7"}, true);
    ASSERT_TRUE(session.WaitUntilProcessed());
    mainThread->ProcessPendingCalls(5);
    EXPECT_TRUE(Opened().empty());
    EXPECT_FALSE(launcher->GetAdapter()->IsReady());

    service.Control(R"({"op":"console_config","pages":[["Console_MainPage","https://c.test/main"],)"
                    R"(["Console_Scripts","https://c.test/scripts/%1%"]],"logon_path":"Go?"})");
    ASSERT_TRUE(WaitWithMainThread([&] { return !Opened().empty(); })) << session.Diagnostics();
    EXPECT_EQ(std::vector<std::string>{"https://console.quorix.invalid/https://c.test/scripts/7"}, Opened())
        << "only the second early launch";

    // A logged-in account: its token goes into the log-on address, never
    // into the log.
    auto account = std::make_shared<qxwebtest::TokenAccount>(
        L"Dana", L"dana@x.test", qxguibackend::Account::LoginToken{4242, L"secret&tok", L""});
    launcher->LaunchConsole(account, IConsoleLauncherHelper::MainPage, {}, true);
    ASSERT_TRUE(WaitOpened(2));
    EXPECT_EQ("https://console.quorix.invalid/Go?user=dana%40x.test&token=secret%26tok&tokenId=4242&lng=en"
              "https://c.test/main",
              Opened()[1]);
    EXPECT_TRUE(session.LogContains("Go?user=dana%40x.test&token=<redacted>&tokenId=4242&lng=en")) << session.Log();
    EXPECT_FALSE(session.LogContains("secret")) << session.Log();

    // A page list that runs past its end: logged, the pages stay.
    service.Control(R"({"op":"console_config","pages_hex":"0a000000ff"})");
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return session.LogContains("malformed console page list"); }, kWait))
        << session.Diagnostics();
    launcher->LaunchConsole(nullptr, IConsoleLauncherHelper::MainPage, {}, true);
    ASSERT_TRUE(WaitOpened(3));
    EXPECT_EQ("https://console.quorix.invalid/https://c.test/main", Opened()[2]);

    // A page that would start another program is not opened.
    service.Control(R"({"op":"console_config","pages":[["Console_MainPage","file:///etc/shadow"]]})");
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&] { return launcher->GetAdapter()->GetPageUrl(L"Console_MainPage") == L"file:///etc/shadow"; }, kWait))
        << session.Diagnostics();
    launcher->LaunchConsole(nullptr, IConsoleLauncherHelper::MainPage, {}, false);
    // The refusal comes before the opener would start anything.
    EXPECT_TRUE(session.LogContains("is neither http nor https. Launch refused."));
    EXPECT_EQ(3u, Opened().size());
}

TEST_F(ConsoleLauncherOverLink, ALoggedInAccountOpensTheLogOnAddressWithTheServicesToken)
{
    ToolIpcSession session(qxpeers::MakeToolSettings());
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    // The login's answer names the account: the e-mail (23) is the user of
    // the log-on address, and needs escaping.
    qxpeers::LinkedAccount linked;
    ASSERT_TRUE(linked.Make(session, R"(,"final":{"texts":{"23":"ann+web@x.test","33":"Ann Example"}})"))
        << session.Diagnostics();
    const auto account = linked.account;

    auto launcher = ConsoleLauncherHelper::Create([](const std::wstring& url) { qxhelper::OpenUrlInBrowser(url); },
                                                  session.Ipc()->GetConfigurationHub(), session.Settings());
    ASSERT_TRUE(
        qxpeers::WaitForCondition([&] { return session.LogContains("feature 9 registered successfully"); }, kWait))
        << session.Diagnostics();
    // No log-on path nor query format: the launcher's own.
    service.Control(R"({"op":"console_config","pages":[["Console_MainPage","https://c.test/main?tab=1"]]})");
    ASSERT_TRUE(WaitWithMainThread([&] { return launcher->GetAdapter()->IsReady(); })) << session.Diagnostics();

    // A transient key stores no login token: the only token the stand-in
    // issues is the launcher's.
    auto key = std::make_shared<qxguibackend::Detail::LoginKey>(true);
    key->SetLoginName(L"ann");
    key->SetPassword(L"first password");
    key->SetTwoFactorCallback([](qxguibackend::Detail::LoginKey::TwoFactorResponder responder) { responder(0, true); });
    const auto loginOutcomes = std::make_shared<std::atomic<int>>(0);
    account->Login(key, std::make_shared<qxguibackend::Account::LoginResultCallback>(
                            [loginOutcomes](std::shared_ptr<qxguibackend::Account::LoginResult>) { ++*loginOutcomes; },
                            [loginOutcomes](const qxguibackend::ErrorCode&) { *loginOutcomes += 100; }));
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return loginOutcomes->load() != 0; }, kWait)) << session.Diagnostics();
    ASSERT_EQ(1, loginOutcomes->load()) << session.Diagnostics();
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&]
        {
            return account->IsLoggedIn() && account->GetProfile() &&
                   account->GetProfile()->GetEmail() == L"ann+web@x.test";
        },
        kWait))
        << session.Diagnostics();
    ASSERT_TRUE(service.Sync());
    EXPECT_EQ(0u, service.Count(IsFrame(3, 97)));

    launcher->LaunchConsole(account, IConsoleLauncherHelper::MainPage, {}, true);
    ASSERT_TRUE(WaitWithMainThread([&] { return !Opened().empty(); })) << session.Diagnostics();
    DeviceServiceRecord stored, accountRecord, request;
    ASSERT_TRUE(service.WaitFor(IsEvent("login_token_stored"), kWait, &stored)) << session.Diagnostics();
    ASSERT_TRUE(service.WaitFor(IsEvent("login_account"), kWait, &accountRecord));
    ASSERT_TRUE(service.WaitFor(IsFrame(3, 97), kWait, &request));
    EXPECT_EQ("01", request.Param(202)) << "a temporary token";
    EXPECT_EQ(1u, service.Count(IsFrame(3, 97)));

    // The token text is the only part the test cannot know beforehand.
    const std::string prefix = "https://console.quorix.invalid/Account/LogOnWithToken?user=ann%2Bweb%40x.test&token=";
    const std::string suffix =
        "&tokenId=" + std::to_string(stored.json["token"].Int()) + "&lng=en" + "https://c.test/main?tab=1";
    ASSERT_EQ(1u, Opened().size());
    const std::string opened = Opened()[0];
    ASSERT_GT(opened.size(), prefix.size() + suffix.size()) << opened;
    EXPECT_EQ(prefix, opened.substr(0, prefix.size())) << opened;
    EXPECT_EQ(suffix, opened.substr(opened.size() - suffix.size())) << opened;
    const std::string token = opened.substr(prefix.size(), opened.size() - prefix.size() - suffix.size());

    // python: the token of the address is the one the stand-in stored and
    // opens the account key the tool wrapped with it.
    std::string output;
    EXPECT_TRUE(qxpeers::PythonTokenCheck(stored, accountRecord.json["key_n"].Str(), qxstd::FromUtf8(token), &output))
        << output;
    EXPECT_EQ("verifier ok\nkey ok\n", output);

    // The address opened is logged, the token left out.
    EXPECT_TRUE(session.LogContains("\"https://console.quorix.invalid/Account/LogOnWithToken?"
                                    "user=ann%2Bweb%40x.test&token=<redacted>" +
                                    suffix + "\""))
        << session.Log();
    EXPECT_FALSE(session.LogContains(token)) << "the token reached the log";

    linked.Shutdown();
}

TEST_F(ConsoleLauncherOverLink, TheConfiguredUrlFollowsTheServicesPush)
{
    auto settings = qxpeers::MakeToolSettings();
    settings->SetValue(L"ClientIdOfSession", qxhelper::PropertyValue(std::int32_t(90210)), 0, qxhelper::ChangedByUser);
    ToolIpcSession session(settings);
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();

    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    auto handler = qxguibackend::URLHandler::Create(dispatcher, session.Ipc()->GetConfigurationHub(), settings);
    auto changes = std::make_shared<std::atomic<int>>(0);
    handler->ConnectUrlChanged([changes] { ++*changes; });
    ASSERT_TRUE(
        qxpeers::WaitForCondition([&] { return session.LogContains("feature 6 registered successfully"); }, kWait))
        << session.Diagnostics();

    session.Service().Control(R"({"op":"url_config","url":"https://x.test/d/@@id@@/@@id@@?v=@@version@@"})");
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&]
        {
            dispatcher->RunAll();
            return changes->load() > 0;
        },
        kWait))
        << session.Diagnostics();
    EXPECT_EQ(L"https://x.test/d/90210/@@id@@?v=14.1.75 Sandovar", handler->GetURL(1));
    EXPECT_EQ(1, changes->load());
}

} // namespace
