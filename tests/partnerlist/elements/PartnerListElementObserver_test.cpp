/*
 * Drives an observer that keeps its own view of a partner list's groups, computers, contacts and
 * contact computers, and re-raises the list's signals from that view. The tests fire signals on a
 * fake list and compare what the observer raises, written as short strings where + is an addition,
 * - a removal and > a move. Create has to come before Record, because recording connects to the
 * observer that Create makes. Whether the list is complete at creation decides if the observer
 * follows its elements at once or waits for the completion signal.
 */
#include "partnerlist/elements/PartnerListElementObserver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FollowerFakes.h"
#include "tests/partnerlist/elements/ElementEventRecorder.h"

namespace
{

using namespace qxpartnerlist;
using qxfollowertest::Events;
using qxfollowertest::FakeComputer;
using qxfollowertest::FakeContact;
using qxfollowertest::FakeContactComputer;
using qxfollowertest::FakeGroup;
using qxfollowertest::FakePartnerList;
using qxpartnerlist::Detail::PartnerListElementObserver;

// Group 3 holds computers 9 and 4 and contact 20 with contact computers 1
// and 2; group 7 holds computer 5.
class PartnerListElementObserverTest : public ::testing::Test
{
public:
    boost::shared_ptr<FakePartnerList> list = boost::make_shared<FakePartnerList>();
    boost::shared_ptr<FakeGroup> group3 = boost::make_shared<FakeGroup>(3);
    boost::shared_ptr<FakeGroup> group7 = boost::make_shared<FakeGroup>(7);
    boost::shared_ptr<FakeComputer> computer9 = boost::make_shared<FakeComputer>(9, 3);
    boost::shared_ptr<FakeComputer> computer4 = boost::make_shared<FakeComputer>(4, 3);
    boost::shared_ptr<FakeComputer> computer5 = boost::make_shared<FakeComputer>(5, 7);
    boost::shared_ptr<FakeContact> contact = boost::make_shared<FakeContact>(20, 3);
    boost::shared_ptr<FakeContactComputer> cc1 = boost::make_shared<FakeContactComputer>(20, 1);
    boost::shared_ptr<FakeContactComputer> cc2 = boost::make_shared<FakeContactComputer>(20, 2);
    boost::shared_ptr<PartnerListElementObserver> observer;
    Events events;
    // Declared last and so destroyed first: the scoped connections cut the recording slots before
    // the events vector they write to goes away.
    std::vector<boost::signals2::scoped_connection> connections;

    PartnerListElementObserverTest()
    {
        // The groups and computers are deliberately not in ascending order, which lets the
        // expected events tell list order (9, 4) from order by id (4, 9).
        list->groups = {group7, group3};
        list->computers = {computer9, computer4, computer5};
        list->contacts = {contact};
        list->contactComputers = {cc1, cc2};
    }

    void Create(bool complete = true)
    {
        // Has to be set before the observer is created, since Create is where the observer chooses
        // between registering the elements and waiting.
        list->complete = complete;
        observer = PartnerListElementObserver::Create(list);
    }

    // Events raised during Create are not captured, so for a complete list the recording starts
    // with the elements already registered.
    void Record() { qxfollowertest::RecordElementEvents(*observer, events, connections); }
};

TEST_F(PartnerListElementObserverTest, AGroupRemovalReportsEveryElementThatLeavesWithIt)
{
    Create();
    Record();
    list->groupRemoved(PListGroupRemovedSignalArgs(group3));
    // The group comes first, then its computers by ascending id, then the contact computers ahead
    // of the contact they belong to. Computer 5 is absent because it sits in group 7.
    EXPECT_EQ(events, (Events{"group- 3", "computer- 4", "computer- 9", "cc- 1", "cc- 2", "contact- 20"}));
    // Gone from the observer's view: their own removals now raise nothing.
    events.clear();
    list->computerRemoved(PListComputerRemovedSignalArgs(computer4));
    list->contactComputerRemoved(PListContactComputerRemovedSignalArgs(cc1));
    list->groupRemoved(PListGroupRemovedSignalArgs(group3));
    EXPECT_TRUE(events.empty());
}

TEST_F(PartnerListElementObserverTest, AnIncompleteListIsRegisteredAtItsCompletion)
{
    Create(false);
    Record();
    EXPECT_EQ(list->Subscribers(), 1u) << "only the completion";
    // Falls on deaf ears, as the observer is not yet connected to this signal; group 3 is reported
    // once, at completion.
    list->groupAdded(PListGroupAddedSignalArgs(group3));
    EXPECT_TRUE(events.empty());
    list->Complete();
    // Registration goes kind by kind in the list's own order, with contact computers ahead of
    // their contact. They carry flag 2 here, while later additions pass on the flag that the list
    // gave.
    EXPECT_EQ(events, (Events{"group+ 7", "group+ 3", "computer+ 9", "computer+ 4", "computer+ 5", "cc+ 1 flag 2",
                              "cc+ 2 flag 2", "contact+ 20"}));
}

TEST_F(PartnerListElementObserverTest, ElementsThatCannotBePlacedAreDroppedQuietly)
{
    Create();
    Record();
    // A computer of an unknown group: re-raised, not kept.
    const auto stray = boost::make_shared<FakeComputer>(11, 99);
    list->computerAdded(PListComputerAddedSignalArgs(stray));
    // Raises nothing, because computer 11 was announced but never stored under a group; "computer+
    // 11" stays the sole event.
    list->computerRemoved(PListComputerRemovedSignalArgs(stray));
    // A move to an unknown group: nothing, and the computer stays in group 7.
    list->computerMoved(PListComputerMovedSignalArgs(PListGroupID(7), computer5, PListGroupID(99)));
    // The fake now claims group 99, so the removal that follows finds no entry there and stays
    // silent, while the observer's view still has computer 5 under group 7.
    computer5->group = PListGroupID(99);
    list->computerRemoved(PListComputerRemovedSignalArgs(computer5));
    // A contact of an unknown group: nothing.
    const auto strayContact = boost::make_shared<FakeContact>(30, 99);
    list->contactAdded(PListContactAddedSignalArgs(strayContact));
    // Here the target group 3 is known, but the contact was never stored, so there is nothing to
    // move.
    list->contactMoved(PListContactMovedSignalArgs(PListGroupID(99), strayContact, PListGroupID(3)));
    // A contact computer that was never added.
    list->contactComputerRemoved(PListContactComputerRemovedSignalArgs(boost::make_shared<FakeContactComputer>(20, 8)));
    EXPECT_EQ(events, (Events{"computer+ 11"}));
    events.clear();
    list->groupRemoved(PListGroupRemovedSignalArgs(group7));
    EXPECT_EQ(events, (Events{"group- 7", "computer- 5"})) << "computer 5 stayed under group 7";
}

TEST_F(PartnerListElementObserverTest, MovesCarryElementsBetweenKnownGroups)
{
    Create();
    Record();
    // The arguments are old group, element, new group. The fake's own group field stays at 3, so
    // the result below shows that the observer files the computer by the signal's target.
    list->computerMoved(PListComputerMovedSignalArgs(PListGroupID(3), computer4, PListGroupID(7)));
    list->contactMoved(PListContactMovedSignalArgs(PListGroupID(3), contact, PListGroupID(7)));
    list->groupRemoved(PListGroupRemovedSignalArgs(group7));
    // Group 7 now takes computer 4 along with its own computer 5, and contact 20 brings its
    // contact computers with it; computer 9 remains in group 3 and is not reported.
    EXPECT_EQ(events, (Events{"computer> 4", "contact> 20", "group- 7", "computer- 4", "computer- 5", "cc- 1", "cc- 2",
                              "contact- 20"}));
}

TEST_F(PartnerListElementObserverTest, ASecondGroupAddedEmptiesTheGroup)
{
    Create();
    Record();
    // Adding a known group again starts it with an empty entry, so the removal of computer 9 is
    // silent and removing the group reports no elements beneath it.
    list->groupAdded(PListGroupAddedSignalArgs(group3));
    list->computerRemoved(PListComputerRemovedSignalArgs(computer9));
    list->groupRemoved(PListGroupRemovedSignalArgs(group3));
    EXPECT_EQ(events, (Events{"group+ 3", "group- 3"}));
}

TEST_F(PartnerListElementObserverTest, ContactComputersAreKeptByContactEvenTwice)
{
    Create();
    Record();
    // The list's own flag passes unchanged.
    list->contactComputerAdded(PListContactComputerAddedSignalArgs(cc1, 1));
    list->contactComputerAdded(PListContactComputerAddedSignalArgs(cc1, 0));
    list->contactComputerRemoved(PListContactComputerRemovedSignalArgs(cc1));
    list->contactRemoved(PListContactRemovedSignalArgs(contact));
    // The stored sequence grows from 1, 2 to 1, 2, 1, 1, since duplicates are kept. The single
    // removal takes out the first 1, and removing the contact then reports the remaining 2, 1, 1
    // before the contact itself.
    EXPECT_EQ(events, (Events{"cc+ 1 flag 1", "cc+ 1 flag 0", "cc- 1", "cc- 2", "cc- 1", "cc- 1", "contact- 20"}));
}

TEST_F(PartnerListElementObserverTest, AContactOfAnUnknownGroupKeepsItsContactComputers)
{
    Create();
    Record();
    const auto stray = boost::make_shared<FakeContact>(30, 99);
    const auto strayCc = boost::make_shared<FakeContactComputer>(30, 1);
    list->contactComputerAdded(PListContactComputerAddedSignalArgs(strayCc, 0));
    // Contact 30 was never stored, so its removal is silent and leaves its contact computer in
    // place; the next line can therefore still report "cc- 1".
    list->contactRemoved(PListContactRemovedSignalArgs(stray));
    list->contactComputerRemoved(PListContactComputerRemovedSignalArgs(strayCc));
    EXPECT_EQ(events, (Events{"cc+ 1 flag 0", "cc- 1"}));
}

TEST_F(PartnerListElementObserverTest, AfterDisposeTheObserverIsSilentAndLetsTheListGo)
{
    Create();
    Record();
    observer->Dispose();
    // A second Dispose must be harmless and leave the observer disposed.
    observer->Dispose();
    EXPECT_TRUE(observer->IsDisposed());
    EXPECT_EQ(list->Subscribers(), 0u);
    list->groupRemoved(PListGroupRemovedSignalArgs(group3));
    list->computerAdded(PListComputerAddedSignalArgs(computer5));
    list->Complete();
    EXPECT_TRUE(events.empty());
}

TEST_F(PartnerListElementObserverTest, ADisposedWaitingObserverIgnoresTheCompletion)
{
    Create(false);
    Record();
    // Disposing must also drop the one connection that waits for completion, or Complete would
    // register the elements after all.
    observer->Dispose();
    list->Complete();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(list->Subscribers(), 0u);
}

TEST_F(PartnerListElementObserverTest, TheLastReleaseCutsEveryConnection)
{
    Create();
    // Ten matches the signals that the tests above raise: added and removed for the four kinds of
    // element, plus moved for computers and contacts.
    EXPECT_EQ(list->Subscribers(), 10u);
    // Drops the fixture's reference. If a connection kept the observer alive, it would survive
    // this and the count would stay at 10.
    observer.reset();
    EXPECT_EQ(list->Subscribers(), 0u);
}

} // namespace
