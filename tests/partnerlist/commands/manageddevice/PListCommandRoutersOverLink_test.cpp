// Both routers on the tool's device-management channel, against the stand-in
// device service: it records their registrations and pushes the servers'
// managed-device packets to the callback id registered for their type, for
// this session or another. Packets arrive on the IPC threads; the receivers
// are called on a backend strand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>

#include <boost/make_shared.hpp>

#include "foundation/ids/Uuid.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "partnerlist/commands/manageddevice/PListComputerCommandRouter.h"
#include "partnerlist/commands/manageddevice/PListManagedDeviceCommandRouter.h"
#include "tests/partnerlist/commands/manageddevice/RouterTestSupport.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/PListFakes.h"
#include "tests/support/ToolIpcSession.h"

using qxpartnerlist::Detail::IPListComputerCommandRouter;
using qxpartnerlist::Detail::PListComputerCommandRouter;
using qxpartnerlist::Detail::PListManagedDeviceCommandRouter;
using qxpartnerlist::Detail::Dependency::PListDependency;
using qxpartnerlist::Detail::Dependency::PListDependencyFactories;
using qxpeers::DeviceServiceRecord;
using qxpeers::HexU32;
using qxpeers::IsFrame;
using qxpeers::ToolIpcSession;
using qxroutertest::RecordingComputerReceiver;
using qxroutertest::RecordingDeviceReceiver;

namespace
{
constexpr auto kWait = std::chrono::seconds(20);
constexpr std::uint32_t kAccount = 4711;
constexpr std::uint32_t kSession = 99;
constexpr std::uint32_t kOverLinkBuddy = 4242;

bool IsRegistration(const DeviceServiceRecord& r) { return IsFrame(1, 71)(r) && r.Param(1) == HexU32(1) && r.Has(4); }

std::vector<DeviceServiceRecord> Registrations(ToolIpcSession& session)
{
    std::vector<DeviceServiceRecord> out;
    for (const auto& r : session.Service().Records())
        if (IsRegistration(r))
            out.push_back(r);
    return out;
}

// The send result (fn 5) the tool gave for an acknowledgement number.
std::function<bool(const DeviceServiceRecord&)> IsAckResult(std::uint32_t ackNumber)
{
    return [ackNumber](const DeviceServiceRecord& r)
    { return IsFrame(1, 71)(r) && r.Param(1) == HexU32(5) && r.Param(2) == HexU32(ackNumber); };
}

std::string AckError(ToolIpcSession& session, std::uint32_t ackNumber)
{
    for (const auto& r : session.Service().Records())
        if (IsAckResult(ackNumber)(r))
            return r.Param(3);
    return "none";
}

// Everything posted to the dispatcher before this has run once it returns true.
bool Drain(qxclientbase::IDispatcher& dispatcher)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    dispatcher.Post([done] { *done = true; });
    return qxpeers::WaitForCondition([done] { return done->load(); }, kWait);
}
} // namespace

TEST(PListCommandRoutersOverLink, TheStandInsPacketsReachTheReceiverOfTheirBuddyId)
{
    // The stand-in's session identity is the one the partner list holds.
    ToolIpcSession session(qxpeers::MakeToolSettings(),
                           R"("account_master":{"identity":{"account":4711,"session":99}})");
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();

    auto backend = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
    auto data = std::make_shared<qxpltest::FakeSessionData>();
    data->accountId = kAccount;
    data->sessionId = kSession;
    auto accountSession = std::make_shared<qxpltest::FakeAccountSession>();
    accountSession->SetSessionData(data);
    PListDependencyFactories factories;
    factories.createComputerCommandRouter = [](const boost::shared_ptr<PListDependency>& dependency)
    { return PListComputerCommandRouter::Create(dependency); };
    auto dependency = boost::make_shared<PListDependency>(
        boost::make_shared<qxtestdispatch::ManualDispatcher>(), backend, accountSession, nullptr, nullptr, nullptr,
        factories, nullptr, nullptr, nullptr, nullptr, true, session.DeviceManagement());
    dependency->RefreshSessionData();

    // Creation: five registrations, each under a fresh callback id.
    auto deviceRouter = PListManagedDeviceCommandRouter::Create(dependency);
    boost::shared_ptr<IPListComputerCommandRouter> computerRouter =
        dependency->GetFactories().createComputerCommandRouter(dependency);
    ASSERT_TRUE(session.Service().WaitFor(
        [&](const DeviceServiceRecord&) { return Registrations(session).size() >= 5; }, kWait))
        << session.Diagnostics();
    std::vector<std::string> types;
    std::set<std::string> callbackIds;
    for (const auto& r : Registrations(session))
    {
        EXPECT_EQ(r.Param(2), HexU32(14));
        types.push_back(r.Param(3));
        callbackIds.insert(r.Param(4));
    }
    EXPECT_EQ(types, (std::vector<std::string>{"0d", "0f", "35", "05", "07"}));
    EXPECT_EQ(callbackIds.size(), 5u);

    auto device = boost::make_shared<RecordingDeviceReceiver>();
    auto computer = boost::make_shared<RecordingComputerReceiver>();
    backend->Post(
        [&]
        {
            deviceRouter->RegisterCommandReceiver(kOverLinkBuddy, device);
            computerRouter->RegisterCommandReceiver(kOverLinkBuddy, computer);
        });
    ASSERT_TRUE(Drain(*backend));

    // Rights for this session, with an acknowledgement: routed, and handled.
    session.Service().Control(
        R"({"op":"cc_device_packet","type":13,"buddy":4242,"value":7,"identity":"session","ack":9})");
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return device->Calls().size() == 1; }, kWait)) << session.Diagnostics();
    ASSERT_TRUE(session.Service().WaitFor(IsAckResult(9), kWait)) << session.Diagnostics();
    EXPECT_EQ(AckError(session, 9), HexU32(0));

    // For another session of the account: acknowledged as handled all the
    // same, then dropped with its line.
    session.Service().Control(
        R"({"op":"cc_device_packet","type":13,"buddy":4242,"value":8,"identity":"wrong_session","ack":10})");
    ASSERT_TRUE(session.Service().WaitFor(IsAckResult(10), kWait)) << session.Diagnostics();
    EXPECT_EQ(AckError(session, 10), HexU32(0));

    // Options and move restrictions for this session.
    session.Service().Control(R"({"op":"cc_device_packet","type":15,"buddy":4242,"value":262150})");
    session.Service().Control(R"({"op":"cc_device_packet","type":53,"buddy":4242,"value":2})");
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return device->Calls().size() == 3; }, kWait)) << session.Diagnostics();
    ASSERT_TRUE(Drain(*backend));
    EXPECT_EQ(device->Calls(),
              (std::vector<std::pair<std::string, std::int32_t>>{{"rights", 7}, {"options", 0x40006}, {"move", 2}}));
    EXPECT_TRUE(session.LogContains("PListManagedDeviceCommandRouter::HandleRightsUpdate(): Command receiver for "
                                    "wrong accountID 4711 sessionID 100 found"))
        << session.Log();

    // Manager added: a packet for another account goes first and is dropped;
    // the one for this session reaches OnManagerAdded(1, 3, 2). The router
    // does not acknowledge (the service hears "not handled").
    session.Service().Control(R"({"op":"cc_device_packet","type":5,"buddy":4242,"device":1,"rights":1,)"
                              R"("identity":"wrong_account","ack":11})");
    session.Service().Control(R"({"op":"cc_device_packet","type":5,"buddy":4242,"device":2147483650,"rights":3,)"
                              R"("management_id":"00112233445566778899aabbccddeeff","ack":12})");
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return computer->Calls().size() == 1; }, kWait))
        << session.Diagnostics();
    const auto added = computer->Calls().at(0);
    EXPECT_EQ(added.what, "added");
    EXPECT_EQ(added.rights, 3u);
    EXPECT_EQ(added.marrockId, 2147483650u);
    EXPECT_EQ(qxhelper::UuidToString(added.managementId, 0), L"{00112233-4455-6677-8899-aabbccddeeff}");
    ASSERT_TRUE(session.Service().WaitFor(IsAckResult(12), kWait)) << session.Diagnostics();
    EXPECT_NE(AckError(session, 11), HexU32(0));
    EXPECT_NE(AckError(session, 12), HexU32(0));
    EXPECT_TRUE(session.LogContains("PListComputerCommandRouter::HandleManagerAddedMessage(): Command receiver for "
                                    "wrong accountID 4712 sessionID 99 found"))
        << session.Log();

    // Manager removed for this session.
    session.Service().Control(R"({"op":"cc_device_packet","type":7,"buddy":4242})");
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return computer->Calls().size() == 2; }, kWait))
        << session.Diagnostics();
    EXPECT_EQ(computer->Calls().at(1).what, "removed");

    // A device that went without deregistering is reported.
    device.reset();
    session.Service().Control(R"({"op":"cc_device_packet","type":13,"buddy":4242,"value":1,"ack":13})");
    ASSERT_TRUE(session.Service().WaitFor(IsAckResult(13), kWait)) << session.Diagnostics();
    ASSERT_TRUE(Drain(*backend));
    EXPECT_TRUE(session.LogContains("PListManagedDeviceCommandRouter::HandleRightsUpdate(): Forgot to deregister from "
                                    "PListManagedDeviceCommandRouter. BuddyID: 4242."))
        << session.Log();

    // Gone routers unregister at the service.
    deviceRouter.reset();
    computerRouter.reset();
    ASSERT_TRUE(session.Service().WaitFor(
        [&](const DeviceServiceRecord&)
        {
            std::size_t unregistered = 0;
            for (const auto& r : session.Service().Records())
                if (IsFrame(1, 71)(r) && r.Param(1) == HexU32(14))
                    ++unregistered;
            return unregistered >= 5;
        },
        kWait))
        << session.Diagnostics();
    ASSERT_TRUE(Drain(*backend));
}
