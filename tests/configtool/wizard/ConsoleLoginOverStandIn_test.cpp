// The console login's model as the tool builds it (the account factory's
// short form over the tool's IPC object) at the stand-in device service:
// what the service receives for the login and the second factor, that the
// password is in none of it nor in the log, how a wrong password and a server
// error come back before a login that succeeds on a fresh account, a login
// without answer and a two-factor prompt left without a code; the step's
// factory.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/handlers/MasterErrorTextTable.h"
#include "account/login/account/AccountFactory.h"
#include "configtool/wizard/ConfigurationWizardConsoleLoginModel.h"
#include "configtool/wizard/IConsoleLoginStepView.h"
#include "configtool/wizard/ILoginResultModel.h"
#include "configtool/wizard/IResourceModel.h"
#include "configtool/wizard/StepRegistry.h"
#include "configtool/wizard/ViewFactoryCreator.h"
#include "foundation/resources/StringTable.h"
#include "foundation/threads/MainThreadDispatcher.h"
#include "tests/configtool/FakeBackendRoot.h"
#include "tests/configtool/wizard/ConsoleLoginTestSupport.h"
#include "tests/support/Hex.h"
#include "tests/support/ToolIpcSession.h"

namespace
{
using qxapplication::ConfigurationWizardConsoleLoginModel;
using qxpeers::DeviceServiceRecord;
using Model = qxviewlayer::ConfigurationWizard::IConsoleLoginModel;
using Result = Model::DoLoginResult;

constexpr auto kWait = std::chrono::seconds(30);
const std::string kPassword = "Pa55-word of Ann";

std::string HexOf(const std::string& bytes) { return qxpeers::BytesToHex(bytes); }

std::string Utf16Le(const std::string& ascii)
{
    std::string bytes;
    for (const char c : ascii)
    {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

class ConsoleLoginAtStandIn : public ::testing::Test
{
protected:
    ConsoleLoginAtStandIn() : m_session(qxpeers::MakeToolSettings()) {}

    void SetUp() override
    {
        // The language the login names is a text of the language file.
        ASSERT_TRUE(qxhelper::LoadStringTable(QX_ENGLISH_TEXTS));
        ASSERT_TRUE(m_session.Connect()) << m_session.Diagnostics();
        ASSERT_TRUE(
            m_session.Service().Script({R"({"op":"login_account","account":4711,"name":"ann","password":")" +
                                            kPassword + R"(","tfa_code":"123456"})",
                                        R"({"op":"setting","name":"ClientIdOfSession","type":"i32","value":77})",
                                        R"({"op":"setting","name":"Is_Logged_In","type":"bool","value":true})"}));
        ASSERT_TRUE(m_session.WaitUntilProcessed()) << m_session.Diagnostics();
        m_factory = std::make_shared<qxguibackend::Account::AccountFactory>(m_session.Settings(), m_session.Ipc(), m_session.KeepAlive());
        MakeModel(ConfigurationWizardConsoleLoginModel::Timeouts());
    }

    // The model as the tool makes it; the accounts it makes are kept.
    void MakeModel(const ConfigurationWizardConsoleLoginModel::Timeouts& timeouts)
    {
        const auto makeAccount = ConfigurationWizardConsoleLoginModel::AccountsFrom(m_factory);
        qxmodellocator::PartnerListLinks links;
        links.ipc = m_session.Ipc();
        links.settings = m_session.Settings();
        links.deviceManagement = m_session.DeviceManagement();
        m_model = ConfigurationWizardConsoleLoginModel::Create(
            [this, makeAccount](const boost::shared_ptr<qxclientbase::IDispatcher>& frontend,
                                const std::shared_ptr<qxmodellocator::SimplePListAccountClient>& client)
            {
                m_accounts.push_back(makeAccount(frontend, client));
                return m_accounts.back();
            },
            std::make_shared<qxconfigtooltest::FakeBackendRoot>(), qxshared::MainThreadDispatcher::GetInstance(),
            m_session.Settings(), links, timeouts);
        ASSERT_TRUE(m_model);
    }

    // A failed login gives up the device's connection once its account is
    // logged out again; a user types for longer than that takes.
    bool LastAccountLoggedOut()
    {
        return m_accounts.empty() ||
               qxpeers::WaitForCondition(
                   [this]
                   { return m_accounts.back()->GetLoginState() == qxguibackend::Account::LoginState::LoggedOut; },
                   kWait);
    }
    void TearDown() override
    {
        // The accounts' work ends before the link does.
        if (m_model)
        {
            if (const auto result = m_model->GetLoginResultModel())
                result->GetAccount()->Shutdown();
        }
        m_model.reset();
    }

    // A login with the password typed; each second-factor prompt answers
    // with the next code.
    Result Login(const std::wstring& password, std::vector<std::int32_t> codes = {})
    {
        Result result;
        auto next = std::make_shared<std::size_t>(0);
        EXPECT_TRUE(m_pump.RunOnWizard<Result>(
            [this, password, codes, next]
            {
                return m_model->DoLogin(L"ann", password,
                                        [codes, next](const Model::TfaResponder& respond)
                                        {
                                            if (*next < codes.size())
                                                respond(codes[(*next)++], false);
                                        });
            },
            result, nullptr, std::chrono::seconds(60)));
        return result;
    }

    static std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

    logintest::MainThreadPump m_pump;
    qxpeers::ToolIpcSession m_session;
    std::shared_ptr<qxguibackend::Account::AccountFactory> m_factory;
    std::unique_ptr<ConfigurationWizardConsoleLoginModel> m_model;
    std::vector<std::shared_ptr<qxguibackend::Account::IAccount>> m_accounts;
};

TEST_F(ConsoleLoginAtStandIn, WrongPasswordAndServerErrorThenALoginWithTheSecondFactor)
{
    ConfigurationWizardConsoleLoginModel::Timeouts timeouts;
    timeouts.buddyId = std::chrono::seconds(1);
    MakeModel(timeouts);
    // The server's number for a wrong user name or password.
    ASSERT_TRUE(m_session.Service().Script({R"({"op":"login_codes","codes":{"wrong_proof":87}})"}));
    const Result wrong = Login(L"not the password");
    EXPECT_EQ(wrong.resultCode, Model::WrongCredentials) << m_session.Diagnostics();

    ASSERT_TRUE(LastAccountLoggedOut());
    ASSERT_TRUE(
        m_session.Service().Script({R"({"op":"login_script","step":2,"do":"error","code":24,"text":"X","times":1})"}));
    const Result refused = Login(Wide(kPassword));
    EXPECT_EQ(refused.resultCode, Model::Failed) << m_session.Diagnostics();
    // The backend puts its own text in place of the server's for the codes
    // it knows; the view shows whichever it gets.
    EXPECT_EQ(refused.errorText,
              qxhelper::GetLocalizedTextUtf8(qxguibackend::Detail::MasterErrorTextTable::GetTextId(24)));

    ASSERT_TRUE(LastAccountLoggedOut());
    const Result done = Login(Wide(kPassword), {123456});
    ASSERT_EQ(done.resultCode, Model::LoggedIn) << m_session.Diagnostics();
    ASSERT_TRUE(done.loginResultModel);
    EXPECT_EQ(done.loginResultModel->GetMarrockID(), 77u);
    EXPECT_EQ(done.loginResultModel->GetAccountID(), 4711u);
    EXPECT_TRUE(done.loginResultModel->IsLoggedIn());
    EXPECT_TRUE(done.loginResultModel->GetPartnerList());

    // The owner as the service reports it.
    EXPECT_FALSE(done.loginResultModel->IsCurrentAccountOwner());
    ASSERT_TRUE(
        m_session.Service().Script({R"({"op":"setting","name":"OwningManagerAccountID","type":"i32","value":4711})"}));
    ASSERT_TRUE(m_session.WaitUntilProcessed());
    EXPECT_TRUE(done.loginResultModel->IsCurrentAccountOwner());
    EXPECT_EQ(done.loginResultModel->GetOwningManagerAccountID(), 4711u);
    // The account's list has no entry for this device: no buddy id, after
    // the wait's time.
    std::uint32_t buddyId = 1;
    ASSERT_TRUE(m_pump.RunOnWizard<std::uint32_t>(
        [&] { return done.loginResultModel->GetBuddyIdFromCurrentComputer(); }, buddyId));
    EXPECT_EQ(buddyId, 0u);
    EXPECT_TRUE(
        m_session.LogContains("Configuration: Retrieving manager information about current computer timed out"));

    // Step 1 of each login: the name, A, the device and the language.
    std::vector<DeviceServiceRecord> firstSteps;
    for (const auto& record : m_session.Service().Records())
    {
        if (qxpeers::IsFrame(3, 4)(record) && record.Param(201) == "01")
            firstSteps.push_back(record);
    }
    ASSERT_EQ(firstSteps.size(), 3u) << m_session.Diagnostics();
    for (const auto& step : firstSteps)
    {
        EXPECT_EQ(step.Param(4), HexOf(Utf16Le(std::string("ann")) + std::string(2, '\0')));
        EXPECT_FALSE(step.Param(200).empty());
        EXPECT_EQ(step.Param(16), "4d000000");
        EXPECT_EQ(step.Param(54), HexOf(Utf16Le(std::string("en")) + std::string(2, '\0')));
    }
    DeviceServiceRecord code;
    ASSERT_TRUE(m_session.Service().WaitFor(
        [](const DeviceServiceRecord& r) { return qxpeers::IsFrame(3, 4)(r) && r.Param(201) == "06"; }, kWait, &code));
    EXPECT_EQ(code.Param(212), "40e20100");

    // The password in no byte the service received, in no log line.
    std::size_t frames = 0;
    for (const auto& record : m_session.Service().Records())
    {
        if (record.kind != "frame")
            continue;
        ++frames;
        for (const auto& param : record.params)
        {
            for (const std::string& form : {kPassword, Utf16Le(kPassword)})
                EXPECT_EQ(param.second.find(HexOf(form)), std::string::npos) << param.first;
        }
    }
    EXPECT_GT(frames, 6u);
    EXPECT_EQ(m_session.Log().find(kPassword), std::string::npos);
}

TEST_F(ConsoleLoginAtStandIn, AnUnansweredLoginTimesOut)
{
    ConfigurationWizardConsoleLoginModel::Timeouts timeouts;
    timeouts.login = std::chrono::milliseconds(1500);
    MakeModel(timeouts);
    ASSERT_TRUE(m_session.Service().Script({R"({"op":"login_script","step":1,"do":"silence","times":1})"}));
    EXPECT_EQ(Login(Wide(kPassword)).resultCode, Model::TimedOut);
}

TEST_F(ConsoleLoginAtStandIn, APromptLeftWithoutCodeEndsTheLogin)
{
    EXPECT_EQ(Login(Wide(kPassword), {}).resultCode, Model::TfaCancelled) << m_session.Diagnostics();
    // The service hears nothing of a code.
    EXPECT_EQ(m_session.Service().Count([](const DeviceServiceRecord& r)
                                        { return qxpeers::IsFrame(3, 4)(r) && r.Param(201) == "06"; }),
              0u);
}

} // namespace

namespace
{
class NoTexts : public qxviewlayer::ConfigurationWizard::IResourceModel
{
public:
    std::string GetUserNameQuestion() const override { return ""; }
    std::string GetPasswordQuestion() const override { return ""; }
    std::string GetLoginRejectedText() const override { return ""; }
    std::string GetLicenseReference() const override { return ""; }
};

TEST_F(ConsoleLoginAtStandIn, TheStepsFactoryMakesTheViewOnlyWithAllItNeeds)
{
    using Creator = qxapplication::ViewFactoryCreator;
    auto registry = std::make_shared<qxviewlayer::ConfigurationWizard::StepRegistry>();
    const auto root = std::make_shared<qxconfigtooltest::FakeBackendRoot>();
    const auto texts = std::make_shared<NoTexts>();
    const auto dispatcher = qxshared::MainThreadDispatcher::GetInstance();
    const std::shared_ptr<qxhelper::ISettings> settings = m_session.Settings();
    const std::shared_ptr<qxshared::InterProcessShared> ipc = m_session.Ipc();
    const auto channel = m_session.DeviceManagement();

    const auto view = Creator::CreateConsoleLoginFactory(registry, root, texts, dispatcher, settings, ipc, channel)();
    EXPECT_TRUE(std::dynamic_pointer_cast<qxviewlayer::ConfigurationWizard::IConsoleLoginStepView>(view));
    // Without one of them: no view, and the process goes on.
    EXPECT_FALSE(Creator::CreateConsoleLoginFactory(registry, nullptr, texts, dispatcher, settings, ipc, channel)());
    EXPECT_FALSE(Creator::CreateConsoleLoginFactory(registry, root, nullptr, dispatcher, settings, ipc, channel)());
    EXPECT_FALSE(Creator::CreateConsoleLoginFactory(registry, root, texts, nullptr, settings, ipc, channel)());
    EXPECT_FALSE(Creator::CreateConsoleLoginFactory(registry, root, texts, dispatcher, nullptr, ipc, channel)());
    EXPECT_FALSE(Creator::CreateConsoleLoginFactory(registry, root, texts, dispatcher, settings, nullptr, channel)());
    const auto factory = Creator::CreateConsoleLoginFactory(registry, root, texts, dispatcher, settings, ipc, channel);
    registry.reset();
    EXPECT_FALSE(factory());
}
} // namespace
