// The step runner with fake steps: which steps run for which command line
// and service state, what is written between them and the exit code.
#include <gtest/gtest.h>

#include <algorithm>

#include "configtool/wizard/ClientIotView.h"
#include "configtool/wizard/EulaView.h"
#include "configtool/wizard/IClientIotModel.h"
#include "configtool/wizard/IEulaModel.h"
#include "configtool/wizard/IManagedDeviceStepView.h"
#include "configtool/wizard/IMicroServiceViewModel.h"
#include "configtool/wizard/IProvisioningStepView.h"
#include "configtool/wizard/IResourceModel.h"
#include "configtool/wizard/MicroServiceView.h"
#include "configtool/wizard/StepRegistry.h"
#include "configtool/wizard/WizardOptions.h"
#include "tests/configtool/wizard/WizardTestSupport.h"

using namespace qxviewlayer::ConfigurationWizard;
using namespace std::chrono_literals;

namespace
{
struct FakeModel : IClientIotModel
{
    bool assign = false, unmanage = false, monitor = false, monitorEnable = false;
    bool licenseAccept = false, licenseShow = false;
    MicroService microService = MicroService::None;
    std::chrono::steady_clock::time_point loggedInFrom = std::chrono::steady_clock::now();
    bool neverLoggedIn = false;
    std::int32_t monitoringResult = Done, unmanageResult = Done;
    std::vector<std::string> calls;

    std::int32_t SetMonitoring(bool enable) override
    {
        calls.push_back(enable ? "SetMonitoring(on)" : "SetMonitoring(off)");
        return monitoringResult;
    }
    std::int32_t Unmanage() override
    {
        calls.push_back("Unmanage");
        return unmanageResult;
    }
    bool IsRunningAsRoot() override { return true; }
    bool IsAssignMode() override { return assign; }
    bool IsUnmanage() override { return unmanage; }
    bool IsMonitor() override { return monitor; }
    bool IsMonitorEnable() override { return monitorEnable; }
    bool IsLicenseAcceptedByOption() override { return licenseAccept; }
    bool IsLicenseShow() override { return licenseShow; }
    bool IsLoggedIn() override { return !neverLoggedIn && std::chrono::steady_clock::now() >= loggedInFrom; }
    bool IsMicroService() override { return microService != MicroService::None; }
    bool IsRuleEngine() override { return microService == MicroService::RuleEngine; }
    bool IsEdgeManagement() override { return microService == MicroService::EdgeManagement; }
};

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

struct FakeManagedDevice : IManagedDeviceStepView
{
    std::uint32_t result = 2;
    bool managed = true;
    int runs = 0;
    std::uint32_t Run() override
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

struct FakeSwitch : IMicroServiceViewModel
{
    std::int32_t result = Done;
    bool enable = true;
    int runs = 0;
    std::int32_t ProcessAction() override
    {
        ++runs;
        return result;
    }
    bool IsEnableAction() override { return enable; }
    bool IsDisableAction() override { return !enable; }
};

// The runner over a registry of fakes; the steps' fakes stay reachable.
class Wizard
{
public:
    Wizard() : registry(std::make_shared<StepRegistry>())
    {
        auto eulaModel = std::make_unique<FakeEulaModel>();
        eula = eulaModel.get();
        auto ruleEngineModel = std::make_unique<FakeSwitch>();
        ruleEngine = ruleEngineModel.get();
        auto edgeModel = std::make_unique<FakeSwitch>();
        edge = edgeModel.get();
        std::shared_ptr<IView> eulaView = EulaView::Create(std::move(eulaModel), std::make_shared<FakeResources>());
        std::shared_ptr<IView> ruleEngineView =
            std::make_shared<MicroServiceView>(std::move(ruleEngineModel), MicroServiceView::RuleEngineTexts);
        std::shared_ptr<IView> edgeView =
            std::make_shared<MicroServiceView>(std::move(edgeModel), MicroServiceView::EdgeManagementTexts);
        registry->RegisterStep(WizardStep::ManagedDevice, [this] { return managedDevice; });
        registry->RegisterStep(WizardStep::Licence, [eulaView] { return eulaView; });
        registry->RegisterStep(WizardStep::Provisioning, [this] { return provisioning; });
        registry->RegisterStep(WizardStep::RuleEngine, [ruleEngineView] { return ruleEngineView; });
        registry->RegisterStep(WizardStep::EdgeManagement, [edgeView] { return edgeView; });
    }

    // Runs the runner; the exit code it ended with.
    int Run()
    {
        ClientIotView::Timing timing;
        timing.loginWait = 600ms;
        auto view = ClientIotView::Create(model, registry, timing);
        if (!view)
            return -2;
        wizardtest::OutputCapture capture(terminal);
        view->Run();
        output = capture.Text();
        return wizardtest::ExitScope::Code();
    }

    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
    std::shared_ptr<FakeManagedDevice> managedDevice = std::make_shared<FakeManagedDevice>();
    std::shared_ptr<FakeProvisioning> provisioning = std::make_shared<FakeProvisioning>();
    FakeEulaModel* eula = nullptr;
    FakeSwitch* ruleEngine = nullptr;
    FakeSwitch* edge = nullptr;
    std::shared_ptr<StepRegistry> registry;
    bool terminal = true;
    std::string output;
};

std::string BoldLine(const std::string& text) { return "\033[1m" + text + "\033[0m\n"; }

class ClientIotViewTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(wizardtest::LoadMarkerTexts()); }
    wizardtest::ExitScope m_exit;
};
} // namespace

TEST_F(ClientIotViewTest, AMissingStepViewMakesNoRunner)
{
    const WizardStep steps[] = {WizardStep::Licence, WizardStep::ManagedDevice, WizardStep::Provisioning,
                                WizardStep::RuleEngine, WizardStep::EdgeManagement};
    for (WizardStep missing : steps)
    {
        SCOPED_TRACE(static_cast<int>(missing));
        Wizard wizard;
        auto registry = std::make_shared<StepRegistry>();
        for (WizardStep id : steps)
            if (id != missing)
                registry->RegisterStep(id, [&wizard, id] { return wizard.registry->GetView(id); });
        EXPECT_EQ(nullptr, ClientIotView::Create(wizard.model, registry));
        EXPECT_NE(nullptr, ClientIotView::Create(wizard.model, wizard.registry));
    }
    Wizard wizard;
    EXPECT_EQ(nullptr, ClientIotView::Create(nullptr, wizard.registry));
    EXPECT_EQ(nullptr, ClientIotView::Create(wizard.model, nullptr));
}

// The option runs on a managed, signed-in device: the text of each outcome
// and the exit code (1 only when the switch failed or was not confirmed).
TEST_F(ClientIotViewTest, OptionRunsShowTheirOutcomeAndFailOnlyOnAFailure)
{
    struct Case
    {
        const char* name;
        std::function<void(Wizard&)> setUp;
        std::string text;
        int exitCode;
    };
    const auto monitor = [](bool enable, std::int32_t result)
    {
        return [=](Wizard& w)
        {
            w.model->monitor = true;
            w.model->monitorEnable = enable;
            w.model->monitoringResult = result;
        };
    };
    const auto service = [](MicroService which, bool enable, std::int32_t result)
    {
        return [=](Wizard& w)
        {
            w.model->microService = which;
            FakeSwitch* s = which == MicroService::RuleEngine ? w.ruleEngine : w.edge;
            s->enable = enable;
            s->result = result;
        };
    };
    const Case cases[] = {
        {"monitoring on", monitor(true, 0), BoldLine("T4001"), 0},
        {"monitoring off", monitor(false, 0), BoldLine("T4002"), 0},
        {"monitoring on failed", monitor(true, 1), BoldLine("T4003"), 1},
        {"monitoring off failed", monitor(false, 1), BoldLine("T4004"), 1},
        {"monitoring already on", monitor(true, 2), "\n" + BoldLine("T4005") + "\n", 0},
        {"monitoring already off", monitor(false, 2), "\n" + BoldLine("T4006") + "\n", 0},
        {"unmanaged", [](Wizard& w) { w.model->unmanage = true; }, "\n" + BoldLine("T4007") + "\n", 0},
        {"unmanage failed",
         [](Wizard& w)
         {
             w.model->unmanage = true;
             w.model->unmanageResult = 1;
         },
         "\n" + BoldLine("T4008") + "\n", 1},
        {"rule engine on", service(MicroService::RuleEngine, true, 0), "\n\n" + BoldLine("T4366") + "\n", 0},
        {"rule engine failed", service(MicroService::RuleEngine, true, 1), BoldLine("T4365"), 1},
        {"rule engine already on", service(MicroService::RuleEngine, true, 2), BoldLine("T4367"), 0},
        {"edge management off", service(MicroService::EdgeManagement, false, 0), BoldLine("T4372"), 0},
        {"edge management already off", service(MicroService::EdgeManagement, false, 2), BoldLine("T4373"), 0},
        {"no option at all", [](Wizard&) {}, "", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        qxhelper::Detail::ResetExitRequest();
        Wizard wizard;
        c.setUp(wizard);
        EXPECT_EQ(c.exitCode, wizard.Run());
        EXPECT_NE(std::string::npos, wizard.output.find(c.text)) << wizard.output;
        EXPECT_EQ(0, wizard.managedDevice->runs);
        EXPECT_EQ(std::string::npos, wizard.output.find("T175")) << "signed in already: no spinner";
    }
}

TEST_F(ClientIotViewTest, AnOptionOnADeviceThatIsNotManagedChangesNothing)
{
    Wizard wizard;
    wizard.model->monitor = true;
    wizard.model->monitorEnable = true;
    wizard.managedDevice->managed = false;
    EXPECT_EQ(0, wizard.Run());
    // The terminal's form at the width of 0 that standard output reports
    // here: the bold line is wrapped at every blank.
    EXPECT_EQ("\n\033[1m***\nT1592\n***\033[0m\n\n", wizard.output);
    EXPECT_TRUE(wizard.model->calls.empty());
}

TEST_F(ClientIotViewTest, TheLoginWaitRedrawsOneLineAndGivesUp)
{
    {
        SCOPED_TRACE("signed in after 450 ms");
        Wizard wizard;
        wizard.model->monitor = true;
        wizard.model->loggedInFrom = std::chrono::steady_clock::now() + 450ms;
        EXPECT_EQ(0, wizard.Run());
        const std::string& out = wizard.output;
        // Frames in order, each redrawn over the last, one line end after them.
        const std::size_t first = out.find("\r\033[7mT175 - \033[0m");
        const std::size_t second = out.find("\r\033[7mT175 \\ \033[0m");
        ASSERT_NE(std::string::npos, first) << out;
        ASSERT_NE(std::string::npos, second) << out;
        EXPECT_LT(first, second);
        const std::size_t end = out.find('\n', first);
        EXPECT_GT(end, second);
        EXPECT_EQ(std::string::npos, out.find("T2778"));
        EXPECT_EQ(std::vector<std::string>{"SetMonitoring(off)"}, wizard.model->calls);
    }
    {
        SCOPED_TRACE("never signed in");
        qxhelper::Detail::ResetExitRequest();
        Wizard wizard;
        wizard.model->unmanage = true;
        wizard.model->neverLoggedIn = true;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(1, wizard.Run());
        EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
        EXPECT_NE(std::string::npos, wizard.output.find("\nT2778\n")) << wizard.output;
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
             w.model->monitor = true;
             w.managedDevice->managed = false;
         },
         0, "\n*** T1592 ***\n\n"},
        {"login wait",
         [](Wizard& w)
         {
             w.model->monitor = true;
             w.model->loggedInFrom = std::chrono::steady_clock::now() + 450ms;
         },
         0, "T175\n"},
        {"licence",
         [](Wizard& w)
         {
             w.model->licenseShow = true;
             w.model->monitor = true;
         },
         0, "T1567\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        qxhelper::Detail::ResetExitRequest();
        Wizard wizard;
        wizard.terminal = false;
        c.setUp(wizard);
        EXPECT_EQ(c.exitCode, wizard.Run());
        EXPECT_NE(std::string::npos, wizard.output.find(c.expected)) << wizard.output;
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
        int accepts;
        const char* text;
        int exitCode;
    };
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
        wizard.model->licenseAccept = c.accept;
        wizard.model->licenseShow = !c.accept;
        wizard.model->monitor = true; // not reached
        wizard.eula->state = c.state;
        wizard.eula->acceptResult = c.acceptResult;
        EXPECT_EQ(c.exitCode, wizard.Run());
        EXPECT_EQ(0u, wizard.output.find("\033[2J")) << wizard.output;
        EXPECT_NE(std::string::npos, wizard.output.find("T3038"));
        EXPECT_NE(std::string::npos, wizard.output.find(c.text)) << wizard.output;
        EXPECT_EQ(c.accepts, wizard.eula->accepts);
        EXPECT_TRUE(wizard.model->calls.empty());
    }
}

TEST_F(ClientIotViewTest, AssignModeRunsTheStepsAndSwitchesMonitoringOn)
{
    struct Case
    {
        const char* name;
        std::uint32_t assignResult;
        bool managedAfter;
        std::int32_t monitoringResult;
        int provisioningRuns;
        std::vector<std::string> calls;
        const char* text;
        int exitCode;
    };
    const Case cases[] = {
        {"assigned", 2, true, 0, 1, {"SetMonitoring(on)"}, "T3991", 0},
        {"monitoring not switched on", 2, true, 1, 1, {"SetMonitoring(on)"}, "T4003", 1},
        {"declined", 0, false, 0, 0, {}, "T3991", 0},
        {"failed", 1, false, 0, 0, {}, "T3991", 0},
        {"assigned but not managed", 2, false, 0, 0, {}, "***\nT1592\n***", 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        qxhelper::Detail::ResetExitRequest();
        Wizard wizard;
        wizard.model->assign = true;
        wizard.managedDevice->result = c.assignResult;
        wizard.managedDevice->managed = c.managedAfter;
        wizard.model->monitoringResult = c.monitoringResult;
        EXPECT_EQ(c.exitCode, wizard.Run());
        EXPECT_EQ(1, wizard.managedDevice->runs);
        EXPECT_EQ(c.provisioningRuns, wizard.provisioning->runs);
        EXPECT_EQ(c.calls, wizard.model->calls);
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
    wizard.model->assign = true;
    wizard.managedDevice->result = 1;
    qxhelper::RequestApplicationExit(1);
    EXPECT_EQ(1, wizard.Run());
}
