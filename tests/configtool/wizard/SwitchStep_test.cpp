// The device switches against a fake link whose "service" reports the
// setting back (at once, later, with the other value or never): what each
// shipped switch sends and writes, byte for byte, and what every switch of
// the table does with the service's report, a stop and a missing link.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "configtool/wizard/DeviceSwitches.h"
#include "configtool/wizard/SwitchStep.h"
#include "configtool/wizard/WizardOptions.h"
#include "foundation/text/TextConversion.h"
#include "tests/configtool/wizard/WizardTestSupport.h"
#include "tests/support/BestOf.h"
#include "tests/support/LogCapture.h"

using namespace qxviewlayer::ConfigurationWizard;
using namespace std::chrono_literals;

namespace
{
// Long enough that only a wait that missed the report reaches it.
constexpr auto kSwitchTimeOut = 2s;

const DeviceSwitch& SwitchNamed(const std::string& option)
{
    for (const DeviceSwitch& device : DeviceSwitches())
        if (option == device.option.name)
            return device;
    throw std::invalid_argument(option);
}

// The command as the service reads it: type 3 with the setting's name, its
// value and its type flags, or type 128 with the service number and the
// state.
std::string Described(const qxhelper::BCommand& command)
{
    if (command.GetCommandType() == 3)
        return "3 " + qxstd::ToUtf8(command.GetParamString(1).second) + " " + wizardtest::Hex(command, 2) + " " +
               wizardtest::Hex(command, 5);
    return std::to_string(command.GetCommandType()) + " " + wizardtest::Hex(command, 1) + " " +
           wizardtest::Hex(command, 2);
}

std::string BoldText(int text) { return "\033[1mT" + std::to_string(text) + "\033[0m\n"; }

class SwitchStepTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(wizardtest::LoadMarkerTexts()); }

    SwitchStep Step(std::chrono::milliseconds timeOut = kSwitchTimeOut)
    {
        return SwitchStep(m_settings, wizardtest::Switches(m_ipc), timeOut);
    }
    void Fresh()
    {
        m_settings = wizardtest::MakeSettings();
        m_ipc = std::make_shared<wizardtest::FakeIpc>();
    }

    wizardtest::ExitScope m_exit;
    std::shared_ptr<qxgui::UserSettingsGUI> m_settings = wizardtest::MakeSettings();
    std::shared_ptr<wizardtest::FakeIpc> m_ipc = std::make_shared<wizardtest::FakeIpc>();
};
} // namespace

// Every outcome of the three shipped switches: the command to the service
// and every byte written, as the device service and the user see them.
TEST_F(SwitchStepTest, EachShippedSwitchSendsItsCommandAndWritesItsOutcome)
{
    enum Answer
    {
        Nothing,  // the service never reports
        Wanted,   // reports the wanted value before the wait starts
        OtherOne, // reports the value that was there: no change, the wait runs out
    };
    struct Case
    {
        const char* option;
        SwitchAction action;
        bool before; // the setting before the switch
        Answer answer;
        ChangeOutcome outcome;
        std::string sent; // empty: nothing sent
        std::string shown;
    };
    const std::string monitorOn = "3 IoTMonitorEnabled 01 0000000010000000";
    const std::string monitorOff = "3 IoTMonitorEnabled 00 0000000010000000";
    const auto E = SwitchAction::Enable;
    const auto D = SwitchAction::Disable;
    const Case cases[] = {
        {"monitor", E, false, Wanted, ChangeOutcome::Done, monitorOn, BoldText(4001)},
        {"monitor", D, true, Wanted, ChangeOutcome::Done, monitorOff, BoldText(4002)},
        {"monitor", E, true, Nothing, ChangeOutcome::AlreadySo, "", "\n" + BoldText(4005) + "\n"},
        {"monitor", D, false, Nothing, ChangeOutcome::AlreadySo, "", "\n" + BoldText(4006) + "\n"},
        {"monitor", E, false, Nothing, ChangeOutcome::Failed, monitorOn, BoldText(4003)},
        {"monitor", D, true, OtherOne, ChangeOutcome::Failed, monitorOff, BoldText(4004)},
        {"rule-engine", E, false, Wanted, ChangeOutcome::Done, "128 00000000 01000000", "\n\n" + BoldText(4366) + "\n"},
        {"rule-engine", D, true, Wanted, ChangeOutcome::Done, "128 00000000 00000000", "\n\n" + BoldText(4368) + "\n"},
        {"rule-engine", E, true, Nothing, ChangeOutcome::AlreadySo, "", "\n\n" + BoldText(4367) + "\n"},
        {"rule-engine", D, false, Nothing, ChangeOutcome::AlreadySo, "", "\n\n" + BoldText(4369) + "\n"},
        {"rule-engine", E, false, Nothing, ChangeOutcome::Failed, "128 00000000 01000000",
         "\n\n" + BoldText(4365) + "\n"},
        {"edge-management", E, false, Wanted, ChangeOutcome::Done, "128 01000000 01000000",
         "\n\n" + BoldText(4370) + "\n"},
        {"edge-management", D, true, Wanted, ChangeOutcome::Done, "128 01000000 00000000",
         "\n\n" + BoldText(4372) + "\n"},
        {"edge-management", E, true, Nothing, ChangeOutcome::AlreadySo, "", "\n\n" + BoldText(4371) + "\n"},
        {"edge-management", D, false, Nothing, ChangeOutcome::AlreadySo, "", "\n\n" + BoldText(4373) + "\n"},
        {"edge-management", D, true, OtherOne, ChangeOutcome::Failed, "128 01000000 00000000",
         "\n\n" + BoldText(4365) + "\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.option) + (c.action == E ? " enable" : " disable") + " from " +
                     (c.before ? "on" : "off"));
        Fresh();
        const DeviceSwitch& device = SwitchNamed(c.option);
        wizardtest::Report(*m_settings, device.service.setting, c.before);
        const bool wanted = c.action == E;
        if (c.answer != Nothing)
            m_ipc->onSend = [&](const qxhelper::BCommand&) {
                wizardtest::ReportFromService(*m_settings, device.service.setting,
                                              c.answer == Wanted ? wanted : c.before);
            };
        wizardtest::OutputCapture capture;
        // The wanted value ends the wait: its time-out would end it as a failure.
        EXPECT_EQ(c.outcome, Step(c.answer == Wanted ? 10s : 300ms).Run({&device, c.action}));
        const auto sent = m_ipc->Commands();
        if (c.sent.empty())
        {
            EXPECT_TRUE(sent.empty());
        }
        else
        {
            ASSERT_EQ(1u, sent.size());
            EXPECT_EQ(1, sent[0].command.GetCommandClass());
            EXPECT_EQ(4u, sent[0].destination);
            EXPECT_EQ(c.sent, Described(sent[0].command));
        }
        EXPECT_EQ(c.shown, capture.Text());
    }
}

// What every switch of the table does with the service's answer: its own
// setting's report ends the wait, another setting's does not, and nothing is
// asked when the setting holds the wanted value already.
TEST_F(SwitchStepTest, EverySwitchWaitsForItsOwnSetting)
{
    for (const DeviceSwitch& device : DeviceSwitches())
    {
        const std::wstring own = device.service.setting;
        const std::wstring other = own == L"IoTMonitorEnabled" ? L"IotRuleEngineEnabled" : L"IoTMonitorEnabled";
        for (const SwitchAction action : {SwitchAction::Enable, SwitchAction::Disable})
        {
            const bool on = action == SwitchAction::Enable;
            SCOPED_TRACE(std::string(device.option.name) + (on ? " enable" : " disable"));
            Fresh();
            wizardtest::Report(*m_settings, own, !on);
            m_ipc->onSend = [&](const qxhelper::BCommand&) { wizardtest::Report(*m_settings, own, on); };
            EXPECT_EQ(ChangeOutcome::Done, Step().Apply({&device, action}));
            EXPECT_EQ(1u, m_ipc->Commands().size());

            // Switched already: asked again, it sends nothing.
            EXPECT_EQ(ChangeOutcome::AlreadySo, Step().Apply({&device, action}));
            EXPECT_EQ(1u, m_ipc->Commands().size());

            Fresh();
            wizardtest::Report(*m_settings, own, !on);
            wizardtest::Report(*m_settings, other, !on);
            m_ipc->onSend = [&](const qxhelper::BCommand&) { wizardtest::Report(*m_settings, other, on); };
            EXPECT_EQ(ChangeOutcome::Failed, Step(300ms).Apply({&device, action}));
        }
    }
}

// The wait ends with the service's report, not with the time-out; the first
// report decides, also when a later one takes it back.
TEST_F(SwitchStepTest, TheFirstReportEndsTheWait)
{
    for (const DeviceSwitch& device : DeviceSwitches())
    {
        SCOPED_TRACE(device.option.name);
        const std::wstring setting = device.service.setting;
        // A wait that timed out would end as a failure: Done is the report's.
        Fresh();
        m_ipc->onSend = [&](const qxhelper::BCommand&) { m_ipc->ReportLater(m_settings, setting, true, 100ms); };
        ChangeOutcome outcome = ChangeOutcome::Stopped;
        const auto took = testtime::TimeOf([&] { outcome = Step().Apply({&device, SwitchAction::Enable}); });
        m_ipc->Join();
        EXPECT_EQ(ChangeOutcome::Done, outcome);
        EXPECT_GE(took, 95ms);

        Fresh();
        m_ipc->onSend = [&](const qxhelper::BCommand&)
        {
            wizardtest::Report(*m_settings, setting, true);
            wizardtest::Report(*m_settings, setting, false);
        };
        EXPECT_EQ(ChangeOutcome::Done, Step().Apply({&device, SwitchAction::Enable}));
    }
}

// A stop before the switch asks for nothing and writes nothing; a stop during
// the wait ends it at once as a failure.
TEST_F(SwitchStepTest, AStopEndsTheSwitch)
{
    for (const DeviceSwitch& device : DeviceSwitches())
    {
        SCOPED_TRACE(device.option.name);
        Fresh();
        qxhelper::RequestApplicationExit(0);
        {
            wizardtest::OutputCapture capture;
            EXPECT_EQ(ChangeOutcome::Stopped, Step().Run({&device, SwitchAction::Enable}));
            EXPECT_EQ("", capture.Text());
        }
        EXPECT_TRUE(m_ipc->Commands().empty());
        qxhelper::Detail::ResetExitRequest();

        m_ipc->onSend = [](const qxhelper::BCommand&) { qxhelper::RequestApplicationExit(0); };
        // A failure too when the wait timed out: only the stop ends it in time.
        ChangeOutcome outcome = ChangeOutcome::Stopped;
        EXPECT_TRUE(testtime::EndsWithin([&] { outcome = Step(60s).Apply({&device, SwitchAction::Enable}); }, 20s));
        EXPECT_EQ(ChangeOutcome::Failed, outcome);
        qxhelper::Detail::ResetExitRequest();
    }
}

TEST_F(SwitchStepTest, NoSettingsOrNoLinkIsAFailure)
{
    qxtestlog::LogCapture log;
    const DeviceSwitch& device = DeviceSwitches().at(1);
    {
        SCOPED_TRACE("no settings");
        SwitchStep step(nullptr, wizardtest::Switches(m_ipc), 300ms);
        EXPECT_EQ(ChangeOutcome::Failed, step.Apply({&device, SwitchAction::Enable}));
        EXPECT_TRUE(log.Contains(qxstd::ToUtf8(device.service.setting) + " not switched: the settings are gone"))
            << log.Since();
        EXPECT_TRUE(m_ipc->Commands().empty());
    }
    {
        SCOPED_TRACE("link gone");
        SwitchStep step(m_settings,
                        std::make_shared<qxinterprocessbase::ServiceSwitches>(std::weak_ptr<wizardtest::FakeIpc>()),
                        60s);
        EXPECT_TRUE(testtime::EndsWithin(
            [&] {
                EXPECT_EQ(ChangeOutcome::Failed, step.Apply({&device, SwitchAction::Enable}));
            },
            20s))
            << "nothing sent: nothing to wait for";
    }
}
