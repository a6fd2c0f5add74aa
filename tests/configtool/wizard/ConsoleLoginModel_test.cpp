// The console login's model against a scripted account: each outcome of the
// backend as the result the view gets, the password gone from the login key
// once the login is over, the login's clock stopped while the two-factor
// prompt is open and started again when the code is sent, a prompt that ends
// without a code, the logout of the root's account, and the checks at
// construction.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "configtool/wizard/ConfigurationWizardConsoleLoginModel.h"
#include "configtool/wizard/ILoginResultModel.h"
#include "configtool/wizard/LoginResultModel.h"
#include "foundation/threads/MainThreadDispatcher.h"
#include "tests/configtool/FakeBackendRoot.h"
#include "tests/configtool/wizard/ConsoleLoginTestSupport.h"
#include "tests/support/LogCapture.h"

namespace
{
using logintest::ScriptedAccount;
using qxapplication::ConfigurationWizardConsoleLoginModel;
using Model = qxviewlayer::ConfigurationWizard::IConsoleLoginModel;
using Result = Model::DoLoginResult;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct TfaAnswer
{
    std::int32_t code;
    bool abort;
};

class ConsoleLoginModel : public testing::Test
{
protected:
    ConsoleLoginModel() : m_root(std::make_shared<qxconfigtooltest::FakeBackendRoot>()) {}

    void Make(milliseconds login = milliseconds(3000), milliseconds logout = milliseconds(3000))
    {
        ConfigurationWizardConsoleLoginModel::Timeouts timeouts;
        timeouts.login = login;
        timeouts.logout = logout;
        m_model = ConfigurationWizardConsoleLoginModel::Create(
            [this](const boost::shared_ptr<qxclientbase::IDispatcher>&,
                   const std::shared_ptr<qxmodellocator::SimplePListAccountClient>&)
            {
                m_accounts.push_back(std::make_shared<ScriptedAccount>());
                return m_accounts.back();
            },
            m_root, qxshared::MainThreadDispatcher::GetInstance(), m_settings, qxmodellocator::PartnerListLinks(),
            timeouts);
        ASSERT_TRUE(m_model);
    }

    // The login of the account made index-th, once it has been asked for.
    ScriptedAccount::LoginCall* PendingLogin(std::size_t index)
    {
        if (m_accounts.size() <= index || m_accounts[index]->LoginCount() == 0)
            return nullptr;
        return &m_accounts[index]->logins[0];
    }

    Result Login(const std::function<void()>& onPass, Model::TfaChallengeCallback askTfaCode = nullptr)
    {
        Result result;
        EXPECT_TRUE(m_pump.RunOnWizard<Result>(
            [this, askTfaCode] { return m_model->DoLogin(L"ann", L"pw", askTfaCode); }, result, onPass));
        return result;
    }

    // Answers the next login once, as the backend does on the main thread.
    std::function<void()> AnswerOnce(std::function<void(ScriptedAccount::LoginCall&)> answer)
    {
        auto answered = std::make_shared<bool>(false);
        const std::size_t index = m_accounts.size();
        return [this, answer, answered, index]
        {
            ScriptedAccount::LoginCall* call = PendingLogin(index);
            if (*answered || !call)
                return;
            *answered = true;
            answer(*call);
        };
    }

    // The server's two-factor challenge, as the account's login asks it on
    // the main thread; the answers handed back are recorded.
    std::function<void()> ChallengeOnce()
    {
        auto asked = std::make_shared<bool>(false);
        const std::size_t index = m_accounts.size();
        return [this, asked, index]
        {
            ScriptedAccount::LoginCall* call = PendingLogin(index);
            if (*asked || !call)
                return;
            *asked = true;
            m_accounts[index]->Key()->GetTwoFactorCallback()(
                [this](std::int32_t code, bool abort) {
                    m_tfaAnswers.push_back({code, abort});
                });
        };
    }

    logintest::MainThreadPump m_pump;
    std::shared_ptr<qxgui::UserSettingsGUI> m_settings = logintest::DeviceSettings(77, true);
    std::shared_ptr<qxconfigtooltest::FakeBackendRoot> m_root;
    std::vector<std::shared_ptr<ScriptedAccount>> m_accounts;
    std::unique_ptr<ConfigurationWizardConsoleLoginModel> m_model;
    std::vector<TfaAnswer> m_tfaAnswers;
};

struct OutcomeRow
{
    const char* what;
    // Empty: no answer at all.
    std::function<void(ScriptedAccount::LoginCall&)> answer;
    std::int32_t code;
    std::string text;
};

TEST_F(ConsoleLoginModel, EachOutcomeOfTheBackendAndThePasswordGoneAfterwards)
{
    using qxguibackend::ErrorCode;
    const auto fail = [](ErrorCode error)
    { return [error](ScriptedAccount::LoginCall& call) { call.callback->OnError(error); }; };
    const std::vector<OutcomeRow> rows = {
        {"logged in", [](ScriptedAccount::LoginCall& call) { call.callback->OnResult(nullptr); }, Model::LoggedIn, ""},
        {"wrong credentials", fail(ErrorCode(87, ErrorCode::CategoryMaster)), Model::WrongCredentials, ""},
        {"server error with text", fail(ErrorCode(24, ErrorCode::CategoryMaster, L"X")), Model::Failed, "X"},
        {"server text with escapes", fail(ErrorCode(24, ErrorCode::CategoryMaster, L"\x1B[2Jfake\r\nok")),
         Model::Failed, "[2Jfake\nok"},
        {"error without text", fail(ErrorCode(4, ErrorCode::CategoryBackend)), Model::Failed, ""},
        {"no answer", nullptr, Model::TimedOut, ""},
    };
    for (const OutcomeRow& row : rows)
    {
        SCOPED_TRACE(row.what);
        m_accounts.clear();
        // Short only where no answer comes: a loaded machine may be slow to
        // answer.
        Make(row.answer ? milliseconds(10000) : milliseconds(300));
        bool sawPassword = false;
        std::function<void()> onPass;
        if (row.answer)
        {
            onPass = AnswerOnce(
                [&](ScriptedAccount::LoginCall& call)
                {
                    const auto key = std::dynamic_pointer_cast<qxguibackend::Detail::LoginKey>(call.key);
                    ASSERT_TRUE(key);
                    sawPassword = key->GetPassword() == L"pw" && key->GetLoginName() == L"ann";
                    row.answer(call);
                });
        }
        const Result result = Login(onPass);
        EXPECT_EQ(result.resultCode, row.code);
        EXPECT_EQ(result.errorText, row.text);
        ASSERT_EQ(m_accounts.size(), 1u);
        ASSERT_EQ(m_accounts[0]->LoginCount(), 1u);
        if (row.answer)
        {
            EXPECT_TRUE(sawPassword);
        }
        EXPECT_TRUE(m_accounts[0]->Key()->GetPassword().empty());
        EXPECT_FALSE(m_accounts[0]->Key()->HasPasswordCredentials());
        EXPECT_EQ(m_model->HasLoginResult(), row.code == Model::LoggedIn);
        EXPECT_EQ(result.loginResultModel != nullptr, row.code == Model::LoggedIn);
        if (result.loginResultModel)
        {
            EXPECT_EQ(result.loginResultModel->GetMarrockID(), 77u);
            EXPECT_EQ(result.loginResultModel->GetAccount(), m_accounts[0]);
            EXPECT_EQ(m_model->GetLoginResultModel(), result.loginResultModel);
            // The scripted account has no profile: no name, but its id all the
            // same, which the assignment and the owner check compare with.
            EXPECT_FALSE(result.loginResultModel->HasAccountProfile());
            EXPECT_EQ(result.loginResultModel->GetAccountName(), L"");
            EXPECT_EQ(result.loginResultModel->GetAccountID(), 4711u);
            EXPECT_FALSE(result.loginResultModel->IsCurrentAccountOwner());
        }
    }
}

TEST_F(ConsoleLoginModel, ALoginAfterAFailedOneRunsOnANewAccountAndKeepsTheFirstResult)
{
    Make();
    Login(
        AnswerOnce([](ScriptedAccount::LoginCall& call)
                   { call.callback->OnError(qxguibackend::ErrorCode(87, qxguibackend::ErrorCode::CategoryMaster)); }));
    const Result second = Login(AnswerOnce([](ScriptedAccount::LoginCall& call) { call.callback->OnResult(nullptr); }));
    EXPECT_EQ(second.resultCode, Model::LoggedIn);
    ASSERT_EQ(m_accounts.size(), 2u);
    EXPECT_EQ(m_accounts[0]->shutdowns, 1);
    EXPECT_EQ(m_accounts[1]->shutdowns, 0);
    EXPECT_EQ(m_model->GetLoginResultModel()->GetAccount(), m_accounts[1]);
    // A later failure reports itself but leaves the good login's result.
    const Result third = Login(
        AnswerOnce([](ScriptedAccount::LoginCall& call)
                   { call.callback->OnError(qxguibackend::ErrorCode(24, qxguibackend::ErrorCode::CategoryMaster)); }));
    EXPECT_EQ(third.resultCode, Model::Failed);
    EXPECT_EQ(m_model->GetLoginResultModel(), second.loginResultModel);
}

TEST_F(ConsoleLoginModel, TheClockStopsWhileTheUserTypesTheSecondFactor)
{
    const milliseconds loginTime(1500);
    const milliseconds typing(2000);
    Make(loginTime);
    const auto challenge = ChallengeOnce();
    const auto answer = AnswerOnce([](ScriptedAccount::LoginCall& call) { call.callback->OnResult(nullptr); });
    const Result result = Login(
        [&]
        {
            challenge();
            // The server answers once the code has been handed to it.
            if (!m_tfaAnswers.empty())
                answer();
        },
        [&](const Model::TfaResponder& respond)
        {
            // Longer than the whole login time: the clock must not run.
            std::this_thread::sleep_for(typing);
            respond(123456, false);
        });
    EXPECT_EQ(result.resultCode, Model::LoggedIn);
    ASSERT_EQ(m_tfaAnswers.size(), 1u);
    EXPECT_EQ(m_tfaAnswers[0].code, 123456);
    EXPECT_FALSE(m_tfaAnswers[0].abort);
}

TEST_F(ConsoleLoginModel, TheClockStartsAgainWhenTheCodeIsSent)
{
    const milliseconds loginTime(400);
    const milliseconds typing(600);
    Make(loginTime);
    const auto challenge = ChallengeOnce();
    const auto started = Clock::now();
    const Result result = Login(challenge,
                                [&](const Model::TfaResponder& respond)
                                {
                                    std::this_thread::sleep_for(typing);
                                    respond(7, false);
                                });
    EXPECT_EQ(result.resultCode, Model::TimedOut);
    ASSERT_EQ(m_tfaAnswers.size(), 1u);
    EXPECT_EQ(m_tfaAnswers[0].code, 7);
    // A whole login time after the code, not what was left of it before.
    EXPECT_GE(Clock::now() - started, typing + loginTime);
    EXPECT_TRUE(m_accounts[0]->Key()->GetPassword().empty());
}

TEST_F(ConsoleLoginModel, APromptWithoutACodeEndsTheLogin)
{
    Make();
    const Result result = Login(ChallengeOnce(), [](const Model::TfaResponder&) {});
    EXPECT_EQ(result.resultCode, Model::TfaCancelled);
    EXPECT_FALSE(m_model->HasLoginResult());
    // The server's login is told that the user gave up.
    ASSERT_EQ(m_tfaAnswers.size(), 1u);
    EXPECT_TRUE(m_tfaAnswers[0].abort);
}

TEST_F(ConsoleLoginModel, AChallengeAfterTheLoginGaveUpIsAnsweredWithAnAbort)
{
    Make(milliseconds(200));
    EXPECT_EQ(Login(nullptr).resultCode, Model::TimedOut);
    m_accounts[0]->Key()->GetTwoFactorCallback()(
        [this](std::int32_t code, bool abort) {
            m_tfaAnswers.push_back({code, abort});
        });
    ASSERT_EQ(m_tfaAnswers.size(), 1u);
    EXPECT_TRUE(m_tfaAnswers[0].abort);
}

TEST_F(ConsoleLoginModel, LogoutOfTheRootsAccount)
{
    const auto loggedIn = [this]
    {
        EXPECT_EQ(
            Login(AnswerOnce([](ScriptedAccount::LoginCall& call) { call.callback->OnResult(nullptr); })).resultCode,
            Model::LoggedIn);
    };
    const auto logout = [this](const std::function<void()>& onPass)
    {
        bool unused = false;
        EXPECT_TRUE(m_pump.RunOnWizard<bool>(
            [this]
            {
                m_model->Logout();
                return true;
            },
            unused, onPass));
    };
    auto rootAccount = std::make_shared<ScriptedAccount>();
    m_root->account = rootAccount;

    // Logged in and answering: logged out without deleting its stored
    // credentials, and the kept result is forgotten.
    Make();
    loggedIn();
    rootAccount->EmitLoginState(qxguibackend::Account::LoginState::LoggedIn);
    logout(
        [&]
        {
            if (rootAccount->logoutCallbacks.size() == 1 && rootAccount->logoutCallbacks[0])
            {
                rootAccount->logoutCallbacks[0]->OnResult(qxguibackend::Success());
                rootAccount->logoutCallbacks[0].reset();
            }
        });
    EXPECT_EQ(rootAccount->logouts, std::vector<bool>({false}));
    EXPECT_FALSE(m_model->HasLoginResult());

    // A failed logout ends the wait as well.
    loggedIn();
    rootAccount->logoutCallbacks.clear();
    logout(
        [&]
        {
            if (rootAccount->logoutCallbacks.size() == 1 && rootAccount->logoutCallbacks[0])
            {
                rootAccount->logoutCallbacks[0]->OnError(qxguibackend::ErrorCode(2));
                rootAccount->logoutCallbacks[0].reset();
            }
        });
    EXPECT_FALSE(m_model->HasLoginResult());

    // No answer in time: the result stays.
    m_accounts.clear();
    Make(milliseconds(3000), milliseconds(200));
    loggedIn();
    logout(nullptr);
    EXPECT_TRUE(m_model->HasLoginResult());

    // Not logged in: nothing to log out, the result goes at once.
    rootAccount->EmitLoginState(qxguibackend::Account::LoginState::LoggedOut);
    const std::size_t logoutsBefore = rootAccount->logouts.size();
    logout(nullptr);
    EXPECT_EQ(rootAccount->logouts.size(), logoutsBefore);
    EXPECT_FALSE(m_model->HasLoginResult());

    // No account at the root: nothing happens.
    loggedIn();
    m_root->account = nullptr;
    logout(nullptr);
    EXPECT_TRUE(m_model->HasLoginResult());
}

// The owner check compares the owner the service reports with the account's
// own id; an account without an id owns nothing, even a device without owner.
TEST_F(ConsoleLoginModel, TheOwnerIsTheSignedInAccountWithItsId)
{
    const struct
    {
        const char* what;
        bool withAccount; // the scripted account's id is 4711
        std::int32_t owner;
        bool owns;
    } rows[] = {
        {"the account is the owner", true, 4711, true},
        {"another owner", true, 42, false},
        {"no owner yet", true, 0, false},
        {"no account id, no owner", false, 0, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        m_settings->SetValue(L"OwningManagerAccountID", qxhelper::PropertyValue(row.owner), 0,
                             qxhelper::ChangedByUser);
        const auto account = row.withAccount ? std::make_shared<ScriptedAccount>() : nullptr;
        const auto result = qxapplication::LoginResultModel::Create(nullptr, nullptr, account, 77, m_settings);
        EXPECT_EQ(result->IsCurrentAccountOwner(), row.owns);
    }
}

// A shutdown interrupts the wizard thread: each of the model's waits for the
// main thread ends then, not when its time is over (which is longer than the
// test waits).
TEST_F(ConsoleLoginModel, AnInterruptedWizardLeavesEachWaitAtOnce)
{
    auto rootAccount = std::make_shared<ScriptedAccount>();
    rootAccount->EmitLoginState(qxguibackend::Account::LoginState::LoggedIn);
    m_root->account = rootAccount;
    const milliseconds never(60000);
    Make(never, never);
    const struct
    {
        const char* what;
        std::function<void()> work;
        std::function<bool()> waiting;
    } cases[] = {
        {"the login", [this] { m_model->DoLogin(L"ann", L"pw", nullptr); },
         [this] { return PendingLogin(0) != nullptr; }},
        {"the logout", [this] { m_model->Logout(); }, [&] { return !rootAccount->logoutCallbacks.empty(); }},
        {"the device's entry",
         [this, never]
         {
             qxapplication::LoginResultModel::Create(nullptr, nullptr, nullptr, 77, m_settings, never)
                 ->GetBuddyIdFromCurrentComputer();
         },
         [] { return true; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(m_pump.InterruptOnWizard(c.work, c.waiting));
    }
}

TEST_F(ConsoleLoginModel, TheDevicesIdAndTheServicesLogin)
{
    qxtestlog::LogCapture log;
    Make();
    EXPECT_EQ(m_model->GetMarrockID(), 77u);
    EXPECT_TRUE(m_model->IsServiceLoggedIn());
    m_settings = logintest::DeviceSettings(0, false);
    Make();
    EXPECT_EQ(m_model->GetMarrockID(), 0u);
    EXPECT_TRUE(log.Contains("Configuration: did not get a MarrockID"));
    EXPECT_FALSE(m_model->IsServiceLoggedIn());
    // The login goes on with 0.
    const Result result = Login(AnswerOnce([](ScriptedAccount::LoginCall& call) { call.callback->OnResult(nullptr); }));
    ASSERT_TRUE(result.loginResultModel);
    EXPECT_EQ(result.loginResultModel->GetMarrockID(), 0u);
}

TEST_F(ConsoleLoginModel, NoModelWithoutEachOfItsParts)
{
    const ConfigurationWizardConsoleLoginModel::AccountMaker maker =
        [](const boost::shared_ptr<qxclientbase::IDispatcher>&,
           const std::shared_ptr<qxmodellocator::SimplePListAccountClient>&) { return nullptr; };
    const auto dispatcher = qxshared::MainThreadDispatcher::GetInstance();
    EXPECT_FALSE(ConfigurationWizardConsoleLoginModel::Create(nullptr, m_root, dispatcher, m_settings, {}));
    EXPECT_FALSE(ConfigurationWizardConsoleLoginModel::Create(maker, nullptr, dispatcher, m_settings, {}));
    EXPECT_FALSE(ConfigurationWizardConsoleLoginModel::Create(maker, m_root, nullptr, m_settings, {}));
    EXPECT_FALSE(ConfigurationWizardConsoleLoginModel::Create(maker, m_root, dispatcher, nullptr, {}));
    // An account that cannot be made fails the login at once.
    auto model = ConfigurationWizardConsoleLoginModel::Create(maker, m_root, dispatcher, m_settings, {});
    ASSERT_TRUE(model);
    Result result;
    ASSERT_TRUE(m_pump.RunOnWizard<Result>([&] { return model->DoLogin(L"ann", L"pw", nullptr); }, result));
    EXPECT_EQ(result.resultCode, Model::Failed);
}

} // namespace
