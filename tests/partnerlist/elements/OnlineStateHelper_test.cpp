/*
 * Checks which online changes of computers and contacts are reported, and what the lists by online
 * state hold afterwards. The tests run on a fake list: Start creates the helper, connects
 * recording slots and then begins the tracking. Changes are made on the fake elements or raised as
 * list signals. A computer is judged by its own online state, a contact by a state derived from
 * its contact computers. Reports are compared as strings in order, and subscriber counts show
 * whether connections were dropped or doubled.
 */
#include "partnerlist/elements/OnlineStateHelper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "FollowerFakes.h"

namespace
{

using qxfollowertest::FakeComputer;
using qxfollowertest::FakeContact;
using qxfollowertest::FakeContactComputer;
using qxfollowertest::FakePartnerList;
using qxpartnerlist::ContactOnlineState;
using qxpartnerlist::PListComputerAddedSignalArgs;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListComputerRemovedSignalArgs;
using qxpartnerlist::PListContactAddedSignalArgs;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListContactRemovedSignalArgs;
using qxpartnerlist::Detail::OnlineStateHelper;
using Events = std::vector<std::string>;

std::string Bool(bool value) { return value ? "true" : "false"; }

// Keeps the order of the ids, so a comparison with the result checks the order as well.
template <typename Id>
std::vector<std::uint32_t> Values(const std::list<Id>& ids)
{
    std::vector<std::uint32_t> values;
    for (const auto& id : ids)
        values.push_back(id.GetValue());
    return values;
}

// A list with computers 1 (online state 2) and 2 (offline) and contacts 20
// (one contact computer in state 3, so state 4) and 21 (none, so state 2).
class OnlineStateHelperTest : public ::testing::Test
{
public:
    boost::shared_ptr<FakePartnerList> list = boost::make_shared<FakePartnerList>();
    boost::shared_ptr<FakeComputer> online = boost::make_shared<FakeComputer>(1, 1);
    boost::shared_ptr<FakeComputer> offline = boost::make_shared<FakeComputer>(2, 1);
    boost::shared_ptr<FakeContact> contact = boost::make_shared<FakeContact>(20, 1);
    boost::shared_ptr<FakeContact> lonely = boost::make_shared<FakeContact>(21, 1);
    // Contact computer states and contact states are numbered differently. In these tests a single
    // contact computer in state 0, 1, 2 or 3 gives its contact state 0, 1, 3 or 4, and a contact
    // without one has state 2. Contact states 1, 3 and 4 count as online, 0 and 2 as offline.
    boost::shared_ptr<FakeContactComputer> contactComputer = boost::make_shared<FakeContactComputer>(20, 1, 3);
    boost::shared_ptr<OnlineStateHelper> helper;
    Events events;
    std::vector<boost::signals2::scoped_connection> connections;

    OnlineStateHelperTest()
    {
        online->onlineState = 2;
        list->computers = {online, offline};
        list->contacts = {contact, lonely};
        list->contactComputers = {contactComputer};
    }

    // The slots are connected before InitOnlineStateHelper, so a report made while tracking starts
    // would be recorded. Only this order gives the checks for a silent start any meaning.
    void Start(bool complete = true)
    {
        list->complete = complete;
        helper = OnlineStateHelper::Create(list);
        connections.emplace_back(helper->RegisterComputerOnlineChangedSlot(
            [this](PListComputerID id, bool isOnline, bool flag) {
                events.push_back("computer " + std::to_string(id.GetValue()) + " " + Bool(isOnline) + " " + Bool(flag));
            }));
        connections.emplace_back(helper->RegisterContactOnlineChangedSlot(
            [this](PListContactID id, bool isOnline, bool flag) {
                events.push_back("contact " + std::to_string(id.GetValue()) + " " + Bool(isOnline) + " " + Bool(flag));
            }));
        connections.emplace_back(helper->RegisterContactOnlineStateChangedSlot(
            [this](PListContactID id, ContactOnlineState state)
            {
                events.push_back("state " + std::to_string(id.GetValue()) + " " +
                                 std::to_string(static_cast<std::uint32_t>(state)));
            }));
        // No test expects this text, so any service case signal makes a comparison of the events
        // fail.
        connections.emplace_back(helper->RegisterServiceCaseOnlineChangedSlot(
            [this](qxpartnerlist::PListServiceCaseID, bool) { events.push_back("service case"); }));
        helper->InitOnlineStateHelper();
    }
};

TEST_F(OnlineStateHelperTest, TrackingStartsSilentlyWithEveryFirstState)
{
    Start();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Values(helper->GetComputersByOnlineState(true)), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(Values(helper->GetComputersByOnlineState(false)), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(Values(helper->GetContactsByOnlineState(true)), (std::vector<std::uint32_t>{20}));
    EXPECT_EQ(Values(helper->GetContactsByOnlineState(false)), (std::vector<std::uint32_t>{21}));
    EXPECT_TRUE(helper->GetServiceCasesByOnlineState(true).empty());
    EXPECT_TRUE(helper->GetServiceCasesByOnlineState(false).empty());
}

TEST_F(OnlineStateHelperTest, AComputerIsReportedOnlyWhenItsOnlineTestFlips)
{
    Start();
    online->SetOnlineState(3);
    EXPECT_TRUE(events.empty()) << "2 and 3 are both online";
    // States 4 and 0 count as offline, while 2, 3 and 5 count as online. From 3 the computer
    // therefore goes offline, online and offline again, which makes three reports. The flag is
    // passed on with each report, and an indeterminate one arrives as false.
    online->SetOnlineState(4);
    online->SetOnlineState(5, true);
    online->SetOnlineState(0, boost::logic::indeterminate);
    EXPECT_EQ(events, (Events{"computer 1 false false", "computer 1 true true", "computer 1 false false"}));
    EXPECT_EQ(Values(helper->GetComputersByOnlineState(false)), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(OnlineStateHelperTest, AContactCrossingTheOnlineTestReportsOnlineThenState)
{
    Start();
    // 4 -> 1 -> 3: all online, only the state.
    contactComputer->SetOnlineState(1);
    contactComputer->SetOnlineState(2);
    // 3 -> 0: offline now.
    contactComputer->SetOnlineState(0);
    // 0 -> 2: both offline, only the state.
    list->RemoveContactComputer(contactComputer);
    // Four steps give five events: only the step to state 0 crosses the online test, and it
    // reports the online change before the new state.
    EXPECT_EQ(events, (Events{"state 20 1", "state 20 3", "contact 20 false false", "state 20 0", "state 20 2"}));
}

TEST_F(OnlineStateHelperTest, AContactComputerOfAFullLoadSetsTheContactsFlag)
{
    Start();
    // Contact 21 goes from state 2, offline, to 3, online, so the online report comes first and
    // carries the flag as true. The next contact computer, in state 1, moves the contact from 3 to
    // 1. Both are online, so only the state is reported, and a state report has no flag.
    list->AddContactComputer(boost::make_shared<FakeContactComputer>(21, 1, 2), 1);
    list->AddContactComputer(boost::make_shared<FakeContactComputer>(21, 2, 1), 1);
    EXPECT_EQ(events, (Events{"contact 21 true true", "state 21 3", "state 21 1"}));
    EXPECT_EQ(Values(helper->GetContactsByOnlineState(true)), (std::vector<std::uint32_t>{20, 21}));
}

TEST_F(OnlineStateHelperTest, AnIncompleteListIsTrackedFromItsCompletionOnlyOnce)
{
    Start(false);
    EXPECT_EQ(list->Subscribers(), 1u) << "only the completion";
    online->SetOnlineState(0);
    EXPECT_TRUE(events.empty()) << "nothing tracked yet";
    EXPECT_TRUE(helper->GetComputersByOnlineState(false).empty());
    // The first states are read now and not at Start: computer 1 has gone to state 0 in the
    // meantime, so it is filed as offline without a report.
    list->Complete();
    EXPECT_EQ(Values(helper->GetComputersByOnlineState(false)), (std::vector<std::uint32_t>{1, 2}));
    // A second completion replaces the event connections and rebuilds the
    // contacts; nothing is reported twice.
    list->Complete();
    online->SetOnlineState(2);
    // A contact helper left over from the first completion would report this change a second time.
    contactComputer->SetOnlineState(0);
    EXPECT_EQ(events, (Events{"computer 1 true false", "contact 20 false false", "state 20 0"}));
    EXPECT_EQ(online->Subscribers(), 1u);
}

TEST_F(OnlineStateHelperTest, AComputerDeliveredAgainKeepsItsFirstEntry)
{
    Start();
    // Set directly, without a signal, so the helper still has computer 2 stored as offline.
    offline->onlineState = 2;
    list->computerAdded(PListComputerAddedSignalArgs(offline));
    EXPECT_EQ(Values(helper->GetComputersByOnlineState(false)), (std::vector<std::uint32_t>{2}))
        << "the stored flag is the first one";
    EXPECT_EQ(offline->Subscribers(), 1u) << "the second subscription is dropped";
    // Only this signal makes the helper compare the current state 2 with the stored offline flag.
    // It finds a flip and reports it once, which shows that one subscription is left.
    offline->Changed(false);
    EXPECT_EQ(events, (Events{"computer 2 true false"}));
}

TEST_F(OnlineStateHelperTest, AContactDeliveredAgainStartsOverSilently)
{
    Start();
    contactComputer->onlineState = 0; // no signal: the helper still holds 4
    // Unlike a computer, a contact delivered again replaces its old entry. Its state is worked out
    // afresh from the contact computer, now in state 0, so contact 20 moves to the offline list
    // without a report.
    list->contactAdded(PListContactAddedSignalArgs(contact));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Values(helper->GetContactsByOnlineState(false)), (std::vector<std::uint32_t>{20, 21}));
    EXPECT_EQ(contactComputer->Subscribers(), 1u) << "the old contact helper is gone";
}

TEST_F(OnlineStateHelperTest, RemovedElementsAreForgotten)
{
    Start();
    list->computerRemoved(PListComputerRemovedSignalArgs(online));
    list->contactRemoved(PListContactRemovedSignalArgs(contact));
    // Unknown ones change nothing.
    list->computerRemoved(PListComputerRemovedSignalArgs(boost::make_shared<FakeComputer>(7, 1)));
    list->contactRemoved(PListContactRemovedSignalArgs(boost::make_shared<FakeContact>(77, 1)));
    // The test still holds the removed elements, so they can go on changing. Silence here means
    // that the helper has let go of their signals.
    online->SetOnlineState(0);
    contactComputer->SetOnlineState(0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(online->Subscribers(), 0u);
    EXPECT_EQ(contactComputer->Subscribers(), 0u);
    EXPECT_EQ(Values(helper->GetComputersByOnlineState(false)), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(Values(helper->GetContactsByOnlineState(false)), (std::vector<std::uint32_t>{21}));
}

TEST_F(OnlineStateHelperTest, AfterDisposeEveryListIsEmptyAndNothingIsReported)
{
    Start();
    helper->Dispose();
    EXPECT_TRUE(helper->IsDisposed());
    // A query after Dispose does not fail but gives an empty list, for online and offline alike.
    for (const bool state : {true, false})
    {
        EXPECT_TRUE(helper->GetComputersByOnlineState(state).empty());
        EXPECT_TRUE(helper->GetContactsByOnlineState(state).empty());
        EXPECT_TRUE(helper->GetServiceCasesByOnlineState(state).empty());
    }
    online->SetOnlineState(0);
    contactComputer->SetOnlineState(0);
    list->computerAdded(PListComputerAddedSignalArgs(boost::make_shared<FakeComputer>(3, 1)));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(online->Subscribers(), 0u);
    EXPECT_EQ(contactComputer->Subscribers(), 0u);
    // The list was complete at the start, so there is no completion
    // connection; the contact helpers' connections went with the contacts.
    EXPECT_EQ(list->Subscribers(), 0u);
}

TEST_F(OnlineStateHelperTest, TheLastReleaseCutsEveryConnection)
{
    // Starting with an incomplete list adds the completion connection to those made when the list
    // completes, so the release has to cut both kinds.
    Start(false);
    list->Complete();
    EXPECT_GT(list->Subscribers(), 1u);
    connections.clear();
    // Dispose is not called, so the connections have to go with the helper itself. If one of its
    // own slots held a strong pointer to it, it would live on and the counts below would stay
    // above 0.
    helper.reset();
    EXPECT_EQ(list->Subscribers(), 0u);
    EXPECT_EQ(online->Subscribers(), 0u);
    EXPECT_EQ(contactComputer->Subscribers(), 0u);
}

} // namespace
