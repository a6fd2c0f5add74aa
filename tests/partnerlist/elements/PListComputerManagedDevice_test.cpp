// The computer entry as managed device: its device, the manager packets, the
// managers it adds and the answers of a device assignment, over hand-run
// dispatchers and a clock the test moves.

#include "partnerlist/elements/PListComputer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/weak_ptr.hpp>

#include "GroupTestSupport.h"
#include "RecordingRouter.h"
#include "foundation/commands/ManagementInfo.h"
#include "foundation/version/Flavour.h"
#include "ipc/controlcenter/ControlCenterIPCImplementation.h"
#include "partnerlist/elements/PListAssignmentAnswer.h"
#include "tests/support/FakeManagedDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualDeadlineTimer.h"
#include "tests/support/PListTestBundle.h"
#include "tests/support/RecordingUserSettings.h"

namespace
{

using qxgrouptest::Events;
using qxgrouptest::Recorder;
using qxpartnerlist::IPListComputer;
using qxpartnerlist::PListAccountID;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListConnectionData;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMarrockID;
using qxpartnerlist::PListOnlineStateDetails;
using qxpartnerlist::Detail::PListComputer;
using qxpartnerlist::Detail::PListComputerData;
using qxpartnerlist::Detail::PListComputerDependecy;
using qxpltest::FakeManagedDevice;

constexpr std::uint32_t kComputer = 5;
constexpr std::uint32_t kMarrock = 123456789;
constexpr std::uint32_t kGroup = 31;

// Two different ids: kManagement is the one a held device carries, kOther stands for a device the
// entry does not hold. Tests that pass kOther therefore take the mismatch path.
const boost::uuids::uuid kManagement = boost::uuids::string_generator()("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
const boost::uuids::uuid kOther = boost::uuids::string_generator()("{ffeeddcc-bbaa-9988-7766-554433221100}");

// Group 31 is the default. One test passes 0 instead, because the factory refuses a device outside
// a group. The record starts without a managed device, so tests that need one set it before the
// entry is created.
PListComputerData Record(std::uint32_t group = kGroup)
{
    return PListComputerData(PListComputerID(kComputer), PListMarrockID(kMarrock), PListGroupID(group), L"pc",
                             PListOnlineStateDetails(7, 8), {}, {}, {}, 1, 28, 27, false, PListConnectionData());
}

// A record of management information for the given computer.
qxhelper::ManagedDeviceCommands::ManagementInfo Info(std::uint32_t computer, const boost::uuids::uuid& id = kManagement)
{
    // The information is written as a command, serialized and read back, so the tests hand the
    // entry a record that went through the same Deserialize as one from the wire. Parameter 1 is
    // the management id, 2 the computer and 4 the kMarrock value that the record also holds.
    qxhelper::BCommand command(0);
    command.AddParamUUID(1, id);
    command.AddParamValue(2, computer);
    command.AddParamValue(3, std::uint32_t(7));
    command.AddParamValue(4, kMarrock);
    return qxhelper::ManagedDeviceCommands::ManagementInfo::Deserialize(command.Serialize());
}

// Nothing runs by itself here: calls on the entry post steps, bundle.RunAll executes them, and
// time passes when a test calls timers->Advance. A test that checks results before RunAll sees
// just what the call did synchronously.
class ManagedDeviceEntryTest : public ::testing::Test
{
protected:
    qxtestlog::LogCapture log;
    qxpltest::PListTestBundle bundle;
    std::shared_ptr<qxpeers::RecordingUserSettings> settings = std::make_shared<qxpeers::RecordingUserSettings>();
    std::shared_ptr<qxtesttimer::ManualDeadlineTimerFactory> timers =
        std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>();
    boost::shared_ptr<qxcomputertest::RecordingRouter> router = boost::make_shared<qxcomputertest::RecordingRouter>();
    std::shared_ptr<Events> events = std::make_shared<Events>();
    // A channel without a link: the assignment it is asked for stays pending.
    std::shared_ptr<qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation> channel =
        std::make_shared<qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation>();

    void SetUp() override
    {
        // The flavour is state outside the fixture that decides whether the device features exist.
        // It has to be set before the entry is used, and TearDown resets it so that the next test
        // does not inherit it.
        qxversion::SetFlavour(29);
        // Replaces the bundle's own dependency with one that also has user settings and the
        // assignment channel. Both are needed for assignments: the settings tell whether the entry
        // is this device, and the channel receives the request.
        bundle.dependency = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
            bundle.gui, bundle.backend, bundle.session, settings, nullptr, nullptr,
            qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, nullptr, nullptr, nullptr, bundle.sender,
            true, channel);
        bundle.dependency->RefreshSessionData();
    }
    void TearDown() override
    {
        // Timer handlers may post further steps, so the dispatchers run once before and once after
        // them. The continuations kept in sent and provider are dropped last, because they can
        // hold an entry alive.
        bundle.RunAll();
        timers->RunReady();
        bundle.RunAll();
        bundle.sender->sent.clear();
        bundle.sender->provider.clear();
        qxversion::Detail::ResetFlavour();
    }

    boost::shared_ptr<PListComputer> Make(const PListComputerData& data = Record())
    {
        const auto dependency = boost::make_shared<PListComputerDependecy>(bundle.dependency, router);
        // Assignments use the test's timers with a bound of 25 seconds. The tests below advance by
        // 24 and then 1 second to stand on both sides of it.
        dependency->SetAssignmentBound(timers, boost::posix_time::seconds(25));
        auto computer = PListComputer::Create(dependency, data);
        // The slot captures its own shared pointer to the list and not the fixture, so a late
        // signal still has a valid target. The flag of the signal is dropped here; a test sees the
        // number of forwards and their order among the answers.
        auto e = events;
        computer->RegisterComputerChangedSlot([e](const boost::shared_ptr<IPListComputer>&, boost::logic::tribool)
                                              { e->push_back("changed"); });
        return computer;
    }

    // An entry that holds a device under kManagement with the given rights.
    boost::shared_ptr<PListComputer> MakeManaged(const boost::shared_ptr<FakeManagedDevice>& device,
                                                 std::uint32_t rights = 7)
    {
        // The id and rights are set on the device before the entry exists, and the state 3 goes in
        // with the record. The entry thus starts out managed without a change signal, and the
        // events list stays empty until the test acts.
        device->managementId = kManagement;
        device->rights = rights;
        PListComputerData data = Record();
        data.SetManagedDevice(device);
        data.SetManagedDeviceState(3);
        return Make(data);
    }

    // A test makes the entry count as this device by passing the entry's kMarrock as the session's
    // id, with 0 for the server and false for multi-user. The values are signed, hence the casts
    // at the callers; 123456789 fits into 32 signed bits.
    void SetClientId(std::int32_t session, std::int32_t server, bool multiUser)
    {
        settings->SetValue(L"ClientIdOfSession", qxhelper::PropertyValue(session), 0, qxhelper::ChangedByUser);
        settings->SetValue(L"ClientIDOfServer", qxhelper::PropertyValue(server), 0, qxhelper::ChangedByUser);
        settings->SetValue(L"MultiUserSupportActivated", qxhelper::PropertyValue(multiUser), 0,
                           qxhelper::ChangedByUser);
    }
};

// ---- the device and the manager packets -----------------------------------------

TEST_F(ManagedDeviceEntryTest, ManagerRemovedForTheHeldDeviceDropsItOnce)
{
    const auto device = boost::make_shared<FakeManagedDevice>();
    const auto computer = MakeManaged(device);

    computer->OnManagerRemoved(kManagement);
    bundle.RunAll();

    // Reason 1 is also what the device gets when a manager is added for another id, whereas a
    // second information disposes it with 3. The one-element list proves as well that it is
    // disposed a single time.
    EXPECT_EQ(device->disposeReasons, std::vector<std::int32_t>({1}));
    EXPECT_EQ(computer->GetManagedDeviceState(), 2);
    EXPECT_FALSE(computer->GetManagedDevice());
    EXPECT_EQ(*events, Events({"changed"}));
}

TEST_F(ManagedDeviceEntryTest, ManagerRemovedForAnotherIdLogsItBracedAndKeepsTheDevice)
{
    const auto device = boost::make_shared<FakeManagedDevice>();
    const auto computer = MakeManaged(device);

    computer->OnManagerRemoved(kOther);
    bundle.RunAll();

    EXPECT_TRUE(log.Contains(
        "PListComputer::OnManagerRemoved: Invalid ManagementID: {ffeeddcc-bbaa-9988-7766-554433221100}"));
    EXPECT_TRUE(device->disposeReasons.empty());
    // Reads the backend copy, so the check holds for the side that handled the packet and does not
    // depend on a forward to the GUI copy. The empty events list then shows that no forward
    // happened.
    EXPECT_EQ(computer->GetBackendData().GetManagedDeviceState(), 3u);
    EXPECT_TRUE(events->empty());
}

TEST_F(ManagedDeviceEntryTest, SecondInformationReplacesTheDeviceWithTwoForwards)
{
    const auto device = boost::make_shared<FakeManagedDevice>();
    const auto computer = MakeManaged(device);

    // The information names the same management id as the held device. Even so the old object is
    // disposed with reason 3 and replaced, which costs two change signals, while the state ends at
    // 3 as before.
    computer->ManagedDeviceInfoArrived(Info(kComputer), nullptr);
    bundle.RunAll();

    EXPECT_EQ(device->disposeReasons, std::vector<std::int32_t>({3}));
    EXPECT_TRUE(log.Contains("ManagedDeviceInfoArrived: Received a second managed device for the same computer!"));
    EXPECT_EQ(*events, Events({"changed", "changed"}));
    EXPECT_EQ(computer->GetManagedDeviceState(), 3);
    EXPECT_NE(computer->GetBackendData().GetManagedDevice(), device);
}

TEST_F(ManagedDeviceEntryTest, RefusedDeviceStillMeansManaged)
{
    // The factory refuses a device outside any group.
    const auto computer = Make(Record(0));
    // The answer goes to a list of its own, so the change signals in events cannot mix with it.
    // The caller hears success although no device could be made: state 3 and a null device are a
    // valid pair.
    const auto events2 = std::make_shared<Events>();

    computer->ManagedDeviceInfoArrived(Info(kComputer), Recorder(events2));
    bundle.RunAll();

    EXPECT_EQ(computer->GetManagedDeviceState(), 3);
    EXPECT_FALSE(computer->GetManagedDevice());
    EXPECT_EQ(*events2, Events({"result"}));
}

TEST_F(ManagedDeviceEntryTest, NoInformationSetsState2)
{
    const auto computer = Make();
    // The record was made without a state of its own, so the 2 checked below comes from this call,
    // and it reaches the GUI copy with one signal.
    computer->ManagedDeviceInfoNotAvailable();
    bundle.RunAll();
    EXPECT_EQ(computer->GetManagedDeviceState(), 2);
    EXPECT_EQ(*events, Events({"changed"}));
}

TEST_F(ManagedDeviceEntryTest, ManagerAddedWithAnotherMarrockIdIsLoggedWithTheComputerId)
{
    const auto device = boost::make_shared<FakeManagedDevice>();
    const auto computer = MakeManaged(device);

    // kMarrock + 1 contradicts the entry's own id, so the packet is rejected before it touches the
    // held device. The log line names the computer id 5 and not the wrong value 123456790.
    computer->OnManagerAdded(kOther, 7, kMarrock + 1);
    bundle.RunAll();

    EXPECT_TRUE(log.Contains("PListComputer::OnManagerAdded(): Received inconsistent BuddyID: 5"));
    EXPECT_TRUE(device->disposeReasons.empty());
    EXPECT_TRUE(bundle.sender->provider.empty());
}

TEST_F(ManagedDeviceEntryTest, RepeatedManagerAddedAppliesTheReceivedRights)
{
    const auto device = boost::make_shared<FakeManagedDevice>();
    const auto computer = MakeManaged(device, 7);

    computer->OnManagerAdded(kManagement, 7, kMarrock);
    // The rights 7 equal those the device already has, so nothing is passed on. The exact list
    // {12} further down would also show an update for 7 that came later through a posted step.
    EXPECT_TRUE(device->rightsUpdates.empty());

    // Same id but rights 12 instead of 7: the device stays and is told the new rights. The entry's
    // own record does not change, which is why no signal is expected.
    computer->OnManagerAdded(kManagement, 12, kMarrock);
    bundle.RunAll();

    EXPECT_EQ(device->rightsUpdates, std::vector<std::int32_t>({12}));
    EXPECT_TRUE(log.Contains("Received a second ManagerAdded-Command but with different rights! Trigger "
                             "OnRightsUpdate."));
    EXPECT_TRUE(device->disposeReasons.empty());
    EXPECT_TRUE(events->empty());
}

TEST_F(ManagedDeviceEntryTest, ManagerAddedForAnotherDeviceDropsTheHeldOne)
{
    const auto device = boost::make_shared<FakeManagedDevice>();
    const auto computer = MakeManaged(device);

    // The id differs from the held one, so the entry treats its device as gone, just as after a
    // removal: reason 1, state 2 and one signal. The packet alone does not bring a new device into
    // the record.
    computer->OnManagerAdded(kOther, 7, kMarrock);
    bundle.RunAll();

    EXPECT_EQ(device->disposeReasons, std::vector<std::int32_t>({1}));
    EXPECT_EQ(computer->GetManagedDeviceState(), 2);
    EXPECT_EQ(*events, Events({"changed"}));
}

// Each check of AddManagerToDevice stops it with its own line and sends
// nothing.
TEST_F(ManagedDeviceEntryTest, AddManagerToDeviceStopsAtTheFirstFailedCheck)
{
    struct Case
    {
        const char* name;
        std::uint32_t state;
        bool device;
        const char* line;
    };
    // The rows follow the order of the checks, and each passes the ones before its own. The first
    // has a device, so state 2 must be what stops it; the third has state 3 and a device, and
    // lacks just the key of account 4242.
    const Case cases[] = {
        {"state 2", 2, true, "PListComputer::AddManagerToDevice: we are not manager"},
        {"no device", 3, false, "PListComputer::AddManagerToDevice: managed device is null"},
        {"account without key", 3, true, "PListComputer::AddManagerToDevice: no key for account"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PListComputerData data = Record();
        data.SetManagedDeviceState(c.state);
        if (c.device)
            data.SetManagedDevice(boost::make_shared<FakeManagedDevice>());
        const auto computer = Make(data);
        // Moves the mark to this row, so the text printed on failure starts with what this row
        // logged.
        log.Mark();

        computer->AddManagerToDevice(PListAccountID(4242));
        bundle.RunAll();

        EXPECT_TRUE(log.Contains(c.line)) << log.Since();
        EXPECT_TRUE(bundle.sender->provider.empty());
    }
}

TEST_F(ManagedDeviceEntryTest, ResyncNeedsAManagedDevice)
{
    PListComputerData data = Record();
    data.SetManagedDeviceState(2);
    // The log is checked without running a dispatcher, so the refusal happens inside the call
    // itself.
    Make(data)->ResyncManagedDevice();
    EXPECT_TRUE(log.Contains("PListComputer::ResyncManagedDevice: we are not manager"));
}

TEST_F(ManagedDeviceEntryTest, WithoutTheDeviceFeaturesNothingHappens)
{
    const auto device = boost::make_shared<FakeManagedDevice>();
    const auto computer = MakeManaged(device);
    // The flavour changes after the entry was made with a device and state 3. The calls below
    // still find the feature missing, so it is looked up at each call and not remembered from
    // creation.
    qxversion::SetFlavour(2);

    computer->OnManagerRemoved(kManagement);
    computer->OnManagerAdded(kOther, 7, kMarrock);
    computer->ManagedDeviceInfoNotAvailable();
    bundle.RunAll();

    // The getter answers 0 although the record holds 3. This call also writes the
    // GetManagedDeviceState line that the last check looks for, so it has to come before that
    // check.
    EXPECT_EQ(computer->GetManagedDeviceState(), 0);
    EXPECT_TRUE(device->disposeReasons.empty());
    EXPECT_TRUE(log.Contains("PListComputer::OnManagerRemoved: DeviceManagement not found"));
    EXPECT_TRUE(log.Contains("PListComputer::OnManagerAdded: DeviceManager not found"));
    EXPECT_TRUE(log.Contains("PListComputer::ManagedDeviceInfoNotAvailable(): DeviceManager not found"));
    EXPECT_TRUE(log.Contains("PListComputer::GetManagedDeviceState(): DeviceManager not found"));
}

// ---- the answers of an assignment ----------------------------------------------------

TEST_F(ManagedDeviceEntryTest, AssignmentOnADisposedEntryAnswersAtOnce)
{
    const auto computer = Make();
    // The callback records into the same list as the change signals. A single entry therefore
    // shows both that the caller is answered once and that disposal forwards nothing.
    computer->Dispose(2);
    computer->AssignAsManagedDeviceAsync(L"", 3, Recorder(events));
    bundle.RunAll();
    EXPECT_EQ(*events, Events({"error 1/5 AssignAsManagedDeviceAsync called on disposed object"}));
}

TEST_F(ManagedDeviceEntryTest, WithoutTheFeatureTheAssignmentAnswersNotAvailable)
{
    SetClientId(static_cast<std::int32_t>(kMarrock), 0, false);
    const auto computer = Make();
    qxversion::SetFlavour(2);
    computer->AssignAsManagedDeviceAsync(L"", 3, Recorder(events));
    bundle.RunAll();
    // 30 seconds lie beyond the bound of 25. Had the refused assignment left its timer running, a
    // second answer would show up in the list.
    timers->Advance(boost::posix_time::seconds(30));
    bundle.RunAll();
    EXPECT_EQ(*events, Events({"error 1/7 "}));
    EXPECT_TRUE(log.Contains("PListComputer::AssignAsManagedDeviceAsync: feature ManagedDevice is not available"));
}

TEST_F(ManagedDeviceEntryTest, AReplacedAssignmentHearsSoAndTheNewerOneStaysPending)
{
    SetClientId(static_cast<std::int32_t>(kMarrock), 0, false);
    const auto computer = Make();
    const auto first = std::make_shared<Events>();

    computer->AssignAsManagedDeviceAsync(L"", 3, Recorder(first));
    // Lets the first request get under way before the second starts, so it is pending when it is
    // replaced. Separate lists tell which of the two callers was answered.
    bundle.RunAll();
    computer->AssignAsManagedDeviceAsync(L"", 3, Recorder(events));
    bundle.RunAll();

    EXPECT_EQ(*first, Events({"error 1/1 The device assignment was replaced by a newer one."}));
    EXPECT_TRUE(events->empty());
}

TEST_F(ManagedDeviceEntryTest, AnAssignmentWithoutManagerAddedEndsAtTheBound)
{
    SetClientId(static_cast<std::int32_t>(kMarrock), 0, false);
    const auto computer = Make();

    computer->AssignAsManagedDeviceAsync(L"", 3, Recorder(events));
    bundle.RunAll();
    // One second short of the bound: 24 of 25 seconds have passed, and the caller must not have
    // heard anything. The next second completes 25 and brings the error.
    timers->Advance(boost::posix_time::seconds(24));
    bundle.RunAll();
    EXPECT_TRUE(events->empty());

    timers->Advance(boost::posix_time::seconds(1));
    bundle.RunAll();
    EXPECT_EQ(*events, Events({"error 1/2 The device assignment got no answer in time."}));

    // A packet after the bound no longer counts as the assignment's.
    computer->OnManagerAdded(kManagement, 7, kMarrock);
    bundle.RunAll();
    // Another 60 seconds would bring out a timer that the late packet had started again. The size
    // of 1 rules out a second answer and, since the list is shared, a change signal too.
    timers->Advance(boost::posix_time::seconds(60));
    bundle.RunAll();
    EXPECT_EQ(events->size(), 1u);
}

TEST_F(ManagedDeviceEntryTest, AnAssignmentWhoseEntryGoesIsAnsweredAtOnce)
{
    SetClientId(static_cast<std::int32_t>(kMarrock), 0, false);
    {
        // The test's own pointer ends with this block. Steps and kept continuations may still hold
        // the entry, so they are cleared and run below before the answer is expected.
        const auto computer = Make();
        computer->AssignAsManagedDeviceAsync(L"", 3, Recorder(events));
        bundle.RunAll();
    }
    bundle.sender->sent.clear();
    bundle.sender->provider.clear();
    bundle.RunAll();
    EXPECT_EQ(*events, Events({"error 1/1 The device assignment ended without an outcome."}));
    // Now the bound itself passes. The answer given when the entry went away must have used up the
    // callback, so the timer adds nothing.
    timers->Advance(boost::posix_time::seconds(25));
    bundle.RunAll();
    EXPECT_EQ(events->size(), 1u);
}

} // namespace
