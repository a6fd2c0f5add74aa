// Upgrading a local account end to end: the account object over the tool's
// IPC link registers a new account with the stand-in's master (which checks
// the key material and the password verifier in python) and then logs in
// with the e-mail address and password just registered, through the
// stand-in's SRP login. Every wait is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/login/IAccount.h"
#include "account/login/ILocalDevice.h"
#include "account/login/account/AccountFactory.h"
#include "account/login/account/IAccountSessionClient.h"
#include "account/login/registration/IAccountRegistrationData.h"
#include "account/login/registration/RegisterUserAccountLegacy.h"
#include "foundation/resources/StringTable.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::ErrorCode;
using qxguibackend::Success;
using qxguibackend::Account::AccountFactory;
using qxguibackend::Account::IAccount;
using qxguibackend::Account::LoginState;
using qxguibackend::Account::SuccessCallback;
using qxguibackend::Detail::RegisterUserAccountLegacy;
using qxpeers::IsEvent;
using qxpeers::IsFrame;
using qxpeers::ToolIpcSession;

namespace
{
constexpr auto kLegacyWait = std::chrono::seconds(20);
constexpr std::uint32_t kNewAccount = 90210;
constexpr std::int32_t kLegacyDeviceId = 77;
const std::string kLegacyEnglish = std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so";

// Fixed answers for the registration form. The password has to match the one in
// ExpectRegistration's script line, and the e-mail address is what the login challenge is later
// compared with.
class RegistrationData : public qxguibackend::Account::IAccountRegistrationData
{
public:
    std::wstring GetUserName() const override { return L"Ann Example"; }
    std::wstring GetEmail() const override { return L"ann@example.com"; }
    std::wstring GetPassword() const override { return L"Secret-Pass1"; }
    bool GetRegistrationFlag() const override { return true; }
    qxhelper::IBuddy::AccountCreatedFrom GetAccountCreatedFrom() const override
    {
        return static_cast<qxhelper::IBuddy::AccountCreatedFrom>(7);
    }
};

// What the caller's callback heard; shared with the callback, never a
// fixture's this.
struct LegacyOutcomes
{
    int Results() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results;
    }
    std::vector<ErrorCode> Errors() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }
    int Count() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results + static_cast<int>(errors.size());
    }

    mutable std::mutex mutex;
    int results = 0;
    std::vector<ErrorCode> errors;
};

std::shared_ptr<SuccessCallback> CallbackFor(const std::shared_ptr<LegacyOutcomes>& outcomes)
{
    // The handlers hold the outcomes by shared pointer, so a callback that comes after the test
    // has ended still writes to live memory.
    return std::make_shared<SuccessCallback>(
        [outcomes](Success) {
            std::lock_guard<std::mutex> lock(outcomes->mutex);
            ++outcomes->results;
        },
        [outcomes](const ErrorCode& error) {
            std::lock_guard<std::mutex> lock(outcomes->mutex);
            outcomes->errors.push_back(error);
        });
}

class SilentClient : public qxguibackend::Detail::IAccountSessionClient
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

class UpgradeOverLink : public ::testing::Test
{
protected:
    // Builds the chain from the bottom up: string table, link, scripted settings, factory,
    // account. Later steps use the earlier ones, since the factory takes the session's settings
    // and link and the account comes from the factory.
    void SetUp() override
    {
        ASSERT_TRUE(qxhelper::LoadStringTable(kLegacyEnglish));
        session_ = std::make_unique<ToolIpcSession>(qxpeers::MakeToolSettings());
        ASSERT_TRUE(session_->Connect()) << session_->Diagnostics();
        // Both settings are scripted before the factory exists, and the factory is then built on
        // the same session.
        Script({R"({"op":"setting","name":"ClientIdOfSession","type":"i32","value":)" + std::to_string(kLegacyDeviceId) + "}",
                R"({"op":"setting","name":"Is_Logged_In","type":"bool","value":true})"});
        factory_ = std::make_unique<AccountFactory>(session_->Settings(), session_->Ipc(), session_->KeepAlive());
        // The flag need not be set when the factory's constructor returns, so it is polled before
        // an account is created.
        ASSERT_TRUE(qxpeers::WaitForCondition([&] { return factory_->GetLocalDevice()->GetKeepAliveFlag(); }, kLegacyWait))
            << session_->Diagnostics();
        frontend_ = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
        backend_ = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
        client_ = std::make_shared<SilentClient>();
        account_ = factory_->CreateAccount(frontend_, client_, nullptr, 1, false);
        // Starting from a confirmed LoggedOut makes a later LoggedIn the work of the upgrade.
        ASSERT_TRUE(WaitForState(LoginState::LoggedOut)) << session_->Diagnostics();
    }

    void TearDown() override
    {
        // TearDown also runs when an ASSERT has ended SetUp early, and then there may be no
        // account yet. The releases go in the reverse order of creation, so the session with its
        // settings and link outlasts the factory and the account.
        if (account_)
            account_->Shutdown();
        account_.reset();
        factory_.reset();
        session_.reset();
    }

    qxpeers::DeviceService& Service() { return session_->Service(); }

    void Script(std::initializer_list<std::string> lines)
    {
        ASSERT_TRUE(Service().Script(lines)) << session_->Diagnostics();
    }

    void ExpectRegistration()
    {
        Script({R"({"op":"registration_account","password":"Secret-Pass1","account":)" + std::to_string(kNewAccount) +
                R"(,"text":"upgrade"})"});
    }

    bool WaitForState(LoginState state)
    {
        return qxpeers::WaitForCondition([&] { return account_->GetLoginState() == state; }, kLegacyWait);
    }

    // Returns at the first outcome and says nothing about a second one. Tests that want exactly
    // one therefore wait for the session as well and look at the counts after that.
    bool WaitForOutcome(const std::shared_ptr<LegacyOutcomes>& outcomes)
    {
        // Twice the usual limit, as a full upgrade goes through a registration and a login before
        // it reports its one outcome.
        return qxpeers::WaitForCondition([&] { return outcomes->Count() > 0; }, std::chrono::seconds(40));
    }

    // The stand-in's frames of class 3 in arrival order, as their types.
    std::vector<int> AccountCommandTypes()
    {
        std::vector<int> types;
        for (const auto& record : Service().Records())
            if (record.kind == "frame" && record.cls == 3)
                types.push_back(record.type);
        return types;
    }

    std::unique_ptr<ToolIpcSession> session_;
    std::unique_ptr<AccountFactory> factory_;
    boost::shared_ptr<qxclientbase::IDispatcher> frontend_;
    boost::shared_ptr<qxclientbase::IDispatcher> backend_;
    std::shared_ptr<SilentClient> client_;
    std::shared_ptr<IAccount> account_;
};

} // namespace

TEST_F(UpgradeOverLink, LocalAccountRegistersThenLogsInWithTheNewEmailAndPassword)
{
    ExpectRegistration();
    const auto outcomes = std::make_shared<LegacyOutcomes>();
    account_->UpgradeLocalAccount(std::make_shared<RegistrationData>(), CallbackFor(outcomes));
    ASSERT_TRUE(WaitForOutcome(outcomes)) << session_->Diagnostics();
    // The records, the log and the counts below are read after this second wait, so that traffic
    // still under way when the callback fired is not missed.
    ASSERT_TRUE(session_->WaitUntilProcessed());

    EXPECT_EQ(outcomes->Results(), 1);
    EXPECT_TRUE(outcomes->Errors().empty());
    // Success means more than a finished registration: by the time it is reported, the login is
    // complete and the account carries the new id.
    EXPECT_EQ(account_->GetLoginState(), LoginState::LoggedIn);
    EXPECT_EQ(account_->GetAccountId(), kNewAccount);

    // Registered with the checks of the stand-in passed, then logged in by
    // e-mail address against the verifier the registration set.
    const auto records = Service().Records();
    const auto created = std::find_if(records.begin(), records.end(), IsEvent("registration_create"));
    ASSERT_NE(created, records.end()) << session_->Diagnostics();
    EXPECT_TRUE(created->json["exact_params"].Bool());
    EXPECT_TRUE(created->json["key_matches"].Bool());
    const auto password = std::find_if(records.begin(), records.end(), IsEvent("registration_password"));
    ASSERT_NE(password, records.end());
    EXPECT_TRUE(password->json["verifier_ok"].Bool());
    const auto challenge = std::find_if(records.begin(), records.end(), IsEvent("login_challenge"));
    ASSERT_NE(challenge, records.end());
    EXPECT_TRUE(challenge->json["ok"].Bool());
    EXPECT_EQ(challenge->json["login_name"].Str(), "ann@example.com");
    EXPECT_EQ(challenge->json["account"].Int(), kNewAccount);
    EXPECT_EQ(Service().Count(IsEvent("login_finished")), 1u);

    const std::vector<int> types = AccountCommandTypes();
    ASSERT_GE(types.size(), 4u);
    // 2 and 96 belong to the registration and the two 4s to the login. Only the first four are
    // compared, because further commands of class 3 may follow once the account is logged in.
    EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 4), (std::vector<int>{2, 96, 4, 4}));
    EXPECT_TRUE(session_->LogContains("RegisterUserAccountLegacy::Finalize"));
    EXPECT_FALSE(session_->LogContains("Secret-Pass1"));
}

TEST_F(UpgradeOverLink, MasterErrorDuringTheRegistrationReachesTheCallerOnceWithoutALogin)
{
    Script({R"({"op":"account_rule","type":2,"do":"error","code":5,"text":"taken"})"});
    const auto outcomes = std::make_shared<LegacyOutcomes>();
    account_->UpgradeLocalAccount(std::make_shared<RegistrationData>(), CallbackFor(outcomes));
    ASSERT_TRUE(WaitForOutcome(outcomes)) << session_->Diagnostics();
    ASSERT_TRUE(session_->WaitUntilProcessed());

    EXPECT_EQ(outcomes->Count(), 1);
    ASSERT_EQ(outcomes->Errors().size(), 1u);
    EXPECT_EQ(outcomes->Errors()[0].GetId(), 5);
    // Code and category of the master's error come through to the caller unchanged.
    EXPECT_EQ(outcomes->Errors()[0].GetCategory(), 2);
    // The sequence stops after the failed command: neither 96, the second step of the
    // registration, nor a login command was sent.
    EXPECT_EQ(AccountCommandTypes(), std::vector<int>{2});
    EXPECT_EQ(account_->GetLoginState(), LoginState::LoggedOut);
    EXPECT_TRUE(session_->LogContains("id 5, category 2"));
}

TEST_F(UpgradeOverLink, AccountGoneAfterTheRegistrationGivesSevenWithoutALogin)
{
    ExpectRegistration();
    const auto outcomes = std::make_shared<LegacyOutcomes>();
    std::weak_ptr<IAccount> gone;
    {
        // An account that no longer exists when the registration has ended.
        auto other = factory_->CreateAccount(frontend_, client_, nullptr, 1, false);
        gone = other;
        other->Shutdown();
    }
    // Work the account posted before its shutdown may still hold it a moment.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return gone.expired(); }, kLegacyWait));
    // Started directly, because the account that would normally start it is gone. The test keeps
    // no reference past this statement, so the work under way has to hold the object until the
    // callback has been called.
    std::make_shared<RegisterUserAccountLegacy>(CallbackFor(outcomes), frontend_, backend_, gone,
                                                std::make_shared<RegistrationData>(), session_->Ipc(),
                                                session_->Settings())
        ->Start();
    ASSERT_TRUE(WaitForOutcome(outcomes)) << session_->Diagnostics();
    ASSERT_TRUE(session_->WaitUntilProcessed());

    EXPECT_EQ(outcomes->Count(), 1);
    ASSERT_EQ(outcomes->Errors().size(), 1u);
    // The caller gets an error although the registration itself went through: both of its commands
    // were sent and only the login is absent. Id 7 therefore does not mean that no account was
    // created at the master.
    EXPECT_EQ(outcomes->Errors()[0].GetId(), 7);
    EXPECT_EQ(outcomes->Errors()[0].GetCategory(), 1);
    // Waits for the record instead of looking once, as it need not be there yet when the outcome
    // is.
    EXPECT_TRUE(Service().WaitFor(IsEvent("registration_password"), kLegacyWait));
    EXPECT_EQ(AccountCommandTypes(), (std::vector<int>{2, 96}));
}
