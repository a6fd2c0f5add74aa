/*
 * Checks how a change handed to the partner list's GUI side travels to the observers. Each forward
 * call only posts its work; when the fixture runs the queue, the GUI maps change first, then the
 * caller's completion runs, then the signal goes out. The tests turn signals and completions into
 * strings in one shared event log, so a single comparison proves content, count and order
 * together. Observers must therefore be registered before the queue runs. The backend maps are a
 * separate set, which the tests read to show that forwarding leaves them alone.
 */
#include "partnerlist/list/PartnerList.h"
#include "partnerlist/list/PartnerListGuiSide.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "foundation/version/Flavour.h"
#include "tests/support/PartnerListFixture.h"

namespace
{

using qxpartnerlist::PListComputerAddedSignalArgs;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListComputerRemovedSignalArgs;
using qxpartnerlist::PListContactAddedSignalArgs;
using qxpartnerlist::PListContactComputerID;
using qxpartnerlist::PListContactComputerRemovedSignalArgs;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListContactRemovedSignalArgs;
using qxpartnerlist::PListGroupAddedSignalArgs;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListGroupRemovedSignalArgs;
using qxpartnerlist::PListSynchronizationArgs;
using qxpltest::PartnerListFixture;
using Events = std::vector<std::string>;

// Holds the list fixture, the event log and the observer connections shared by the tests. The
// recording slots capture this object, so they may only run while the log exists.
class PartnerListSignalsTest : public ::testing::Test
{
public:
    PartnerListFixture fixture;
    // Signals and completions append here in the order they happen. Comparing the whole vector
    // also catches an extra or repeated signal.
    Events events;
    // Declared last, so destroyed first: the scoped connections cut the slots off before the event
    // log and the list go away.
    std::vector<boost::signals2::scoped_connection> connections;

    // Every change signal of the list writes its name and the element's id.
    void RecordSignals()
    {
        // Calling this twice without clearing the connections registers a second set of slots, and
        // each signal would then be logged twice.
        auto& list = *fixture.list;
        connections.emplace_back(list.RegisterGroupAddedSlot(
            [this](const PListGroupAddedSignalArgs& a)
            { events.push_back("group added " + std::to_string(a.GetGroup()->GetID().GetValue())); }));
        connections.emplace_back(list.RegisterGroupRemovedSlot(
            [this](const PListGroupRemovedSignalArgs& a)
            { events.push_back("group removed " + std::to_string(a.GetGroup()->GetID().GetValue())); }));
        connections.emplace_back(list.RegisterContactAddedSlot(
            [this](const PListContactAddedSignalArgs& a)
            { events.push_back("contact added " + std::to_string(a.GetContact()->GetID().GetValue())); }));
        connections.emplace_back(list.RegisterContactRemovedSlot(
            [this](const PListContactRemovedSignalArgs& a)
            { events.push_back("contact removed " + std::to_string(a.GetContact()->GetID().GetValue())); }));
        connections.emplace_back(list.RegisterComputerRemovedSlot(
            [this](const PListComputerRemovedSignalArgs& a)
            { events.push_back("computer removed " + std::to_string(a.GetComputer()->GetID().GetValue())); }));
        // Logs only the number within the contact, not the contact's id: contact computer 3 of
        // contact 20 reads "contact computer removed 3".
        connections.emplace_back(list.RegisterContactComputerRemovedSlot(
            [this](const PListContactComputerRemovedSignalArgs& a) {
                events.push_back("contact computer removed " +
                                 std::to_string(a.GetContactComputer()->GetID().GetNumber()));
            }));
        // Logs no id, unlike the others. No expectation in these tests contains this entry, so if
        // the signal fires where it should not, the comparison fails.
        connections.emplace_back(list.RegisterComputerAddedSlot([this](const PListComputerAddedSignalArgs&)
                                                                { events.push_back("computer added"); }));
    }

    // The maps are fetched from the list on each call, so neither accessor may be used once a test
    // has reset the fixture's list pointer.
    const qxpartnerlist::Detail::PartnerListMaps& Gui() const { return fixture.list->GetGuiMaps(); }
    const qxpartnerlist::Detail::PartnerListMaps& Backend() const { return fixture.list->GetBackendMaps(); }
};

TEST_F(PartnerListSignalsTest, AnAddedGroupReachesTheGuiMapsThenTheCompletionThenTheObservers)
{
    RecordSignals();
    const auto group = fixture.MakeGroup(1);
    // Empties the queue before the forward call, so that what is logged afterwards can come only
    // from the forwarded add.
    fixture.RunAll();
    fixture.list->GetGuiSide()->ForwardAddGroup(
        group,
        [this]
        {
            // Looks the group up from inside the completion, which fixes the order: had the
            // completion run before the map change, the log would read "completion, no group".
            const bool held = Gui().groups->GetGroup(PListGroupID(1)) != nullptr;
            events.push_back(held ? "completion, group held" : "completion, no group");
        });
    // The backend side only posts.
    EXPECT_FALSE(Gui().groups->GetGroup(PListGroupID(1)));
    EXPECT_TRUE(events.empty());
    fixture.RunAll();
    EXPECT_EQ(events, (Events{"completion, group held", "group added 1"}));
    EXPECT_FALSE(Backend().groups->GetGroup(PListGroupID(1))) << "the backend set is not the forwarder's";
}

TEST_F(PartnerListSignalsTest, AnAddedContactReachesTheGuiMapsThenTheCompletionThenTheObservers)
{
    RecordSignals();
    const auto contact = fixture.MakeContact(20, 900, 1);
    fixture.list->GetGuiSide()->ForwardAddContact(
        contact,
        [this]
        {
            const bool held = Gui().contacts->GetContact(PListContactID(20)) != nullptr;
            events.push_back(held ? "completion, contact held" : "completion, none");
        });
    fixture.RunAll();
    EXPECT_EQ(events, (Events{"completion, contact held", "contact added 20"}));
}

// Two distinct objects share contact id 20. The map keeps the first, yet observers are told of
// both, so a slot can receive an object that is not the one stored in the GUI maps.
TEST_F(PartnerListSignalsTest, AnElementAddedTwiceKeepsTheFirstEntryAndIsStillAnnounced)
{
    const auto first = fixture.MakeContact(20, 900, 1, L"first");
    const auto second = fixture.MakeContact(20, 900, 1, L"second");
    // Keeps the announced pointers rather than ids, because both contacts have the same id and
    // only identity tells them apart.
    std::vector<boost::shared_ptr<qxpartnerlist::IPListContact>> announced;
    connections.emplace_back(fixture.list->RegisterContactAddedSlot([&](const PListContactAddedSignalArgs& a)
                                                                    { announced.push_back(a.GetContact()); }));
    // An empty completion is a valid argument: the change and its signal must still go through.
    fixture.list->GetGuiSide()->ForwardAddContact(first, {});
    fixture.list->GetGuiSide()->ForwardAddContact(second, {});
    fixture.RunAll();
    EXPECT_EQ(Gui().contacts->GetContact(PListContactID(20)), first);
    // Stops the test here if an announcement is missing, since the next line indexes the second
    // entry.
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1], second);
}

// The four removals: a held element leaves the GUI maps, then the completion
// runs, then one signal; an element the GUI maps no longer hold gives the
// completion (where there is one) and no signal.
TEST_F(PartnerListSignalsTest, RemovalsTakeTheElementOutThenCompleteThenSignalOnlyWhenItWasHeld)
{
    // One row per element kind: how to place it in the GUI maps, how to forward its removal, how
    // to ask whether it is held, and what the log should then show.
    struct Case
    {
        const char* name;
        std::function<void(PartnerListSignalsTest&, bool)> setUp;
        std::function<void(PartnerListSignalsTest&, PartnerListFixture::PartnerList::Done)> forward;
        std::function<bool(const PartnerListSignalsTest&)> held;
        std::string signal;
        // False only for the contact computer, whose forward call takes an id and no completion.
        // Its row ignores the callback it is given.
        bool hasCompletion;
    };
    // HoldIn is given the GUI maps directly, so these rows need no forwarded add and no backend
    // entry before the removal.
    const std::vector<Case> cases = {
        {"computer",
         [](PartnerListSignalsTest& t, bool)
         { PartnerListFixture::HoldIn(t.Gui(), t.fixture.MakeComputer(10, 500, 1)); },
         [](PartnerListSignalsTest& t, auto done)
         { t.fixture.list->GetGuiSide()->ForwardRemoveComputer(PListComputerID(10), done); },
         [](const PartnerListSignalsTest& t) { return t.Gui().computers->GetComputer(PListComputerID(10)) != nullptr; },
         "computer removed 10", true},
        {"contact",
         [](PartnerListSignalsTest& t, bool)
         { PartnerListFixture::HoldIn(t.Gui(), t.fixture.MakeContact(20, 900, 1)); },
         [](PartnerListSignalsTest& t, auto done)
         { t.fixture.list->GetGuiSide()->ForwardRemoveContact(PListContactID(20), done); },
         [](const PartnerListSignalsTest& t) { return t.Gui().contacts->GetContact(PListContactID(20)) != nullptr; },
         "contact removed 20", true},
        {"contact computer",
         [](PartnerListSignalsTest& t, bool)
         { PartnerListFixture::HoldIn(t.Gui(), t.fixture.MakeContactComputer(20, 3, 501)); },
         [](PartnerListSignalsTest& t, auto)
         { t.fixture.list->GetGuiSide()->ForwardRemoveContactComputer(PListContactComputerID(PListContactID(20), 3)); },
         [](const PartnerListSignalsTest& t) {
             return t.Gui().contactComputers->GetContactComputer(PListContactComputerID(PListContactID(20), 3)) !=
                    nullptr;
         },
         "contact computer removed 3", false},
        {"group", [](PartnerListSignalsTest& t, bool) { PartnerListFixture::HoldIn(t.Gui(), t.fixture.MakeGroup(1)); },
         [](PartnerListSignalsTest& t, auto done)
         { t.fixture.list->GetGuiSide()->ForwardRemoveGroup(PListGroupID(1), done); },
         [](const PartnerListSignalsTest& t) { return t.Gui().groups->GetGroup(PListGroupID(1)) != nullptr; },
         "group removed 1", true},
    };
    // Each row runs held first, then not held, on the same list. The first pass must really remove
    // the element, because the second relies on its absence. For the contact the logs are
    // "completion", "contact removed 20" and then just "completion"; for the contact computer they
    // are one signal and then nothing.
    for (const Case& c : cases)
        for (const bool present : {true, false})
        {
            SCOPED_TRACE(std::string(c.name) + (present ? " held" : " not held"));
            events.clear();
            // Disconnects the recorders of the previous pass before new ones are registered.
            // Without this, the second pass would log each signal twice.
            connections.clear();
            RecordSignals();
            if (present)
                c.setUp(*this, present);
            fixture.RunAll();
            // Asks the maps from within the completion. A completion that ran before the removal
            // would log "completion, still held" and break the comparison.
            c.forward(*this, [this, &c] { events.push_back(c.held(*this) ? "completion, still held" : "completion"); });
            // The forward call has returned but the queue has not run, so the maps must look just
            // as they did before it.
            EXPECT_EQ(c.held(*this), present) << "before the GUI side ran";
            fixture.RunAll();
            EXPECT_FALSE(c.held(*this));
            // Built in the required order, completion before signal, since the vectors are
            // compared element by element.
            Events expected;
            if (c.hasCompletion)
                expected.push_back("completion");
            if (present)
                expected.push_back(c.signal);
            EXPECT_EQ(events, expected);
        }
}

// Removing a group also drops the computers and contacts in it, but observers hear only of the
// group and must work out the rest themselves. Contact computers stay behind, unlike when their
// contact is removed directly.
TEST_F(PartnerListSignalsTest, ARemovedGroupTakesItsComputersAndContactsWithOneSignalAndLeavesTheContactComputers)
{
    const auto group = fixture.MakeGroup(1);
    // Hold fills both map sets, which is why the backend can be checked for its untouched entries
    // at the end.
    fixture.Hold(group);
    fixture.Hold(fixture.MakeComputer(10, 500, 1));
    fixture.Hold(fixture.MakeComputer(11, 501, 1));
    // Belongs to group 2 and shows that the removal picks by group: of computers 10, 11 and 12
    // only this one may remain.
    fixture.Hold(fixture.MakeComputer(12, 502, 2));
    fixture.Hold(fixture.MakeContact(20, 900, 1));
    fixture.Hold(fixture.MakeContactComputer(20, 3, 503));
    fixture.Hold(fixture.MakeContactComputer(20, 4, 504));
    fixture.RunAll();
    RecordSignals();

    fixture.list->GetGuiSide()->ForwardRemoveGroup(PListGroupID(1), {});
    fixture.RunAll();

    EXPECT_EQ(events, (Events{"group removed 1"}));
    EXPECT_FALSE(Gui().groups->GetGroup(PListGroupID(1)));
    EXPECT_TRUE(Gui().computers->GetComputersByGroupID(PListGroupID(1)).empty());
    EXPECT_EQ(Gui().computers->GetAllComputers().size(), 1u) << "the other group's computer stays";
    EXPECT_TRUE(Gui().contacts->GetAllContacts().empty());
    // Contact 20 is gone, but its computers 3 and 4 can still be found under its id.
    EXPECT_EQ(Gui().contactComputers->GetContactComputersByContactID(PListContactID(20)).size(), 2u);
    // The backend side is the caller's to change.
    EXPECT_TRUE(Backend().groups->GetGroup(PListGroupID(1)));
    EXPECT_EQ(Backend().computers->GetAllComputers().size(), 3u);
}

// The members go only if the group itself was found in the GUI maps. Here computer 10 and contact
// 20 name group 7, which was never added, so they stay.
TEST_F(PartnerListSignalsTest, ARemovedGroupTheGuiDoesNotHoldLeavesItsComputersAndStillCompletes)
{
    fixture.Hold(fixture.MakeComputer(10, 500, 7));
    fixture.Hold(fixture.MakeContact(20, 900, 7));
    fixture.RunAll();
    RecordSignals();
    // Counted apart from the event log, so that an empty log still means no signal was sent.
    int completions = 0;
    fixture.list->GetGuiSide()->ForwardRemoveGroup(PListGroupID(7), [&] { ++completions; });
    fixture.RunAll();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(Gui().computers->GetComputer(PListComputerID(10)));
    EXPECT_TRUE(Gui().contacts->GetContact(PListContactID(20)));
}

TEST_F(PartnerListSignalsTest, ARemovedContactTakesItsContactComputersFromTheGuiMaps)
{
    fixture.Hold(fixture.MakeContact(20, 900, 1));
    fixture.Hold(fixture.MakeContactComputer(20, 3, 503));
    // Has the same number 3 under another contact. It must survive, so the removal has to match on
    // the contact id and not on the number alone.
    fixture.Hold(fixture.MakeContactComputer(21, 3, 504));
    fixture.RunAll();
    RecordSignals();
    fixture.list->GetGuiSide()->ForwardRemoveContact(PListContactID(20), {});
    fixture.RunAll();
    EXPECT_EQ(events, (Events{"contact removed 20"})) << "its computers get no signal of their own";
    EXPECT_TRUE(Gui().contactComputers->GetContactComputersByContactID(PListContactID(20)).empty());
    EXPECT_EQ(Gui().contactComputers->GetContactComputersByContactID(PListContactID(21)).size(), 1u);
    // The backend maps keep contact computer 3 of contact 20, because the removal touched the GUI
    // maps only.
    EXPECT_EQ(Backend().contactComputers->GetContactComputersByContactID(PListContactID(20)).size(), 1u);
}

TEST_F(PartnerListSignalsTest, SlotsRunInRegistrationOrderOncePerRegistrationWhileTheirTrackedObjectsLive)
{
    // The inner lambda copies the name: the parameter refers to a temporary string that is gone by
    // the time the signal fires.
    auto slot = [this](const std::string& name)
    { return [this, name](const PListGroupAddedSignalArgs&) { events.push_back(name); }; };
    connections.emplace_back(fixture.list->RegisterGroupAddedSlot(slot("first")));
    connections.emplace_back(fixture.list->RegisterGroupAddedSlot(slot("second")));
    // A second registration under the same name is a connection of its own. Nothing is merged, so
    // "first" is logged twice per signal.
    connections.emplace_back(fixture.list->RegisterGroupAddedSlot(slot("first")));
    auto tracked = std::make_shared<int>(0);
    // Tracking belongs to the slot object, so the slot is built explicitly. It watches the shared
    // pointer without keeping the integer alive.
    auto trackedConnection = fixture.list->RegisterGroupAddedSlot(
        qxpartnerlist::IPartnerList::Slot<PListGroupAddedSignalArgs>(slot("tracked")).track_foreign(tracked));
    // Drops the only owner before the signal fires, so the tracked slot must be skipped and its
    // connection must report itself closed.
    tracked.reset();

    fixture.list->GetGuiSide()->ForwardAddGroup(fixture.MakeGroup(1), {});
    fixture.RunAll();
    EXPECT_EQ(events, (Events{"first", "second", "first"}));
    EXPECT_FALSE(trackedConnection.connected());

    // A disconnected observer is not called again.
    connections[1].disconnect();
    events.clear();
    fixture.list->GetGuiSide()->ForwardAddGroup(fixture.MakeGroup(2), {});
    fixture.RunAll();
    EXPECT_EQ(events, (Events{"first", "first"}));
}

// Adding and removing a group must not raise the synchronization signal, although registering for
// it yields a live connection.
TEST_F(PartnerListSignalsTest, TheSynchronizationSignalCanBeConnectedButIsNeverEmitted)
{
    int calls = 0;
    boost::signals2::scoped_connection connection =
        fixture.list->RegisterSynchronizationSlot([&](const PListSynchronizationArgs&) { ++calls; });
    EXPECT_TRUE(connection.connected());
    fixture.list->GetGuiSide()->ForwardAddGroup(fixture.MakeGroup(1), {});
    fixture.list->GetGuiSide()->ForwardRemoveGroup(PListGroupID(1), {});
    fixture.RunAll();
    EXPECT_EQ(calls, 0);
}

// A posted change keeps the list alive until it has run. Disposing the list stops neither a change
// posted before nor one posted after.
TEST_F(PartnerListSignalsTest, PostedChangesReachTheGuiSideAfterDisposeAndAfterTheLastOtherHolderLetGo)
{
    RecordSignals();
    // The recorders are already connected, yet the expected log has no entry for this computer:
    // filling the maps through the fixture raises no signal.
    fixture.Hold(fixture.MakeComputer(10, 500, 1));
    fixture.RunAll();
    fixture.list->GetGuiSide()->ForwardAddGroup(fixture.MakeGroup(1), {});
    fixture.list->Dispose();
    fixture.list->GetGuiSide()->ForwardRemoveComputer(PListComputerID(10), {});
    // Observes the list without owning it, so the checks can tell whether the queue alone keeps it
    // alive.
    const boost::weak_ptr<PartnerListFixture::PartnerList> weakList = fixture.list;
    fixture.list.reset();
    EXPECT_FALSE(weakList.expired()) << "the posted changes hold the list";
    // Runs both changes in posting order. Once they are done, nothing holds the list any longer
    // and it is destroyed.
    fixture.RunAll();
    EXPECT_EQ(events, (Events{"group added 1", "computer removed 10"}));
    EXPECT_TRUE(weakList.expired());
    // The observers' connections ended with the list.
    for (const auto& connection : connections)
        EXPECT_FALSE(connection.connected());
}

} // namespace
