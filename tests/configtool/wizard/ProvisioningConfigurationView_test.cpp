// The owner check after an assignment: silent when the account that assigned
// the device owns it, otherwise its log line, text and abort notice.

#include <memory>

#include <gtest/gtest.h>

#include "configtool/console/TextConsole.h"
#include "configtool/wizard/ProvisioningConfigurationModel.h"
#include "configtool/wizard/ProvisioningConfigurationView.h"
#include "settings/core/Settings.h"
#include "tests/configtool/wizard/ConsoleScript.h"
#include "tests/configtool/wizard/WizardFakes.h"
#include "tests/support/LogCapture.h"

namespace
{

using qxviewlayer::ConfigurationWizard::ProvisioningConfigurationView;

// Runs the owner check with a fake login and real settings. The default setup is the good case,
// and each test changes the one thing it is about.
class ProvisioningView : public qxwizardtest::ConsoleScript
{
protected:
    void SetUp() override
    {
        ConsoleScript::SetUp();
        settings->AddProperty(L"IsManagedDevice", qxhelper::PropertyValue(true),
                              qxhelper::F_Bool | qxhelper::F_NeverSaved);
        // The same number as the id of the fake account, which the expected log line shows as
        // "Dana Admin, 4711", so by default the owner matches.
        result->owner = 4711;
        loginView->result = result;
    }
    void Run()
    {
        const auto view = ProvisioningConfigurationView::Create(
            loginView, qxsandovar::ProvisioningConfigurationModel::Create(settings), &AbortNotice);
        // A failed ASSERT leaves this helper but not the test that called it, whose own
        // expectations still run.
        ASSERT_TRUE(view);
        view->Run();
    }

    std::shared_ptr<qxhelper::Settings> settings = std::make_shared<qxhelper::Settings>(
        L"device", qxhelper::SettingsTypeUser, std::vector<std::shared_ptr<qxhelper::ISettingsConverter>>{}, 0);
    std::shared_ptr<qxwizardtest::FakeLoginResult> result = std::make_shared<qxwizardtest::FakeLoginResult>();
    std::shared_ptr<qxwizardtest::FakeLoginView> loginView =
        std::make_shared<qxwizardtest::FakeLoginView>(std::make_shared<qxwizardtest::Journal>());
};

TEST_F(ProvisioningView, OwnerPassesSilently)
{
    Run();
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(ExitCode(), -1);
}

TEST_F(ProvisioningView, AnotherOwnerOrNoneYetAborts)
{
    for (std::uint32_t owner : {999u, 0u})
    {
        // Without the reset, the code 2 of the first pass would satisfy the check in the second
        // even if nothing had been requested.
        qxhelper::Detail::ResetExitRequest();
        // The login view holds this same object, so the new owner reaches the view without setting
        // up the login again. 999 is another account and 0 stands for no owner yet; both are
        // treated alike.
        result->owner = owner;
        qxtestlog::LogCapture log;
        Run();
        EXPECT_TRUE(log.Contains("Configuration: current account (Dana Admin, 4711) does not match owning manager "
                                 "account (" +
                                 std::to_string(owner) + ")"));
        EXPECT_EQ(ExitCode(), 2);
    }
    EXPECT_NE(
        Output().find("\n" + qxviewlayer::TextConsole::Bold("*** " + Text(1595) + " ***") + "\n\n\n<abort notice>\n"),
        std::string::npos)
        << Output();
}

TEST_F(ProvisioningView, NoLoginAborts)
{
    // With no login there is nothing to compare, so the abort notice comes without text 1595
    // before it. The exit code is 2, whereas the managed-device step ends with 0 in this
    // situation.
    loginView->result = nullptr;
    Run();
    EXPECT_EQ(Output(), "\n<abort notice>\n");
    EXPECT_EQ(ExitCode(), 2);
}

TEST_F(ProvisioningView, ModelReadsWhetherTheDeviceIsManaged)
{
    EXPECT_EQ(qxsandovar::ProvisioningConfigurationModel::Create(nullptr), nullptr);
    // The answer comes from the IsManagedDevice property that SetUp() added to the settings.
    EXPECT_TRUE(qxsandovar::ProvisioningConfigurationModel::Create(settings)->IsManagedDevice());
}

} // namespace
