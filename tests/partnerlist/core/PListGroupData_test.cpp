// The group record: defaults, the expanded flag and what equality covers.
#include <gtest/gtest.h>

#include "partnerlist/core/PListGroupData.h"

using namespace qxpartnerlist;
using qxpartnerlist::Detail::PListGroupData;

namespace
{

// The state is stored as given, so a test can pass values other than 0 and 1.
PListGroupData MakeGroup(std::uint32_t expandedState)
{
    return PListGroupData(PListGroupID(5), L"A", expandedState, false, true, 0, 0, PListAccountID(0), L"",
                          PListConnectionData(), 0);
}

TEST(PListGroupDataTest, DefaultGroupIsEmptyWithValue59OfOneHundred)
{
    const PListGroupData group;
    EXPECT_EQ(group.GetID().GetValue(), 0u);
    EXPECT_TRUE(group.GetName().empty());
    EXPECT_EQ(group.GetExpandedState(), 0u);
    EXPECT_FALSE(group.IsExpanded());
    EXPECT_FALSE(group.IsOwnGroup());
    // The expected value is a default record with only Value59 changed. Comparing whole records
    // therefore also checks that the group leaves the remaining connection fields at their
    // defaults.
    PListConnectionData expected;
    expected.SetValue59(100);
    EXPECT_EQ(group.GetConnectionData(), expected);
    for (const auto& slot : group.GetPolicySlots())
    {
        EXPECT_EQ(slot.policy, nullptr);
        EXPECT_EQ(slot.state, 0);
    }
}

TEST(PListGroupDataTest, OnlyExpandedStateOneIsExpanded)
{
    EXPECT_TRUE(MakeGroup(1).IsExpanded());
    // IsExpanded() tests for the value 1, not for non-zero: 2 counts as collapsed just as 0 does.
    EXPECT_FALSE(MakeGroup(2).IsExpanded());
    EXPECT_FALSE(MakeGroup(0).IsExpanded());
}

TEST(PListGroupDataTest, EqualityCoversTheFlagsAndTheStoredState)
{
    EXPECT_EQ(MakeGroup(2), MakeGroup(2));
    EXPECT_NE(MakeGroup(2), MakeGroup(3)) << "both collapsed, yet a different stored state";
    PListGroupData expanded = MakeGroup(2);
    // State 2 reads as collapsed, so expanding has to change the stored state, and equality must
    // notice it.
    expanded.SetExpanded(true);
    EXPECT_NE(expanded, MakeGroup(2));
    PListGroupData renamed = MakeGroup(2);
    renamed.SetName(L"B");
    EXPECT_NE(renamed, MakeGroup(2));
    PListGroupData advanced = MakeGroup(2);
    PListConnectionData data;
    // Setting one pair inside the connection data is enough to make the groups unequal, so
    // equality reaches into the nested record.
    data.SetValues68And69(PListConnectionDataPair(0, 1));
    advanced.SetConnectionData(data);
    EXPECT_NE(advanced, MakeGroup(2));
}

} // namespace
