// A group entry against the stand-in's partner-list server: a listed group
// without key has one made and sent, which the server keeps (a note the tool
// encrypts afterwards opens there in python), and a rename.
#include <gtest/gtest.h>

#include "partnerlist/elements/PListGroup.h"
#include "partnerlist/elements/PListGroupDependency.h"
#include "tests/partnerlist/server/PartnerListServerLink.h"

using qxpartnerlist::Detail::PListGroup;
using qxpartnerlist::Detail::PListGroupDependency;
using qxpeers::DeviceServiceRecord;
using qxplserver::Outcome;
using qxplserver::PartnerListServerLink;

TEST(PListGroupOverLink, AListedGroupWithoutKeyGetsOneTheServerKeeps)
{
    PartnerListServerLink link;
    ASSERT_TRUE(link.LogIn({R"({"op":"pl_group","id":6,"name":"B","no_key":true})",
                            R"({"op":"pl_computer","id":9,"marrock":5,"group":6})"}))
        << link.session.Diagnostics();
    const auto listed = link.LoginList();
    ASSERT_EQ(listed.groups.size(), 1u);
    ASSERT_EQ(std::get<0>(listed.groups[0].keyBlob), 0u);

    qxpartnerlist::Detail::PListGroupData data;
    data.SetID(qxpartnerlist::PListGroupID(6));
    data.SetName(L"B");
    data.SetOwnGroup(true);
    auto group = PListGroup::Create(boost::make_shared<PListGroupDependency>(link.dependency), data, {});
    DeviceServiceRecord keyed;
    ASSERT_TRUE(link.WaitEvent("pl_set_group_key", &keyed)) << link.session.Diagnostics();
    EXPECT_EQ(keyed.json["group"].Int(), 6);
    EXPECT_TRUE(keyed.json["key_opened"].Bool());
    EXPECT_EQ(keyed.json["answer"].Str(), "answer");
    EXPECT_TRUE(qxplserver::NoteOpensAtTheServer(link, 9, 6, L"a note under the requested key"));

    // A rename goes to the server and is confirmed.
    auto renamed = std::make_shared<Outcome<qxguibackend::Success>>();
    group->RenameAsync(L"Renamed", qxplserver::Callback<qxpartnerlist::IPListGroup::Callback>(renamed));
    ASSERT_TRUE(renamed->Wait()) << link.session.Diagnostics();
    EXPECT_EQ(renamed->Results(), 1);
    DeviceServiceRecord rename;
    ASSERT_TRUE(link.WaitEvent("pl_rename_group", &rename));
    EXPECT_EQ(rename.json["group"].Int(), 6);
    EXPECT_EQ(rename.json["group_name"].Str(), "Renamed");
    EXPECT_TRUE(link.LogHoldsNoSecret({L"a note under the requested key"}));
    group->Dispose();
}
