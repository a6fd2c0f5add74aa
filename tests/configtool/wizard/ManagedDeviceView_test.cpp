// The managed-device dialogue over a scripted console and a fake model: the
// question of a new assignment and its answers, the paths of a device that is
// managed already, every way the step fails and the exit code it asks for,
// and names from the account that hold placeholders or escapes.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configtool/console/TextConsole.h"
#include "configtool/wizard/IManagedDeviceModel.h"
#include "configtool/wizard/ManagedDeviceView.h"
#include "foundation/system/ExitRequest.h"
#include "tests/configtool/wizard/ConsoleScript.h"
#include "tests/configtool/wizard/WizardFakes.h"

namespace
{

using qxviewlayer::TextConsole;
using qxviewlayer::ConfigurationWizard::AssignmentResult;
using qxviewlayer::ConfigurationWizard::IManagedDeviceModel;
using qxviewlayer::ConfigurationWizard::ManagedDeviceView;
using qxwizardtest::Journal;

// Answers as set up; journals every call that does something.
class ManagedViewFakeModel : public IManagedDeviceModel
{
public:
    explicit ManagedViewFakeModel(std::shared_ptr<Journal> journal) : journal(std::move(journal)) {}

    // Shared with the fake login view, so calls on the model and on the login land in one list, in
    // the order they happen.
    std::shared_ptr<Journal> journal;
    bool managed = false;
    ManagerState state;
    bool right2Missing = false;
    // Whether the account has an entry for this device. IsMachineUnresolved() is its negation, and
    // it decides between AddMachineToAccount and PrepareMachine.
    bool hasEntry = false;
    std::int32_t resolveMachine = 0;
    std::int32_t resolveGroup = 0;
    DisplayNameResult displayName{0, "Dana Admin"};
    std::int32_t addMachine = 0;
    // If false, AddMachineToAccount() answers 0 and still leaves no entry, so the view has to look
    // at the entry and not just at the code.
    bool creationMakesEntry = true;
    SetupDeviceReturnCode setup = Assigned;
    std::string machineName = "edge-01";
    std::string groupName = "Devices";

    std::int32_t ResolveGroup(const LoginResult&) override { return Call("ResolveGroup", resolveGroup); }
    std::int32_t ResolveMachine(const LoginResult&) override { return Call("ResolveMachine", resolveMachine); }
    // Queries such as this one are not journaled. The expected lists therefore hold actions, and a
    // failure in GetDisplayName() shows ResolveGroup as the last call.
    ManagerState GetManagerState() override { return state; }
    bool IsOwnerRight2Missing() override { return right2Missing; }
    bool IsMachineUnresolved() override { return !hasEntry; }
    DisplayNameResult GetDisplayName(const LoginResult&) override { return displayName; }
    void SendOwnerRight2Request() override { journal->Add("SendOwnerRight2Request"); }
    std::int32_t AddMachineToAccount(const LoginResult&) override
    {
        // Both conditions must hold. A code other than 0 also clears an entry that a test had set
        // before.
        hasEntry = addMachine == 0 && creationMakesEntry;
        return Call("AddMachineToAccount", addMachine);
    }
    void PrepareMachine() override { journal->Add("PrepareMachine"); }
    void RetrieveLoginName(const LoginResult&) override { journal->Add("RetrieveLoginName"); }
    void RemoveOldManager() override { journal->Add("RemoveOldManager"); }
    SetupDeviceReturnCode SetupDevice() override
    {
        journal->Add("SetupDevice");
        return setup;
    }
    void CheckOwningManager() override { journal->Add("CheckOwningManager"); }
    void ActivateAlwaysOnline() override { journal->Add("ActivateAlwaysOnline"); }
    std::string GetMachineName() override { return machineName; }
    std::string GetGroupName() override { return groupName; }
    bool IsManagedDevice() override { return managed; }

private:
    std::int32_t Call(const std::string& name, std::int32_t result)
    {
        journal->Add(name);
        return result;
    }
};

using Calls = std::vector<std::string>;

class ManagedDeviceViewTest : public qxwizardtest::ConsoleScript
{
protected:
    void SetUp() override
    {
        ConsoleScript::SetUp();
        loginView->result = std::make_shared<qxwizardtest::FakeLoginResult>();
    }

    AssignmentResult Run()
    {
        // Create() takes ownership, so the view gets a copy of the fixture's model. The copy
        // shares the journal, which is how its calls reach the test, but later changes to the
        // fixture's model do not reach the view, nor the view's changes the fixture. Set up the
        // model before calling Run().
        auto owned = std::make_unique<ManagedViewFakeModel>(*model);
        const auto view = ManagedDeviceView::Create(
            std::move(owned), loginView, {[] { return qxhelper::IsApplicationExitRequested(); }, &AbortNotice});
        // EXPECT_TRUE does not leave the function, so a missing view still needs a value to return
        // in place of a call through null.
        EXPECT_TRUE(view);
        return view ? view->Run() : static_cast<AssignmentResult>(99);
    }

    // The question of a new assignment exactly as shown, default slot filled.
    std::string AssignQuestion(const std::string& machine, const std::string& group, const std::string& name) const
    {
        // The sentence is joined first and wrapped as a whole, because the places of the line
        // breaks depend on the length of the names. Callers pass the names as they should appear
        // on screen.
        return Wrapped("Assign this device (" + machine + ") to the group " + group + " of " + name +
                       "? [yes/no] [no]  ");
    }
    static std::string BoldLine(const std::string& text) { return TextConsole::Bold(text) + "\n"; }
    // As the console wraps it for the output at hand.
    static std::string Wrapped(const std::string& text) { return TextConsole::WordWrap(text, 0); }

    // Must stay declared before model and loginView, whose initializers read it. A test that
    // replaces the journal must also make a new model and redirect loginView->journal, or the
    // calls split over two lists.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<ManagedViewFakeModel> model = std::make_shared<ManagedViewFakeModel>(journal);
    std::shared_ptr<qxwizardtest::FakeLoginView> loginView = std::make_shared<qxwizardtest::FakeLoginView>(journal);
};

// The full order for a device without an entry in the account. AddMachineToAccount stands where a
// device with an entry gets PrepareMachine, and RemoveOldManager comes before SetupDevice even
// though the device is not managed yet.
const Calls kAssignedRoad = {"Logout",
                             "Login",
                             "ResolveMachine",
                             "ResolveGroup",
                             "AddMachineToAccount",
                             "RetrieveLoginName",
                             "RemoveOldManager",
                             "SetupDevice",
                             "CheckOwningManager",
                             "ActivateAlwaysOnline"};

TEST_F(ManagedDeviceViewTest, NewDeviceIsAssignedAfterTheQuestionIsAnsweredYes)
{
    for (const std::string answer : {"yes\n", "YES\n", "Yes\n"})
    {
        // The whole list is compared on each pass, so each answer starts with an empty journal.
        // The login view is kept across passes and has to be pointed at the new one.
        journal = std::make_shared<Journal>();
        model = std::make_shared<ManagedViewFakeModel>(journal);
        loginView->journal = journal;
        Type(answer);
        EXPECT_EQ(Run(), AssignmentResult::Assigned) << answer;
        EXPECT_EQ(journal->Lines(), kAssignedRoad) << answer;
    }
    const std::string out = Output();
    EXPECT_NE(out.find(AssignQuestion("edge-01", "Devices", "Dana Admin")), std::string::npos) << out;
    EXPECT_NE(out.find(BoldLine("*** " + Text(1571) + " ***")), std::string::npos) << out;
    EXPECT_EQ(ExitCode(), -1); // the step runner decides
}

TEST_F(ManagedDeviceViewTest, OtherAnswersAskAgainAndNoDeclines)
{
    // "maybe" is no valid answer and brings the question back; the empty line after it takes the
    // default, which is no.
    Type("maybe\n\n");
    EXPECT_EQ(Run(), AssignmentResult::Ended);
    const std::string out = Output();
    const std::string question = AssignQuestion("edge-01", "Devices", "Dana Admin");
    // The second search starts one character after the first hit, so it succeeds only if the
    // question was printed twice.
    EXPECT_EQ(out.find(question, out.find(question) + 1) != std::string::npos, true) << out;
    EXPECT_NE(out.find(BoldLine("*** " + Text(1570) + " ***")), std::string::npos);
    // Both lookups run before the question, but nothing that changes the account or the device
    // follows a no.
    EXPECT_EQ(journal->Lines(), (Calls{"Logout", "Login", "ResolveMachine", "ResolveGroup"}));
    EXPECT_EQ(ExitCode(), 0);
}

TEST_F(ManagedDeviceViewTest, NamesFromTheAccountNeitherChangeTheQuestionNorReachTheTerminalRaw)
{
    struct Case
    {
        std::string machine, group, name;
        std::string shownMachine, shownGroup, shownName;
    };
    // The first row holds names that look like format placeholders and must come out unchanged, so
    // text that was already filled in must not be expanded again. The second holds terminal
    // sequences: the control characters are dropped and the printable rest stays, so "Ops", ESC,
    // "[2J", ESC, "[H" is shown as "Ops[2J[H".
    const Case cases[] = {
        {"edge-01", "100% %1% %2%", "%3% %%", "edge-01", "100% %1% %2%", "%3% %%"},
        {"%s%n", "Ops\x1b[2J\x1b[H", "Eve\r\x1b]0;x\x07", "%s%n", "Ops[2J[H", "Eve]0;x"},
    };
    for (const auto& c : cases)
    {
        model->machineName = c.machine;
        model->groupName = c.group;
        model->displayName.name = c.name;
        qxhelper::Detail::ResetExitRequest(); // a decline asks for exit code 0
        Type("no\n");
        EXPECT_EQ(Run(), AssignmentResult::Ended);
        const std::string out = Output();
        EXPECT_NE(out.find(AssignQuestion(c.shownMachine, c.shownGroup, c.shownName)), std::string::npos) << out;
        // Looks for the whole sequence and not for a lone escape character, because the bold line
        // printed after a decline contains escapes of its own.
        EXPECT_EQ(out.find('\x1b' + std::string("[2J")), std::string::npos);
        EXPECT_EQ(out.find('\x07'), std::string::npos);
        EXPECT_EQ(out.find('\r'), std::string::npos);
    }
    EXPECT_EQ(ExitCode(), 0); // declined, not aborted
}

TEST_F(ManagedDeviceViewTest, ManagedDeviceKeepsItsManagersByDefault)
{
    struct Case
    {
        const char* what;
        // Code and owner rather than a ManagerState: GCC 12 takes the owner's
        // string in a nested aggregate of this table for uninitialized.
        std::int32_t code;
        const char* owner;
        bool right2Missing;
        std::string typed;
        std::string status;
        Calls calls;
    };
    // The two questions have opposite defaults. Enter at the first keeps the present managers;
    // Enter at the second, which comes up when right 2 is missing, sends the request. So "\n\n"
    // journals SendOwnerRight2Request and "\nno\n" does not. No row logs in, yet each one ends
    // with ActivateAlwaysOnline.
    const Case cases[] = {
        {"owner, Enter",
         3,
         "Fleet Ops\x1b[31m",
         false,
         "\n",
         "This device is already managed by Fleet Ops[31m.",
         {"Logout", "ActivateAlwaysOnline"}},
        {"no owner, no", 2, "", false, "no\n", Text(1585), {"Logout", "ActivateAlwaysOnline"}},
        {"right 2 missing, Enter twice",
         3,
         "Fleet Ops",
         true,
         "\n\n",
         "This device is already managed by Fleet Ops.",
         {"Logout", "SendOwnerRight2Request", "ActivateAlwaysOnline"}},
        {"right 2 missing, not asked for",
         3,
         "Fleet Ops",
         true,
         "\nno\n",
         "This device is already managed by Fleet Ops.",
         {"Logout", "ActivateAlwaysOnline"}},
    };
    for (const auto& c : cases)
    {
        journal = std::make_shared<Journal>();
        model = std::make_shared<ManagedViewFakeModel>(journal);
        loginView->journal = journal;
        model->managed = true;
        model->state = {c.code, c.owner};
        model->right2Missing = c.right2Missing;
        Type(c.typed);
        EXPECT_EQ(Run(), AssignmentResult::Ended) << c.what;
        EXPECT_EQ(journal->Lines(), c.calls) << c.what;
        // The three line ends close the status line and leave two blank lines below it.
        EXPECT_NE(Output().find(Wrapped(c.status) + "\n\n\n"), std::string::npos) << c.what << Output();
    }
    const std::string out = Output();
    EXPECT_NE(out.find(Wrapped("Do you want to ask the owner for permission to manage this device? [yes/no] [yes]")),
              std::string::npos);
    // The owner's name comes from outside as well: its escape character is removed and "[31m" is
    // left as plain text.
    EXPECT_EQ(out.find('\x1b' + std::string("[31m")), std::string::npos);
    // The loop does not reset the exit request, so a code set by one of the rows would still show
    // here. Declining a new assignment differs: it asks for code 0.
    EXPECT_EQ(ExitCode(), -1);
}

TEST_F(ManagedDeviceViewTest, ReassignmentRemovesTheOldManagersBeforeTheNewAssignment)
{
    model->managed = true;
    model->state = {3, "Fleet Ops"};
    // With an entry present the road goes through PrepareMachine, and AddMachineToAccount must not
    // appear.
    model->hasEntry = true;
    // A single yes is enough: the question about reassigning is not followed by the one about a
    // new assignment.
    Type("yes\n");
    EXPECT_EQ(Run(), AssignmentResult::Assigned);
    EXPECT_EQ(journal->Lines(),
              (Calls{"Logout", "Login", "ResolveMachine", "ResolveGroup", "PrepareMachine", "RetrieveLoginName",
                     "RemoveOldManager", "SetupDevice", "CheckOwningManager", "ActivateAlwaysOnline"}));
    // Compares just the first 20 characters of the text, so its later part is not checked here.
    EXPECT_NE(Output().find(Wrapped(Text(1621).substr(0, 20))), std::string::npos);
}

TEST_F(ManagedDeviceViewTest, EveryFailureStopsWithItsTextAndExitCode)
{
    struct Case
    {
        const char* what;
        // Changes one thing on a fresh model that would otherwise succeed, so the failure can be
        // put down to that change.
        std::function<void(ManagedViewFakeModel&)> setUp;
        std::string typed;
        AssignmentResult result;
        std::string shown;
        std::int32_t exitCode;
        std::string lastCall;
    };
    // The rows follow the order of the step, each failing at the same point as the one before or
    // further along. Failures with a text of their own ask for exit code 1, those that show the
    // abort notice for 2. Input is typed just for the rows that get as far as the question.
    const Case cases[] = {
        {"removal prevented",
         [](ManagedViewFakeModel& m)
         {
             m.managed = true;
             m.state = {1, ""};
         },
         "", AssignmentResult::Failed, Wrapped(Text(1632)) + "\n", 1, "Logout"},
        {"no device id", [](ManagedViewFakeModel& m) { m.resolveMachine = 1; }, "", AssignmentResult::Failed,
         "<abort notice>", 2, "ResolveMachine"},
        {"no own unshared group", [](ManagedViewFakeModel& m) { m.resolveGroup = 1; }, "", AssignmentResult::Failed,
         "\n" + Wrapped(Text(1578)) + "\n", 1, "ResolveGroup"},
        {"no account profile", [](ManagedViewFakeModel& m) { m.displayName.code = 1; }, "", AssignmentResult::Failed,
         "<abort notice>", 2, "ResolveGroup"},
        {"creation refused: no entry", [](ManagedViewFakeModel& m) { m.creationMakesEntry = false; }, "yes\n",
         AssignmentResult::Failed, "<abort notice>", 2, "AddMachineToAccount"},
        {"creation unanswered", [](ManagedViewFakeModel& m) { m.addMachine = 1; }, "yes\n", AssignmentResult::Failed,
         "<abort notice>", 2, "AddMachineToAccount"},
        {"assignment refused", [](ManagedViewFakeModel& m) { m.setup = IManagedDeviceModel::NotAssigned; }, "yes\n",
         AssignmentResult::Failed, BoldLine("the device configuration failed."), 1, "SetupDevice"},
    };
    for (const auto& c : cases)
    {
        journal = std::make_shared<Journal>();
        model = std::make_shared<ManagedViewFakeModel>(journal);
        loginView->journal = journal;
        c.setUp(*model);
        // Each row checks its own code, so the code of the row before must not be left standing.
        qxhelper::Detail::ResetExitRequest();
        Type(c.typed);
        EXPECT_EQ(Run(), c.result) << c.what;
        EXPECT_NE(Output().find(c.shown), std::string::npos) << c.what << "\n" << Output();
        EXPECT_EQ(ExitCode(), c.exitCode) << c.what;
        // The last call shows where the step stopped: after a refused SetupDevice, for example,
        // CheckOwningManager and ActivateAlwaysOnline must not follow. The list is not empty here,
        // since Logout is journaled before the first failure can happen.
        EXPECT_EQ(journal->Lines().back(), c.lastCall) << c.what;
    }
}

TEST_F(ManagedDeviceViewTest, LoginWithoutResultEndsTheStepWithCodeZero)
{
    // Without a login result there is no account to look anything up in, so the step ends before
    // ResolveMachine. It counts as Ended with code 0, not as Failed.
    loginView->result = nullptr;
    EXPECT_EQ(Run(), AssignmentResult::Ended);
    EXPECT_EQ(journal->Lines(), (Calls{"Logout", "Login"}));
    EXPECT_EQ(ExitCode(), 0);
}

TEST_F(ManagedDeviceViewTest, EndOfInputAtTheQuestionAbortsWithoutAssigning)
{
    // A line cut off by the end of input is not an answer. Unlike the empty line, which declines
    // with code 0, it brings the abort notice and code 2, although the result is Ended in both
    // cases.
    Type("ma");
    CloseInput();
    EXPECT_EQ(Run(), AssignmentResult::Ended);
    EXPECT_EQ(ExitCode(), 2);
    EXPECT_NE(Output().find("<abort notice>"), std::string::npos);
    EXPECT_EQ(journal->Lines(), (Calls{"Logout", "Login", "ResolveMachine", "ResolveGroup"}));
}

TEST_F(ManagedDeviceViewTest, EndOfInputAtTheReassignQuestionKeepsTheDeviceAsItIs)
{
    model->managed = true;
    model->state = {3, "Fleet Ops"};
    CloseInput();
    EXPECT_EQ(Run(), AssignmentResult::Ended);
    EXPECT_EQ(ExitCode(), 2);
    // End of input is not taken for Enter: the default answer would have gone on to
    // ActivateAlwaysOnline.
    EXPECT_EQ(journal->Lines(), (Calls{"Logout"}));
}

} // namespace
