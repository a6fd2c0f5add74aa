// The microservice switches against a fake service link: the command, the
// wait for the service's report and the text of each outcome.
#include <gtest/gtest.h>

#include "configtool/wizard/MicroServiceModel.h"
#include "configtool/wizard/MicroServiceView.h"
#include "configtool/wizard/MicroServiceViewModel.h"
#include "configtool/wizard/WizardOptions.h"
#include "tests/configtool/wizard/WizardTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace qxviewlayer::ConfigurationWizard;
using namespace std::chrono_literals;

namespace
{
// The options of a command line "-r|-e enable|disable".
std::shared_ptr<const WizardOptions> Options(const std::vector<std::string>& words)
{
    // Any first word other than "-r" selects edge management and any second word other than
    // "enable" means disable, so a misspelt row is not reported. at() throws if a word is missing.
    auto options = std::make_shared<WizardOptions>();
    options->microService = words.at(0) == "-r" ? MicroService::RuleEngine : MicroService::EdgeManagement;
    options->microServiceAction = words.at(1) == "enable" ? SwitchAction::Enable : SwitchAction::Disable;
    return options;
}

class MicroServiceTest : public testing::Test
{
protected:
    // With the marker texts a message appears as "T" and its number, so the tests can check which
    // text was chosen without depending on its wording.
    void SetUp() override { ASSERT_TRUE(wizardtest::LoadMarkerTexts()); }

    wizardtest::ExitScope m_exit;
};
} // namespace

TEST_F(MicroServiceTest, EachSwitchSendsItsServiceAndWaitsForItsSetting)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> options;
        std::int32_t service;
        const wchar_t* setting;
        MicroServiceView::Texts texts;
        // The setting's value before the switch. If it already equals the wanted one, the view
        // must send nothing; otherwise the fake reports the opposite value.
        bool before;
        int reportAfterMs; // -1: never
        // 0 when the service reported the new value, 1 when the switch failed, 2 when the setting
        // already had the wanted value.
        int result;
        // Four bytes each in hex, lowest byte first: p1 is the service number and p2 the wanted
        // state. Switching service 1 off gives "01000000" and "00000000".
        std::string p1, p2; // the command's parameters; empty: nothing sent
        int text;
    };
    // The rows cover a confirmed switch in each direction, a setting that is already right for
    // each service, and a command that is sent but not confirmed.
    const Case cases[] = {
        {"rule engine on",
         {"-r", "enable"},
         0,
         L"IotRuleEngineEnabled",
         MicroServiceView::RuleEngineTexts,
         false,
         100,
         0,
         "00000000",
         "01000000",
         4366},
        {"edge management off",
         {"-e", "disable"},
         1,
         L"IotEdgeManagementEnabled",
         MicroServiceView::EdgeManagementTexts,
         true,
         100,
         0,
         "01000000",
         "00000000",
         4372},
        {"rule engine already on",
         {"-r", "enable"},
         0,
         L"IotRuleEngineEnabled",
         MicroServiceView::RuleEngineTexts,
         true,
         -1,
         2,
         "",
         "",
         4367},
        {"edge management already off",
         {"-e", "disable"},
         1,
         L"IotEdgeManagementEnabled",
         MicroServiceView::EdgeManagementTexts,
         false,
         -1,
         2,
         "",
         "",
         4373},
        {"no report",
         {"-r", "disable"},
         0,
         L"IotRuleEngineEnabled",
         MicroServiceView::RuleEngineTexts,
         true,
         -1,
         1,
         "00000000",
         "00000000",
         4365},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto settings = wizardtest::MakeSettings();
        wizardtest::Report(*settings, c.setting, c.before);
        auto ipc = std::make_shared<wizardtest::FakeIpc>();
        // The handler captures by reference on purpose: a copy of ipc stored inside the object it
        // points to would keep that object alive for good. The references stay valid because
        // Join() below runs before the locals of this pass go away.
        if (c.reportAfterMs >= 0)
            ipc->onSend = [&](const qxhelper::BCommand&)
            { ipc->ReportLater(settings, c.setting, !c.before, std::chrono::milliseconds(c.reportAfterMs)); };
        auto model = std::make_shared<qxmodellayer::MicroServiceModel>(wizardtest::Switches(ipc), c.service);
        // The 2 s are the time-out for the report. The "no report" row has to wait them out before
        // it fails.
        MicroServiceView view(
            std::make_unique<qxviewlayer::MicroServiceViewModel>(Options(c.options), settings, model, c.setting, 2s),
            c.texts);
        wizardtest::OutputCapture capture;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.result, view.Run());
        const auto took = std::chrono::steady_clock::now() - start;
        // Lets a pending report finish before the commands are read and the settings and the fake
        // are destroyed.
        ipc->Join();
        const auto sent = ipc->Commands();
        if (c.p1.empty())
        {
            EXPECT_TRUE(sent.empty());
        }
        else
        {
            // Has to be an ASSERT, since the lines below index the first element. It also catches
            // a command sent twice.
            ASSERT_EQ(1u, sent.size());
            EXPECT_EQ(1, sent[0].command.GetCommandClass());
            EXPECT_EQ(128, sent[0].command.GetCommandType());
            EXPECT_EQ(4u, sent[0].destination);
            EXPECT_EQ(c.p1, wizardtest::Hex(sent[0].command, 1));
            EXPECT_EQ(c.p2, wizardtest::Hex(sent[0].command, 2));
        }
        if (c.reportAfterMs > 0)
        {
            // Allows 5 ms for timer inaccuracy: a report after 100 ms must take at least 95 ms.
            // The upper bound lies below the 2 s time-out, so a view that sleeps through its whole
            // wait fails.
            EXPECT_GE(took, std::chrono::milliseconds(c.reportAfterMs - 5));
            EXPECT_LT(took, 1900ms) << "ends with the report, not the time-out";
        }
        EXPECT_EQ("\n\n\033[1mT" + std::to_string(c.text) + "\033[0m\n\n", capture.Text());
    }
}

TEST_F(MicroServiceTest, NoSettingsNoLinkOrAStopIsAFailure)
{
    qxtestlog::LogCapture log;
    auto ipc = std::make_shared<wizardtest::FakeIpc>();
    auto model = std::make_shared<qxmodellayer::MicroServiceModel>(wizardtest::Switches(ipc), 0);
    {
        SCOPED_TRACE("settings gone");
        // An empty weak pointer acts like settings that were already destroyed. The view model
        // must notice this before it sends, as the empty command list shows.
        std::weak_ptr<qxhelper::ISettings> gone;
        qxviewlayer::MicroServiceViewModel viewModel(Options({"-r", "enable"}), gone, model, L"IotRuleEngineEnabled");
        EXPECT_EQ(1, viewModel.ProcessAction());
        EXPECT_TRUE(log.Contains("IotRuleEngineEnabled not switched: the settings are gone")) << log.Since();
        EXPECT_TRUE(ipc->Commands().empty());
    }
    auto settings = wizardtest::MakeSettings();
    {
        SCOPED_TRACE("link gone");
        // The switches hold the link weakly, so an empty pointer is enough to act out a lost link.
        // The result is the ordinary failure code.
        auto orphan = std::make_shared<qxmodellayer::MicroServiceModel>(
            std::make_shared<qxinterprocessbase::ServiceSwitches>(std::weak_ptr<wizardtest::FakeIpc>()), 0);
        qxviewlayer::MicroServiceViewModel viewModel(Options({"-r", "enable"}), settings, orphan,
                                                     L"IotRuleEngineEnabled");
        EXPECT_EQ(1, viewModel.ProcessAction());
    }
    {
        SCOPED_TRACE("stop during the wait");
        // The stop is requested from inside the send, so it is already set when the wait for the
        // report begins. No report follows, and only the stop can end the 10 s wait within the 1 s
        // allowed below.
        ipc->onSend = [](const qxhelper::BCommand&) { qxhelper::RequestApplicationExit(0); };
        qxviewlayer::MicroServiceViewModel viewModel(Options({"-r", "enable"}), settings, model,
                                                     L"IotRuleEngineEnabled", 10s);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(1, viewModel.ProcessAction());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        // Relies on the exit request of the block above still being set. The view then returns -1
        // and prints nothing, which differs from the 1 of a switch that was stopped halfway.
        MicroServiceView view(std::make_unique<qxviewlayer::MicroServiceViewModel>(Options({"-r", "enable"}), settings,
                                                                                   model, L"IotRuleEngineEnabled"),
                              MicroServiceView::RuleEngineTexts);
        wizardtest::OutputCapture capture;
        EXPECT_EQ(-1, view.Run()) << "a stopped wizard starts no switch";
        EXPECT_EQ("", capture.Text());
    }
}
