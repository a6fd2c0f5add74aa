// The computer router with a channel that keeps its callbacks and a hand-run
// backend dispatcher: manager packets reach the entry registered under their
// buddy id only when they are of their class and type and name this
// session's account and session.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/version/Flavour.h"
#include "partnerlist/commands/manageddevice/PListComputerCommandRouter.h"
#include "tests/partnerlist/commands/manageddevice/RouterTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PListTestBundle.h"

using qxpartnerlist::Detail::PListComputerCommandRouter;
using qxroutertest::AckRecord;
using qxroutertest::CallbackData;
using qxroutertest::FakePacketChannel;
using qxroutertest::MakePacket;
using qxroutertest::ManagementId;
using qxroutertest::RecordingComputerReceiver;

namespace
{
// The defaults of the packet helpers below, so an unaltered packet passes the router's account and
// session comparison. A case that must fail changes one value: account + 1 gives 4712 and session
// + 1 gives 100, the numbers its expected log line names.
constexpr std::uint32_t kRouterAccount = 4711; // the bundle's session
constexpr std::uint32_t kRouterSession = 99;
// 4242 in decimal, the form the router logs, so kRouterBuddy + 5 shows up as 4247.
constexpr std::uint32_t kRouterBuddy = 0x1092;

// Builds a type 5 packet: management id in parameter 1, client id in 2, rights in 3, buddy id in
// 4. Account and session travel beside the command as the addressee the router checks. Without an
// ack record the packet is built with a null one.
CallbackData ManagerAdded(std::uint32_t deviceClientId, std::uint32_t rights, std::uint32_t buddyId,
                          std::uint32_t account = kRouterAccount, std::uint32_t session = kRouterSession,
                          const std::shared_ptr<AckRecord>& ack = nullptr)
{
    CallbackData data = MakePacket(5, {{2, deviceClientId}, {3, rights}, {4, buddyId}}, account, session, ack);
    // Added separately because the list given to MakePacket holds 32-bit values only. The seed
    // differs from the one in ManagerRemoved, so a test can tell which packet an id came from.
    data.command->AddParamUUID(1, ManagementId(0xA1));
    return data;
}

// Builds a type 7 packet, where the buddy id sits in parameter 2, not 4. The account appears
// twice, in parameter 3 and as addressee. The router checks both, so a test can falsify either one
// alone.
CallbackData ManagerRemoved(std::uint32_t buddyId, std::uint32_t accountParam, std::uint32_t account = kRouterAccount,
                            std::uint32_t session = kRouterSession)
{
    CallbackData data = MakePacket(7, {{2, buddyId}, {3, accountParam}}, account, session);
    data.command->AddParamUUID(1, ManagementId(0xB2));
    return data;
}

// Gives each case a fresh router on a fake channel. Deliver or a direct handler call only gets a
// packet as far as the backend queue; bundle.RunAll() then runs the queued step that reaches the
// receiver. Checks on a receiver therefore belong after RunAll.
class ComputerRouterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before Create: the router looks at the flavour when it is created and
        // registers no callbacks under one without device management.
        qxversion::SetFlavour(29);
        router = PListComputerCommandRouter::Create(bundle.dependency, channel);
    }
    // The flavour is process-wide, and under this one the logger keeps its
    // own folder: left set, the next case's log capture would read nothing.
    void TearDown() override { qxversion::Detail::ResetFlavour(); }

    // Constructed with the fixture, so before SetUp changes the flavour.
    qxtestlog::LogCapture log;
    qxpltest::PListTestBundle bundle;
    // The test keeps its own reference, so it can still deliver packets after the router is gone.
    std::shared_ptr<FakePacketChannel> channel = std::make_shared<FakePacketChannel>();
    boost::shared_ptr<PListComputerCommandRouter> router;
    // The router's entry does not keep this object alive; resetting the pointer is how a case
    // makes a receiver disappear.
    boost::shared_ptr<RecordingComputerReceiver> computer = boost::make_shared<RecordingComputerReceiver>();
};
} // namespace

TEST_F(ComputerRouterTest, RegistersBothTypesAndFitsTheBundlesFirstFactory)
{
    EXPECT_EQ(channel->RegisteredTypes(), (std::vector<std::uint8_t>{5, 7}));
    qxpartnerlist::Detail::Dependency::PListDependencyFactories factories;
    // Has the signature the dependency expects, with the fake channel bound in, so the second
    // router registers on the same channel as the fixture's.
    factories.createComputerCommandRouter = [this](const auto& dependency)
    { return PListComputerCommandRouter::Create(dependency, channel); };
    const auto made = factories.createComputerCommandRouter(bundle.dependency);
    ASSERT_TRUE(made);
    // The channel lists registrations in order, so the second router's pair follows the first: two
    // routers, four callbacks.
    EXPECT_EQ(channel->RegisteredTypes(), (std::vector<std::uint8_t>{5, 7, 5, 7}));

    // Each router's callbacks go with it.
    router.reset();
    // Deliver returns how many callbacks took the packet. With both routers alive it would be 2;
    // the one left belongs to the router held by made.
    EXPECT_EQ(channel->Deliver(5, ManagerAdded(1, 2, kRouterBuddy)), 1u);
    EXPECT_EQ(channel->Deliver(7, ManagerRemoved(kRouterBuddy, kRouterAccount)), 1u);
}

TEST_F(ComputerRouterTest, ManagerPacketsReachTheEntryByBuddyIdOnTheBackend)
{
    router->RegisterCommandReceiver(kRouterBuddy, computer);
    auto other = boost::make_shared<RecordingComputerReceiver>();
    // A neighbour under the next id, 4243, which must stay untouched, shows that the entry is
    // picked by buddy id and not by calling every receiver.
    router->RegisterCommandReceiver(kRouterBuddy + 1, other);

    // Rights and client id above 2^31 arrive unchanged: both are unsigned.
    auto ack = std::make_shared<AckRecord>();
    {
        // As signed 32-bit numbers both would turn negative. They also differ from each other, so
        // swapped parameters would be noticed.
        const CallbackData data = ManagerAdded(0x80000002u, 0x80000001u, kRouterBuddy, kRouterAccount, kRouterSession, ack);
        ASSERT_EQ(channel->Deliver(5, data), 1u);
        EXPECT_TRUE(computer->Calls().empty()) << "called before the backend ran";
        bundle.RunAll();
        // The service asked for no answer to these and gets none from the router.
        EXPECT_EQ(ack->calls, 0);
    }
    ASSERT_EQ(computer->Calls().size(), 1u);
    const auto added = computer->Calls().at(0);
    EXPECT_EQ(added.what, "added");
    EXPECT_EQ(added.managementId, ManagementId(0xA1));
    EXPECT_EQ(added.rights, 0x80000001u);
    EXPECT_EQ(added.marrockId, 0x80000002u);

    ASSERT_EQ(channel->Deliver(7, ManagerRemoved(kRouterBuddy, kRouterAccount)), 1u);
    bundle.RunAll();
    ASSERT_EQ(computer->Calls().size(), 2u);
    EXPECT_EQ(computer->Calls().at(1).what, "removed");
    EXPECT_EQ(computer->Calls().at(1).managementId, ManagementId(0xB2));
    EXPECT_TRUE(other->Calls().empty());
}

TEST_F(ComputerRouterTest, PacketsNotForThisSessionOrMalformedAreLoggedAndDropped)
{
    // One bad packet, the handler call that gets it, and the log line that must follow. Handlers
    // are called directly instead of through the channel, so a packet can also be put into the
    // handler of the other type.
    struct Case
    {
        const char* name;
        std::function<void()> handle;
        const char* line;
    };
    // Calling this only stores the packet in a closure; the handler runs later in the loop, after
    // the log has been marked for that case.
    const auto added = [this](CallbackData data) { return [this, data] { router->HandleManagerAddedMessage(data); }; };
    const auto removed = [this](CallbackData data)
    { return [this, data] { router->HandleManagerRemovedMessage(data); }; };
    CallbackData wrongClass = ManagerAdded(1, 2, kRouterBuddy);
    wrongClass.command->SetCommandClass(3);
    CallbackData shortId = ManagerAdded(1, 2, kRouterBuddy);
    // Takes the place of the 16-byte id that ManagerAdded put in parameter 1. One byte short, it
    // can't be read as a UUID.
    shortId.command->AddParam(1, "0123456789abcde", 15);
    CallbackData noCommand = ManagerAdded(1, 2, kRouterBuddy);
    // Without a command there is no class or type to read, and the router logs both as 0 instead
    // of dereferencing the pointer.
    noCommand.command.reset();
    // A removal is checked against the session twice, with different lines: a wrong addressee is
    // logged with account and session, while a wrong account in parameter 3, here 12, is logged
    // with the account alone.
    const Case cases[] = {
        {"added for another account", added(ManagerAdded(1, 2, kRouterBuddy, kRouterAccount + 1, kRouterSession)),
         "PListComputerCommandRouter::HandleManagerAddedMessage(): Command receiver for wrong accountID 4712 "
         "sessionID 99 found"},
        {"added for another session", added(ManagerAdded(1, 2, kRouterBuddy, kRouterAccount, kRouterSession + 1)),
         "PListComputerCommandRouter::HandleManagerAddedMessage(): Command receiver for wrong accountID 4711 "
         "sessionID 100 found"},
        {"removed for another session", removed(ManagerRemoved(kRouterBuddy, kRouterAccount, kRouterAccount, 7)),
         "PListComputerCommandRouter::HandleManagerRemovedMessage(): Command receiver for wrong accountID 4711 "
         "sessionID 7 found"},
        {"removed naming another account", removed(ManagerRemoved(kRouterBuddy, 12)),
         "PListComputerCommandRouter::HandleManagerRemovedMessage(): Command receiver for wrong accountID 12 found"},
        {"a removal handed to the added handler", added(ManagerRemoved(kRouterBuddy, kRouterAccount)),
         "PListComputerCommandRouter::HandleManagerAddedMessage(): Couldn't handle command [CClass: 14 | CType: 7]"},
        {"another class", added(wrongClass),
         "PListComputerCommandRouter::HandleManagerAddedMessage(): Couldn't handle command [CClass: 3 | CType: 5]"},
        {"no packet", removed(noCommand),
         "PListComputerCommandRouter::HandleManagerRemovedMessage(): Couldn't handle command [CClass: 0 | CType: 0]"},
        {"a management id of 15 bytes", added(shortId),
         "PListComputerCommandRouter::HandleManagerAddedMessage(): Malformed packet"},
        {"unknown buddy id", added(ManagerAdded(1, 2, kRouterBuddy + 5)),
         "PListComputerCommandRouter::HandleManagerAddedMessage(): No command receiver for buddyID 4247 found"},
        {"unknown buddy id, removed", removed(ManagerRemoved(kRouterBuddy + 5, kRouterAccount)),
         "PListComputerCommandRouter::HandleManagerRemovedMessage(): No command receiver for buddyID 4247 found"},
    };
    // Registered for the good id throughout, so an empty call list means the packets were dropped,
    // not that nobody was listening.
    router->RegisterCommandReceiver(kRouterBuddy, computer);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Mark();
        c.handle();
        // Some lines may be written only by the queued step, so the queue is emptied before the
        // log is read.
        bundle.RunAll();
        EXPECT_TRUE(log.Contains(c.line)) << log.Since();
    }
    // The receiver gathers calls over the whole loop, so one check at the end covers each case.
    EXPECT_TRUE(computer->Calls().empty());
}

TEST_F(ComputerRouterTest, TheLaterRegistrationWinsAndAGoneEntryIsReported)
{
    auto first = boost::make_shared<RecordingComputerReceiver>();
    router->RegisterCommandReceiver(kRouterBuddy, first);
    // Replaces the entry of first without a deregistration in between; there is one receiver per
    // buddy id.
    router->RegisterCommandReceiver(kRouterBuddy, computer);
    router->HandleManagerAddedMessage(ManagerAdded(1, 2, kRouterBuddy));
    bundle.RunAll();
    EXPECT_TRUE(first->Calls().empty());
    EXPECT_EQ(computer->Calls().size(), 1u);

    // Drops the last owner. The entry stays behind, which is why both handlers below report a
    // forgotten deregistration and not an unknown buddy id.
    computer.reset();
    router->HandleManagerAddedMessage(ManagerAdded(1, 2, kRouterBuddy));
    router->HandleManagerRemovedMessage(ManagerRemoved(kRouterBuddy, kRouterAccount));
    bundle.RunAll();
    EXPECT_TRUE(log.Contains("PListComputerCommandRouter::HandleManagerAddedMessage(): Forgot to deregister from "
                             "PListComputerCommandRouter. BuddyID: 4242."))
        << log.Since();
    EXPECT_TRUE(log.Contains("PListComputerCommandRouter::HandleManagerRemovedMessage(): Forgot to deregister from "
                             "PListComputerCommandRouter. BuddyID: 4242."));

    // Needs only the id, so it works after the receiver has died. The same packet then gets the
    // "No command receiver" line.
    router->DeregisterCommandReceiver(kRouterBuddy);
    log.Mark();
    router->HandleManagerAddedMessage(ManagerAdded(1, 2, kRouterBuddy));
    bundle.RunAll();
    EXPECT_TRUE(log.Contains("HandleManagerAddedMessage(): No command receiver for buddyID 4242 found"));
}

TEST_F(ComputerRouterTest, WithoutTheDeviceManagementFeatureNothingIsRegisteredOrRouted)
{
    // Off only while this router is created, to show that creation itself asks for the feature.
    qxversion::SetFlavour(2);
    auto channelOff = std::make_shared<FakePacketChannel>();
    const auto off = PListComputerCommandRouter::Create(bundle.dependency, channelOff);
    qxversion::SetFlavour(29);
    EXPECT_TRUE(channelOff->RegisteredTypes().empty());

    off->RegisterCommandReceiver(kRouterBuddy, computer);
    // Off again for the calls: the handlers ask at each packet and don't rely on what creation
    // found. The receiver is registered by now, so a missing entry can't be what stops the
    // packets.
    qxversion::SetFlavour(2);
    off->HandleManagerAddedMessage(ManagerAdded(1, 2, kRouterBuddy));
    off->HandleManagerRemovedMessage(ManagerRemoved(kRouterBuddy, kRouterAccount));
    qxversion::SetFlavour(29);
    // The handlers return before posting, so no step waits on the backend and RunAll isn't needed.
    EXPECT_EQ(bundle.backend->Queued(), 0u);
    EXPECT_TRUE(log.Contains("PListComputerCommandRouter::HandleManagerAddedMessage: DeviceManagement not found"));
    EXPECT_TRUE(log.Contains("PListComputerCommandRouter::HandleManagerRemovedMessage: DeviceManagement not found"));
}
