// The managed device of a computer: made by the factory, registered with the
// managed-device router, fed by pushed packets and by its computer entry, and
// publishing every change to its GUI copy. What it sends is observed at the
// command sender; the GUI side and the backend run by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/system/error_code.hpp>

#include "foundation/version/Flavour.h"
#include "partnerlist/commands/manageddevice/PListManagedDeviceCommandRouter.h"
#include "partnerlist/commands/manageddevice/PListManagedDeviceDependency.h"
#include "partnerlist/commands/manageddevice/PListManagedDeviceFactory.h"
#include "tests/partnerlist/commands/manageddevice/CommandTestSupport.h"
#include "tests/partnerlist/commands/manageddevice/RouterTestSupport.h"
#include "tests/support/FullRightsCompany.h"
#include "tests/support/LogCapture.h"

using qxmdtest::Entry;
using qxpartnerlist::IPListManagedDevice;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::Detail::IPListManagedDeviceBackend;
using qxpartnerlist::Detail::PListManagedDeviceCommandRouter;
using qxpartnerlist::Detail::PListManagedDeviceDependency;
using qxpartnerlist::Detail::PListManagedDeviceFactory;

namespace
{
constexpr std::uint32_t kDeviceAccount = 4711; // the bundle's session
constexpr std::uint32_t kDeviceSession = 99;
constexpr std::uint32_t kDeviceBuddy = 0x1092;
constexpr std::uint32_t kThisDevice = 0x5151;
constexpr std::uint32_t kGroup = 5;
const boost::uuids::uuid kManagementId = qxroutertest::ManagementId(0xAB);

// Builds a record keyed by parameter number. The defaults are added with emplace, which leaves an
// existing key alone, so a test that passes 8 or 9 itself keeps its own value: {8, 12} stays
// account 12 and does not become 4711. The entry is serialized and read back, so the device starts
// from a record that has been through the wire form.
qxhelper::ManagedDeviceCommands::ManagementInfo Info(std::map<std::uint8_t, std::uint32_t> values)
{
    values.emplace(2, kDeviceBuddy);
    values.emplace(4, kThisDevice);
    values.emplace(8, kDeviceAccount);
    return qxhelper::ManagedDeviceCommands::ManagementInfo::Deserialize(
        qxmdtest::EntryCommand(Entry{kManagementId, values}).Serialize());
}

// Holds one bundle and one packet channel for a test. Work the device posts waits in the bundle
// until RunAll, so a test can look at the state before and after a forward; commands it sends stay
// with the bundle's sender until the test answers or clears them.
class ManagedDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override { qxversion::SetFlavour(29); }
    // The flavour is process-wide, and under this one the logger keeps its
    // own folder: left set, the next case's log capture would read nothing.
    void TearDown() override { qxversion::Detail::ResetFlavour(); }

    // A device of the given record on this bundle, with a counter of the
    // change signal.
    boost::shared_ptr<IPListManagedDeviceBackend> Make(const std::map<std::uint8_t, std::uint32_t>& values = {},
                                                       qxmdtest::CommandBundle* on = nullptr)
    {
        // A test that needs other session data passes its own bundle; the packet channel is the
        // fixture's in either case.
        qxmdtest::CommandBundle& b = on ? *on : bundle;
        // Each call replaces the fixture's router. Registrations of earlier routers stay listed on
        // the channel, but Deliver skips the ones whose handle has been dropped.
        router = PListManagedDeviceCommandRouter::Create(b.dependency, channel);
        auto dependency = boost::make_shared<PListManagedDeviceDependency>(b.dependency, router, nullptr);
        auto device = PListManagedDeviceFactory::CreateManagedDevice(dependency, Info(values), PListGroupID(kGroup),
                                                                     true);
        // The factory may answer null, which is handed on so that the test can report it. The slot
        // is connected before anything has run, so the posted first forward is counted too; tests
        // that count later changes set the counter back to 0 first.
        if (device)
            device->GetManagedDevice()->RegisterManagedDeviceChangedSlot(
                [this](const boost::shared_ptr<IPListManagedDevice>&) { ++changes; });
        return device;
    }

    // Sends a packet with the new value in parameter 1 and the buddy in parameter 2, addressed to
    // the bundle's session. The result is the number of channel callbacks reached, not whether a
    // device took the value: after a deregistration the router still gets the packet. Whatever the
    // outcome, the packet must be acknowledged exactly once.
    std::size_t Push(std::uint8_t type, std::uint32_t value)
    {
        auto ack = std::make_shared<qxroutertest::AckRecord>();
        const std::size_t delivered =
            channel->Deliver(type, qxroutertest::MakePacket(type, {{1, value}, {2, kDeviceBuddy}}, kDeviceAccount, kDeviceSession, ack));
        // The queues run before the acknowledgement is checked, so the count holds whether the
        // answer is given at once or posted.
        bundle.RunAll();
        EXPECT_EQ(ack->calls, 1);
        return delivered;
    }

    // Declared first and so destroyed last: what the router and the bundle log while they go away
    // still meets a live capture.
    qxtestlog::LogCapture log;
    qxmdtest::CommandBundle bundle;
    std::shared_ptr<qxroutertest::FakePacketChannel> channel = std::make_shared<qxroutertest::FakePacketChannel>();
    boost::shared_ptr<PListManagedDeviceCommandRouter> router;
    int changes = 0;
};
} // namespace

TEST_F(ManagedDeviceTest, TheFactoryRefusesWithoutFeatureDependencyOrGroup)
{
    // Built once while the flavour is 29 and shared by the cases, so a refusal comes from the one
    // condition a case changes.
    auto dependency = boost::make_shared<PListManagedDeviceDependency>(
        bundle.dependency, PListManagedDeviceCommandRouter::Create(bundle.dependency, channel), nullptr);
    struct Case
    {
        const char* name;
        std::int32_t flavour;
        bool withDependency;
        std::uint32_t group;
        // The complete list of factory lines expected. The count is compared as well, so an empty
        // list means the refusal must be silent, as it is with the feature off, and the row
        // lacking both dependency and group must name the dependency alone.
        std::vector<std::string> lines;
    };
    const std::string where = "PListManagedDeviceFactory::CreateManagedDevice: ";
    const Case cases[] = {
        {"feature off", 2, true, kGroup, {}},
        {"no dependency", 29, false, kGroup, {where + "dependency is null"}},
        {"group 0", 29, true, 0, {where + "groupId is invalid"}},
        {"the dependency is checked first", 29, false, 0, {where + "dependency is null"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        qxversion::SetFlavour(c.flavour);
        log.Mark();
        EXPECT_FALSE(PListManagedDeviceFactory::CreateManagedDevice(c.withDependency ? dependency : nullptr,
                                                                    Info({}), PListGroupID(c.group), true));
        EXPECT_EQ(log.Count("PListManagedDeviceFactory"), c.lines.size()) << log.Since();
        for (const auto& line : c.lines)
            EXPECT_TRUE(log.Contains(line)) << log.Since();
    }
    // Set again so that the final check does not depend on which case stands last in the table.
    qxversion::SetFlavour(29);
    // The counter-check: the same dependency gives a device once flavour, dependency and group are
    // all in order.
    EXPECT_TRUE(PListManagedDeviceFactory::CreateManagedDevice(dependency, Info({}), PListGroupID(kGroup), true));
}

TEST_F(ManagedDeviceTest, ANewDeviceShowsItsRecordAfterTheFirstForward)
{
    // Value 3 is read back below as the rights, 6 as the options and 10 as the move restrictions.
    auto device = Make({{3, 7}, {6, 5}, {10, 2}});
    ASSERT_TRUE(device);
    EXPECT_EQ(changes, 0) << "the first forward is posted";
    bundle.RunAll();
    EXPECT_EQ(changes, 1);
    const auto view = device->GetManagedDevice();
    // Repeated calls must answer the same object, because the other tests take the view once and
    // expect later forwards to show up in it.
    EXPECT_EQ(view.get(), device->GetManagedDevice().get());
    EXPECT_EQ(view->GetManagementID(), kManagementId);
    EXPECT_EQ(view->GetRights(), 7);
    EXPECT_EQ(view->GetMoveRestrictions(), 2);
    EXPECT_EQ(view->GetOptions().GetValue(), 5u);
    EXPECT_TRUE(view->GetTimestamp().is_not_a_date_time());
    EXPECT_FALSE(view->GetMobileWake());
    // The backend keeps values of its own beside the GUI copy; after the first forward both must
    // agree with the record.
    EXPECT_EQ(device->GetBackendManagementID(), kManagementId);
    EXPECT_EQ(device->GetBackendRights(), 7u);
    EXPECT_EQ(bundle.sender->Count(), 0u) << "a new device sends nothing";
}

TEST_F(ManagedDeviceTest, OptionsFlagFollowsTheOptionBits)
{
    // The rows agree with this rule: with bit 1 clear the flag is true (0, 5); with bit 1 set it
    // needs bit 2 and also bit 0 or bit 18. So 3 fails for lack of bit 2, 6 has bits 1 and 2 but
    // neither of the others, while 7 and 0x40006 pass.
    const std::pair<std::uint32_t, bool> cases[] = {
        {0, true}, {2, false}, {3, false}, {5, true}, {6, false}, {7, true}, {0x40006, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        auto device = Make({{6, c.first}});
        bundle.RunAll();
        EXPECT_EQ(device->GetManagedDevice()->GetOptionsFlag(), c.second);
        // Takes the device out of the router before the next round makes another for the same
        // buddy. Reason 0 sends nothing.
        device->Dispose(0);
    }
}

TEST_F(ManagedDeviceTest, PushedChangesAreAppliedAndForwarded)
{
    auto device = Make({{3, 1}});
    bundle.RunAll();
    const auto view = device->GetManagedDevice();
    // Drops the count of the first forward, so that the three pushes below add up to exactly 3.
    changes = 0;

    // One callback reached shows that the router registered this packet type once. A failure ends
    // the test here, since the values below would mean nothing without a delivery.
    ASSERT_EQ(Push(qxpartnerlist::Detail::ManagedDeviceWire::RightsUpdateType, 7), 1u);
    EXPECT_EQ(view->GetRights(), 7);
    // A push has to reach both copies, the backend's and the one the GUI reads.
    EXPECT_EQ(device->GetBackendRights(), 7u);
    ASSERT_EQ(Push(qxpartnerlist::Detail::ManagedDeviceWire::OptionsChangedType, 0x40006), 1u);
    EXPECT_EQ(view->GetOptions().GetValue(), 0x40006u);
    EXPECT_TRUE(view->GetOptionsFlag());
    ASSERT_EQ(Push(qxpartnerlist::Detail::ManagedDeviceWire::MoveRestrictionsChangedType, 2), 1u);
    EXPECT_EQ(view->GetMoveRestrictions(), 2);
    EXPECT_EQ(changes, 3);

    // The entry's own rights update takes the same way; online changes are
    // kept, not forwarded.
    device->OnRightsUpdate(9);
    // Adds nothing to the counter: it goes from 3 to 4, and that one step belongs to the rights
    // update.
    device->SetOnline(false);
    EXPECT_EQ(view->GetRights(), 7) << "the GUI copy changes only when the forward runs";
    bundle.RunAll();
    EXPECT_EQ(view->GetRights(), 9);
    EXPECT_EQ(changes, 4);
    // Taking over a change from outside must not send it out again.
    EXPECT_EQ(bundle.sender->Count(), 0u);
}

// Goes through the dispose reasons 0 to 3. Reason 2 alone sends a sync, command 11, to the device
// itself; after each of the four the router must no longer find a receiver for the buddy.
TEST_F(ManagedDeviceTest, OnlyRemovalByUsTellsTheDeviceAndEveryReasonDeregisters)
{
    for (const std::int32_t reason : {0, 1, 2, 3})
    {
        SCOPED_TRACE(reason);
        // Without this the command 11 left by reason 2 would be counted against reason 3.
        bundle.sender->Clear();
        auto device = Make({{3, 1}});
        bundle.RunAll();
        device->Dispose(reason);
        bundle.RunAll();
        if (reason == 2)
        {
            ASSERT_EQ(bundle.sender->Types(), (std::vector<std::uint8_t>{11}));
            const auto sync = bundle.sender->Find(11);
            EXPECT_EQ(sync.kind, qxmdtest::Outgoing::Device);
            // The target is value 4 of the record, the device's own number, not the buddy from
            // value 2.
            EXPECT_EQ(sync.target, kThisDevice);
            EXPECT_EQ(sync.uuid, kManagementId);
        }
        else
        {
            EXPECT_EQ(bundle.sender->Count(), 0u);
        }

        log.Mark();
        // The device is still held by the local pointer here, so it is Dispose that takes it out
        // of the router and not its destruction.
        Push(qxpartnerlist::Detail::ManagedDeviceWire::RightsUpdateType, 7);
        // 4242 is kDeviceBuddy, 0x1092, in decimal.
        EXPECT_TRUE(log.Contains("No command receiver for buddyID 4242 found")) << log.Since();
        // The view still holds the 1 from the record: the pushed 7 reached the channel but not the
        // device.
        EXPECT_EQ(device->GetManagedDevice()->GetRights(), 1);
    }
}

// After Dispose(2) the caller drops its last pointer while command 11 is unanswered. The pending
// sync has to own the device until the failure is logged, and must release it afterwards.
TEST_F(ManagedDeviceTest, AFailedRemovalSyncIsLoggedAfterTheEntryLetGo)
{
    auto device = Make();
    bundle.RunAll();
    device->Dispose(2);
    boost::weak_ptr<IPListManagedDeviceBackend> weak = device;
    device.reset();
    EXPECT_FALSE(weak.expired()) << "the running sync keeps the device";
    log.Mark();
    qxmdtest::Fail(bundle.sender->Find(11), boost::system::errc::make_error_code(boost::system::errc::io_error));
    bundle.RunAll();
    EXPECT_EQ(log.Count("PListManagedDevice::Dispose: SyncDeviceCommand failed."), 1u) << log.Since();
    // The sender keeps the commands it was given, with their callbacks. They are cleared first so
    // that nothing held there keeps the device when the expiry is checked.
    bundle.sender->Clear();
    EXPECT_TRUE(weak.expired());
}

// The first argument of OnDeviceMoved selects the path: 1 is a move made here, 0 one that was
// pushed. An own move sends command 11 to the device, on its success command 8 for the shares and,
// if a new owner is given, command 51 at the end. Each step waits for the answer to the one
// before, so the test answers them one by one.
TEST_F(ManagedDeviceTest, OurOwnMoveSyncsWithTheNewGroupAndForwardsAtOnce)
{
    auto device = Make({{3, 6}});
    bundle.RunAll();
    changes = 0;

    device->OnDeviceMoved(1, PListGroupID(kGroup), PListGroupID(9), boost::none);
    bundle.RunAll();
    EXPECT_EQ(changes, 1) << "forwarded before any answer";
    // The sync with the shares starts with the device's own sync.
    ASSERT_EQ(bundle.sender->Types(), (std::vector<std::uint8_t>{11}));
    // Command 8 goes out only after this success, which is why the list of types above held 11
    // alone.
    qxmdtest::Succeed(bundle.sender->Find(11));
    bundle.RunAll();
    const auto shares = bundle.sender->Find(8);
    EXPECT_EQ(shares.command.GetParamValue<std::uint32_t>(2).second, kDeviceBuddy);
    EXPECT_EQ(shares.command.GetParamValue<std::uint32_t>(3).second, 9u) << "the new group";
    log.Mark();
    // An empty list is enough to end the sync: no owner was given, so the success line follows
    // without a further command.
    qxmdtest::Succeed(shares, qxmdtest::ListAnswer(qxmdtest::ManagementList({})));
    bundle.RunAll();
    EXPECT_TRUE(log.Contains("PListManagedDevice::OnMoveByOurself(): SyncWithSharesCommand success.")) << log.Since();

    // A pushed move only changes the group and forwards.
    bundle.sender->Clear();
    device->OnDeviceMoved(0, PListGroupID(9), PListGroupID(11), boost::none);
    bundle.RunAll();
    EXPECT_EQ(bundle.sender->Count(), 0u);
    EXPECT_EQ(changes, 2);

    // Our own move to another owner's group changes the owner at the end.
    device->OnDeviceMoved(1, PListGroupID(11), PListGroupID(12), 33u);
    bundle.RunAll();
    qxmdtest::Succeed(bundle.sender->Find(11));
    bundle.RunAll();
    EXPECT_EQ(bundle.sender->Find(8).command.GetParamValue<std::uint32_t>(3).second, 12u);
    qxmdtest::Succeed(bundle.sender->Find(8), qxmdtest::ListAnswer(qxmdtest::ManagementList({})));
    bundle.RunAll();
    // Sent once the shares have answered, with the new owner's account in parameter 1.
    EXPECT_EQ(bundle.sender->Find(51).command.GetParamValue<std::uint32_t>(1).second, 33u);
    log.Mark();
    qxmdtest::Fail(bundle.sender->Find(51), boost::system::errc::make_error_code(boost::system::errc::io_error));
    bundle.RunAll();
    // A failure in this last step is logged under the same SyncWithSharesCommand text as one in
    // the shares themselves.
    EXPECT_TRUE(log.Contains("PListManagedDevice::OnMoveByOurself(): SyncWithSharesCommand failed: ")) << log.Since();
}

TEST_F(ManagedDeviceTest, OwnDevicesAreThoseOfTheSessionAccountOrCompany)
{
    struct Case
    {
        const char* name;
        bool sessionData;
        std::uint32_t deviceAccount;
        std::int32_t sessionCompany;
        std::uint32_t deviceCompany;
        bool own;
    };
    // A device is own if its account is the session's, or if both companies are equal and not 0.
    // Account 12 differs from 4711, so the company decides: 8 and 8 match, 8 and 9 do not, and 0
    // and 0 do not count as a match. Without session data the device is not own, even though
    // account and company would fit.
    const Case cases[] = {
        {"the session's account, another company", true, kDeviceAccount, 8, 9, true},
        {"another account, no company", true, 12, 0, 0, false},
        {"another account of the session's company", true, 12, 8, 8, true},
        {"another account of another company", true, 12, 8, 9, false},
        {"no session data", false, kDeviceAccount, 8, 8, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto data = std::make_shared<qxpltest::FakeSessionData>();
        data->accountId = kDeviceAccount;
        data->sessionId = kDeviceSession;
        data->encryption = qxpltest::MakeKeyRing();
        // Company 0 leaves the session with no company object at all, not with one numbered 0.
        if (c.sessionCompany != 0)
            data->company = std::make_shared<qxtestcompany::FullRightsCompany>(c.sessionCompany);
        qxmdtest::CommandBundle own(data);
        if (!c.sessionData)
        {
            // The bundle is built from valid data first. Then its session is emptied and a new
            // dependency is put together from the bundle's own parts around that session.
            own.session->SetSessionData(nullptr);
            own.dependency = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
                own.gui, own.backend, own.session, nullptr, nullptr, nullptr,
                qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, nullptr, nullptr, nullptr, own.sender,
                true);
        }
        // Values 8 and 9 of the record carry the device's account and company; 8 takes the place
        // of the fixture's default.
        auto device = Make({{8, c.deviceAccount}, {9, c.deviceCompany}}, &own);
        own.RunAll();
        changes = 0;
        device->ForwardIfOwnDevice();
        own.RunAll();
        EXPECT_EQ(changes, c.own ? 1 : 0);

        // The mobile-wake step runs for own devices only: this build has no
        // module, which is said once when the bit comes on.
        log.Mark();
        // The device is also the receiver the router calls. The options are handed to it directly,
        // without a packet.
        const auto receiver =
            boost::dynamic_pointer_cast<qxpartnerlist::Detail::IPListManagedDeviceCommandReceiver>(device);
        ASSERT_TRUE(receiver);
        // Bit 19 comes on, stays on while bit 0 joins it, then goes off. Only the first value is a
        // change to on, so an own device logs the missing module once, not twice.
        for (const std::uint32_t options : {1u << 19, (1u << 19) | 1u, 0u})
            receiver->OnOptionsChanged(static_cast<std::int32_t>(options));
        own.RunAll();
        EXPECT_EQ(log.Count("PListManagedDeviceData::SetMobileWake: feature flag not set"), c.own ? 1u : 0u);
        // Three option changes give three forwards, plus the one from ForwardIfOwnDevice: 4 for an
        // own device, 3 for another.
        EXPECT_EQ(changes, (c.own ? 1 : 0) + 3) << "options are forwarded either way";
        EXPECT_EQ(device->GetManagedDevice()->GetOptions().GetValue(), 0u);
        EXPECT_FALSE(device->GetManagedDevice()->GetMobileWake());
        device->Dispose(0);
    }
}

TEST_F(ManagedDeviceTest, TheModulesAnswerThatTheyAreMissing)
{
    auto device = Make();
    bundle.RunAll();
    const auto view = device->GetManagedDevice();
    // Both handlers count into the same number, so an answer of either kind would show. They hold
    // it by shared pointer, which keeps it valid for as long as the completion exists.
    auto called = std::make_shared<int>(0);
    auto completion = boost::make_shared<IPListManagedDevice::ModuleCompletion>(bundle.gui, called);
    completion->SetResultHandler([called](const qxguibackend::Success&) { ++*called; });
    completion->SetErrorHandler([called](const qxguibackend::ErrorCode&) { ++*called; });

    struct Case
    {
        // Turns every kind of answer into text so that one table can hold them all: numbers and
        // flags as digits, pointers as object or empty, and a dash for calls that return nothing.
        std::function<std::string()> call; // the answer as text
        const char* answer;
        const char* line;
    };
    const auto text = [](auto value) { return std::to_string(value); };
    const auto pointer = [](const auto& value) { return std::string(value ? "object" : "empty"); };
    const Case cases[] = {
        {[&] { return text(view->IsWakeOnLanActivated()); }, "0",
         "PListManagedDevice::IsWakeOnLanActivated: Feature not available."},
        {[&] { return text(view->IsWakeOnLanRequestRunning()); }, "0",
         "PListManagedDevice::IsWakeOnLanRequestRunning: Feature not available."},
        {[&] { view->WakeupAsync(completion); return std::string("-"); }, "-",
         "PListManagedDevice::WakeupAsync: Feature not available."},
        {[&] { view->StartRemoteManagementInstallation(completion); return std::string("-"); }, "-",
         "PListManagedDevice::StartRemoteManagementInstallation: Feature not available."},
        {[&] { return text(view->GetRemoteManagementState()); }, "0",
         "PListManagedDevice::GetRemoteManagementState: Feature not available."},
        {[&] { return pointer(view->GetRemoteManagement()); }, "empty",
         "PListManagedDevice::GetRemoteManagement: Feature not available."},
        {[&] { view->StartAntiMalwareInstallationAsync(completion); return std::string("-"); }, "-",
         "PListManagedDevice::StartAntiMalwareInstallationAsync(): invalid feature!"},
        {[&] { return pointer(view->GetAntiMalwareModule()); }, "empty",
         "PListManagedDevice::GetAntiMalwareModule(): invalid feature!"},
        {[&] { return text(view->GetAntiMalwareModuleState()); }, "4",
         "PListManagedDevice::GetAntiMalwareModuleState(): invalid feature!"},
        {[&] { view->UninstallAntiMalware(completion); return std::string("-"); }, "-",
         "PListManagedDevice::UninstallAntiMalware(): invalid feature!"},
        {[&] { view->StartBackupInstallationAsync(completion); return std::string("-"); }, "-",
         "PListManagedDevice::StartBackupInstallationAsync(): invalid feature!"},
        {[&] { return pointer(view->GetBackupModule()); }, "empty",
         "PListManagedDevice::GetBackupModule(): invalid feature!"},
        {[&] { return text(view->GetBackupModuleState()); }, "5",
         "PListManagedDevice::GetBackupModuleState(): invalid feature!"},
        {[&] { view->UninstallBackup(completion); return std::string("-"); }, "-",
         "PListManagedDevice::UninstallBackup(): invalid feature!"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        log.Mark();
        EXPECT_EQ(c.call(), c.answer);
        const auto lines = log.Lines();
        // Exactly one line for each call; a second one, even with the right text, would fail.
        ASSERT_EQ(lines.size(), 1u) << log.Since();
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    }
    // Runs whatever may have been posted, so that 0 means no answer at all and not one still
    // waiting.
    bundle.RunAll();
    EXPECT_EQ(*called, 0) << "no module operation answers";

    // Above the error level the modules stay quiet. A level change reopens
    // the log, which under this flavour goes to the machine's log folder and
    // out of the capture's sight: the level changes with no flavour set.
    const auto setLogLevel = [](std::int32_t level)
    {
        qxversion::Detail::ResetFlavour();
        qxhelper::SetLogLevel(level);
        qxversion::SetFlavour(29);
    };
    setLogLevel(qxhelper::LogLevelCritical);
    log.Mark();
    EXPECT_FALSE(view->IsWakeOnLanActivated());
    // The answer must not depend on the log level: it is 5 here as in the table above.
    EXPECT_EQ(view->GetBackupModuleState(), 5);
    // The level goes back before the lines are read; the mark was set after the first change, so
    // only the two quiet calls lie in between.
    setLogLevel(0);
    EXPECT_TRUE(log.Lines().empty()) << log.Since();
    // The quiet was the modules', not a log gone elsewhere.
    EXPECT_FALSE(view->IsWakeOnLanActivated());
    // The call was made twice since the mark, once quiet and once logged, so a count of 1 proves
    // both.
    EXPECT_EQ(log.Count("IsWakeOnLanActivated: Feature not available."), 1u) << log.Since();

    // The module states keep their defaults and the module signals their
    // slots; disconnecting what was never connected does nothing.
    EXPECT_FALSE(view->GetRemoteManagementStatus().active);
    // The status records begin at 0, although the module state calls above answer 4 and 5: the two
    // are separate values.
    EXPECT_EQ(view->GetAntiMalwareStatus().state, 0u);
    EXPECT_EQ(view->GetBackupStatus().state, 0u);
    EXPECT_TRUE(view->RegisterBackupChangedSlot([] {}).connected());
    view->DisconnectBackup();
    view->DisconnectAntiMalware();
    view->DisconnectRemoteManagement();
}
