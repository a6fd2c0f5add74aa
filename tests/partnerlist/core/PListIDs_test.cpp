// The ids of the partner list: unsigned order, validity and the Marrock id's
// text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "partnerlist/core/PListIDs.h"

using namespace qxpartnerlist;

TEST(PListIDsTest, IdsSortAsUnsignedNumbers)
{
    // Two of the values have the top bit set. Compared as signed 32-bit numbers they would be
    // negative and sort first, giving 2147483648, 0xFFFFFFFF, 0, 1 instead of the order expected
    // below.
    std::vector<PListGroupID> groups{PListGroupID(2147483648u), PListGroupID(1), PListGroupID(0xFFFFFFFFu),
                                     PListGroupID(0)};
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups[0].GetValue(), 0u);
    EXPECT_EQ(groups[1].GetValue(), 1u);
    EXPECT_EQ(groups[2].GetValue(), 2147483648u);
    EXPECT_EQ(groups[3].GetValue(), 0xFFFFFFFFu);

    // The other id types get the same check with one pair each: read as signed, 2147483648 would
    // fall below 1.
    EXPECT_TRUE(PListComputerID(1) < PListComputerID(2147483648u));
    EXPECT_TRUE(PListContactID(1) < PListContactID(2147483648u));
    EXPECT_TRUE(PListAccountID(1) < PListAccountID(2147483648u));
    EXPECT_TRUE(PListMarrockID(1) < PListMarrockID(2147483648u));
}

TEST(PListIDsTest, DefaultIsZeroAndOnlyNonZeroGroupsAreValid)
{
    EXPECT_EQ(PListComputerID().GetValue(), 0u);
    // A default id holds 0, and IsValid() rejects 0 for groups and for Marrock ids.
    EXPECT_FALSE(PListGroupID().IsValid());
    EXPECT_TRUE(PListGroupID(7).IsValid());
    EXPECT_FALSE(PListMarrockID().IsValid());
    EXPECT_TRUE(PListMarrockID(1).IsValid());
    EXPECT_EQ(PListContactID(9), PListContactID(9));
    EXPECT_NE(PListContactID(9), PListContactID(10));
}

TEST(PListIDsTest, MarrockIdCarriesItsDecimalTextAndComparesByNumber)
{
    EXPECT_EQ(PListMarrockID(123456789).GetText(), L"123456789");
    // Zero is not valid as an id, yet it still has the text "0" and not an empty one.
    EXPECT_EQ(PListMarrockID(0).GetText(), L"0");
    // Unsigned, never with a sign.
    EXPECT_EQ(PListMarrockID(0xFFFFFFFFu).GetText(), L"4294967295");
    EXPECT_EQ(PListMarrockID(123456789), PListMarrockID(123456789));
    EXPECT_NE(PListMarrockID(123456789), PListMarrockID(123456788));
}

TEST(PListIDsTest, ContactComputerIdComparesBothPartsAndOrdersByNumberFirst)
{
    EXPECT_EQ(PListContactComputerID(PListContactID(9), 1), PListContactComputerID(PListContactID(9), 1));
    EXPECT_NE(PListContactComputerID(PListContactID(9), 1), PListContactComputerID(PListContactID(9), 2));
    EXPECT_NE(PListContactComputerID(PListContactID(9), 1), PListContactComputerID(PListContactID(8), 1));

    // The map sorts by the id's operator<. The entries go in out of order, so the sequence read
    // back comes from the comparison alone.
    std::map<PListContactComputerID, int> byId;
    byId[PListContactComputerID(PListContactID(1), 2)] = 0;
    byId[PListContactComputerID(PListContactID(2), 1)] = 0;
    byId[PListContactComputerID(PListContactID(1), 1)] = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    for (const auto& entry : byId)
        order.emplace_back(entry.first.GetNumber(), entry.first.GetContactID().GetValue());
    // The pairs are number first, then contact. Contact 2 with number 1 comes before contact 1
    // with number 2, because the contact only decides between equal numbers.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{1, 1}, {1, 2}, {2, 1}};
    EXPECT_EQ(order, expected);
}
