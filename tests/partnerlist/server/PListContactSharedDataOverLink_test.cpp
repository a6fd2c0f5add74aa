// An account's share editor against the stand-in's partner-list server: the
// account's public key is fetched, and the share carries one key blob per
// group, each of which the stand-in opens in python with that account's
// private key to the group's key.
#include <gtest/gtest.h>

#include "partnerlist/commands/PListContactSharedData.h"
#include "tests/partnerlist/server/PartnerListServerLink.h"

using qxpartnerlist::PListGroupID;
using qxpartnerlist::Detail::PListContactSharedData;
using qxpeers::DeviceServiceRecord;
using qxplserver::Outcome;
using qxplserver::PartnerListServerLink;

TEST(PListContactSharedDataOverLink, EachGroupsBlobOpensWithTheAccountsKey)
{
    PartnerListServerLink link;
    ASSERT_TRUE(link.LogIn({R"({"op":"pl_group","id":5,"name":"A"})", R"({"op":"pl_group","id":6,"name":"B"})",
                            R"({"op":"pl_account","account":11,"name":"Ben","bits":1024})"}))
        << link.session.Diagnostics();
    // The editor wraps each group's key for the account, so the group keys have to be imported
    // before it is applied.
    ASSERT_TRUE(link.ImportListedGroupKeys());

    const auto editor =
        std::make_shared<PListContactSharedData>(qxpartnerlist::PListAccountID(11), link.dependency, nullptr, nullptr);
    // The two permissions differ on purpose: with equal values, a mix-up between the groups would
    // go unnoticed.
    editor->ChangePermission(PListGroupID(5), 1);
    editor->ChangePermission(PListGroupID(6), 3);
    auto applied = std::make_shared<Outcome<qxguibackend::Success>>();
    editor->ApplyAsync(
        qxplserver::Callback<boost::shared_ptr<qxpartnerlist::IPListSharedDataContact::ApplyCallback>>(applied));
    ASSERT_TRUE(applied->Wait()) << link.session.Diagnostics();
    EXPECT_EQ(applied->Results(), 1) << link.session.Diagnostics();

    DeviceServiceRecord asked;
    // The test never hands the account's public key to the editor, so this request shows where it
    // came from.
    ASSERT_TRUE(link.WaitEvent("pl_key_request", &asked));
    EXPECT_EQ(asked.json["account"].Int(), 11);
    DeviceServiceRecord frame;
    ASSERT_TRUE(link.session.Service().WaitFor(qxpeers::IsFrame(3, 83), qxplserver::kWait, &frame));
    EXPECT_EQ(frame.Param(200), qxpeers::HexU32(11));
    // Group ids as 32-bit little-endian numbers one after another: 5 gives 05000000 and 6 gives
    // 06000000.
    EXPECT_EQ(frame.Param(201), "0500000006000000");
    // The permissions 1 and 3 in the same form. They match the groups by position, so both lists
    // must keep the same order.
    EXPECT_EQ(frame.Param(202), "0100000003000000");
    DeviceServiceRecord share;
    ASSERT_TRUE(link.WaitEvent("pl_share", &share));
    EXPECT_EQ(share.json["form"].Str(), "user");
    // Needed before the loop, which would pass without checking anything if there were no blobs.
    ASSERT_EQ(share.json["blobs"].items.size(), 2u) << link.session.Diagnostics();
    for (const auto& blob : share.json["blobs"].items)
    {
        EXPECT_TRUE(blob["opened"].Bool());
        // A blob may open with the account's private key and still hold another group's key, so
        // the content is checked separately.
        EXPECT_TRUE(blob["matches"].Bool());
    }
    EXPECT_TRUE(link.LogHoldsNoSecret());
}
