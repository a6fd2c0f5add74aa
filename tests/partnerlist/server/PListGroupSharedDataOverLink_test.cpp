// A group's share editor against the stand-in's partner-list server, which
// holds the key pairs of the accounts shared with: the missing public keys are
// asked for, the share carries the group key wrapped for each account, and
// the stand-in opens each blob in python with that account's private key.
#include <gtest/gtest.h>

#include "partnerlist/commands/PListGroupSharedData.h"
#include "tests/partnerlist/server/PartnerListServerLink.h"

using qxpartnerlist::PListAccountID;
using qxpartnerlist::Detail::PListGroupSharedData;
using qxpeers::DeviceServiceRecord;
using qxplserver::Outcome;
using qxplserver::PartnerListServerLink;

namespace
{
using Apply = qxpartnerlist::IPListSharedDataGroup::ApplyCallback;
using Permissions = qxpartnerlist::IPListSharedDataGroup::Permissions;

std::shared_ptr<PListGroupSharedData> Editor(PartnerListServerLink& link)
{
    return std::make_shared<PListGroupSharedData>(qxpartnerlist::PListGroupID(5), link.dependency, false, nullptr,
                                                  nullptr);
}
} // namespace

TEST(PListGroupSharedDataOverLink, EachAccountsBlobOpensWithItsKey)
{
    PartnerListServerLink link;
    ASSERT_TRUE(link.LogIn({R"({"op":"pl_group","id":5,"name":"A"})",
                            R"({"op":"pl_account","account":11,"name":"Ben","bits":1024})",
                            R"({"op":"pl_account","account":12,"name":"Cy","bits":1024})"}))
        << link.session.Diagnostics();
    ASSERT_TRUE(link.ImportListedGroupKeys());

    const auto editor = Editor(link);
    editor->ChangePermission(PListAccountID(11), 1);
    editor->ChangePermission(PListAccountID(12), 2);
    auto applied = std::make_shared<Outcome<qxguibackend::Success>>();
    editor->ApplyAsync(qxplserver::Callback<boost::shared_ptr<Apply>>(applied));
    ASSERT_TRUE(applied->Wait()) << link.session.Diagnostics();
    EXPECT_EQ(applied->Results(), 1) << link.session.Diagnostics();

    // Both public keys were fetched first, then the one share went out.
    EXPECT_EQ(link.session.Service().Count(qxpeers::IsFrame(3, 94)), 2u);
    DeviceServiceRecord frame;
    ASSERT_TRUE(link.session.Service().WaitFor(qxpeers::IsFrame(3, 83), qxplserver::kWait, &frame));
    EXPECT_EQ(frame.Param(17), qxpeers::HexU32(5));
    EXPECT_EQ(frame.Param(75), "0b0000000c000000");
    EXPECT_EQ(frame.Param(76), "0100000002000000");
    DeviceServiceRecord share;
    ASSERT_TRUE(link.WaitEvent("pl_share", &share));
    ASSERT_EQ(share.json["blobs"].items.size(), 2u) << link.session.Diagnostics();
    for (const auto& blob : share.json["blobs"].items)
    {
        SCOPED_TRACE(blob["account"].Int());
        EXPECT_TRUE(blob["opened"].Bool()) << "the account's private key opens its blob";
        EXPECT_TRUE(blob["matches"].Bool()) << "to the group's key";
    }

    // The server now reports both shares, with the names it knows.
    auto active = std::make_shared<Outcome<Permissions>>();
    Editor(link)->GetActivePermissionsAsync(
        qxplserver::Callback<boost::shared_ptr<qxpartnerlist::IPListSharedDataGroup::PermissionsCallback>>(active));
    ASSERT_TRUE(active->Wait()) << link.session.Diagnostics();
    {
        std::lock_guard<std::mutex> lock(active->mutex);
        ASSERT_EQ(active->results, 1);
        ASSERT_EQ(active->value->size(), 2u);
        EXPECT_EQ((*active->value)[0].id, PListAccountID(11));
        EXPECT_EQ((*active->value)[0].name, L"Ben");
        EXPECT_EQ((*active->value)[1].permission, 2u);
    }
    EXPECT_TRUE(link.LogHoldsNoSecret());
}

// An account whose key the server does not have: the key request fails with
// the master's code and nothing is shared.
TEST(PListGroupSharedDataOverLink, AKeyTheServerLacksEndsTheApplyWithItsError)
{
    PartnerListServerLink link;
    ASSERT_TRUE(link.LogIn({R"({"op":"pl_group","id":5,"name":"A"})", R"({"op":"pl_codes","codes":{"no_key":21}})"}))
        << link.session.Diagnostics();
    ASSERT_TRUE(link.ImportListedGroupKeys());

    const auto editor = Editor(link);
    editor->ChangePermission(PListAccountID(13), 1);
    auto applied = std::make_shared<Outcome<qxguibackend::Success>>();
    editor->ApplyAsync(qxplserver::Callback<boost::shared_ptr<Apply>>(applied));
    ASSERT_TRUE(applied->Wait()) << link.session.Diagnostics();
    {
        std::lock_guard<std::mutex> lock(applied->mutex);
        ASSERT_EQ(applied->errors, 1);
        EXPECT_EQ(applied->error->GetCategory(), 2);
        EXPECT_EQ(applied->error->GetId(), 21);
    }
    DeviceServiceRecord asked;
    ASSERT_TRUE(link.WaitEvent("pl_key_request", &asked));
    EXPECT_EQ(asked.json["account"].Int(), 13);
    EXPECT_FALSE(asked.json["known"].Bool());
    ASSERT_TRUE(link.session.WaitUntilProcessed());
    EXPECT_EQ(link.session.Service().Count(qxpeers::IsFrame(3, 83)), 0u);
    EXPECT_TRUE(link.LogHoldsNoSecret());
}
