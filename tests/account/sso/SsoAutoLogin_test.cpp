// The automatic login with single sign-on end to end: the tool's IPC object
// connected to the stand-in device service, whose account master plays the
// password and token logins and whose single sign-on service (destination 25)
// answers the query, keeps the encrypted tokens and pushes the notification.
// The account and its login state machine run on strands of the process-wide
// io service, as in the tool; every wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/login/IAccount.h"
#include "account/login/ILocalDevice.h"
#include "account/login/account/AccountFactory.h"
#include "account/login/account/IAccountSessionClient.h"
#include "account/login/credentials/AutoLoginFlags.h"
#include "account/login/credentials/ICredentialCache.h"
#include "account/login/machine/AutoLogin.h"
#include "account/login/machine/IAccountLoginStateMachine.h"
#include "account/login/machine/LoginObjectsBuilder.h"
#include "account/sso/SsoLoginManager.h"
#include "foundation/resources/StringTable.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "ipc/securenetwork/SecureNetwork.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::ErrorCode;
using qxguibackend::Account::AccountFactory;
using qxguibackend::Account::DetailedLoginState;
using qxguibackend::Account::IAccount;
using qxguibackend::Account::IAccountLoginStateMachine;
using qxguibackend::Account::LoginState;
using qxpeers::DeviceServiceRecord;
using qxpeers::IsEvent;
using qxpeers::ToolIpcSession;

namespace
{
// Limit of a single wait, not of the whole test: each WaitForCondition and WaitFor call below
// starts a fresh 20 seconds.
constexpr auto kWait = std::chrono::seconds(20);
constexpr std::uint32_t kAccountId = 4711;
// Given to the service as ClientIdOfSession in SetUp and expected back as clientMarrockId at the
// end of the login URL.
constexpr std::int32_t kDeviceId = 77;
const std::string kLoginName = "ann@example.test";
const std::string kPassword = "first password";
// Travels only as key_text of a notification. The test ends by searching the log for it, so it has
// to stay a phrase that no ordinary log line would contain.
const std::string kKeyText = "key text of the provider";
// Compared as text with the hex in the service's records, so it has to keep the lower case and
// spacing used there.
const std::string kVerification = "c0ffee";
// The string table comes from the build tree, so the English resource library has to be built
// before this test can get past SetUp.
const std::string kEnglish = std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so";

// Creating an account takes a session client. The test watches the account and the machine
// directly, so the callbacks do nothing.
class NoClient : public qxguibackend::Detail::IAccountSessionClient
{
public:
    void SetDependencies(const boost::shared_ptr<qxclientbase::IDispatcher>&,
                         const boost::shared_ptr<qxclientbase::IDispatcher>&) override
    {
    }
    void OnSessionStarting() override {}
    void OnSessionStarted(const std::shared_ptr<qxguibackend::Account::IAccountSession>&,
                          const qxhelper::BCommandConstPtr&) override
    {
    }
    void OnAccountShutdown() override {}
    void OnSessionEnded(bool) override {}
};

// The name and password of an earlier run; tokens are not kept, so that a
// token the login uses can only have come through single sign-on.
class PasswordOnlyCache : public qxguibackend::Account::ICredentialCache
{
public:
    void SetLoginName(const std::wstring&) override {}
    // The test makes two of these caches, one for the machine and one for AutoLogin::Login. They
    // agree because each getter returns a constant and each setter drops its value.
    std::wstring GetLoginName() const override { return qxstd::FromUtf8(kLoginName); }
    void SetAccountId(std::uint32_t) override {}
    std::uint32_t GetAccountId() const override { return 0; }
    void StorePassword(const std::wstring&) override {}
    std::wstring LoadPassword() const override { return qxstd::FromUtf8(kPassword); }
    void StoreToken(const qxguibackend::Account::LoginToken&) override {}
    qxguibackend::Account::LoginToken LoadToken() const override { return {}; }
    void Clear() override {}
    void SetAutoLogin(bool) override {}
    // Stays true whatever SetAutoLogin was given, so no step of the login can turn the automatic
    // login off through this cache.
    bool IsAutoLoginEnabled() const override { return true; }
    void EnableOneTimeAutoLogin() override {}
};

// The machine's states, in order, from whichever thread.
class States
{
public:
    // Runs on the thread that reports the state change while the test thread may be reading, hence
    // the lock.
    void Add(DetailedLoginState state)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_states.push_back(state);
    }
    std::vector<DetailedLoginState> Get() const
    {
        // The copy is made under the lock, so callers can walk the result while further states
        // arrive.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_states;
    }
    bool Saw(DetailedLoginState state) const
    {
        // Searches a copy taken through Get. Holding m_mutex here as well would deadlock, since
        // std::mutex cannot be locked twice by one thread.
        const auto states = Get();
        return std::find(states.begin(), states.end(), state) != states.end();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<DetailedLoginState> m_states;
};

// The enumerators as numbers, each followed by a space, for failure messages: states 3 and 7 give
// "3 7 ".
std::string StatesText(const std::vector<DetailedLoginState>& states)
{
    std::string text;
    for (DetailedLoginState state : states)
        text += std::to_string(static_cast<std::int32_t>(state)) + " ";
    return text;
}

// SetUp brings the account to LoggedOut against a scripted service. A test then calls
// BuildMachine, starts the login and follows it with WaitForMachine, playing the provider through
// CorrelationId and Notify.
class SsoAutoLogin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here or further down ends SetUp and skips the test body, but gtest still
        // runs TearDown, which therefore has to cope with members that were never filled.
        ASSERT_TRUE(qxhelper::LoadStringTable(kEnglish));
        session_ = std::make_unique<ToolIpcSession>(qxpeers::MakeToolSettings());
        ASSERT_TRUE(session_->Connect()) << session_->Diagnostics();
        // The service is scripted before the factory and the account exist, so that account data,
        // device id and query answer are in place when they are first asked for. The constants are
        // pasted into the JSON unescaped and must not contain quotes or backslashes.
        Script({R"({"op":"login_account","account":)" + std::to_string(kAccountId) + R"(,"name":")" + kLoginName +
                    R"(","password":")" + kPassword + R"("})",
                R"({"op":"setting","name":"ClientIdOfSession","type":"i32","value":)" + std::to_string(kDeviceId) + "}",
                R"({"op":"setting","name":"Is_Logged_In","type":"bool","value":true})",
                R"({"op":"sso_query_answer","active":true,"url":"https://sso.test/login"})"});
        factory_ = std::make_unique<AccountFactory>(session_->Settings(), session_->Ipc(), session_->KeepAlive());
        ASSERT_TRUE(qxpeers::WaitForCondition([&] { return factory_->GetLocalDevice()->GetKeepAliveFlag(); }, kWait))
            << session_->Diagnostics();
        // This one strand serves as both dispatchers of the machine and of the automatic login, so
        // handlers posted to it never run at the same time.
        frontend_ = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
        account_ = factory_->CreateAccount(frontend_, std::make_shared<NoClient>(), nullptr, 6143, false);
        // The login has to begin from a settled account, so SetUp ends only once LoggedOut is
        // reached.
        ASSERT_TRUE(
            qxpeers::WaitForCondition([&] { return account_->GetLoginState() == LoginState::LoggedOut; }, kWait))
            << session_->Diagnostics();
    }

    void TearDown() override
    {
        // Empty when SetUp stopped early, hence the check.
        if (account_)
            account_->Shutdown();
        // Released from the user to the used: the machine was built on the account, the account
        // came from the factory, and the factory was given the session's settings, IPC object and
        // keep-alive. The session goes last.
        machine_.reset();
        account_.reset();
        factory_.reset();
        session_.reset();
    }

    void Script(std::initializer_list<std::string> lines)
    {
        // ASSERT works only in a function returning void, and a failure returns from this helper
        // alone, not from its caller.
        ASSERT_TRUE(session_->Service().Script(lines)) << session_->Diagnostics();
    }

    // The machine the automatic login will find on the account, with the
    // state observer connected before it starts.
    void BuildMachine()
    {
        machine_ = qxguibackend::Detail::LoginObjectsBuilder(frontend_, frontend_, account_)
                       .SetMode(IAccountLoginStateMachine::ModeAutomatic)
                       .SetLoginKeyStorage(std::make_shared<PasswordOnlyCache>())
                       .SetSecureNetwork(session_->Ipc()->GetSecureNetwork())
                       .SetSsoLoginManagerFactory(&qxguibackend::Detail::SsoLoginManager::Factory)
                       .Build();
        ASSERT_TRUE(machine_);
        // The observer holds its own reference to the recorder instead of the fixture pointer, so
        // a state reported late, during TearDown, still has somewhere to go.
        const auto states = states_;
        machine_->ConnectLoginStateChanged([states](DetailedLoginState, DetailedLoginState state)
                                           { states->Add(state); });
    }

    // Looks at the current state only, so a state the machine merely passes through can be missed.
    // For those the test asks states_->Saw afterwards.
    bool WaitForMachine(DetailedLoginState state)
    {
        return qxpeers::WaitForCondition([&] { return machine_->GetLoginState() == state; }, kWait);
    }

    // The correlation id of the URL the machine shows the user.
    std::string CorrelationId()
    {
        const std::string url = qxstd::ToUtf8(machine_->GetSsoLoginURL());
        const std::string marker = "&correlationId=";
        const auto at = url.find(marker);
        if (at == std::string::npos)
            return "";
        // The search starts one past the marker's own '&' and so finds the next one. With
        // "...&correlationId=42&clientMarrockId=77" and the marker at 47, end is 64 and the length
        // 64 - 47 - 15 = 2, giving "42". Without a following '&', end is npos and substr takes the
        // rest of the URL.
        const auto end = url.find('&', at + 1);
        return url.substr(at + marker.size(), end - at - marker.size());
    }

    // Pushes a notification and waits for the tool's reply to it.
    int Notify(const std::string& members, int answerId)
    {
        // The members are a JSON fragment without braces or leading comma. The answer id links the
        // reply to this push, so each call in a test needs an id of its own.
        Script({R"({"op":"sso_notify","answer_id":)" + std::to_string(answerId) + "," + members + "}"});
        DeviceServiceRecord reply;
        const bool got = session_->Service().WaitFor(
            [answerId](const DeviceServiceRecord& r)
            { return r.kind == "event" && r.name == "sso_reply" && r.json["answer_id"].Int() == answerId; },
            kWait, &reply);
        // On a timeout the result is -1, which differs from both replies the test expects, 0 for
        // accepted and 1 for refused.
        return got ? static_cast<int>(reply.json["reply"].Int()) : -1;
    }

    // Builds the fragment for Notify. The correlation goes in without quotes, as a JSON number, so
    // it has to be non-empty decimal text.
    std::string ValidNotification(const std::string& correlation)
    {
        return R"("result":0,"verification_hex":")" + kVerification + R"(","correlation":)" + correlation +
               R"(,"key_text":")" + kKeyText + "\"";
    }

    std::unique_ptr<ToolIpcSession> session_;
    std::unique_ptr<AccountFactory> factory_;
    boost::shared_ptr<qxclientbase::IDispatcher> frontend_;
    std::shared_ptr<IAccount> account_;
    std::shared_ptr<IAccountLoginStateMachine> machine_;
    std::shared_ptr<States> states_ = std::make_shared<States>();
};

} // namespace

// Two logins in one session, the second depending on the first: the first has no stored token,
// falls back to the password and leaves a token behind, and the second has to fetch exactly that
// token and present it.
TEST_F(SsoAutoLogin, PasswordThenStoredTokenThroughSingleSignOn)
{
    BuildMachine();
    // Set to a nonzero value first, so that reading 0 right after Login shows that Login itself
    // cleared it. There is no wait in between, so the clearing has to happen before Login returns.
    session_->Settings()->SetValue(L"BuddyLoginFlags", qxhelper::PropertyValue(std::int32_t(0x38)), 0,
                                   qxhelper::ChangedByLogic);
    qxguibackend::Account::AutoLogin::Login(account_, std::make_shared<PasswordOnlyCache>(), session_->Settings(),
                                            false, frontend_, frontend_, session_->Ipc()->GetSecureNetwork(),
                                            &qxguibackend::Detail::SsoLoginManager::Factory);
    EXPECT_EQ(0, session_->Settings()->GetInt(L"BuddyLoginFlags"));
    // Login has to take up the machine already on the account. With a second one, the observer and
    // all waits below would be watching the wrong object.
    EXPECT_EQ(machine_, account_->GetLoginStateMachine());

    // The machine asks whether single sign-on applies and waits for the
    // provider's notification.
    ASSERT_TRUE(WaitForMachine(DetailedLoginState::SsoLoginRunning))
        << StatesText(states_->Get()) << session_->Diagnostics();
    DeviceServiceRecord query;
    ASSERT_TRUE(session_->Service().WaitFor(IsEvent("sso_query"), kWait, &query));
    EXPECT_EQ(kLoginName, query.json["email"].Str());
    const std::string correlation = CorrelationId();
    // Fatal, because an empty id would make the notifications below invalid JSON.
    ASSERT_FALSE(correlation.empty());
    EXPECT_EQ("https://sso.test/login?email=ann%40example.test&correlationId=" + correlation +
                  "&clientMarrockId=" + std::to_string(kDeviceId),
              qxstd::ToUtf8(machine_->GetSsoLoginURL()));

    // Another login's notification, and a malformed one, are refused and
    // leave the login waiting.
    const std::string other = std::to_string(std::atoll(correlation.c_str()) == 1 ? 2 : 1);
    EXPECT_EQ(1, Notify(ValidNotification(other), 1));
    // The correlation is the right one here, so the refusal can come only from the missing
    // verification value.
    EXPECT_EQ(1, Notify(R"("result":0,"correlation":)" + correlation + R"(,"key_text":"k","omit":["2"])", 2));
    // What follows checks that something did not happen, which no wait can show. The sync comes
    // first, so that the state and the count are read after the exchange with the service.
    ASSERT_TRUE(session_->Service().Sync());
    EXPECT_EQ(DetailedLoginState::SsoLoginRunning, machine_->GetLoginState());
    EXPECT_EQ(0u, session_->Service().Count(IsEvent("sso_token_get")));

    // The right one: no token stored yet, so the stored password logs in and
    // the token made after the login is stored under the notification.
    EXPECT_EQ(0, Notify(ValidNotification(correlation), 3));
    DeviceServiceRecord get;
    ASSERT_TRUE(session_->Service().WaitFor(IsEvent("sso_token_get"), kWait, &get));
    EXPECT_EQ(kVerification, get.json["verification"].Str());
    EXPECT_FALSE(get.json["found"].Bool());
    ASSERT_TRUE(WaitForMachine(DetailedLoginState::LoggedIn)) << StatesText(states_->Get()) << session_->Diagnostics();
    // PasswordNeeded has already passed by now, so it is looked up in the recorded history.
    EXPECT_TRUE(states_->Saw(DetailedLoginState::PasswordNeeded)) << StatesText(states_->Get());
    EXPECT_EQ(LoginState::LoggedIn, account_->GetLoginState());

    DeviceServiceRecord made, stored;
    // Two records of one token: the first tells which id the service made after the login, the
    // second what the tool stored through single sign-on. The ids have to match.
    ASSERT_TRUE(session_->Service().WaitFor(IsEvent("login_token_stored"), kWait, &made)) << session_->Diagnostics();
    ASSERT_TRUE(session_->Service().WaitFor(IsEvent("sso_token_stored"), kWait, &stored)) << session_->Diagnostics();
    EXPECT_EQ(kVerification, stored.json["verification"].Str());
    EXPECT_EQ(made.json["token"].Int(), stored.json["token_id"].Int());
    // Opened in python with the key text of the notification.
    ASSERT_TRUE(stored.json["opened"].Bool()) << stored.json["blob"].Str();
    const std::string tokenText = stored.json["token"].Str();
    // Searching the log for an empty text would prove nothing at the end of the test.
    EXPECT_FALSE(tokenText.empty());

    // Logged out, the machine starts over (interactively now); the next
    // single sign-on fetches the stored token and logs in with it.
    auto loggedOut = std::make_shared<std::atomic<bool>>(false);
    account_->Logout(false, std::make_shared<qxguibackend::Account::SuccessCallback>(
                                [loggedOut](qxguibackend::Success) { loggedOut->store(true); },
                                [loggedOut](const ErrorCode&) { loggedOut->store(true); }));
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return loggedOut->load(); }, kWait)) << session_->Diagnostics();
    ASSERT_TRUE(WaitForMachine(DetailedLoginState::WaitingForName))
        << StatesText(states_->Get()) << session_->Diagnostics();
    // In the interactive round the machine stops for the name, which the automatic round took from
    // the cache.
    machine_->SetLoginName(qxstd::FromUtf8(kLoginName));
    ASSERT_TRUE(WaitForMachine(DetailedLoginState::SsoLoginRunning))
        << StatesText(states_->Get()) << session_->Diagnostics();
    // Read anew from the URL, because the notification has to match the login now running.
    const std::string secondCorrelation = CorrelationId();
    ASSERT_FALSE(secondCorrelation.empty());
    EXPECT_EQ(0, Notify(ValidNotification(secondCorrelation), 4));
    // With a fetched token the machine stops here with its credentials complete, and the login
    // proper begins only with StartLogin below.
    ASSERT_TRUE(WaitForMachine(DetailedLoginState::CredentialsComplete))
        << StatesText(states_->Get()) << session_->Diagnostics();
    // The fetch of the first round is recorded too, with found false, so only successful ones are
    // counted.
    EXPECT_EQ(1u, session_->Service().Count(
                      [](const DeviceServiceRecord& r)
                      { return r.kind == "event" && r.name == "sso_token_get" && r.json["found"].Bool(); }));

    auto outcomes = std::make_shared<std::atomic<int>>(0);
    machine_->StartLogin(std::make_shared<qxguibackend::Account::LoginResultCallback>(
        [outcomes](std::shared_ptr<qxguibackend::Account::LoginResult>) { ++*outcomes; },
        [outcomes](const ErrorCode&) { ++*outcomes; }));
    ASSERT_TRUE(WaitForMachine(DetailedLoginState::LoggedIn)) << StatesText(states_->Get()) << session_->Diagnostics();
    DeviceServiceRecord challenge;
    // Challenges with token 0 were made without a token and are skipped. The one wanted has to
    // name the token made after the first login.
    ASSERT_TRUE(session_->Service().WaitFor(
        [](const DeviceServiceRecord& r)
        { return r.kind == "event" && r.name == "login_challenge" && r.json["token"].Int() != 0; },
        kWait, &challenge))
        << session_->Diagnostics();
    EXPECT_EQ(made.json["token"].Int(), challenge.json["token"].Int());
    EXPECT_TRUE(challenge.json["ok"].Bool());

    // Neither the provider's key text nor the token reached the log.
    EXPECT_FALSE(session_->LogContains(kKeyText));
    // Checked last, so that the log covers both the storing and the later use of the token.
    EXPECT_FALSE(session_->LogContains(tokenText));
}
