// The commands that change who manages a device, and the device sync: their
// wire forms, the order of device and provider, and every outcome.
#include <gtest/gtest.h>

#include <functional>

#include <boost/make_shared.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "foundation/commands/ErrorCategories.h"
#include "partnerlist/commands/manageddevice/AddManagertoDeviceCommand.h"
#include "partnerlist/commands/manageddevice/AssignLocalManagedDeviceCommand.h"
#include "partnerlist/commands/manageddevice/ChangeDeviceOwnerCommandImpl.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceErrors.h"
#include "partnerlist/commands/manageddevice/SyncDeviceCommand.h"
#include "tests/partnerlist/commands/manageddevice/CommandTestSupport.h"
#include "tests/partnerlist/commands/manageddevice/RouterTestSupport.h"
#include "tests/support/LogCapture.h"

using qxguibackend::Success;
using qxmdtest::ExpectOneError;
using qxmdtest::Outcomes;
using qxpartnerlist::Detail::AddManagertoDeviceCommand;
using qxpartnerlist::Detail::AssignLocalManagedDeviceCommand;
using qxpartnerlist::Detail::ChangeDeviceOwnerCommandImpl;
using qxpartnerlist::Detail::SyncDeviceCommand;

namespace
{
// Each test builds one command, lets it send into the bundle's recording sender or the assign
// channel, then plays the peer by calling the recorded callback and checks what the caller got.
// The numeric values differ from one another, so two swapped arguments show up in the checks. The
// log text expected in ProviderOutcomes spells three of them in decimal: 0x7007 is 28679, 0x5151
// is 20817, and the manager is 21. A changed constant needs that text changed too.
constexpr std::uint32_t kManagerDevice = 0x7007;
constexpr std::uint32_t kBuddy = 0x5151;
constexpr std::uint32_t kManager = 21;
constexpr std::uint32_t kRights = 0x1F;
const boost::uuids::uuid kManagement = qxroutertest::ManagementId(0xA5);

// Reads a UUID parameter and checks that its reported size is 16. The check does not stop the
// test, so the value is returned even when the size is wrong.
boost::uuids::uuid Uuid(const qxhelper::BCommand& command, std::uint8_t id)
{
    const auto value = command.GetParamUUID(id);
    EXPECT_EQ(value.first, 16u);
    return value.second;
}

// The message is built from the category's name, a colon and the category's own text, so value 7
// of device management and value 2 of the generic category stay distinguishable.
TEST(ManagedDeviceErrorsTest, AnErrorCodeBecomesCategoryThreeWithNameAndMessage)
{
    const auto error = qxpartnerlist::Detail::ToErrorCode(qxhelper::DeviceManagement::make_error_code(7));
    EXPECT_EQ(error.Id, 7);
    EXPECT_EQ(error.Category, 3);
    EXPECT_EQ(error.Message, L"ManagedDevice: Internal server error");
    const auto system =
        qxpartnerlist::Detail::ToErrorCode(boost::system::error_code(2, boost::system::generic_category()));
    EXPECT_EQ(system.Id, 2);
    EXPECT_EQ(system.Message, L"generic: No such file or directory");
}

// Members are destroyed in reverse order, so the outcomes declared first outlive the bundle whose
// completions report into them.
class AddManagerTest : public ::testing::Test
{
protected:
    // With withKey false the command is built with a null key, which is the case
    // WithoutKeyNothingIsSent needs.
    boost::shared_ptr<AddManagertoDeviceCommand> Make(bool withKey = true)
    {
        std::shared_ptr<qxencrypt::ICryptoKey> key;
        if (withKey)
        {
            // The key ring hands out boost pointers; the command takes a std one.
            const boost::shared_ptr<qxencrypt::CryptoKeyRSA> held = bundle.data->encryption->GetAccountPublicKey();
            // The deleter frees nothing; it only captures the boost pointer. The key therefore
            // lives as long as the last std copy and is still released once, by its boost owner.
            key = std::shared_ptr<qxencrypt::ICryptoKey>(held.get(), [held](qxencrypt::ICryptoKey*) {});
        }
        return boost::make_shared<AddManagertoDeviceCommand>(bundle.dependency, kManagement, kManagerDevice, kBuddy, kManager,
                                                             kRights, key, bundle.Completion<Success>(outcomes));
    }

    // Runs one command until the provider has its request.
    void RunToProvider()
    {
        // The test keeps no pointer to the command. From here on it is continued through the
        // callback that the sender recorded.
        Make()->Start();
        ASSERT_EQ(bundle.sender->ToDevice().size(), 1u);
        // An empty error code means the device accepted. No dispatcher runs before the next check,
        // so the provider request has to leave from within this callback.
        bundle.sender->ToDevice().back().callback({}, qxhelper::BCommand(10, 14, nullptr));
        ASSERT_EQ(bundle.sender->ToProvider().size(), 1u);
    }

    Outcomes outcomes;
    qxmdtest::CommandBundle bundle;
};

TEST_F(AddManagerTest, TheDeviceGetsTheKeyThenTheProviderTheRelationUnderOneId)
{
    RunToProvider();
    // This is a copy, so it stays usable after the sender is cleared further down.
    const auto device = bundle.sender->ToDevice()[0];
    EXPECT_EQ(device.routing, 8u);
    EXPECT_EQ(device.target, kManagerDevice);
    EXPECT_EQ(device.uuid, kManagement);
    EXPECT_EQ(device.command.GetCommandType(), 10);
    EXPECT_EQ(device.command.GetCommandClass(), 14);
    EXPECT_EQ(qxmdtest::U32(device.command, 2), kManager);
    EXPECT_EQ(qxmdtest::U32(device.command, 3), kRights);
    EXPECT_EQ(qxmdtest::U32(device.command, 4), kBuddy);
    EXPECT_EQ(qxmdtest::Hex(device.command.GetParam(5)),
              qxmdtest::Hex(bundle.data->encryption->GetAccountPublicKey()->ExportPublicKey()));
    // The command draws the relation id itself, so the test cannot know it beforehand. It can only
    // demand a non-nil value here and the same value in the provider's request below.
    const boost::uuids::uuid relation = Uuid(device.command, 1);
    EXPECT_NE(relation, boost::uuids::nil_uuid());

    const auto provider = bundle.sender->ToProvider()[0];
    EXPECT_EQ(provider.target, 7u);
    EXPECT_TRUE(provider.withUuid);
    EXPECT_EQ(provider.uuid, kManagement);
    EXPECT_EQ(provider.command.GetCommandType(), 4);
    EXPECT_EQ(provider.command.GetCommandClass(), 14);
    EXPECT_EQ(qxmdtest::U32(provider.command, 2), kManager);
    // The two requests number their parameters differently: rights are 3 for the device and 4 for
    // the provider, the buddy is 4 and then 6, and the provider's 3 is the device id.
    EXPECT_EQ(qxmdtest::U32(provider.command, 4), kRights);
    EXPECT_EQ(qxmdtest::U32(provider.command, 3), kManagerDevice);
    EXPECT_EQ(qxmdtest::U32(provider.command, 6), kBuddy);
    EXPECT_EQ(Uuid(provider.command, 1), relation);
    // Draining the dispatchers first makes the zero meaningful: a completion already posted after
    // the device's answer would be counted here. Success may be reported only once the provider
    // has answered too.
    bundle.RunAll();
    EXPECT_EQ(outcomes.Count(), 0);

    provider.callback({}, qxhelper::BCommand(4, 14, nullptr));
    bundle.RunAll();
    EXPECT_EQ(outcomes.results, 1);
    EXPECT_TRUE(outcomes.errors.empty());

    // A second run draws its own relation id.
    bundle.sender->Clear();
    // The sender was emptied because RunToProvider expects exactly one device command and one
    // provider request.
    RunToProvider();
    const boost::uuids::uuid second = Uuid(bundle.sender->ToDevice()[0].command, 1);
    EXPECT_NE(second, relation);
    EXPECT_EQ(Uuid(bundle.sender->ToProvider()[0].command, 1), second);
}

// Covers how the provider's answer is judged once the device has already accepted the manager.
TEST_F(AddManagerTest, ProviderOutcomes)
{
    struct Case
    {
        const char* name;
        boost::system::error_code error;
        bool success;
        std::wstring message;
        // Text that must appear in the log; the generic case gives only the beginning of its
        // message.
        const char* line;
    };
    // Device management's 5 counts as success because the wanted relation is already there, while
    // its 3 is passed on as an error. The generic 5 shows that the category has to match as well
    // as the number.
    for (const Case& c :
         {Case{"manager exists", qxhelper::DeviceManagement::make_error_code(5), true, L"",
               "AddManagertoDeviceCommand::Done(): Manager exists already"},
          Case{"permission denied", qxhelper::DeviceManagement::make_error_code(3), false,
               L"ManagedDevice: Permission denied",
               "AddManagertoDeviceCommand::Done(): Error adding manager account 21 for device 28679 (buddy 20817): "
               "Permission denied"},
          // Value 5 of another numbering is no existing manager.
          Case{"generic 5", boost::system::error_code(5, boost::system::generic_category()), false,
               L"generic: Input/output error", "AddManagertoDeviceCommand::Done(): Error adding manager account 21"}})
    {
        SCOPED_TRACE(c.name);
        qxtestlog::LogCapture capture;
        // All cases share one fixture, so earlier results and sent commands must go before the
        // next run, or the counts of one would fail.
        outcomes = Outcomes();
        bundle.sender->Clear();
        RunToProvider();
        bundle.sender->ToProvider()[0].callback(c.error, qxhelper::BCommand());
        bundle.RunAll();
        // A failure keeps its own value but is always expected under category 3, even for the
        // generic error: generic 5 arrives as Id 5, category 3.
        if (c.success)
        {
            EXPECT_EQ(outcomes.results, 1);
            EXPECT_TRUE(outcomes.errors.empty());
        }
        else
            ExpectOneError(outcomes, c.error.value(), 3, c.message);
        EXPECT_TRUE(capture.Contains(c.line));
    }
}

// The provider is asked only after the device has accepted, so a refusal by the device ends the
// command with that error.
TEST_F(AddManagerTest, ADeviceErrorLeavesTheProviderUntold)
{
    qxtestlog::LogCapture capture;
    Make()->Start();
    ASSERT_EQ(bundle.sender->ToDevice().size(), 1u);
    bundle.sender->ToDevice()[0].callback(qxhelper::DeviceManagement::make_error_code(18), qxhelper::BCommand());
    bundle.RunAll();
    // Checked after the dispatchers have run, so a provider request sent from queued work would be
    // noticed as well.
    EXPECT_TRUE(bundle.sender->ToProvider().empty());
    ExpectOneError(outcomes, 18, 3, L"ManagedDevice: Not Connected");
    EXPECT_TRUE(capture.Contains("AddManagertoDeviceCommand::InformProvider(): Error Not Connected"));
}

TEST_F(AddManagerTest, WithoutKeyNothingIsSent)
{
    // A null key is reported as a missing parameter, Id 4 in category 1 with an empty message, the
    // same result a missing bundle gives in the last test.
    Make(false)->Start();
    bundle.RunAll();
    EXPECT_TRUE(bundle.sender->ToDevice().empty());
    EXPECT_TRUE(bundle.sender->ToProvider().empty());
    ExpectOneError(outcomes, 4, 1, L"");
}

TEST(ChangeOwnerTest, TheDeviceGetsTheNewOwnerAndItsAnswerIsReported)
{
    qxmdtest::CommandBundle bundle;
    Outcomes outcomes;
    qxtestlog::LogCapture capture;
    qxpartnerlist::Detail::ChangeDeviceOwner(bundle.dependency, 22, kManagerDevice, kManagement,
                                             bundle.Completion<Success>(outcomes));
    ASSERT_EQ(bundle.sender->ToDevice().size(), 1u);
    const auto sent = bundle.sender->ToDevice()[0];
    EXPECT_EQ(sent.routing, 8u);
    EXPECT_EQ(sent.target, kManagerDevice);
    EXPECT_EQ(sent.uuid, kManagement);
    EXPECT_EQ(sent.command.GetCommandType(), 51);
    EXPECT_EQ(sent.command.GetCommandClass(), 14);
    // Comparing the whole id list, not just parameter 1, makes the test fail when the command
    // starts to carry anything more.
    EXPECT_EQ(sent.command.GetParamIds(), (std::vector<std::uint8_t>{1, 254}));
    EXPECT_EQ(qxmdtest::U32(sent.command, 1), 22u);
    EXPECT_TRUE(capture.Contains("ChangeDeviceOwner: Send the change owner command to the managed device"));
    sent.callback({}, qxhelper::BCommand());
    bundle.RunAll();
    EXPECT_EQ(outcomes.results, 1);

    outcomes = Outcomes();
    bundle.sender->Clear();
    qxpartnerlist::Detail::ChangeDeviceOwner(bundle.dependency, 22, kManagerDevice, kManagement,
                                             bundle.Completion<Success>(outcomes));
    // The device's value does not reach the caller here. Error 3 is reported as Id 7 in category
    // 1, whereas AddManagertoDeviceCommand passes the same error on as Id 3 in category 3.
    bundle.sender->ToDevice().at(0).callback(qxhelper::DeviceManagement::make_error_code(3), qxhelper::BCommand());
    bundle.RunAll();
    // The category's own wording, without its name.
    ExpectOneError(outcomes, 7, 1, L"Permission denied");
}

TEST(SyncDeviceTest, TheDeviceIsAskedAndItsAnswerIsReported)
{
    // One bundle serves both passes, so the sender is cleared in each; the log capture and the
    // outcomes are created anew.
    qxmdtest::CommandBundle bundle;
    for (const bool fails : {false, true})
    {
        SCOPED_TRACE(fails ? "error" : "success");
        qxtestlog::LogCapture capture;
        Outcomes outcomes;
        bundle.sender->Clear();
        boost::make_shared<SyncDeviceCommand>(bundle.dependency, kManagerDevice, kManagement,
                                              bundle.Completion<Success>(outcomes))
            ->Start();
        ASSERT_EQ(bundle.sender->ToDevice().size(), 1u);
        const auto sent = bundle.sender->ToDevice()[0];
        EXPECT_EQ(sent.routing, 8u);
        EXPECT_EQ(sent.target, kManagerDevice);
        EXPECT_EQ(sent.uuid, kManagement);
        EXPECT_EQ(sent.command.GetCommandType(), 11);
        EXPECT_EQ(sent.command.GetCommandClass(), 14);
        // The request has no parameter of its own: 254 is also present in the change owner
        // command, next to that command's parameter 1.
        EXPECT_EQ(sent.command.GetParamIds(), (std::vector<std::uint8_t>{254}));
        if (fails)
        {
            sent.callback(qxhelper::DeviceManagement::make_error_code(7), qxhelper::BCommand());
            bundle.RunAll();
            ExpectOneError(outcomes, 7, 3, L"ManagedDevice: Internal server error");
            EXPECT_TRUE(capture.Contains("SyncDeviceCommand::Done(): Error Internal server error"));
        }
        else
        {
            // The answer's type and class differ from those of the request, and it still counts as
            // success; the empty error code decides.
            sent.callback({}, qxhelper::BCommand(25, 3, nullptr));
            bundle.RunAll();
            EXPECT_EQ(outcomes.results, 1);
            EXPECT_TRUE(outcomes.errors.empty());
            EXPECT_TRUE(capture.Contains("SyncDeviceCommand::Done(): Success"));
        }
    }
}

// A channel that keeps the local assignment requests.
class AssignChannel : public qxroutertest::FakePacketChannel
{
public:
    // One recorded call. Holding the key pointer keeps the key alive until the test has compared
    // it.
    struct Request
    {
        std::uint32_t account;
        std::uint32_t managerValue;
        std::uint32_t computer;
        boost::shared_ptr<qxencrypt::CryptoKeyRSA> key;
        FlagCallback callback;
    };
    std::vector<Request> requests;

    // Only records the call. The test answers later through the stored callback, so it can check
    // that nothing was reported before.
    void AssignLocalManagedDevice(std::uint32_t account, std::uint32_t managerValue, std::uint32_t computer,
                                  const boost::shared_ptr<qxencrypt::CryptoKeyRSA>& key, FlagCallback callback) override
    {
        requests.push_back({account, managerValue, computer, key, callback});
    }
};

// These commands report through a direct completion, so results can be checked right after the
// callback without running the dispatchers. The fixture's channel member keeps the channel alive
// while commands use it.
class AssignLocalTest : public ::testing::Test
{
protected:
    // The bundle is a parameter because the check cases need bundles without a session or without
    // a key ring.
    boost::shared_ptr<AssignLocalManagedDeviceCommand> Make(qxmdtest::CommandBundle& on, std::int32_t computer,
                                                            const boost::optional<int>& value)
    {
        return boost::make_shared<AssignLocalManagedDeviceCommand>(
            on.dependency, computer, value, qxmdtest::CommandBundle::DirectCompletion(outcomes), channel);
    }

    Outcomes outcomes;
    qxmdtest::CommandBundle bundle;
    std::shared_ptr<AssignChannel> channel = std::make_shared<AssignChannel>();
};

TEST_F(AssignLocalTest, TheServiceGetsAccountValueComputerAndKey)
{
    Make(bundle, kBuddy, boost::none)->Start();
    Make(bundle, kBuddy, 3)->Start();
    ASSERT_EQ(channel->requests.size(), 2u);
    // Without a value the service gets 1; a given value such as 3 is passed on unchanged.
    EXPECT_EQ(channel->requests[0].managerValue, 1u);
    EXPECT_EQ(channel->requests[1].managerValue, 3u);
    for (const auto& request : channel->requests)
    {
        EXPECT_EQ(request.account, 4711u);
        EXPECT_EQ(request.computer, kBuddy);
        // Stops the test on a null key, which the next check would dereference.
        ASSERT_TRUE(request.key);
        EXPECT_EQ(qxmdtest::Hex(request.key->ExportPublicKey()),
                  qxmdtest::Hex(bundle.data->encryption->GetAccountPublicKey()->ExportPublicKey()));
    }
    EXPECT_EQ(outcomes.Count(), 0);
    // The requests are answered one by one: true adds a result, and false adds an error with Id 1,
    // category 1 and no message, leaving the first result alone.
    channel->requests[0].callback(true);
    EXPECT_EQ(outcomes.results, 1);
    channel->requests[1].callback(false);
    ASSERT_EQ(outcomes.errors.size(), 1u);
    EXPECT_EQ(outcomes.errors[0].Id, 1);
    EXPECT_EQ(outcomes.errors[0].Category, 1);
    EXPECT_EQ(outcomes.errors[0].Message, L"");
}

TEST_F(AssignLocalTest, ChecksBeforeTheServiceIsAsked)
{
    struct Case
    {
        const char* name;
        bool withSession;
        bool withEncryption;
        std::int32_t computer;
        std::int32_t id;
        const char* line;
    };
    // Computer 0 counts as a missing parameter and gives Id 4. A missing session and a missing key
    // ring share Id 11 and the same log line, which begins with NewManagerCommand and is matched
    // in that form.
    for (const Case& c : {Case{"computer 0", true, true, 0, 4,
                               "AssignLocalManagedDeviceCommand::Start: Failed due to missing parameter"},
                          Case{"no session", false, true, kBuddy, 11,
                               "NewManagerCommand::Start: Failed due to missing encryption handler"},
                          Case{"no key ring", true, false, kBuddy, 11,
                               "NewManagerCommand::Start: Failed due to missing encryption handler"}})
    {
        SCOPED_TRACE(c.name);
        qxtestlog::LogCapture capture;
        outcomes = Outcomes();
        // Session and key ring are chosen when a bundle is built, so each case needs its own.
        qxmdtest::CommandBundle other(c.withSession, c.withEncryption);
        Make(other, c.computer, boost::none)->Start();
        // The channel is shared by all cases and not cleared, so a request made in any of them
        // would also fail the later ones.
        EXPECT_TRUE(channel->requests.empty());
        ExpectOneError(outcomes, c.id, 1, L"");
        EXPECT_TRUE(capture.Contains(c.line));
    }
}

TEST_F(AssignLocalTest, WithoutCompletionOrChannel)
{
    qxtestlog::LogCapture capture;
    // With a null completion nobody can be told, so the log line and the absence of a request are
    // the only visible results.
    boost::make_shared<AssignLocalManagedDeviceCommand>(bundle.dependency, kBuddy, boost::none, nullptr, channel)
        ->Start();
    EXPECT_TRUE(channel->requests.empty());
    EXPECT_TRUE(capture.Contains("AssignLocalManagedDeviceCommand::Start: Failed due to missing callback"));

    // A channel that is gone would never answer.
    std::weak_ptr<AssignChannel> gone = std::make_shared<AssignChannel>();
    // The weak pointer has already expired, since its only owner was a temporary. The command must
    // notice this and report Id 16 in category 3 instead of waiting for an answer.
    boost::make_shared<AssignLocalManagedDeviceCommand>(bundle.dependency, kBuddy, boost::none,
                                                        qxmdtest::CommandBundle::DirectCompletion(outcomes), gone)
        ->Start();
    ExpectOneError(outcomes, 16, 3, L"ManagedDevice: IPC not available");
}
} // namespace

namespace
{
// Started without the bundle, each command still answers its caller once.
TEST(ManagedDeviceCommandsTest, WithoutBundleEachReportsMissingParameters)
{
    // This bundle only supplies completions and the dispatchers they run on; the commands
    // themselves get the null one.
    qxmdtest::CommandBundle bundle;
    const boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency> none;
    // The commands are started in different ways, so each is wrapped in a function that takes only
    // the outcomes. The lambdas refer to the locals above, which outlive the loop.
    const std::vector<std::pair<const char*, std::function<void(Outcomes&)>>> starts = {
        {"sync",
         [&](Outcomes& o) {
             boost::make_shared<SyncDeviceCommand>(none, kManagerDevice, kManagement, bundle.Completion<Success>(o))->Start();
         }},
        {"owner", [&](Outcomes& o)
         { qxpartnerlist::Detail::ChangeDeviceOwner(none, 22, kManagerDevice, kManagement, bundle.Completion<Success>(o)); }},
        {"manager",
         [&](Outcomes& o)
         {
             boost::make_shared<AddManagertoDeviceCommand>(none, kManagement, kManagerDevice, kBuddy, kManager, kRights,
                                                           nullptr, bundle.Completion<Success>(o))
                 ->Start();
         }},
        {"local",
         [&](Outcomes& o)
         {
             // The temporary channel lives until the whole statement ends, so it still exists
             // during Start. The missing bundle is thus what gets reported, Id 4, and not a
             // vanished channel with Id 16.
             boost::make_shared<AssignLocalManagedDeviceCommand>(none, kBuddy, boost::none,
                                                                 qxmdtest::CommandBundle::DirectCompletion(o),
                                                                 std::make_shared<AssignChannel>())
                 ->Start();
         }},
    };
    for (const auto& start : starts)
    {
        SCOPED_TRACE(start.first);
        Outcomes outcomes;
        start.second(outcomes);
        // Needed for the three commands whose completions go through the bundle; the local
        // assignment has reported directly by now.
        bundle.RunAll();
        ExpectOneError(outcomes, 4, 1, L"");
    }
}
} // namespace
