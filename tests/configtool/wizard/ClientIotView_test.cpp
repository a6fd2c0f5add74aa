// The step runner with fake steps: which steps run for which command line
// and service state, what is written between them and the exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "configtool/wizard/ClientIotView.h"
#include "configtool/wizard/DeviceSwitches.h"
#include "configtool/wizard/EulaView.h"
#include "configtool/wizard/IClientIotModel.h"
#include "configtool/wizard/IEulaModel.h"
#include "configtool/wizard/IManagedDeviceStepView.h"
#include "configtool/wizard/IProvisioningStepView.h"
#include "configtool/wizard/IResourceModel.h"
#include "configtool/wizard/StepRegistry.h"
#include "configtool/wizard/SwitchStep.h"
#include "configtool/wizard/WizardOptions.h"
#include "foundation/text/TextConversion.h"
#include "tests/configtool/wizard/WizardTestSupport.h"

using namespace qxviewlayer::ConfigurationWizard;
using namespace std::chrono_literals;

namespace
{
// The sign-in state is worked out from the clock at each call, so a test can let the sign-in
// happen in the middle of a run without a second thread. By default the device is signed in from
// the start.
struct FakeModel : IClientIotModel
{
    std::chrono::steady_clock::time_point loggedInFrom = std::chrono::steady_clock::now();
    bool neverLoggedIn = false;
    ChangeOutcome unmanageResult = ChangeOutcome::Done;
    // Stays empty as long as the runner does not reach the removal, which is how the tests show
    // that a run ended before it.
    std::vector<std::string> calls;

    ChangeOutcome Unmanage() override
    {
        calls.push_back("Unmanage");
        return unmanageResult;
    }
    bool IsRunningAsRoot() override { return true; }
    bool IsLoggedIn() override { return !neverLoggedIn && std::chrono::steady_clock::now() >= loggedInFrom; }
};

// The state and the result of accepting are set independently: AcceptEula counts the call but does
// not change the state, so a test has to set both to fit each other.
struct FakeEulaModel : IEulaModel
{
    std::int32_t state = StateAccepted;
    std::int32_t acceptResult = Accepted;
    int accepts = 0;
    std::int32_t AcceptEula() override
    {
        ++accepts;
        return acceptResult;
    }
    std::int32_t GetEulaState() override { return state; }
};

struct FakeResources : IResourceModel
{
    std::string GetUserNameQuestion() const override { return "user"; }
    std::string GetPasswordQuestion() const override { return "password"; }
    std::string GetLoginRejectedText() const override { return "rejected"; }
    std::string GetLicenseReference() const override { return "the reference"; }
};

// The step's result and the managed state are separate, because the runner has to cope with a step
// that says Assigned on a device that is still not managed. Run does not change the managed state.
struct FakeManagedDevice : IManagedDeviceStepView
{
    AssignmentResult result = AssignmentResult::Assigned;
    bool managed = true;
    int runs = 0;
    AssignmentResult Run() override
    {
        ++runs;
        return result;
    }
    bool IsManagedDevice() override { return managed; }
};

struct FakeProvisioning : IProvisioningStepView
{
    int runs = 0;
    void Run() override { ++runs; }
};

// Finds the table row by its option name and gives nullptr for an unknown one. Callers that read
// the row's setting do so without a check, so the names used in the tests must be in the table.
const DeviceSwitch* Switch(const std::string& option)
{
    for (const DeviceSwitch& device : DeviceSwitches())
        if (option == device.option.name)
            return &device;
    return nullptr;
}

// The runner over a registry of fakes and the switches over a fake link;
// the fakes stay reachable.
class Wizard
{
public:
    Wizard() : registry(std::make_shared<StepRegistry>())
    {
        auto eulaModel = std::make_unique<FakeEulaModel>();
        // The plain pointer is taken before the model moves into the view. It stays valid because
        // the registry's provider below holds the view, and the view holds the model.
        eula = eulaModel.get();
        std::shared_ptr<IView> eulaView = EulaView::Create(std::move(eulaModel), std::make_shared<FakeResources>());
        // The providers capture this, so a Wizard must stay where it was built and must outlive
        // the use of its registry. The licence step is a real EulaView over a fake model; the
        // other two steps are fakes.
        registry->RegisterStep(WizardStep::ManagedDevice, [this] { return managedDevice; });
        registry->RegisterStep(WizardStep::Licence, [eulaView] { return eulaView; });
        registry->RegisterStep(WizardStep::Provisioning, [this] { return provisioning; });
    }

    // The command line's switch.
    void Ask(const std::string& option, SwitchAction action) { options.switchRequest = {{Switch(option), action}}; }
    // The service answers a switch of that row with the given value.
    void ServiceReports(const std::string& option, bool value)
    {
        const std::wstring setting = Switch(option)->service.setting;
        // The answer is written when a command is sent, so a switch that sends nothing gets no
        // report. The value is fixed beforehand and does not depend on what the command asks for.
        ipc->onSend = [this, setting, value](const qxhelper::BCommand&)
        { wizardtest::Report(*settings, setting, value); };
    }
    // What was asked of the service: the setting written or the microservice
    // switched, and on or off.
    std::vector<std::string> Asked()
    {
        std::vector<std::string> asked;
        for (const auto& sent : ipc->Commands())
        {
            const qxhelper::BCommand& command = sent.command;
            // Type 3 names the setting in parameter 1 and has one byte in parameter 2:
            // "IoTMonitorEnabled" with 01 becomes "IoTMonitorEnabled on". Other commands are read
            // as two 32-bit numbers: 1 and 0 become "microservice 1 off".
            if (command.GetCommandType() == 3)
                asked.push_back(qxstd::ToUtf8(command.GetParamString(1).second) +
                                (wizardtest::Hex(command, 2) == "01" ? " on" : " off"));
            else
                asked.push_back("microservice " + std::to_string(command.GetParamValue<std::int32_t>(1).second) +
                                (command.GetParamValue<std::int32_t>(2).second != 0 ? " on" : " off"));
        }
        return asked;
    }

    // Runs the runner; the exit code it ended with.
    int Run()
    {
        // The limit lies above the 450 ms after which the delayed sign-ins of the tests succeed; a
        // change of either has to keep that order. The other times keep their defaults.
        ClientIotView::Timing timing;
        timing.loginWait = 600ms;
        // The options are copied here, so a test has to set them before Run; a later change does
        // not reach the runner.
        auto view =
            ClientIotView::Create({model, std::make_shared<const WizardOptions>(options), switches}, registry, timing);
        // A code that none of the tests expects, so a runner that could not be made is not
        // mistaken for a run that ended.
        if (!view)
            return -2;
        wizardtest::OutputCapture capture(terminal);
        view->Run();
        output = capture.Text();
        // The code comes from the exit request, which belongs to the process and not to this
        // object. Tests that run several wizards therefore reset it before each one.
        return wizardtest::ExitScope::Code();
    }

    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
    WizardOptions options;
    // The settings and the link are declared before the switches, whose initialiser uses both;
    // members are initialised in the order of their declaration.
    std::shared_ptr<qxgui::UserSettingsGUI> settings = wizardtest::MakeSettings();
    std::shared_ptr<wizardtest::FakeIpc> ipc = std::make_shared<wizardtest::FakeIpc>();
    // A short wait for the service, so that an unconfirmed switch fails soon.
    std::shared_ptr<SwitchStep> switches = std::make_shared<SwitchStep>(settings, wizardtest::Switches(ipc), 200ms);
    std::shared_ptr<FakeManagedDevice> managedDevice = std::make_shared<FakeManagedDevice>();
    std::shared_ptr<FakeProvisioning> provisioning = std::make_shared<FakeProvisioning>();
    // Not owned: it points into the licence view and is set by the constructor.
    FakeEulaModel* eula = nullptr;
    std::shared_ptr<StepRegistry> registry;
    // Read when Run begins: true gives the terminal's form with escapes and redrawn lines, false
    // the plain lines of a pipe or a file.
    bool terminal = true;
    std::string output;
};

// Bold on, the text, attributes off and a line end. The line end comes after the reset, so a match
// also proves that the bold ends on its own line.
std::string BoldLine(const std::string& text) { return "\033[1m" + text + "\033[0m\n"; }

class ClientIotViewTest : public testing::Test
{
protected:
    // With the marker texts loaded, the output shows ids such as T4001 in place of wording, and
    // the tests look for those. A failed assertion here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(wizardtest::LoadMarkerTexts()); }
    wizardtest::ExitScope m_exit;
};
} // namespace

TEST_F(ClientIotViewTest, AMissingStepViewOrPartMakesNoRunner)
{
    const WizardStep steps[] = {WizardStep::Licence, WizardStep::ManagedDevice, WizardStep::Provisioning};
    for (WizardStep missing : steps)
    {
        SCOPED_TRACE(static_cast<int>(missing));
        Wizard wizard;
        // Holds two of the three steps and fetches them from the complete registry of the same
        // wizard, so the missing step is the only difference between the two Create calls below.
        auto registry = std::make_shared<StepRegistry>();
        for (WizardStep id : steps)
            if (id != missing)
                registry->RegisterStep(id, [&wizard, id] { return wizard.registry->GetView(id); });
        const auto options = std::make_shared<const WizardOptions>();
        EXPECT_EQ(nullptr, ClientIotView::Create({wizard.model, options, wizard.switches}, registry));
        // The same parts with all three steps do make a runner, which shows that the nullptr above
        // comes from the missing step.
        EXPECT_NE(nullptr, ClientIotView::Create({wizard.model, options, wizard.switches}, wizard.registry));
    }
    Wizard wizard;
    const auto options = std::make_shared<const WizardOptions>();
    // Each call leaves out one part and keeps the others valid, so no refusal can hide behind
    // another.
    EXPECT_EQ(nullptr, ClientIotView::Create({nullptr, options, wizard.switches}, wizard.registry));
    EXPECT_EQ(nullptr, ClientIotView::Create({wizard.model, nullptr, wizard.switches}, wizard.registry));
    EXPECT_EQ(nullptr, ClientIotView::Create({wizard.model, options, nullptr}, wizard.registry));
    EXPECT_EQ(nullptr, ClientIotView::Create({wizard.model, options, wizard.switches}, nullptr));
}

// The option runs on a managed, signed-in device: what is asked of the
// service, the text of the outcome and the exit code (1 only when the change
// failed or was not confirmed).
TEST_F(ClientIotViewTest, OptionRunsShowTheirOutcomeAndFailOnlyOnAFailure)
{
    struct Case
    {
        const char* name;
        std::function<void(Wizard&)> setUp;
        std::vector<std::string> asked;
        std::string text;
        int exitCode;
    };
    // Builds a row's set-up. An empty reported means that the service never confirms the switch;
    // an empty before means that the setting has no report when the run starts.
    const auto ask = [](const char* option, SwitchAction action, std::optional<bool> reported,
                        std::optional<bool> before = std::nullopt)
    {
        // Captures by value, because the lambda is called from the table long after the parameters
        // of ask are gone.
        return [=](Wizard& w)
        {
            w.Ask(option, action);
            if (before)
                wizardtest::Report(*w.settings, Switch(option)->service.setting, *before);
            if (reported)
                w.ServiceReports(option, *reported);
        };
    };
    const auto E = SwitchAction::Enable;
    const auto D = SwitchAction::Disable;
    // Three ways through a switch: a setting already in the wanted state sends nothing and ends
    // with 0, a confirmed change sends one command and ends with 0, and an unconfirmed one runs
    // out of its 200 ms and ends with 1. For "rule engine answered off" the setting starts at
    // true, "microservice 0 off" is sent, the answer false confirms it, and T4368 is shown.
    const Case cases[] = {
        {"monitoring on", ask("monitor", E, true), {"IoTMonitorEnabled on"}, BoldLine("T4001"), 0},
        {"monitoring on failed", ask("monitor", E, std::nullopt), {"IoTMonitorEnabled on"}, BoldLine("T4003"), 1},
        {"monitoring already off", ask("monitor", D, std::nullopt), {}, "\n" + BoldLine("T4006") + "\n", 0},
        {"unmanaged", [](Wizard& w) { w.options.unmanage = true; }, {}, "\n" + BoldLine("T4007") + "\n", 0},
        {"unmanage failed",
         [](Wizard& w)
         {
             w.options.unmanage = true;
             w.model->unmanageResult = ChangeOutcome::Failed;
         },
         {},
         "\n" + BoldLine("T4008") + "\n",
         1},
        {"rule engine on", ask("rule-engine", E, true), {"microservice 0 on"}, "\n\n" + BoldLine("T4366") + "\n", 0},
        {"rule engine answered off",
         ask("rule-engine", D, false, true),
         {"microservice 0 off"},
         "\n\n" + BoldLine("T4368") + "\n",
         0},
        {"edge management failed",
         ask("edge-management", E, std::nullopt),
         {"microservice 1 on"},
         "\n\n" + BoldLine("T4365") + "\n",
         1},
        {"edge management already on",
         ask("edge-management", E, std::nullopt, true),
         {},
         "\n\n" + BoldLine("T4371") + "\n",
         0},
        {"no option at all", [](Wizard&) {}, {}, "", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An exit code once requested is not replaced by a later one. Without the reset, the 1 of
        // "monitoring on failed" would still stand in the next row, which expects 0.
        qxhelper::Detail::ResetExitRequest();
        Wizard wizard;
        c.setUp(wizard);
        EXPECT_EQ(c.exitCode, wizard.Run());
        EXPECT_EQ(c.asked, wizard.Asked());
        // The text is looked for anywhere in the output. An empty text is found in every output,
        // so the last row is judged by its exit code and by what was asked.
        EXPECT_NE(std::string::npos, wizard.output.find(c.text)) << wizard.output;
        EXPECT_EQ(0, wizard.managedDevice->runs);
        EXPECT_EQ(std::string::npos, wizard.output.find("T175")) << "signed in already: no spinner";
    }
}

TEST_F(ClientIotViewTest, AnOptionOnADeviceThatIsNotManagedChangesNothing)
{
    for (const bool unmanage : {false, true})
    {
        SCOPED_TRACE(unmanage ? "unmanage" : "monitoring on");
        qxhelper::Detail::ResetExitRequest();
        Wizard wizard;
        // Set in both rounds, so the second one has the removal and a switch asked for together;
        // neither may happen.
        wizard.Ask("monitor", SwitchAction::Enable);
        wizard.options.unmanage = unmanage;
        wizard.managedDevice->managed = false;
        // An unmanaged device is a notice here and not a failure. In assign mode the same state
        // after a successful assignment ends with 2.
        EXPECT_EQ(0, wizard.Run());
        // The terminal's form at the width of 0 that standard output reports
        // here: the bold line is wrapped at every blank.
        EXPECT_EQ("\n\033[1m***\nT1592\n***\033[0m\n\n", wizard.output);
        // Looks at both ways to change something: the removal through the model and a command to
        // the service.
        EXPECT_TRUE(wizard.model->calls.empty());
        EXPECT_TRUE(wizard.Asked().empty());
    }
}

TEST_F(ClientIotViewTest, TheLoginWaitRedrawsOneLineAndGivesUp)
{
    {
        SCOPED_TRACE("signed in after 450 ms");
        Wizard wizard;
        // Monitoring has no report yet and so counts as off; the switch then ends with T4006
        // without needing an answer from the service. That text serves as proof that the run went
        // on after the wait.
        wizard.Ask("monitor", SwitchAction::Disable);
        // Late enough for at least two frames of the spinner, early enough for the 600 ms limit.
        wizard.model->loggedInFrom = std::chrono::steady_clock::now() + 450ms;
        EXPECT_EQ(0, wizard.Run());
        const std::string& out = wizard.output;
        // Frames in order, each redrawn over the last, one line end after them.
        const std::size_t first = out.find("\r\033[7mT175 - \033[0m");
        // The carriage return takes each frame back to the start of the line, and the bar turns
        // from "-" to "\" in reverse video.
        const std::size_t second = out.find("\r\033[7mT175 \\ \033[0m");
        ASSERT_NE(std::string::npos, first) << out;
        ASSERT_NE(std::string::npos, second) << out;
        EXPECT_LT(first, second);
        // The first line end after the first frame has to lie behind the second frame; one between
        // them would mean a new line for each frame.
        const std::size_t end = out.find('\n', first);
        EXPECT_GT(end, second);
        EXPECT_EQ(std::string::npos, out.find("T2778"));
        EXPECT_NE(std::string::npos, out.find("T4006", end)) << "the switch ran after the wait";
    }
    {
        SCOPED_TRACE("never signed in");
        qxhelper::Detail::ResetExitRequest();
        Wizard wizard;
        wizard.options.unmanage = true;
        wizard.model->neverLoggedIn = true;
        // Taken before the run, so the measured time covers the whole login wait. Only a lower
        // bound is checked, since a slow machine may take longer.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(1, wizard.Run());
        EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
        EXPECT_NE(std::string::npos, wizard.output.find("\nT2778\n")) << wizard.output;
        // Giving up on the sign-in ends the run before the removal that was asked for.
        EXPECT_TRUE(wizard.model->calls.empty());
    }
}

// A pipe or a file gets each text on lines of its own, no escape, no
// carriage return, and the login wait's line once.
TEST_F(ClientIotViewTest, OffATerminalTheOutputIsPlainLines)
{
    struct Case
    {
        const char* name;
        std::function<void(Wizard&)> setUp;
        int exitCode;
        const char* expected;
    };
    const Case cases[] = {
        {"not managed",
         [](Wizard& w)
         {
             w.Ask("monitor", SwitchAction::Enable);
             w.managedDevice->managed = false;
         },
         0, "\n*** T1592 ***\n\n"},
        {"login wait",
         [](Wizard& w)
         {
             w.Ask("monitor", SwitchAction::Disable);
             w.model->loggedInFrom = std::chrono::steady_clock::now() + 450ms;
         },
         0, "T175\n"},
        {"licence",
         [](Wizard& w)
         {
             w.options.licenseMode = LicenseMode::Show;
             w.Ask("monitor", SwitchAction::Enable);
         },
         0, "T1567\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        qxhelper::Detail::ResetExitRequest();
        Wizard wizard;
        // Has to be set before Run, which hands it to the output capture.
        wizard.terminal = false;
        c.setUp(wizard);
        EXPECT_EQ(c.exitCode, wizard.Run());
        EXPECT_NE(std::string::npos, wizard.output.find(c.expected)) << wizard.output;
        // Checked over the whole output and not only around the expected text, so a stray colour
        // or redraw from any step fails the row.
        EXPECT_EQ(std::string::npos, wizard.output.find('\033')) << wizard.output;
        EXPECT_EQ(std::string::npos, wizard.output.find('\r')) << wizard.output;
    }
}

TEST_F(ClientIotViewTest, TheLicenceOptionsEndTheRun)
{
    struct Case
    {
        const char* name;
        bool accept;
        std::int32_t state;
        std::int32_t acceptResult;
        // The expected number of AcceptEula calls: 0 when the licence is only shown, 1 when it is
        // accepted, even if it was accepted before.
        int accepts;
        const char* text;
        int exitCode;
    };
    // Showing the licence ends with 0 although it is not accepted. Of the accepting rows, only the
    // one that is not confirmed ends with 1; a licence accepted already is no failure.
    const Case cases[] = {
        {"show", false, IEulaModel::StateNotAccepted, IEulaModel::Accepted, 0, "T1567", 0},
        {"accept, confirmed", true, IEulaModel::StateNotAccepted, IEulaModel::Accepted, 1, "T1567", 0},
        {"accept, accepted already", true, IEulaModel::StateAccepted, IEulaModel::AlreadyAccepted, 1, "T1617", 0},
        {"accept, not confirmed", true, IEulaModel::StateNotAccepted, IEulaModel::NotConfirmed, 1, "T4365", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        qxhelper::Detail::ResetExitRequest();
        Wizard wizard;
        if (c.accept)
            wizard.options.licenseAccepted = true;
        wizard.options.licenseMode = c.accept ? LicenseMode::Given : LicenseMode::Show;
        wizard.Ask("monitor", SwitchAction::Enable); // not reached
        wizard.eula->state = c.state;
        wizard.eula->acceptResult = c.acceptResult;
        EXPECT_EQ(c.exitCode, wizard.Run());
        // Position 0 means that the screen is cleared before anything else is written.
        EXPECT_EQ(0u, wizard.output.find("\033[2J")) << wizard.output;
        EXPECT_NE(std::string::npos, wizard.output.find("T3038"));
        EXPECT_NE(std::string::npos, wizard.output.find(c.text)) << wizard.output;
        EXPECT_EQ(c.accepts, wizard.eula->accepts);
        // The switch asked for above is dropped: a licence option ends the run before the
        // switches.
        EXPECT_TRUE(wizard.Asked().empty());
    }
}

TEST_F(ClientIotViewTest, AssignModeRunsTheStepsAndSwitchesMonitoringOn)
{
    struct Case
    {
        const char* name;
        AssignmentResult assignResult;
        // The fake gives this value during the whole run, also before the step; the name tells the
        // moment that matters to the runner.
        bool managedAfter;
        // Three states in one field. Empty: no report at first, and the service confirms the
        // switch. True: monitoring is on already and nothing is sent. False: the switch is sent,
        // nobody answers, and the run ends with T4003 and 1.
        std::optional<bool> monitoringBefore; // empty: the service confirms it on
        int provisioningRuns;
        std::vector<std::string> asked;
        const char* text;
        int exitCode;
    };
    const auto Assigned = AssignmentResult::Assigned;
    const std::vector<std::string> monitoringOn = {"IoTMonitorEnabled on"};
    // Provisioning and monitoring follow only when the step says Assigned and the device is
    // managed. A declined or failed step skips both and still ends with 0, because the fake
    // requests no exit code of its own. Assigned without a managed device is the only row that
    // ends with 2.
    const Case cases[] = {
        {"assigned", Assigned, true, std::nullopt, 1, monitoringOn, "T3991", 0},
        {"monitoring on already", Assigned, true, true, 1, {}, "T3991", 0},
        {"monitoring not switched on", Assigned, true, false, 1, monitoringOn, "T4003", 1},
        {"declined", AssignmentResult::Ended, false, std::nullopt, 0, {}, "T3991", 0},
        {"failed", AssignmentResult::Failed, false, std::nullopt, 0, {}, "T3991", 0},
        {"assigned but not managed", Assigned, false, std::nullopt, 0, {}, "***\nT1592\n***", 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        qxhelper::Detail::ResetExitRequest();
        Wizard wizard;
        wizard.options.assignMode = true;
        wizard.managedDevice->result = c.assignResult;
        wizard.managedDevice->managed = c.managedAfter;
        if (c.monitoringBefore)
            wizardtest::Report(*wizard.settings, L"IoTMonitorEnabled", *c.monitoringBefore);
        else
            wizard.ServiceReports("monitor", true);
        EXPECT_EQ(c.exitCode, wizard.Run());
        EXPECT_EQ(1, wizard.managedDevice->runs);
        EXPECT_EQ(c.provisioningRuns, wizard.provisioning->runs);
        EXPECT_EQ(c.asked, wizard.Asked());
        // Unlike a run with the monitor option, assign mode keeps quiet about monitoring that was
        // switched on.
        EXPECT_EQ(std::string::npos, wizard.output.find("T4001")) << "only a failure is shown";
        EXPECT_NE(std::string::npos, wizard.output.find(c.text)) << wizard.output;
        EXPECT_NE(std::string::npos, wizard.output.find(BoldLine("T1568"))) << "the header";
        if (c.exitCode == 2)
        {
            EXPECT_NE(std::string::npos, wizard.output.find("T1584")) << "the abort notice";
        }
    }
}

TEST_F(ClientIotViewTest, AStepsOwnExitCodeStands)
{
    // A failing managed-device step requests its code itself; the runner's
    // later 0 does not replace it.
    Wizard wizard;
    wizard.options.assignMode = true;
    wizard.managedDevice->result = AssignmentResult::Failed;
    // Stands for the request a real step would make, placed before the run because the fake step
    // makes none. The "failed" row of the test above has the same result without this request and
    // ends with 0, so the 1 can only come from here.
    qxhelper::RequestApplicationExit(1);
    EXPECT_EQ(1, wizard.Run());
}
