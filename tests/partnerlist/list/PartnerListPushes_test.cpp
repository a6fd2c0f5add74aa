// The server's pushes to a loaded list, one table: what each push changes in
// both views, the signals it leaves and its log line; then the group refresh
// of a reload and the online-state update.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "ListWireSupport.h"
#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "foundation/commands/BCommand.h"
#include "partnerlist/core/BuddyListParser.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/core/PListGroupData.h"
#include "partnerlist/list/PartnerList.h"
#include "partnerlist/list/PartnerListBackendSide.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PListFakes.h"
#include "tests/support/PartnerListFixture.h"

namespace
{

using qxlisttest::ListWriter;
using qxlisttest::SignalLog;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListContactComputerID;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::Detail::PartnerList;
using qxpartnerlist::Detail::PartnerListMaps;
using Strings = std::vector<std::string>;

// Function-local statics build each wrapped key once, on the first call, so a group carries the
// same key bytes whenever a list names it again. Group 5 gets the first key and any other number
// gets the second. The returned reference stays valid for the whole run.
const qxhelper::ByteArrayTuple& Key(std::uint32_t group)
{
    static const qxhelper::ByteArrayTuple key5 = qxpltest::MakeKeyRing()->CreateWrappedKey();
    static const qxhelper::ByteArrayTuple key6 = qxpltest::MakeKeyRing()->CreateWrappedKey();
    return group == 5 ? key5 : key6;
}

// Groups 5 and 6; computers 1, 2 in 5 and 3 in 6; contact 8 in 5 with two
// computers; and contact 1 in 6, whose id is also a computer's.
ListWriter BaseList()
{
    ListWriter list;
    // Id 1 is used twice on purpose: computer 1 sits in group 5 and contact 1 in group 6. A push
    // that names only the number 1 therefore shows which kind the list looks up first.
    list.Group(5, L"A", Key(5))
        .Group(6, L"B", Key(6))
        .Computer(1, 111111111, 5, L"one")
        .Computer(2, 222222222, 5, L"two")
        .Computer(3, 333333333, 6, L"three")
        .Contact(8, 12, 5, L"Ben")
        .Contact(1, 13, 6, L"Cid")
        .ContactComputer(8, 1, 444444444, 2)
        .ContactComputer(8, 2, 555555555, 2);
    return list;
}

// Takes 32-bit values only, as pairs of parameter number and value. A caller that needs a string
// or byte array parameter adds it to the returned command afterwards, as the case for 10 does.
qxhelper::BCommand Command(std::uint8_t type, std::initializer_list<std::pair<std::uint8_t, std::uint32_t>> values)
{
    qxhelper::BCommand command(type);
    for (const auto& value : values)
        command.AddParamValue(value.first, value.second);
    return command;
}

// Copies the command to the heap for the handlers that take a shared pointer. ReceivedDeleteBuddy,
// ReceivedAddGroup and ReceivedContactComputerOnline take the command itself and don't need this.
boost::shared_ptr<qxhelper::BCommand> Shared(const qxhelper::BCommand& command)
{
    return boost::make_shared<qxhelper::BCommand>(command);
}

// Sends the fragment through the real parser, so a case starts from the wire form and not from a
// hand-built result. The command is written as type 6 even for the case named 111, because
// ReceivedAddBuddy is handed the parse result and not the command.
qxpartnerlistparser::ParseListResult Parsed(const ListWriter& list)
{
    return qxpartnerlistparser::ParseBuddyListCommand(list.Command(6));
}

// A loaded list whose load signals are already taken.
struct LoadedList
{
    // Must stay declared before signals: members are constructed in this order, and signals is
    // initialised from the list that f owns. Destruction runs in reverse, so the log goes before
    // the list.
    qxpltest::PartnerListFixture f;
    SignalLog signals{*f.list};

    LoadedList()
    {
        f.list->HandleSessionStartCommand(BaseList().Command(20));
        // The queued work has to run before the signals are taken. Otherwise signals raised by
        // that work could be left over and turn up among those of the push under test.
        f.RunAll();
        signals.Take();
    }
    PartnerList& List() { return *f.list; }
    const PartnerListMaps& Backend() const { return f.list->GetBackendMaps(); }
    const PartnerListMaps& Gui() const { return f.list->GetGuiMaps(); }
    // A check for both views.
    void BothViews(const std::function<void(const PartnerListMaps&)>& check) const
    {
        {
            // The braces around each check end its trace before the next one starts, so a failure
            // names just the view it happened in.
            SCOPED_TRACE("backend");
            check(Backend());
        }
        {
            SCOPED_TRACE("GUI");
            check(Gui());
        }
    }
};

std::vector<std::uint32_t> ComputerIds(const PartnerListMaps& maps, std::uint32_t group)
{
    std::vector<std::uint32_t> ids;
    for (const auto& computer : maps.computers->GetComputersByGroupID(PListGroupID(group)))
        ids.push_back(computer->GetBackendData().GetID().GetValue());
    // Sorted so that the expected ids can be written in ascending order, whatever order the map
    // returns them in.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::uint32_t> ContactIds(const PartnerListMaps& maps, std::uint32_t group)
{
    std::vector<std::uint32_t> ids;
    for (const auto& contact : maps.contacts->GetContactsByGroupID(PListGroupID(group)))
        ids.push_back(contact->GetBackendData().GetID().GetValue());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Looks the entry up by the pair of contact id and number, without going through the contact. It
// can therefore still find a contact computer whose contact has been removed, which the case for
// 14 relies on.
bool HasContactComputer(const PartnerListMaps& maps, std::uint32_t contact, std::uint32_t number)
{
    return maps.contactComputers->GetContactComputer(PListContactComputerID(PListContactID(contact), number)) !=
           nullptr;
}

// What a removed computer's own change operations now answer.
std::string ChangeOutcome(LoadedList& w, const boost::shared_ptr<qxpartnerlist::Detail::IPListComputerBackend>& c)
{
    // Held by shared pointer and captured by value, so the callbacks have a valid string to write
    // to even if one of them runs after this function has returned.
    auto outcome = std::make_shared<std::string>("none");
    c->GetComputer()->ChangeAliasAsync(
        L"x", boost::make_shared<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>(
                  [outcome](qxguibackend::Success) { *outcome = "result"; },
                  [outcome](const qxguibackend::ErrorCode& e) { *outcome = "error " + std::to_string(e.GetId()); }));
    w.f.RunAll();
    // A callback's answer takes precedence. "sent" means that no callback has answered yet but a
    // command reached the sender; "none" is left when neither happened.
    if (*outcome == "none" && !w.f.sender->sent.empty())
        *outcome = "sent";
    // Emptied so the next call judges only its own commands. A command left here would make a
    // later unanswered change look sent.
    w.f.sender->sent.clear();
    return *outcome;
}

// One row of the table. The signals must match exactly and in order, so an empty list means that
// the push may raise none. The check may be null, in which case the signals and the log line are
// all that the row tests.
struct PushCase
{
    const char* name;
    std::function<void(LoadedList&)> push;
    Strings signals;
    // Null means that the log is not looked at, not that it has to be empty.
    const char* logLine;
    std::function<void(LoadedList&)> check;
};

TEST(PartnerListPushesTest, EachPushChangesBothViewsAndSignals)
{
    const PushCase cases[] = {
        {"11 for an id that is computer and contact moves the computer only and drops its cached key",
         [](LoadedList& w) {
             // In these commands parameter 18 carries the id of the item and 17 the target group.
             // The signal then shows the old and the new group: computer 1 goes from 5 to 6.
             w.List().ReceivedMoveBuddy(Shared(Command(11, {{18, 1}, {17, 6}})));
         },
         {"computer> 1 5->6"},
         nullptr,
         [](LoadedList& w)
         {
             w.BothViews(
                 [](const PartnerListMaps& m)
                 {
                     // Group 6 held computer 3 after the load, so with computer 1 moved in it
                     // holds 1 and 3.
                     EXPECT_EQ(ComputerIds(m, 6), (std::vector<std::uint32_t>{1, 3}));
                     // Contact 1 was in group 6 from the start, so this shows that it is still
                     // there. That it was not moved as well follows from the signals, which name
                     // the computer alone.
                     EXPECT_EQ(ContactIds(m, 6), (std::vector<std::uint32_t>{1}));
                 });
             // Only a computer's move drops a cached key, and the entry is the computer's id. The
             // next case expects nothing dropped for a contact.
             EXPECT_EQ(w.f.keys->dropped, (std::vector<std::uint32_t>{1}));
         }},
        {"11 for a contact moves it and leaves the key cache alone",
         [](LoadedList& w) {
             w.List().ReceivedMoveBuddy(Shared(Command(11, {{18, 8}, {17, 6}})));
         },
         {"contact> 8 5->6"},
         nullptr,
         [](LoadedList& w)
         {
             w.BothViews(
                 [](const PartnerListMaps& m) {
                     EXPECT_EQ(ContactIds(m, 6), (std::vector<std::uint32_t>{1, 8}));
                 });
             EXPECT_TRUE(w.f.keys->dropped.empty());
         }},
        {"11 into the group the computer is in still moves it",
         [](LoadedList& w) {
             // Computer 2 is in group 5 already, and the signal still reports 5->5. Listeners
             // therefore can't assume that the two groups of a move differ.
             w.List().ReceivedMoveBuddy(Shared(Command(11, {{18, 2}, {17, 5}})));
         },
         {"computer> 2 5->5"},
         nullptr,
         nullptr},
        {"11 for an unknown id",
         [](LoadedList& w) {
             w.List().ReceivedMoveBuddy(Shared(Command(11, {{18, 77}, {17, 6}})));
         },
         {},
         "PartnerList::ReceivedMoveBuddy: MoveBuddy failed",
         nullptr},
        {"14 removes the group with its computers and contacts; contact computers stay",
         [](LoadedList& w) {
             // Group 5 holds computers 1 and 2 and contact 8. They all go with it, but the only
             // signal is the group's own, so a listener has to work out the loss of the members
             // from that.
             w.List().ReceivedDeleteGroup(Shared(Command(14, {{17, 5}})));
         },
         {"group- 5"},
         nullptr,
         [](LoadedList& w)
         {
             w.BothViews(
                 [](const PartnerListMaps& m)
                 {
                     EXPECT_FALSE(m.groups->GetGroup(PListGroupID(5)));
                     EXPECT_TRUE(ComputerIds(m, 5).empty());
                     EXPECT_TRUE(ContactIds(m, 5).empty());
                     EXPECT_FALSE(m.computers->GetComputer(PListComputerID(1)));
                     // Contact 8 is gone from its group here, yet both of its computers can still
                     // be found by id. Command 7 for the same contact, further down, removes them
                     // too.
                     EXPECT_TRUE(HasContactComputer(m, 8, 1));
                     EXPECT_TRUE(HasContactComputer(m, 8, 2));
                     EXPECT_EQ(ComputerIds(m, 6), (std::vector<std::uint32_t>{3}));
                 });
         }},
        {"14 for a group the list does not hold",
         [](LoadedList& w) {
             // An unknown group is ignored without a signal, and both loaded groups remain.
             w.List().ReceivedDeleteGroup(Shared(Command(14, {{17, 77}})));
         },
         {},
         nullptr,
         [](LoadedList& w)
         { w.BothViews([](const PartnerListMaps& m) { EXPECT_EQ(m.groups->GetAllGroups().size(), 2u); }); }},
        {"7 for an id that is computer and contact removes the computer",
         [](LoadedList& w) {
             // As with a move, the computer is preferred when the id fits both kinds; contact 1
             // stays and needs a push of its own to go.
             w.List().ReceivedDeleteBuddy(Command(7, {{18, 1}}));
         },
         {"computer- 1"},
         nullptr,
         [](LoadedList& w)
         {
             w.BothViews(
                 [](const PartnerListMaps& m)
                 {
                     EXPECT_FALSE(m.computers->GetComputer(PListComputerID(1)));
                     EXPECT_TRUE(m.contacts->GetContact(PListContactID(1)));
                 });
         }},
        {"7 for a contact removes it with its computers",
         [](LoadedList& w) {
             // The contact's two computers go with it under the contact's one signal; no "cc-"
             // entries are expected for them.
             w.List().ReceivedDeleteBuddy(Command(7, {{18, 8}}));
         },
         {"contact- 8"},
         nullptr,
         [](LoadedList& w)
         {
             w.BothViews(
                 [](const PartnerListMaps& m)
                 {
                     EXPECT_FALSE(m.contacts->GetContact(PListContactID(8)));
                     EXPECT_FALSE(HasContactComputer(m, 8, 1));
                     EXPECT_FALSE(HasContactComputer(m, 8, 2));
                 });
         }},
        {"7 for an unknown id",
         [](LoadedList& w) {
             w.List().ReceivedDeleteBuddy(Command(7, {{18, 77}}));
         },
         {},
         "PartnerList::ReceivedDeleteBuddy: RemoveItem 77 failed",
         nullptr},
        {"6 with one computer adds it",
         [](LoadedList& w)
         {
             ListWriter fragment;
             fragment.Computer(20, 202020202, 6, L"new");
             w.List().ReceivedAddBuddy(Parsed(fragment));
         },
         {"computers+ 20"},
         nullptr,
         [](LoadedList& w) {
             w.BothViews(
                 [](const PartnerListMaps& m) {
                     EXPECT_EQ(ComputerIds(m, 6), (std::vector<std::uint32_t>{3, 20}));
                 });
         }},
        {"111 with a computer the list holds refreshes it instead of adding a second one",
         [](LoadedList& w)
         {
             // Same id and group as the loaded computer 2, with only the alias changed. The
             // refresh raises none of the recorded signals, so the new alias is read from the GUI
             // view directly.
             ListWriter fragment;
             fragment.Computer(2, 222222222, 5, L"renamed");
             w.List().ReceivedAddBuddy(Parsed(fragment));
         },
         {},
         nullptr,
         [](LoadedList& w)
         {
             const auto computer = w.Gui().computers->GetComputer(PListComputerID(2));
             // Stops this check before the pointer is used below. In a lambda the assertion leaves
             // only the lambda, so the loop goes on with its remaining steps.
             ASSERT_TRUE(computer);
             EXPECT_EQ(computer->GetComputer()->GetAlias(), L"renamed");
         }},
        {"6 with one contact adds it with its computers under one signal",
         [](LoadedList& w)
         {
             ListWriter fragment;
             fragment.Contact(30, 14, 6, L"Dee")
                 .ContactComputer(30, 1, 303030301, 2)
                 .ContactComputer(30, 2, 303030302, 2);
             w.List().ReceivedAddBuddy(Parsed(fragment));
         },
         {"contact+ 30"},
         nullptr,
         [](LoadedList& w)
         {
             w.BothViews(
                 [](const PartnerListMaps& m)
                 {
                     EXPECT_EQ(ContactIds(m, 6), (std::vector<std::uint32_t>{1, 30}));
                     EXPECT_TRUE(HasContactComputer(m, 30, 1));
                     EXPECT_TRUE(HasContactComputer(m, 30, 2));
                 });
         }},
        {"6 that failed to parse, with two computers or with only a group changes nothing",
         [](LoadedList& w)
         {
             // A default-constructed result stands for the failed parse. All three calls go to the
             // same list, so the sizes checked below prove that none of them added anything.
             w.List().ReceivedAddBuddy(qxpartnerlistparser::ParseListResult());
             ListWriter two;
             // Two computers in one fragment are refused as a whole: neither is added, and the
             // count stays at the three that were loaded.
             two.Computer(21, 1, 6, L"a").Computer(22, 2, 6, L"b");
             w.List().ReceivedAddBuddy(Parsed(two));
             ListWriter group;
             group.Group(23, L"G", Key(6));
             w.List().ReceivedAddBuddy(Parsed(group));
         },
         {},
         nullptr,
         [](LoadedList& w)
         {
             w.BothViews(
                 [](const PartnerListMaps& m)
                 {
                     EXPECT_EQ(m.computers->GetAllComputers().size(), 3u);
                     EXPECT_EQ(m.groups->GetAllGroups().size(), 2u);
                 });
         }},
        {"10 adds the group with its key",
         [](LoadedList& w)
         {
             qxhelper::BCommand command = Command(10, {{17, 40}});
             // The name and the wrapped key are not 32-bit values, so they are added here and not
             // through the helper.
             command.AddParamString(10, L"New");
             command.AddParamByteArray(89, qxpltest::MakeKeyRing()->CreateWrappedKey());
             w.List().ReceivedAddGroup(command);
         },
         {"group+ 40"},
         nullptr,
         [](LoadedList& w)
         {
             w.BothViews([](const PartnerListMaps& m) { EXPECT_TRUE(m.groups->GetGroup(PListGroupID(40))); });
             // The group's key has to be imported along with the group; the group being present in
             // both views would not show that.
             EXPECT_TRUE(w.f.dependency->GetBuddyDataEncryption()->HasGroupKey(40));
         }},
        {"19 does nothing",
         [](LoadedList& w) {
             // Names a computer that exists, so a handler that did act on the command would have
             // something to change.
             w.List().IgnoreReceivedCommand(Shared(Command(19, {{18, 1}})));
         },
         {},
         nullptr,
         nullptr},
        // The state the server reported is not kept: a contact computer
        // reported online starts in state 1.
        {"9 for a new contact computer adds it in state 1",
         [](LoadedList& w)
         {
             // Contact 8 has computers 1 and 2 after the load, so number 3 is new. Of the values
             // sent, 313131313, 7 and 9 are found again in the stored data, while the state is 1
             // and the second half of the details is 0.
             w.List().ReceivedContactComputerOnline(
                 Command(9, {{18, 8}, {26, 3}, {25, 4}, {7, 313131313}, {40, 7}, {45, 9}}), 3);
         },
         {"cc+ 8/3 flag 0"},
         nullptr,
         [](LoadedList& w)
         {
             w.BothViews(
                 [](const PartnerListMaps& m)
                 {
                     const auto computer =
                         m.contactComputers->GetContactComputer(PListContactComputerID(PListContactID(8), 3));
                     ASSERT_TRUE(computer);
                     const auto& data = computer->GetBackendData();
                     EXPECT_EQ(data.GetOnlineState(), 1u);
                     EXPECT_EQ(data.GetMarrockID().GetValue(), 313131313u);
                     EXPECT_EQ(data.GetOnlineStateDetails(), qxpartnerlist::PListOnlineStateDetails(7, 0));
                     EXPECT_EQ(data.GetValue45(), 9u);
                 });
         }},
        {"9 for a contact computer gone removes it",
         [](LoadedList& w)
         { w.List().ReceivedContactComputerOffline(PListContactComputerID(PListContactID(8), 1), 0); },
         {"cc- 8/1"},
         nullptr,
         [](LoadedList& w)
         {
             w.BothViews(
                 [](const PartnerListMaps& m)
                 {
                     EXPECT_FALSE(HasContactComputer(m, 8, 1));
                     EXPECT_TRUE(HasContactComputer(m, 8, 2));
                 });
         }},
        {"8 applies the pushed list",
         [](LoadedList& w)
         {
             ListWriter list;
             // Whatever the pushed list leaves out is removed. Group 6 takes computer 3 and
             // contact 1 with it under its own signal, while computer 2 and contact 8 are reported
             // singly because their group 5 stays. The "computers+" signal comes even though no
             // computer is new, hence its empty id list.
             list.Group(5, L"A", Key(5)).Computer(1, 111111111, 5, L"one");
             w.List().ReceivedBuddyList(Shared(list.Command(8)));
         },
         {"group- 6", "computers+ ", "computer- 2", "contact- 8"},
         nullptr,
         [](LoadedList& w)
         {
             w.BothViews(
                 [](const PartnerListMaps& m)
                 {
                     EXPECT_EQ(m.computers->GetAllComputers().size(), 1u);
                     EXPECT_TRUE(m.contacts->GetAllContacts().empty());
                 });
         }},
    };

    for (const PushCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets a freshly loaded list, so no push sees what an earlier one changed and
        // the rows can be reordered or extended freely.
        LoadedList w;
        // Created after the load, so that the expected line has to come from the push and not from
        // loading the list.
        qxtestlog::LogCapture capture;
        c.push(w);
        // The GUI view and the signals are compared only after the queued work has run; before
        // that they may not show the push yet.
        w.f.RunAll();
        EXPECT_EQ(w.signals.Take(), c.signals);
        if (c.logLine)
        {
            EXPECT_TRUE(capture.Contains(c.logLine)) << capture.Since();
        }
        if (c.check)
            c.check(w);
        // A push is only taken in: none of these cases may cause a command to be sent back.
        EXPECT_TRUE(w.f.sender->sent.empty());
    }
}

// The elements a pushed removal drops are told so: their own changes are
// refused from then on.
TEST(PartnerListPushesTest, RemovedElementsRefuseTheirOwnChanges)
{
    LoadedList w;
    // Both pointers are fetched before the removals, since the maps no longer return these
    // computers afterwards. Holding them also keeps the objects alive for the last two checks.
    const auto one = w.Backend().computers->GetComputer(PListComputerID(1));
    const auto three = w.Backend().computers->GetComputer(PListComputerID(3));
    // Shows that a computer still in the list does send its change, so the errors below come from
    // the removal.
    EXPECT_EQ(ChangeOutcome(w, three), "sent");
    // The two computers leave by different ways: computer 1 along with its group 5, computer 3 by
    // its own id. Both ways have to tell the element.
    w.List().ReceivedDeleteGroup(Shared(Command(14, {{17, 5}})));
    w.List().ReceivedDeleteBuddy(Command(7, {{18, 3}}));
    w.f.RunAll();
    EXPECT_EQ(ChangeOutcome(w, one), "error 5");
    EXPECT_EQ(ChangeOutcome(w, three), "error 5");
}

TEST(PartnerListPushesTest, GroupRefreshAnswersWhetherTheListHoldsTheGroup)
{
    // The held field is the expected return value and depends only on whether the list has the
    // group. The two key fields must not influence it.
    struct Case
    {
        const char* name;
        std::uint32_t group;
        bool ring;
        bool badKey;
        bool held;
        const char* logLine;
    };
    for (const Case& c :
         {Case{"not held", 77, true, false, false, nullptr}, Case{"held, key imported", 5, true, false, true, nullptr},
          Case{"held, key refused", 5, true, true, true, "Could not import Group key for group 5:"},
          Case{"held, no key ring", 5, false, false, true,
               "PartnerList::RefreshGroupAndForward: Could not decrypt Group data"}})
    {
        SCOPED_TRACE(c.name);
        LoadedList w;
        // Taken away only after the load, so the list itself was filled normally and just the
        // refresh finds no encryption.
        if (!c.ring)
            w.f.data->encryption.reset();
        qxtestlog::LogCapture capture;
        const qxpartnerlist::Detail::PListGroupData record(PListGroupID(c.group), L"renamed", 2, false, true, 0, 0,
                                                           qxpartnerlist::PListAccountID(0), L"", {}, 0);
        // Forty equal bytes that no key ring produced, used to make the import fail.
        const std::vector<std::uint8_t> junk(40, 7);
        const qxhelper::ByteArrayTuple key =
            c.badKey ? qxhelper::CreateByteArrayTupleCopy(junk.data(), junk.size()) : Key(5);
        // A key that is refused or can't be decrypted is logged, but the answer is still true: it
        // tells the caller that the group exists, not that its key was taken.
        EXPECT_EQ(w.List().GetBackendSide()->RefreshGroupAndForward(record, key), c.held);
        w.f.RunAll();
        if (c.logLine)
        {
            EXPECT_TRUE(capture.Contains(c.logLine)) << capture.Since();
        }
        if (c.held)
        {
            // The new name arrives in all three cases where the group is held, so a key failure
            // does not hold back the rest of the record.
            EXPECT_EQ(w.Gui().groups->GetGroup(PListGroupID(5))->GetGroup()->GetName(), L"renamed");
        }
        if (c.ring)
        {
            // Group 5 got its key during the load. The check therefore also shows that a refused
            // key leaves the earlier one in place, and that a refresh for group 77 doesn't disturb
            // it.
            EXPECT_TRUE(w.f.dependency->GetBuddyDataEncryption()->HasGroupKey(5));
        }
        // A refresh raises none of the recorded signals, whether or not the group is held.
        EXPECT_EQ(w.signals.Take(), Strings{});
    }
}

TEST(PartnerListPushesTest, OnlineStatesReachTheirComputersAndAnUnknownIdIsLogged)
{
    LoadedList w;
    qxtestlog::LogCapture capture;
    qxpartnerlistparser::ParsedOnlineState known;
    known.computerId = 1;
    known.onlineState = 2;
    known.value40 = 5;
    known.value113 = 6;
    qxpartnerlistparser::ParsedOnlineState unknown;
    unknown.computerId = 77;
    // The unknown id is placed first, so the known computer is updated only if the list carries on
    // after logging the miss.
    w.List().GetBackendSide()->UpdateOnlineComputers({unknown, known});
    w.f.RunAll();
    EXPECT_TRUE(capture.Contains("PartnerList::UpdateOnlineComputers: no computer found for ID 77"));
    const auto computer = w.Gui().computers->GetComputer(PListComputerID(1))->GetComputer();
    EXPECT_EQ(computer->GetOnlineState(), 2u);
    // The pair is made of value40 and value113 in that order, here 5 and 6.
    EXPECT_EQ(computer->GetOnlineStateDetails(), qxpartnerlist::PListOnlineStateDetails(5, 6));
}

} // namespace
