/*
 * Checks how ContactOnlineStateHelper condenses the states of one contact's computers into a
 * single state, and when it reports a change. The fixture fills a FakePartnerList, builds a helper
 * on it and stores each notification in `records`, which the tests compare with the helper's
 * getters. Order matters: computers placed with Hold before Make raise no list signal, so the
 * helper has to find them by itself, while AddContactComputer after Make reaches it through the
 * signal.
 */
#include "partnerlist/elements/ContactOnlineStateHelper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "FollowerFakes.h"

namespace
{

using qxfollowertest::FakeContact;
using qxfollowertest::FakeContactComputer;
using qxfollowertest::FakePartnerList;
using qxpartnerlist::ContactOnlineState;
using qxpartnerlist::ContactOnlineStateChangeArgs;
using qxpartnerlist::ContactOnlineStateHelper;
using qxpartnerlist::PListContactID;

// Shared by the fixture's contact and its computers; kContact + 1 serves as the foreign contact
// the helper has to ignore.
constexpr std::uint32_t kContact = 20;

// Copies the values out of the arguments during the callback, so that nothing refers to them
// afterwards; of the contact only its presence is kept.
struct Record
{
    ContactOnlineState state;
    bool flag;
    bool hasContact;
};

class ContactOnlineStateHelperTest : public ::testing::Test
{
public:
    boost::shared_ptr<FakePartnerList> list = boost::make_shared<FakePartnerList>();
    boost::shared_ptr<FakeContact> contact = boost::make_shared<FakeContact>(kContact, 1);
    std::vector<Record> records;
    // Declared after `records` and so destroyed before it: the slots write to `records` through
    // `this` and must be cut first.
    std::vector<boost::signals2::scoped_connection> connections;

    // With the contact in the list, GetContactByID finds it and notifications can carry it; a test
    // that wants it missing clears `contacts`.
    ContactOnlineStateHelperTest() { list->contacts.push_back(contact); }

    // Puts the computer in the list without raising a signal. The returned pointer is the same
    // object the list holds, so a later SetOnlineState on it acts on the held entry.
    boost::shared_ptr<FakeContactComputer> Hold(std::uint32_t number, std::uint32_t state,
                                                std::uint32_t contactId = kContact)
    {
        auto contactComputer = boost::make_shared<FakeContactComputer>(contactId, number, state);
        list->contactComputers.push_back(contactComputer);
        return contactComputer;
    }

    // The caller owns the helper and must keep it for as long as it should follow the list. The
    // slot is registered after construction, so `records` holds only what comes later, not the
    // initial state.
    std::unique_ptr<ContactOnlineStateHelper> Make(std::uint32_t contactId = kContact)
    {
        auto helper = std::make_unique<ContactOnlineStateHelper>(list, PListContactID(contactId));
        connections.emplace_back(helper->RegisterStateChangedSlot(
            [this](const ContactOnlineStateChangeArgs& a) {
                records.push_back({a.GetState(), a.GetFlag(), a.GetContact() != nullptr});
            }));
        return helper;
    }
};

// The expected values fit taking the smallest state as a signed number and counting only 1 to 3 as
// online. {3, 1, 2} gives 1 wherever it stands in the row; 0xFFFFFFFF reads as -1, which is below
// 3 and outside that range, hence Offline.
TEST_F(ContactOnlineStateHelperTest, TheBestStateOfTheContactComputersDecides)
{
    struct Case
    {
        std::vector<std::uint32_t> states;
        ContactOnlineState expected;
    };
    const std::vector<Case> cases = {
        {{3, 1, 2}, ContactOnlineState::OnlineState1},
        {{2, 3}, ContactOnlineState::OnlineState2},
        {{3}, ContactOnlineState::OnlineState3},
        {{4, 5}, ContactOnlineState::Offline},
        {{0}, ContactOnlineState::Offline},
        {{}, ContactOnlineState::NoComputers},
        // Compared signed: a wrapped value is no better than offline.
        {{0xFFFFFFFFu, 3}, ContactOnlineState::Offline},
    };
    for (const auto& c : cases)
    {
        // The rows share one list, so the previous row's computers have to go before the next
        // helper reads it.
        list->contactComputers.clear();
        // Gives each computer of a row its own number, and so its own id: {3, 1, 2} becomes
        // computers 1, 2 and 3.
        std::uint32_t number = 1;
        for (const std::uint32_t state : c.states)
            Hold(number++, state);
        const ContactOnlineStateHelper helper(list, PListContactID(kContact));
        // An empty row has no first element to index, so the message prints 99 for it.
        EXPECT_EQ(helper.GetState(), c.expected) << "first state " << (c.states.empty() ? 99 : c.states[0]);
    }
}

TEST_F(ContactOnlineStateHelperTest, OnlyOfflineAndNoComputersCountAsOffline)
{
    const std::vector<std::pair<ContactOnlineState, bool>> cases = {{ContactOnlineState::Offline, false},
                                                                    {ContactOnlineState::OnlineState1, true},
                                                                    {ContactOnlineState::NoComputers, false},
                                                                    {ContactOnlineState::OnlineState2, true},
                                                                    {ContactOnlineState::OnlineState3, true}};
    for (const auto& c : cases)
        EXPECT_EQ(qxpartnerlist::IsContactOnline(c.first), c.second) << static_cast<int>(c.first);

    Hold(1, 2);
    // The temporary helper dies at the end of the statement; the second Make below therefore
    // builds its state from the cleared list.
    EXPECT_TRUE(Make()->IsOnline());
    list->contactComputers.clear();
    EXPECT_FALSE(Make()->IsOnline()) << "no computers";
}

// The fake erases the computer before it raises the signal, so the list is already empty when the
// helper reacts. The state moves from 2 to NoComputers, not to Offline.
TEST_F(ContactOnlineStateHelperTest, RemovingTheLastContactComputerReportsNoComputersWithoutFlag)
{
    const auto only = Hold(1, 2);
    const auto helper = Make();
    list->RemoveContactComputer(only);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, ContactOnlineState::NoComputers);
    EXPECT_FALSE(records[0].flag);
    EXPECT_TRUE(records[0].hasContact);
    EXPECT_EQ(only->Subscribers(), 0u) << "the removed computer is no longer followed";
}

// The state goes from NoComputers to 3 with flag 1, then to 2 with flag 0; the third computer
// reports 3, which does not beat 2.
TEST_F(ContactOnlineStateHelperTest, TheFlagTellsThatAFullLoadBroughtTheChange)
{
    const auto helper = Make();
    list->AddContactComputer(boost::make_shared<FakeContactComputer>(kContact, 1, 3), 1);
    list->AddContactComputer(boost::make_shared<FakeContactComputer>(kContact, 2, 2), 0);
    // Leaves the best state at 2: no change, no record.
    list->AddContactComputer(boost::make_shared<FakeContactComputer>(kContact, 3, 3), 1);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].state, ContactOnlineState::OnlineState3);
    EXPECT_TRUE(records[0].flag) << "added with the full-load flag";
    EXPECT_EQ(records[1].state, ContactOnlineState::OnlineState2);
    EXPECT_FALSE(records[1].flag) << "added by a single push";
}

// The computers start at 2 and 3. Moving the second to 4 leaves 2 as the best; moving the first to
// 0 leaves 0 and 4, neither of them online, so one record follows.
TEST_F(ContactOnlineStateHelperTest, AComputerChangeRecomputesOnlyWhenTheBestStateMoves)
{
    const auto first = Hold(1, 2);
    const auto second = Hold(2, 3);
    const auto helper = Make();
    second->SetOnlineState(4);
    EXPECT_TRUE(records.empty()) << "the best state stayed 2";
    first->SetOnlineState(0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, ContactOnlineState::Offline);
    EXPECT_FALSE(records[0].flag);
    EXPECT_EQ(helper->GetState(), ContactOnlineState::Offline);
}

// Both objects carry contact 20 and number 1, and the fake list keeps both. Only the subscription
// tells them apart: the old one has no slot left, so its change to 1 goes unheard.
TEST_F(ContactOnlineStateHelperTest, AContactComputerAddedAgainReplacesTheOldSubscription)
{
    const auto old = Hold(1, 3);
    const auto helper = Make();
    const auto replacement = boost::make_shared<FakeContactComputer>(kContact, 1, 3);
    list->AddContactComputer(replacement, 0);
    EXPECT_EQ(old->Subscribers(), 0u);
    EXPECT_EQ(replacement->Subscribers(), 1u);
    old->SetOnlineState(1);
    EXPECT_TRUE(records.empty()) << "the replaced pointer no longer counts";
    replacement->SetOnlineState(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, ContactOnlineState::OnlineState1);
}

// The foreign computer reports 1, which would win at once if it were counted.
TEST_F(ContactOnlineStateHelperTest, RecordsOfOtherContactsChangeNothing)
{
    const auto helper = Make();
    const auto foreign = boost::make_shared<FakeContactComputer>(kContact + 1, 1, 1);
    list->AddContactComputer(foreign, 1);
    list->RemoveContactComputer(foreign);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(helper->GetState(), ContactOnlineState::NoComputers);
    EXPECT_EQ(foreign->Subscribers(), 0u);
}

// Raises the signal directly, leaving the list as it is: computer 9 was never held, and computer 1
// keeps the state at 3.
TEST_F(ContactOnlineStateHelperTest, ARemovalOfAnUnknownComputerOfTheContactStillRecomputesQuietly)
{
    Hold(1, 3);
    const auto helper = Make();
    list->contactComputerRemoved(
        qxpartnerlist::PListContactComputerRemovedSignalArgs(boost::make_shared<FakeContactComputer>(kContact, 9)));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(helper->GetState(), ContactOnlineState::OnlineState3);
}

// A missing list is expected to give Offline, unlike a list without computers, which gives
// NoComputers.
TEST_F(ContactOnlineStateHelperTest, WithoutAListTheHelperStaysOfflineAndSilent)
{
    ContactOnlineStateHelper helper(nullptr, PListContactID(kContact));
    EXPECT_EQ(helper.GetState(), ContactOnlineState::Offline);
    EXPECT_FALSE(helper.IsOnline());
    EXPECT_EQ(list->Subscribers(), 0u);
}

// Computers are matched by contact id, so following works without the contact object; the
// notification then carries a null contact.
TEST_F(ContactOnlineStateHelperTest, AContactTheListDoesNotHoldStillFollowsOnlyItsOwnComputers)
{
    list->contacts.clear();
    const auto helper = Make(kContact);
    list->AddContactComputer(boost::make_shared<FakeContactComputer>(kContact + 1, 1, 1), 0);
    EXPECT_TRUE(records.empty());
    list->AddContactComputer(boost::make_shared<FakeContactComputer>(kContact, 1, 2), 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].state, ContactOnlineState::OnlineState2);
    EXPECT_FALSE(records[0].hasContact);
}

// Subscribers sums the connections over the list's signals: the live helper holds two there and
// one on the computer. The inner scope ends its life before the counts are taken again.
TEST_F(ContactOnlineStateHelperTest, DestructionCutsEveryConnection)
{
    const auto contactComputer = Hold(1, 3);
    {
        const auto helper = Make();
        EXPECT_EQ(list->Subscribers(), 2u);
        EXPECT_EQ(contactComputer->Subscribers(), 1u);
    }
    EXPECT_EQ(list->Subscribers(), 0u);
    EXPECT_EQ(contactComputer->Subscribers(), 0u);
}

} // namespace
