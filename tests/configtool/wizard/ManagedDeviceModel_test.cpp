// The managed-device model over fakes of the partner list, its elements, the
// login result and the control center, with the main thread as the tool's
// passive call queue pumped by the test: the group and machine choice, the
// creation of the computer entry (created, refused, unanswered), the order
// of removing the old managers and the assignment, the assignment's waits,
// and the settings the model reads and writes.

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "configtool/wizard/ConfigurationWizardManagedDeviceModel.h"
#include "foundation/threads/MainThreadCall.h"
#include "foundation/threads/MainThreadCallPassive.h"
#include "settings/core/Settings.h"
#include "tests/configtool/wizard/WizardFakes.h"
#include "tests/partnerlist/commands/manageddevice/RouterTestSupport.h"
#include "tests/partnerlist/elements/FollowerFakes.h"
#include "tests/support/LogCapture.h"

namespace
{

using namespace std::chrono_literals;
using qxapplication::ConfigurationWizardManagedDeviceModel;
using ManagedModel = qxviewlayer::ConfigurationWizard::IManagedDeviceModel;
using qxwizardtest::Journal;

// Carries the three things the group choice looks at: id, ownership and sharing. The flags are
// plain members, so a case table can build any mix of them.
class Group : public qxfollowertest::FakeGroup
{
public:
    Group(std::uint32_t id, bool own, bool shared, std::wstring name)
        : FakeGroup(id), own(own), shared(shared), name(std::move(name))
    {
    }
    bool own;
    bool shared;
    std::wstring name;

    const std::wstring& GetName() const override { return name; }
    bool IsShared() const override { return shared; }
    bool IsOwnGroup() const override { return own; }
};

// Records its calls in the journal; answers the had-connection change and
// the assignment as the test set it up.
class Computer : public qxfollowertest::FakeComputer
{
public:
    // PartnerList uses these values for creation as well. None means the callback is dropped
    // without being called, which leaves the model to run into its own time limit.
    enum class Answer
    {
        Success,
        Error,
        None,
    };

    Computer(std::uint32_t id, std::uint32_t group, std::wstring alias, std::shared_ptr<Journal> journal)
        : FakeComputer(id, group), alias(std::move(alias)), journal(std::move(journal))
    {
    }
    std::wstring alias;
    std::shared_ptr<Journal> journal;
    Answer assignAnswer = Answer::Success;
    // The id is 5 and the category 2, as the expected log line spells out. The message carries
    // format placeholders on purpose, so text used as a format string would come out changed.
    qxguibackend::ErrorCode assignError{5, 2, L"refused %1% %s"};

    const std::wstring& GetAlias() const override { return alias; }
    // Answers success before the call returns, so a caller must be ready for its callback to run
    // inside its own call.
    void ChangeHadConnectionAsync(bool value, const Callback& callback) override
    {
        journal->Add("had-connection " + std::to_string(value));
        callback->OnResult(qxguibackend::Success{});
    }
    void AssignAsManagedDeviceAsync(const std::wstring& password, const boost::optional<int>& value,
                                    const Callback& callback) override
    {
        // An absent value is written as -1, which keeps it apart from any real value the test
        // expects. For the password only the length goes into the journal, so 0 stands for an
        // empty one.
        journal->Add("assign value " + std::to_string(value.value_or(-1)) + " password " +
                     std::to_string(password.size()));
        if (assignAnswer == Answer::Success)
            callback->OnResult(qxguibackend::Success{});
        else if (assignAnswer == Answer::Error)
            callback->OnError(assignError);
    }
};

class PartnerList : public qxfollowertest::FakePartnerList
{
public:
    explicit PartnerList(std::shared_ptr<Journal> journal) : journal(std::move(journal)) {}

    std::shared_ptr<Journal> journal;
    // Entries per device id, filled by the tests. One id may hold several entries, and their order
    // in the vector is the order the model gets them in.
    std::map<std::uint32_t, Computers> byMarrockId;
    // What creating a computer answers: a new entry, an error or nothing.
    Computer::Answer createAnswer = Computer::Answer::Success;
    std::vector<qxpartnerlist::PListCreateComputerParams> created;
    boost::shared_ptr<Computer> newComputer;

    // An unknown id gives an empty list, not an error, which is how a test presents a device
    // without an entry.
    Computers GetComputersByMarrockID(const qxpartnerlist::PListMarrockID& id) const override
    {
        const auto found = byMarrockId.find(id.GetValue());
        return found == byMarrockId.end() ? Computers{} : found->second;
    }
    // Searches the same groups vector that the group choice reads, so a computer's group id leads
    // back to the own and shared flags. An id that is not in the list gives null.
    boost::shared_ptr<qxpartnerlist::IPListGroup> GetGroupByID(qxpartnerlist::PListGroupID id) const override
    {
        for (const auto& group : groups)
            if (group->GetID() == id)
                return group;
        return nullptr;
    }
    // Keeps the parameters for the test to check, then answers inside the call as createAnswer
    // says. The request is recorded before the answer is chosen, so refused and unanswered
    // requests show up in the journal and in created too.
    void CreateComputerAsync(const qxpartnerlist::PListCreateComputerParams& params,
                             const ComputerCallback& callback) override
    {
        journal->Add("create in group " + std::to_string(params.GetGroupID().GetValue()));
        created.push_back(params);
        if (createAnswer == Computer::Answer::Success)
        {
            newComputer = boost::make_shared<Computer>(77, params.GetGroupID().GetValue(), params.GetAlias(), journal);
            // The entry joins the list before the callback runs, so a callback that looks through
            // computers finds it. It is not added to byMarrockId: a later lookup by device id
            // still comes back without it.
            computers.push_back(newComputer);
            callback->OnResult(newComputer);
        }
        else if (createAnswer == Computer::Answer::Error)
            callback->OnError(qxguibackend::ErrorCode(9, 2, L"no"));
    }
};

// Writes the two control center calls into the journal that the partner list and the computers
// also use, so a test can compare the order of calls across all three.
class ControlCenter : public qxroutertest::FakePacketChannel
{
public:
    explicit ControlCenter(std::shared_ptr<Journal> journal) : journal(std::move(journal)) {}
    std::shared_ptr<Journal> journal;
    std::function<void()> onDeleteAllManagers;

    void SendValuePair(std::uint32_t a, std::uint32_t b) override
    {
        journal->Add("fn 7 " + std::to_string(a) + " " + std::to_string(b));
    }
    // The callback parameter is ignored, so the removal gets no direct answer. Its effect reaches
    // the model only through what onDeleteAllManagers does, such as changing a setting.
    void DeleteAllManagers(FlagCallback) override
    {
        journal->Add("fn 8");
        // The hook is optional, and calling an empty std::function would throw.
        if (onDeleteAllManagers)
            onDeleteAllManagers();
    }
};

// Holds the fakes and settings a model is built from. The usual order in a test is to adjust the
// fakes or the timing, build the model with MakeModel, then run its operations through
// OnWizardThread.
class ManagedDeviceModel : public testing::Test
{
protected:
    void SetUp() override
    {
        // The queue runs its calls when it is pumped, which OnWizardThread does on the test
        // thread. It has to be installed before a model operation hands work to the main thread.
        m_main = boost::make_shared<qxshared::MainThreadCallPassive>();
        qxshared::MainThreadCall::SetInstance(m_main);

        Set(L"ClientIdOfSession", std::int32_t(123456789));

        // The ids are set as a trap: the foreign group has the smallest (3) and the shared one the
        // next (7), so a choice by id alone would miss the right group, 9.
        partnerList->groups = {boost::make_shared<Group>(7, true, true, L"Shared"),
                               boost::make_shared<Group>(9, true, false, L"Devices"),
                               boost::make_shared<Group>(3, false, false, L"Foreign")};
        login->partnerList = partnerList;
    }
    // The instance is global, so it is removed here and the next test installs its own.
    void TearDown() override { qxshared::MainThreadCall::DestroyInstance(); }

    // The type of the argument becomes the type of the stored property, which is why callers write
    // std::int32_t or std::wstring out in full.
    template <typename T>
    void Set(const wchar_t* key, T value)
    {
        settings->SetValue(key, qxhelper::PropertyValue(value), 1, qxhelper::PropertyChangedBy{});
    }

    // Reads timing at the moment of the call, so a test that shortens a wait does so first. The
    // lambda holds its own copy of the host name because the parameter is gone once this function
    // returns.
    std::unique_ptr<ConfigurationWizardManagedDeviceModel> MakeModel(std::wstring host = L"edge-01")
    {
        return ConfigurationWizardManagedDeviceModel::Create(
            settings, controlCenter, [host] { return host; }, timing);
    }

    // Runs the operation on a wizard thread of its own while the test thread
    // serves as the main thread.
    template <typename Operation>
    auto OnWizardThread(Operation operation) -> decltype(operation())
    {
        // The launch policy matters: a deferred task would start only in get(), wait_for would
        // never report ready, and the loop below would not end.
        auto result = std::async(std::launch::async, operation);
        // The zero wait only polls, so the test thread is free to pump the queue. If it blocked
        // here, an operation waiting for a main thread call would get no answer before its time
        // limit.
        while (result.wait_for(0s) != std::future_status::ready)
            m_main->ProcessPendingCalls(5);
        // An exception thrown by the operation comes out here, on the test thread.
        return result.get();
    }

    // Declared before the partner list and the control center, whose initializers copy this
    // pointer; members are initialized in the order of their declaration.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<qxhelper::Settings> settings = qxwizardtest::ManagedDeviceSettings();
    boost::shared_ptr<PartnerList> partnerList = boost::make_shared<PartnerList>(journal);
    std::shared_ptr<qxwizardtest::FakeLoginResult> login = std::make_shared<qxwizardtest::FakeLoginResult>();
    std::shared_ptr<ControlCenter> controlCenter = std::make_shared<ControlCenter>(journal);
    // Waits that an answer ends are long, so that a loaded machine does not
    // run into them; the assignment's steps are short. A test that relies on
    // a wait running out shortens it.
    ConfigurationWizardManagedDeviceModel::Timing timing{20s, 20s, 20s, 50ms, 40};

private:
    boost::shared_ptr<qxshared::MainThreadCallPassive> m_main;
};

// Runs ResolveGroup over several lists. The result is 0 with a chosen group and 1 without one, and
// the name is empty in the second case.
TEST_F(ManagedDeviceModel, ChoosesTheOwnUnsharedGroupWithTheSmallestId)
{
    struct Case
    {
        const char* what;
        std::vector<std::tuple<std::uint32_t, bool, bool, std::wstring>> groups; // id, own, shared, name
        std::int32_t result;
        std::string name;
    };
    const Case cases[] = {
        {"own shared, own unshared, foreign",
         {{7, true, true, L"A"}, {9, true, false, L"B"}, {3, false, false, L"C"}},
         0,
         "B"},
        {"the smaller id wins whatever the order", {{12, true, false, L"Late"}, {5, true, false, L"Früh"}}, 0, "Früh"},
        {"only shared or foreign groups", {{7, true, true, L"A"}, {3, false, false, L"C"}}, 1, ""},
        {"no groups", {}, 1, ""},
    };
    for (const auto& c : cases)
    {
        partnerList->groups.clear();
        for (const auto& g : c.groups)
            partnerList->groups.push_back(
                boost::make_shared<Group>(std::get<0>(g), std::get<1>(g), std::get<2>(g), std::get<3>(g)));
        const auto model = MakeModel();
        // A new capture for each case keeps the log line of one case from satisfying the next.
        qxtestlog::LogCapture log;
        EXPECT_EQ(OnWizardThread([&] { return model->ResolveGroup(login); }), c.result) << c.what;
        EXPECT_EQ(model->GetGroupName(), c.name) << c.what;
        // Comparing the two truth values checks both directions: the line must appear when no
        // group was found and must be absent when one was.
        EXPECT_EQ(log.Contains("Configuration: No groups (or no unshared group) found"), c.result == 1) << c.what;
    }
}

// ResolveMachine returns 0 with or without an entry, because a missing entry is a normal outcome.
// IsMachineUnresolved tells the two apart, and the name then comes from the host or, failing that,
// from the device id.
TEST_F(ManagedDeviceModel, MachineNameComesFromTheOwnEntryOrTheHostName)
{
    struct Case
    {
        const char* what;
        std::wstring host;
        bool withEntries;
        std::string name;
        bool unresolved;
    };
    const Case cases[] = {
        {"an entry in a foreign group, then one in an own group", L"edge-01", true, "Own alias", false},
        {"no entry: the host name", L"edge-01", false, "edge-01", true},
        {"no entry, localhost in any case: the id", L"LOCALHOST.localdomain", false, "123456789", true},
        {"no entry, no host name: the id", L"", false, "123456789", true},
        {"a host name that only contains localhost", L"my-localhost", false, "my-localhost", true},
    };
    for (const auto& c : cases)
    {
        partnerList->byMarrockId.clear();
        // Group 3 is foreign and group 9 is own in the list from SetUp. The foreign entry comes
        // first, so the model has to pass over it to reach "Own alias".
        if (c.withEntries)
            partnerList->byMarrockId[123456789] = {boost::make_shared<Computer>(1, 3, L"Foreign alias", journal),
                                                   boost::make_shared<Computer>(2, 9, L"Own alias", journal)};
        const auto model = MakeModel(c.host);
        EXPECT_EQ(OnWizardThread([&] { return model->ResolveMachine(login); }), 0) << c.what;
        EXPECT_EQ(model->GetMachineName(), c.name) << c.what;
        EXPECT_EQ(model->IsMachineUnresolved(), c.unresolved) << c.what;
    }
}

// One model is resolved three times under changing settings. Without multi-user support the
// session's id is enough; with it, the server's id is looked up, so 42 finds "Server entry".
TEST_F(ManagedDeviceModel, DeviceIdComesFromTheSessionOrTheServerSetting)
{
    const auto model = MakeModel();
    Set(L"ClientIDOfServer", std::int32_t(42));
    EXPECT_EQ(OnWizardThread([&] { return model->ResolveMachine(login); }), 0);

    Set(L"MultiUserSupportActivated", true);
    partnerList->byMarrockId[42] = {boost::make_shared<Computer>(2, 9, L"Server entry", journal)};
    EXPECT_EQ(OnWizardThread([&] { return model->ResolveMachine(login); }), 0);
    EXPECT_EQ(model->GetMachineName(), "Server entry");

    // Zero counts as no id at all. The model still held the entry from the step before, so the
    // last check shows that a failed resolve drops it.
    Set(L"ClientIDOfServer", std::int32_t(0));
    qxtestlog::LogCapture log;
    EXPECT_EQ(OnWizardThread([&] { return model->ResolveMachine(login); }), 1);
    EXPECT_TRUE(log.Contains("Configuration: did not get a MarrockID"));
    EXPECT_TRUE(model->IsMachineUnresolved());
}

TEST_F(ManagedDeviceModel, CreatesTheEntryInTheChosenGroupUnderTheMachineName)
{
    const auto model = MakeModel();
    // Both calls return 0 on success and 1 on failure, so a sum of 0 means that both succeeded.
    ASSERT_EQ(OnWizardThread([&] { return model->ResolveMachine(login) + model->ResolveGroup(login); }), 0);
    ASSERT_TRUE(model->IsMachineUnresolved());

    EXPECT_EQ(OnWizardThread([&] { return model->AddMachineToAccount(login); }), 0);
    EXPECT_FALSE(model->IsMachineUnresolved());
    ASSERT_EQ(partnerList->created.size(), 1u);
    const auto& params = partnerList->created.front();
    EXPECT_EQ(params.GetGroupID().GetValue(), 9u);
    EXPECT_EQ(params.GetMarrockID().GetValue(), 123456789u);
    EXPECT_EQ(params.GetAlias(), L"edge-01");
    EXPECT_EQ(params.GetNote(), L"");
    EXPECT_EQ(params.GetPassword(), L"");
    EXPECT_TRUE(params.GetHadConnection());
    EXPECT_EQ(params.GetConnectionData().GetValue59(), 100u);
    EXPECT_EQ(params.GetConnectionData().GetValue57(), 0u);
}

// The return value tells only whether an answer came. After a refusal the caller has to ask
// IsMachineUnresolved to learn that there is still no entry.
TEST_F(ManagedDeviceModel, RefusedCreationAnswersAtOnceWithoutAnEntry)
{
    const auto model = MakeModel();
    ASSERT_EQ(OnWizardThread([&] { return model->ResolveMachine(login) + model->ResolveGroup(login); }), 0);
    partnerList->createAnswer = Computer::Answer::Error;
    qxtestlog::LogCapture log;
    // 0: answered, not timed out.
    EXPECT_EQ(OnWizardThread([&] { return model->AddMachineToAccount(login); }), 0);
    EXPECT_TRUE(model->IsMachineUnresolved());
    EXPECT_TRUE(log.Contains("Configuration: adding current device unsuccessful"));
}

TEST_F(ManagedDeviceModel, UnansweredCreationTimesOut)
{
    // Shortened before MakeModel, which passes the timing on. With the fixture's 20 seconds the
    // test would sit out the full wait, as no answer ends it.
    timing.createComputer = 100ms;
    const auto model = MakeModel();
    ASSERT_EQ(OnWizardThread([&] { return model->ResolveMachine(login) + model->ResolveGroup(login); }), 0);
    partnerList->createAnswer = Computer::Answer::None;
    qxtestlog::LogCapture log;
    EXPECT_EQ(OnWizardThread([&] { return model->AddMachineToAccount(login); }), 1);
    EXPECT_TRUE(model->IsMachineUnresolved());
    EXPECT_TRUE(log.Contains("Configuration: adding machine to account timed out"));
}

TEST_F(ManagedDeviceModel, ReassignmentRemovesTheOldManagersBeforeAssigning)
{
    Set(L"IsManagedDevice", true);
    partnerList->byMarrockId[123456789] = {boost::make_shared<Computer>(2, 9, L"edge-01", journal)};
    // The service answers the removal by reporting the device unmanaged, and
    // the assignment by the new owner.
    std::thread service;
    // The setting changes on a separate thread, so the report may arrive after the removal call
    // has returned, while the model is already waiting for it.
    controlCenter->onDeleteAllManagers = [&] { service = std::thread([&] { Set(L"IsManagedDevice", false); }); };
    const auto model = MakeModel();

    qxtestlog::LogCapture log;
    const auto result = OnWizardThread(
        [&]
        {
            model->ResolveMachine(login);
            model->ResolveGroup(login);
            model->PrepareMachine();
            model->RetrieveLoginName(login);
            model->RemoveOldManager();
            // 4711 is the id of the logged-in account. The change runs alongside SetupDevice and
            // may land before or during its wait; both orders must end in the same result.
            std::thread owner([this] { Set(L"OwningManagerAccountID", std::int32_t(4711)); });
            const auto code = model->SetupDevice();
            owner.join();
            return code;
        });
    // The thread exists only if the removal was sent. Otherwise join throws and the test fails
    // here.
    service.join();
    EXPECT_EQ(result, ManagedModel::Assigned);
    // The journal is shared by the computer and the control center, so this one list proves the
    // order across both: the removal, "fn 8", stands before the assignment.
    EXPECT_EQ(journal->Lines(), (std::vector<std::string>{"had-connection 1", "fn 8", "assign value 3 password 0"}));
    // The removal's wait ended on the service's report.
    EXPECT_TRUE(log.Contains("Configuration: removing old manager"));
    EXPECT_FALSE(log.Contains("timed out"));
}

// The test leaves the managed flag as the settings helper provides it. An empty journal shows that
// no removal was sent.
TEST_F(ManagedDeviceModel, UnmanagedDeviceKeepsItsManagers)
{
    const auto model = MakeModel();
    OnWizardThread([&] { model->RemoveOldManager(); });
    EXPECT_TRUE(journal->Lines().empty());
}

// Crosses the server's answer with the owner change. A success without an owner change still
// counts as assigned, and an owner change without an answer does not.
TEST_F(ManagedDeviceModel, AssignmentResultFollowsTheAnswerNotTheOwnerChange)
{
    struct Case
    {
        const char* what;
        Computer::Answer answer;
        bool ownerChanges;
        ManagedModel::SetupDeviceReturnCode code;
    };
    const Case cases[] = {
        {"answered, owner changed", Computer::Answer::Success, true, ManagedModel::Assigned},
        {"answered, owner never changes", Computer::Answer::Success, false, ManagedModel::Assigned},
        {"refused", Computer::Answer::Error, true, ManagedModel::NotAssigned},
        {"no answer", Computer::Answer::None, true, ManagedModel::NotAssigned},
    };
    for (const auto& c : cases)
    {
        // The settings live through all cases, and an earlier one may have left 4711 behind, which
        // would look like an owner change that had already happened.
        Set(L"OwningManagerAccountID", std::int32_t(0));
        const auto computer = boost::make_shared<Computer>(2, 9, L"edge-01", journal);
        computer->assignAnswer = c.answer;
        partnerList->byMarrockId[123456789] = {computer};
        const auto model = MakeModel();
        qxtestlog::LogCapture log;
        const auto code = OnWizardThread(
            [&]
            {
                model->ResolveMachine(login);
                model->RetrieveLoginName(login);
                // The thread is started even when the owner stays the same, so that the join below
                // holds for every case.
                std::thread owner(
                    [&]
                    {
                        if (c.ownerChanges)
                            Set(L"OwningManagerAccountID", std::int32_t(4711));
                    });
                const auto result = model->SetupDevice();
                owner.join();
                return result;
            });
        EXPECT_EQ(code, c.code) << c.what;
        // The server's message is an argument of the log line, never its format.
        EXPECT_EQ(log.Contains("Configuration: new manager registration unsuccessful: ErrorCode: Category(2) Id(5) "
                               "Message(\"refused %1% %s\")"),
                  c.answer == Computer::Answer::Error)
            << c.what;
    }
}

TEST_F(ManagedDeviceModel, OwnerChangeToAnotherAccountDoesNotCount)
{
    // Both events are needed to end early: with the owner set to someone
    // else, the wait uses its whole budget.
    const auto computer = boost::make_shared<Computer>(2, 9, L"edge-01", journal);
    partnerList->byMarrockId[123456789] = {computer};
    // 30 ms times 40 steps makes a budget of 1.2 seconds, long enough to measure and short enough
    // for a test.
    timing.assignmentStep = 30ms;
    const auto model = MakeModel();
    const auto started = std::chrono::steady_clock::now();
    OnWizardThread(
        [&]
        {
            model->ResolveMachine(login);
            model->RetrieveLoginName(login);
            std::thread owner([&] { Set(L"OwningManagerAccountID", std::int32_t(999)); });
            const auto result = model->SetupDevice();
            owner.join();
            return result;
        });
    // One step is left as slack, so the bound is 30 ms times 39, or 1170 ms. There is no upper
    // bound, since a loaded machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, timing.assignmentStep * (timing.assignmentBudget - 1));

    // Started after the assignment, so the line found can only come from CheckOwningManager.
    qxtestlog::LogCapture log;
    model->CheckOwningManager();
    EXPECT_TRUE(log.Contains("Configuration: current account (Dana Admin, 4711) does not match owning manager "
                             "account (999)"));
}

// Raises the state step by step on one model: no owner name, an owner name, then the flag against
// removal, which outranks Owned although the name is still set.
TEST_F(ManagedDeviceModel, ManagerStateAndTheSettingsItWrites)
{
    const auto model = MakeModel();
    EXPECT_EQ(model->GetManagerState().code, ManagedModel::ManagerState::NoOwner);
    Set(L"OwningManagerAccountName", std::wstring(L"Fleet Ops"));
    EXPECT_EQ(model->GetManagerState().code, ManagedModel::ManagerState::Owned);
    EXPECT_EQ(model->GetManagerState().ownerName, "Fleet Ops");
    Set(L"PreventRemovingAccountAssignment", true);
    EXPECT_EQ(model->GetManagerState().code, ManagedModel::ManagerState::RemovalPrevented);

    // The right is a bit, not a level: 7 contains the 2 and counts as present, while 1 does not
    // contain it and counts as missing.
    for (const auto& rights : std::vector<std::pair<std::int32_t, bool>>{{0, true}, {1, true}, {2, false}, {7, false}})
    {
        Set(L"OwningManagerAccountRights", rights.first);
        EXPECT_EQ(model->IsOwnerRight2Missing(), rights.second) << rights.first;
    }

    model->SendOwnerRight2Request();
    model->ActivateAlwaysOnline();
    // The single line belongs to the request. Turning on always-online sends nothing through the
    // control center and shows up only as a setting.
    EXPECT_EQ(journal->Lines(), (std::vector<std::string>{"fn 7 2 2"}));
    EXPECT_TRUE(settings->GetBool(L"Always_Online"));

    // Without settings there is no model: Create gives null, so a caller has to check the result.
    EXPECT_EQ(ConfigurationWizardManagedDeviceModel::Create(nullptr, {}), nullptr);
}

TEST_F(ManagedDeviceModel, DisplayNameNeedsAnAccountProfile)
{
    const auto model = MakeModel();
    auto name = model->GetDisplayName(login);
    EXPECT_EQ(name.code, 0);
    EXPECT_EQ(name.name, "Dana Admin");
    // The profile and the account name are taken away together, so the empty name cannot come from
    // a leftover in the login result.
    login->hasProfile = false;
    login->accountName.clear();
    qxtestlog::LogCapture log;
    name = model->GetDisplayName(login);
    EXPECT_EQ(name.code, 1);
    EXPECT_EQ(name.name, "");
    EXPECT_TRUE(log.Contains("Configuration: Unable to access account profile"));
}

} // namespace
