// A managed device brought in line with the shares of its group against the
// stand-in: the device is synced, the provider names the sharing accounts,
// an account without a stored key gets its key from the master first, and
// every account that is not yet a manager is added at the device and
// recorded at the provider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include "partnerlist/commands/manageddevice/SyncWithSharesCommand.h"
#include "tests/partnerlist/server/ManagedDeviceOverLink.h"

using qxguibackend::Success;
using qxpartnerlist::Detail::SyncWithSharesCommand;
using qxpeers::DeviceServiceRecord;
using qxplserver::ManagedDeviceLink;
using qxplserver::Outcome;

namespace
{
// Handed to the command and expected again in each add_manager step.
constexpr std::uint32_t kSyncRights = 0x0F;

// Starts the command and returns without waiting. Without newOwner no owner change is asked for.
// The 5 is the group id, which the first test finds again in the shares step.
std::shared_ptr<Outcome<Success>> Sync(ManagedDeviceLink& md, const boost::optional<std::uint32_t>& newOwner = {})
{
    auto outcome = std::make_shared<Outcome<Success>>();
    boost::make_shared<SyncWithSharesCommand>(md.link.dependency, qxplserver::kDevice,
                                              qxplserver::Uuid(qxplserver::kManagementIdHex), qxplserver::kComputer, 5,
                                              kSyncRights, newOwner, qxplserver::Completion(md.link.backend, outcome))
        ->Start();
    return outcome;
}

// Accounts 21 and 23 share the group and are no managers yet; 22 is one.
constexpr const char* kShares =
    R"("shares":[{"account":21},{"account":22,"management_id":"0102030405060708090a0b0c0d0e0f10"},{"account":23}])";

std::vector<std::string> Road(ManagedDeviceLink& md)
{
    // Turns the md_step events into a list in recorded order, such as "sync" or "add_manager 21";
    // the account is added only where the event has one. It reads the records of the whole link as
    // they stand, so steps of earlier commands are included and the tests call Service().Sync()
    // first.
    std::vector<std::string> out;
    for (const auto& r : md.link.session.Service().Records())
        if (r.kind == "event" && r.name == "md_step")
            out.push_back(r.json["step"].Str() +
                          (r.json.Has("account") ? " " + std::to_string(r.json["account"].Int()) : ""));
    return out;
}

::testing::AssertionResult HoldKeysOf(ManagedDeviceLink& md, std::initializer_list<int> accounts)
{
    // Account 21 becomes the line {"op":"pl_account","account":21,"name":"A21","bits":2048}.
    for (const int account : accounts)
        md.link.session.Service().Control(R"({"op":"pl_account","account":)" + std::to_string(account) +
                                          R"(,"name":"A)" + std::to_string(account) + R"(","bits":2048})");
    // One Sync() after the loop answers for all the lines sent above.
    if (!md.link.session.Service().Sync())
        return ::testing::AssertionFailure() << "the stand-in took no accounts";
    return ::testing::AssertionSuccess();
}
} // namespace

TEST(SyncWithSharesOverLink, AccountsWithoutKeyAreFetchedAddedAndRecorded)
{
    ManagedDeviceLink md(kShares);
    ASSERT_TRUE(md.LogIn()) << md.link.session.Diagnostics();
    ASSERT_TRUE(HoldKeysOf(md, {21, 23}));

    const auto outcome = Sync(md);
    ASSERT_TRUE(outcome->Wait()) << md.link.session.Diagnostics();
    EXPECT_EQ(outcome->Results(), 1);
    ASSERT_TRUE(md.link.session.Service().Sync());

    // Per account: its key, then the device, then the provider; 22 is left alone.
    const auto road = Road(md);
    // The two fixed indexes below need at least two steps.
    ASSERT_GE(road.size(), 2u);
    EXPECT_EQ(road[0], "sync");
    EXPECT_EQ(road[1], "shares");
    for (const int account : {21, 23})
    {
        SCOPED_TRACE(account);
        // A missing step yields road.size(). The three comparisons form a chain that ends below
        // the size, so they prove that each step is there as well as in order.
        const auto at = [&](const std::string& step)
        { return std::find(road.begin(), road.end(), step + " " + std::to_string(account)) - road.begin(); };
        EXPECT_LT(at("public_key"), at("add_manager"));
        EXPECT_LT(at("add_manager"), at("inform_provider"));
        EXPECT_LT(at("inform_provider"), static_cast<long>(road.size()));
    }
    EXPECT_EQ(std::count(road.begin(), road.end(), "add_manager 22"), 0);
    // Sync and shares, then three steps for each of two accounts: 2 + 2 * 3 = 8. A repeated or
    // additional step would break the count.
    EXPECT_EQ(road.size(), 8u);
    for (const auto& added : md.Steps("add_manager"))
    {
        // The key given to the device has to be that of the account being added, not merely some
        // key.
        EXPECT_TRUE(added.json["key"]["matches_account"].Bool());
        EXPECT_EQ(added.json["rights"].Int(), kSyncRights);
    }
    DeviceServiceRecord shares;
    ASSERT_TRUE(md.WaitStep("shares", 1, &shares));
    EXPECT_EQ(shares.json["buddy"].Int(), qxplserver::kComputer);
    EXPECT_EQ(shares.json["group"].Int(), 5);
    EXPECT_TRUE(shares.json["management_id_ok"].Bool());
}

TEST(SyncWithSharesOverLink, AFailedKeyStillAddsTheOthersAndFailsTheSync)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> script; // for the first key request (21); 23's is answered
    };
    // Both cases leave 21 without a usable key, once through a refusal and once through a key that
    // belongs to 23, while 23 is served as usual.
    const Case cases[] = {
        {"the master refuses", {R"({"op":"pl_script","type":94,"do":"error","code":8,"times":1})"}},
        {"the key of another account", {R"({"op":"md_key_of","account":21,"key_of":23,"times":1})"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new link for each case keeps the road free of the steps of the case before.
        ManagedDeviceLink fresh(kShares);
        ASSERT_TRUE(fresh.LogIn()) << fresh.link.session.Diagnostics();
        ASSERT_TRUE(HoldKeysOf(fresh, {21, 23}));
        for (const auto& line : c.script)
            ASSERT_TRUE(fresh.Script({line}));
        const auto outcome = Sync(fresh);
        ASSERT_TRUE(outcome->Wait()) << fresh.link.session.Diagnostics();
        ASSERT_TRUE(fresh.link.session.Service().Sync());
        std::lock_guard<std::mutex> lock(outcome->mutex);
        ASSERT_EQ(outcome->errors, 1);
        // The command reports one general error for both causes; the master's code 8 does not come
        // through.
        EXPECT_EQ(outcome->error->GetId(), 1);
        EXPECT_EQ(outcome->error->GetCategory(), 1);
        EXPECT_EQ(outcome->error->GetMessage(), L"Sync with shares failed.");
        const auto road = Road(fresh);
        // No add_manager for 21 means that the wrong key never got to the device. The one
        // inform_provider for 23 shows that the command went on to the end after the failure.
        EXPECT_EQ(std::count(road.begin(), road.end(), "add_manager 21"), 0);
        EXPECT_EQ(std::count(road.begin(), road.end(), "inform_provider 23"), 1);
    }
}

TEST(SyncWithSharesOverLink, EmptyListsFinishAndTheOwnerChangeComesLast)
{
    // Made without kShares, so the link's default shares apply wherever no script says otherwise.
    ManagedDeviceLink md;
    ASSERT_TRUE(md.LogIn()) << md.link.session.Diagnostics();

    // Scripted for one request, so the second sync below gets the default shares again.
    ASSERT_TRUE(md.Script({R"({"op":"md_script","step":"shares","entries":[],"times":1})"}));
    const auto empty = Sync(md);
    ASSERT_TRUE(empty->Wait()) << md.link.session.Diagnostics();
    EXPECT_EQ(empty->Results(), 1);

    // The own account is a manager already: nothing to add, then the new owner.
    const auto owned = Sync(md, 21u);
    ASSERT_TRUE(owned->Wait()) << md.link.session.Diagnostics();
    EXPECT_EQ(owned->Results(), 1);
    ASSERT_TRUE(md.link.session.Service().Sync());
    // The road covers both commands: the first two steps belong to the empty list, the other three
    // to the sync with a new owner. Being an exact comparison, it also rules out any key or
    // add_manager step.
    EXPECT_EQ(Road(md), (std::vector<std::string>{"sync", "shares", "sync", "shares", "owner_change"}));

    // A device that cannot be synced ends the command before the shares are asked.
    ASSERT_TRUE(md.Script({R"({"op":"md_script","step":"sync","do":"error","value":7,"times":1})"}));
    const auto unsynced = Sync(md);
    ASSERT_TRUE(unsynced->Wait());
    ASSERT_TRUE(md.link.session.Service().Sync());
    // Still the two requests of the earlier commands, so the failed one asked for none.
    EXPECT_EQ(md.Steps("shares").size(), 2u);
    std::lock_guard<std::mutex> lock(unsynced->mutex);
    ASSERT_EQ(unsynced->errors, 1);
    // A failed device sync passes on the scripted error 7, category 3, instead of the general
    // error 1 that a failed key leads to.
    EXPECT_EQ(unsynced->error->GetId(), 7);
    EXPECT_EQ(unsynced->error->GetCategory(), 3);
}
