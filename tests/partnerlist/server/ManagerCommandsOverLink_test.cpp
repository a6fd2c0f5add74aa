// Adding a manager to a device and changing its owner against the stand-in:
// the device gets the key under a fresh relation id and the provider hears
// of the same relation; "already recorded" at the provider is a success; a
// device that refuses leaves the provider untold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "partnerlist/commands/manageddevice/AddManagertoDeviceCommand.h"
#include "partnerlist/commands/manageddevice/ChangeDeviceOwnerCommandImpl.h"
#include "tests/partnerlist/server/ManagedDeviceOverLink.h"

using qxguibackend::Success;
using qxpartnerlist::Detail::AddManagertoDeviceCommand;
using qxpeers::DeviceServiceRecord;
using qxplserver::ManagedDeviceLink;
using qxplserver::Outcome;

namespace
{
// Five low bits set, 31 in decimal. The device record and the provider record must both show this
// same number.
constexpr std::uint32_t kRights = 0x1F;

// Starts one run and returns at once; the caller waits on the outcome. The command is held only by
// the temporary shared pointer here, so after Start the test keeps no reference to it and can look
// only at the outcome.
std::shared_ptr<Outcome<Success>> AddManager(ManagedDeviceLink& md)
{
    auto outcome = std::make_shared<Outcome<Success>>();
    boost::make_shared<AddManagertoDeviceCommand>(md.link.dependency, qxplserver::Uuid(qxplserver::kManagementIdHex),
                                                  qxplserver::kDevice, qxplserver::kComputer, md.Account(), kRights,
                                                  md.AccountPublicKey(),
                                                  qxplserver::Completion(md.link.backend, outcome))
        ->Start();
    return outcome;
}

std::vector<long long> ManagerIds(const qxpeers::Json& order)
{
    // Keeps the order of arrival and doesn't sort, so comparing with a fixed list checks the order
    // of the ids as well as their presence.
    std::vector<long long> out;
    for (std::size_t i = 0; i < order.Size(); ++i)
        out.push_back(order[i].Int());
    return out;
}
} // namespace

TEST(ManagerCommandsOverLink, DeviceAndProviderShareTheRelationOfOneRun)
{
    ManagedDeviceLink md;
    ASSERT_TRUE(md.LogIn()) << md.link.session.Diagnostics();

    std::vector<std::string> relations;
    // Both runs share one login and pass the same arguments, so the relation id is the one thing
    // expected to differ between them. The run number also serves as the ordinal for WaitStep.
    for (int run = 1; run <= 2; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        const auto outcome = AddManager(md);
        ASSERT_TRUE(outcome->Wait()) << md.link.session.Diagnostics();
        EXPECT_EQ(outcome->Results(), 1);

        DeviceServiceRecord device, provider;
        // The ordinal matters in run 2: asking for the first record again would compare the new
        // run with the old run's relation.
        ASSERT_TRUE(md.WaitStep("add_manager", static_cast<std::size_t>(run), &device));
        ASSERT_TRUE(md.WaitStep("inform_provider", static_cast<std::size_t>(run), &provider));
        // Exactly these parameters (the command writes them by ascending id).
        EXPECT_EQ(ManagerIds(device.json["order"]), (std::vector<long long>{1, 2, 3, 4, 5}));
        // The provider's list ends in 6 where the device's ends in 5, so a parameter that slips
        // from one request into the other fails here.
        EXPECT_EQ(ManagerIds(provider.json["order"]), (std::vector<long long>{1, 2, 3, 4, 6}));
        EXPECT_EQ(device.json["account"].Int(), md.Account());
        EXPECT_EQ(device.json["rights"].Int(), kRights);
        EXPECT_EQ(device.json["buddy"].Int(), qxplserver::kComputer);
        EXPECT_EQ(device.json["marrock"].Int(), qxplserver::kDevice);
        EXPECT_TRUE(device.json["routing_ok"].Bool());
        EXPECT_EQ(device.json["context_id"].Str(), qxplserver::kManagementIdHex);
        // The device must receive the public half alone, and it must be the key of the account
        // named above. Either check by itself would let a wrong key through.
        EXPECT_TRUE(device.json["key"]["public_only"].Bool());
        EXPECT_TRUE(device.json["key"]["matches_account"].Bool());
        EXPECT_EQ(provider.json["marrock"].Int(), qxplserver::kDevice);
        EXPECT_EQ(provider.json["rights"].Int(), kRights);
        EXPECT_EQ(provider.json["buddy"].Int(), qxplserver::kComputer);
        EXPECT_EQ(provider.json["context_id"].Str(), qxplserver::kManagementIdHex);
        EXPECT_TRUE(provider.json["same_relation"].Bool());
        EXPECT_EQ(provider.json["relation"].Str(), device.json["relation"].Str());
        // Two ids that were both left at zero would be equal and pass the comparison above, so the
        // value itself is checked too.
        EXPECT_NE(device.json["relation"].Str(), std::string(32, '0'));
        relations.push_back(device.json["relation"].Str());
    }
    // A relation id reused from run 1 would satisfy each check inside the loop; it shows only when
    // the two runs are compared.
    EXPECT_NE(relations[0], relations[1]);
}

TEST(ManagerCommandsOverLink, ProviderAndDeviceErrors)
{
    ManagedDeviceLink md;
    ASSERT_TRUE(md.LogIn()) << md.link.session.Diagnostics();

    struct Case
    {
        const char* name;
        std::string script;
        bool succeeds;
        // Read only when succeeds is false, so the 0 in the first row is a filler.
        int id;           // of the error
        bool providerTold;
    };
    // Each script has "times":1, so it is used up by its own case and the next one starts from
    // normal answers. The rows differ in who fails: the provider twice, then the device.
    const Case cases[] = {
        {"provider: already recorded", R"({"op":"md_script","step":"inform_provider","do":"error","value":5,"times":1})",
         true, 0, true},
        {"provider: another error", R"({"op":"md_script","step":"inform_provider","do":"error","value":16,"times":1})",
         false, 16, true},
        {"device refuses", R"({"op":"md_script","step":"add_manager","do":"error","value":11,"times":1})", false, 11,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one link, so earlier reports are still in the record and only the growth
        // counts. The first two cases add one each; the third must leave the number at 2.
        const auto toldBefore = md.Steps("inform_provider").size();
        ASSERT_TRUE(md.Script({c.script}));
        const auto outcome = AddManager(md);
        ASSERT_TRUE(outcome->Wait()) << md.link.session.Diagnostics();
        // Whatever the command still sends has reached the stand-in by now.
        ASSERT_TRUE(md.link.session.Service().Sync());
        // The fields are read directly below, so the lock is held until the end of this case.
        std::lock_guard<std::mutex> lock(outcome->mutex);
        // One answer of either kind: a success followed by an error would give 2 and fail.
        EXPECT_EQ(outcome->results + outcome->errors, 1);
        if (c.succeeds)
        {
            EXPECT_EQ(outcome->results, 1);
        }
        else
        {
            // Has to be an ASSERT, because the next lines dereference the error, which is there
            // only if one was reported.
            ASSERT_EQ(outcome->errors, 1);
            EXPECT_EQ(outcome->error->GetId(), c.id);
            // The provider's 16 and the device's 11 arrive in the same category, so the category
            // can't tell who refused; the count of provider steps below does.
            EXPECT_EQ(outcome->error->GetCategory(), 3);
        }
        // For the refusing device the count stays put, which shows that the provider is told only
        // after the device has accepted.
        EXPECT_EQ(md.Steps("inform_provider").size(), toldBefore + (c.providerTold ? 1 : 0));
    }
}

TEST(ManagerCommandsOverLink, OwnerChangeTellsTheDeviceItsNewOwner)
{
    ManagedDeviceLink md;
    ASSERT_TRUE(md.LogIn()) << md.link.session.Diagnostics();

    auto outcome = std::make_shared<Outcome<Success>>();
    // 21 is the new owner and must come back in the step's "owner" field. Unlike the manager
    // command, this is a plain function call with no object to start.
    qxpartnerlist::Detail::ChangeDeviceOwner(md.link.dependency, 21, qxplserver::kDevice,
                                             qxplserver::Uuid(qxplserver::kManagementIdHex),
                                             qxplserver::Completion(md.link.backend, outcome));
    ASSERT_TRUE(outcome->Wait()) << md.link.session.Diagnostics();
    EXPECT_EQ(outcome->Results(), 1);
    DeviceServiceRecord step;
    ASSERT_TRUE(md.WaitStep("owner_change", 1, &step));
    EXPECT_EQ(step.json["owner"].Int(), 21);
    EXPECT_EQ(step.json["marrock"].Int(), qxplserver::kDevice);
    EXPECT_TRUE(step.json["routing_ok"].Bool());
    EXPECT_EQ(step.json["context_id"].Str(), qxplserver::kManagementIdHex);

    // A device that refuses: id 7 of category 1, the error's text.
    ASSERT_TRUE(md.Script({R"({"op":"md_script","step":"owner_change","do":"error","value":7,"times":1})"}));
    // A fresh outcome, so that the success counted above can't mix with this answer. Owner 22 also
    // sets this request apart from the first.
    auto refused = std::make_shared<Outcome<Success>>();
    qxpartnerlist::Detail::ChangeDeviceOwner(md.link.dependency, 22, qxplserver::kDevice,
                                             qxplserver::Uuid(qxplserver::kManagementIdHex),
                                             qxplserver::Completion(md.link.backend, refused));
    ASSERT_TRUE(refused->Wait());
    std::lock_guard<std::mutex> lock(refused->mutex);
    ASSERT_EQ(refused->errors, 1);
    // The scripted value 7 comes through unchanged as the error's id, but in category 1, whereas
    // the manager command reports its failures in category 3.
    EXPECT_EQ(refused->error->GetId(), 7);
    EXPECT_EQ(refused->error->GetCategory(), 1);
    EXPECT_EQ(refused->error->GetMessage(), L"Internal server error");
}
