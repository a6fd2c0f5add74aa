// The managed-device router with a channel that keeps its callbacks and a
// hand-run backend dispatcher: which packets reach which device, and that
// every packet that asks for an acknowledgement gets "handled".
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "partnerlist/commands/manageddevice/PListManagedDeviceCommandRouter.h"
#include "tests/partnerlist/commands/manageddevice/RouterTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PListTestBundle.h"

using qxpartnerlist::Detail::PListManagedDeviceCommandRouter;
using qxroutertest::AckRecord;
using qxroutertest::FakePacketChannel;
using qxroutertest::MakePacket;
using qxroutertest::RecordingDeviceReceiver;

namespace
{
// Packets addressed to this account and session pass the router's check; the rows below shift one
// of them, or set both to 0, to fail it.
constexpr std::uint32_t kDeviceRouterAccount = 4711; // the bundle's session
constexpr std::uint32_t kDeviceRouterSession = 99;
// 4242 in decimal, as it appears in the expected log lines.
constexpr std::uint32_t kDeviceRouterBuddy = 0x1092;

using Calls = std::vector<std::pair<std::string, std::int32_t>>;

// Has no SetUp on purpose of order: each test calls Create itself, so it can first choose the
// feature flag or make the channel refuse. Handlers acknowledge during the call and leave the
// routing to the backend queue, which bundle.RunAll() empties.
class ManagedDeviceRouterTest : public ::testing::Test
{
protected:
    // Builds a dependency and a router on the fixture's channel. It may be called again within a
    // test; the new router starts with no receivers, and the former one is released by the
    // assignment.
    void Create(bool deviceManagement = true)
    {
        // Device management is a constructor argument here, so the bundle's ready-made dependency
        // can't be used. The new one shares the bundle's dispatchers and session, so
        // bundle.RunAll() still drives this router.
        dependency = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
            bundle.gui, bundle.backend, bundle.session, nullptr, nullptr, nullptr,
            qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, nullptr, nullptr, nullptr, bundle.sender,
            deviceManagement);
        // Comes before the router is made and used, since packets are compared with the session's
        // account and id.
        dependency->RefreshSessionData();
        router = PListManagedDeviceCommandRouter::Create(dependency, channel);
    }

    qxtestlog::LogCapture log;
    qxpltest::PListTestBundle bundle;
    boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency> dependency;
    std::shared_ptr<FakePacketChannel> channel = std::make_shared<FakePacketChannel>();
    boost::shared_ptr<PListManagedDeviceCommandRouter> router;
    // Held by the test alone: the router's entry doesn't extend its life, so a reset destroys it.
    boost::shared_ptr<RecordingDeviceReceiver> device = boost::make_shared<RecordingDeviceReceiver>();
};
} // namespace

TEST_F(ManagedDeviceRouterTest, RegistersItsThreeTypesAndLetsGoWhenDestroyed)
{
    Create();
    // The list is compared in order, so it also fixes the sequence of registration: rights,
    // options, move restrictions.
    ASSERT_EQ(channel->RegisteredTypes(), (std::vector<std::uint8_t>{13, 15, 53}));
    for (const auto& registration : channel->registrations)
        EXPECT_EQ(registration.commandClass, 14u);

    // A routing step still queued when the router goes does nothing.
    router->RegisterCommandReceiver(kDeviceRouterBuddy, device);
    channel->Deliver(13, MakePacket(13, {{1, 3}, {2, kDeviceRouterBuddy}}, kDeviceRouterAccount, kDeviceRouterSession));
    // Makes sure a step really is waiting; otherwise the empty call list below would prove
    // nothing.
    ASSERT_EQ(bundle.backend->Queued(), 1u);
    // The queued step must not keep the router alive or touch it afterwards, although the device
    // is still there to be called.
    router.reset();
    bundle.RunAll();
    EXPECT_TRUE(device->Calls().empty());
    // Its handles are gone with it: the channel has no callback left.
    EXPECT_EQ(channel->Deliver(13, MakePacket(13, {{1, 3}, {2, kDeviceRouterBuddy}}, kDeviceRouterAccount, kDeviceRouterSession)), 0u);
}

TEST_F(ManagedDeviceRouterTest, EachTypeReachesItsOperationOnTheBackend)
{
    Create();
    router->RegisterCommandReceiver(kDeviceRouterBuddy, device);
    // The value as packed, unsigned, next to the call expected from it, signed.
    struct Case
    {
        std::uint8_t type;
        std::uint32_t wire;
        Calls expected;
    };
    // All 32 bits set, 0xFFFFFFFF, must come out as -1; 0x40006 is positive either way and stays
    // 262150.
    const Case cases[] = {
        {13, 7, {{"rights", 7}}},
        {15, 0x40006, {{"options", 0x40006}}},
        {53, 2, {{"move", 2}}},
        // The 4-byte values are read signed.
        {13, 0xFFFFFFFFu, {{"rights", -1}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.type));
        // A new recorder for each row, so its list holds that row's call alone. Registering it
        // under the same id replaces the previous row's entry.
        device = boost::make_shared<RecordingDeviceReceiver>();
        router->RegisterCommandReceiver(kDeviceRouterBuddy, device);
        auto ack = std::make_shared<AckRecord>();
        ASSERT_EQ(channel->Deliver(c.type, MakePacket(c.type, {{1, c.wire}, {2, kDeviceRouterBuddy}}, kDeviceRouterAccount, kDeviceRouterSession, ack)),
                  1u);
        // Checked before RunAll: the answer is given while the packet is being delivered and
        // doesn't wait for the device to be called.
        EXPECT_EQ(ack->calls, 1);
        // 1 is the result for "handled".
        EXPECT_EQ(ack->result, 1);
        EXPECT_TRUE(device->Calls().empty()) << "called before the backend ran";
        bundle.RunAll();
        EXPECT_EQ(device->Calls(), c.expected);
    }
    EXPECT_TRUE(log.Contains("HandleMoveRestrictionsChanged: Change restriction to [2]"));
}

TEST_F(ManagedDeviceRouterTest, UndeliverablePacketsAreAcknowledgedLoggedAndDropped)
{
    // One undeliverable packet with the router settings it meets. The handler is named separately
    // from the packet's type and class, so the two can disagree, as in the row that gives a type
    // 13 packet to the handler for 53.
    struct Case
    {
        const char* name;
        bool deviceManagement;
        // Takes the router as an argument because the loop replaces it for each row.
        std::function<void(PListManagedDeviceCommandRouter&, const qxroutertest::CallbackData&)> handle;
        std::uint8_t type;
        std::uint8_t commandClass;
        std::map<std::uint8_t, std::uint32_t> values;
        std::uint32_t account;
        std::uint32_t session;
        bool registerDevice;
        const char* line; // nullptr: no line at all from the router
    };
    const auto rights = [](PListManagedDeviceCommandRouter& r, const qxroutertest::CallbackData& d)
    { r.HandleRightsUpdate(d); };
    const auto options = [](PListManagedDeviceCommandRouter& r, const qxroutertest::CallbackData& d)
    { r.HandleOptionsChanged(d); };
    const auto move = [](PListManagedDeviceCommandRouter& r, const qxroutertest::CallbackData& d)
    { r.HandleMoveRestrictionsChanged(d); };
    // Parameter 1 is the value and 2 the buddy id, the layout all three types share. The last row
    // leaves out 2, and the packet counts as malformed.
    const std::map<std::uint8_t, std::uint32_t> good = {{1, 5}, {2, kDeviceRouterBuddy}};
    // Rows that test something other than a missing receiver do register one, so it could be
    // called if the router let the packet through. Account 0 with session 0 is no wildcard: it is
    // refused like any other mismatch.
    const Case cases[] = {
        {"another session of the account", true, rights, 13, 14, good, kDeviceRouterAccount, kDeviceRouterSession + 1, true,
         "PListManagedDeviceCommandRouter::HandleRightsUpdate(): Command receiver for wrong accountID 4711 "
         "sessionID 100 found"},
        {"another account", true, options, 15, 14, good, kDeviceRouterAccount + 1, kDeviceRouterSession, true,
         "PListManagedDeviceCommandRouter::HandleOptionsChanged(): Command receiver for wrong accountID 4712 "
         "sessionID 99 found"},
        {"no receiver", true, rights, 13, 14, good, kDeviceRouterAccount, kDeviceRouterSession, false,
         "PListManagedDeviceCommandRouter::HandleRightsUpdate(): No command receiver for buddyID 4242 found"},
        {"no receiver for a move restriction", true, move, 53, 14, good, kDeviceRouterAccount, kDeviceRouterSession, false,
         "HandleMoveRestrictionsChanged(): No command receiver for buddyID 4242 found"},
        {"wrong session for a move restriction", true, move, 53, 14, good, 0, 0, true,
         "HandleMoveRestrictionsChanged(): Command receiver for wrong accountID 0 sessionID 0 found"},
        {"another type handed to the move-restriction handler", true, move, 13, 14, good, kDeviceRouterAccount, kDeviceRouterSession, true,
         "HandleMoveRestrictionsChanged(): Couldn't handle assigned command [CClass: 14 | CType: 13]"},
        {"another class handed to the move-restriction handler", true, move, 53, 3, good, kDeviceRouterAccount, kDeviceRouterSession, true,
         "HandleMoveRestrictionsChanged(): Couldn't handle assigned command [CClass: 3 | CType: 53]"},
        {"device management off", false, move, 53, 14, good, kDeviceRouterAccount, kDeviceRouterSession, true, nullptr},
        {"no buddy id",
         true,
         options,
         15,
         14,
         {{1, 5}},
         kDeviceRouterAccount,
         kDeviceRouterSession,
         true,
         "PListManagedDeviceCommandRouter::HandleOptionsChanged(): Malformed packet"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh router for each row also clears the receivers; a device registered by an earlier
        // row would spoil the rows that expect none.
        Create(c.deviceManagement);
        device = boost::make_shared<RecordingDeviceReceiver>();
        if (c.registerDevice)
            router->RegisterCommandReceiver(kDeviceRouterBuddy, device);
        // Set after Create, so only lines from this packet count. The row without a line depends
        // on it, because earlier rows have already logged the name it must not find.
        log.Mark();
        auto ack = std::make_shared<AckRecord>();
        c.handle(*router, MakePacket(c.type, c.values, c.account, c.session, ack, c.commandClass));
        bundle.RunAll();
        // Exactly one answer, and "handled" in each row, even with the feature off or the packet
        // malformed. The sender can't tell from it that the packet was dropped.
        EXPECT_EQ(ack->calls, 1);
        EXPECT_EQ(ack->result, 1);
        EXPECT_TRUE(device->Calls().empty());
        // With device management off the drop is silent, so the check turns round: the handler's
        // name must be absent.
        if (c.line)
            EXPECT_TRUE(log.Contains(c.line)) << log.Since();
        else
            EXPECT_FALSE(log.Contains("HandleMoveRestrictionsChanged")) << log.Since();
    }
}

TEST_F(ManagedDeviceRouterTest, TheLaterRegistrationWinsAndAGoneDeviceIsReported)
{
    Create();
    auto first = boost::make_shared<RecordingDeviceReceiver>();
    router->RegisterCommandReceiver(kDeviceRouterBuddy, first);
    // Overwrites the entry of first; the packet below must reach this device alone.
    router->RegisterCommandReceiver(kDeviceRouterBuddy, device);
    router->HandleOptionsChanged(MakePacket(15, {{1, 6}, {2, kDeviceRouterBuddy}}, kDeviceRouterAccount, kDeviceRouterSession));
    bundle.RunAll();
    EXPECT_TRUE(first->Calls().empty());
    EXPECT_EQ(device->Calls(), (Calls{{"options", 6}}));

    // Destroyed without deregistering: reported each time, the entry stays.
    device.reset();
    // Two rounds show that reporting doesn't remove the entry. If it did, the second packet would
    // log "No command receiver" and the count would be 1.
    for (int i = 0; i < 2; ++i)
    {
        router->HandleRightsUpdate(MakePacket(13, {{1, 1}, {2, kDeviceRouterBuddy}}, kDeviceRouterAccount, kDeviceRouterSession));
        bundle.RunAll();
    }
    EXPECT_EQ(log.Count("PListManagedDeviceCommandRouter::HandleRightsUpdate(): Forgot to deregister from "
                        "PListManagedDeviceCommandRouter. BuddyID: 4242."),
              2u)
        << log.Since();

    // Removes the stale entry by id, after which the same packet is logged as having no receiver.
    router->DeregisterCommandReceiver(kDeviceRouterBuddy);
    router->DeregisterCommandReceiver(kDeviceRouterBuddy + 1); // unknown: nothing happens
    router->HandleRightsUpdate(MakePacket(13, {{1, 1}, {2, kDeviceRouterBuddy}}, kDeviceRouterAccount, kDeviceRouterSession));
    bundle.RunAll();
    EXPECT_TRUE(log.Contains("HandleRightsUpdate(): No command receiver for buddyID 4242 found"));
}

TEST_F(ManagedDeviceRouterTest, EmptyHandlesStayEmptyAndTheRouterStillRoutes)
{
    // Must be set before Create, because that is where the router asks the channel for its
    // handles.
    channel->refuse = true;
    Create();
    // The channel records the attempts even when it refuses them, so the router tried all three
    // and didn't stop at the first empty handle.
    EXPECT_EQ(channel->RegisteredTypes().size(), 3u);
    router->RegisterCommandReceiver(kDeviceRouterBuddy, device);
    // Called directly, since a refused channel has no callback to deliver through. Routing uses
    // the router's own receiver entries and needs no valid handle.
    router->HandleMoveRestrictionsChanged(MakePacket(53, {{1, 1}, {2, kDeviceRouterBuddy}}, kDeviceRouterAccount, kDeviceRouterSession));
    bundle.RunAll();
    EXPECT_EQ(device->Calls(), (Calls{{"move", 1}}));
}
