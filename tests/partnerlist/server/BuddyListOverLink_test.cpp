// The buddy list that the login's final answer carries, written by the
// stand-in's partner-list server in python: the tool reads its records, takes
// each group key from 89 with the account key it got at the same login, and
// opens what the server holds encrypted under those keys.
#include <gtest/gtest.h>

#include "tests/partnerlist/server/PartnerListServerLink.h"

using qxplserver::PartnerListServerLink;

TEST(BuddyListOverLink, GroupKeysOfTheLoginListOpenWhatTheServerEncrypted)
{
    PartnerListServerLink link;
    ASSERT_TRUE(link.LogIn({
        R"({"op":"pl_group","id":5,"name":"A","expanded":1})",
        R"({"op":"pl_group","id":6,"name":"B","no_key":true,"own":false,"owner":12})",
        R"({"op":"pl_computer","id":7,"marrock":123456789,"group":5,"alias":"pc","password":"sésame","note":"n"})",
        R"({"op":"pl_contact_computer","contact":9,"number":1,"online":2})",
    })) << link.session.Diagnostics();

    const auto list = link.LoginList();
    ASSERT_EQ(list.groups.size(), 2u) << link.session.Diagnostics();
    EXPECT_EQ(list.groups[0].name, L"A");
    EXPECT_EQ(list.groups[0].expandedState, 1u);
    EXPECT_TRUE(list.groups[0].ownGroup);
    EXPECT_EQ(std::get<0>(list.groups[1].keyBlob), 0u) << "a group without key has an empty 89";
    EXPECT_EQ(list.groups[1].ownerAccountId, 12u);
    ASSERT_EQ(list.computers.size(), 1u);
    EXPECT_EQ(list.computers[0].marrockId, 123456789u);
    ASSERT_EQ(list.contactComputers.size(), 1u);
    EXPECT_EQ(list.contactComputers[0].onlineState, 2u);

    ASSERT_TRUE(link.ImportListedGroupKeys());
    const auto encryption = link.Encryption();
    EXPECT_TRUE(encryption->HasGroupKey(5));
    EXPECT_FALSE(encryption->HasGroupKey(6));
    EXPECT_EQ(encryption->DecryptStringWithGroupKey(5, list.computers[0].encryptedPassword), L"sésame");
    EXPECT_EQ(encryption->DecryptStringWithGroupKey(5, list.computers[0].encryptedNote), L"n");

    EXPECT_TRUE(link.LogHoldsNoSecret({L"sésame"}));
}
