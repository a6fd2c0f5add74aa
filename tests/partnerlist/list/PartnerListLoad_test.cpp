// Loading the partner list from a command that carries the buddy list: both
// views and the signals in their order, the statistics, reloads that refresh,
// create, remove and move, a list that cannot be read, a held group whose key
// cannot be imported, the list-complete report, and the list request after
// account requests timed out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ListWireSupport.h"
#include "foundation/commands/BCommand.h"
#include "partnerlist/core/BuddyListParser.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/list/PartnerList.h"
#include "partnerlist/list/PartnerListLoader.h"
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
using Strings = std::vector<std::string>;

// The statistics calls from the index on.
Strings StatisticsFrom(const qxpltest::FakeLoginStatistics& statistics, std::size_t from)
{
    // Lets a test look at one load alone: it notes the number of calls before the load and passes
    // it here. An index at or past the end gives an empty list and not an invalid iterator range.
    const Strings calls = statistics.Calls();
    return from < calls.size() ? Strings(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end()) : Strings{};
}

// What a load of so many groups, contacts and computers reports.
Strings LoadStatistics(int groups, int contacts, int computers, std::size_t size, bool first)
{
    // Item 0 stands for groups, 2 for contacts and 1 for computers, reported in that order and not
    // by number. Two groups and one contact start as AddRequestedItems(0,2), SetItemCount(0,2),
    // AddRequestedItems(2,1), SetItemCount(2,1). Contact computers have no entry of their own.
    const auto pair = [](const char* name, int item, int count)
    { return std::string(name) + "(" + std::to_string(item) + "," + std::to_string(count) + ")"; };
    return {pair("AddRequestedItems", 0, groups),
            pair("SetItemCount", 0, groups),
            pair("AddRequestedItems", 2, contacts),
            pair("SetItemCount", 2, contacts),
            pair("AddRequestedItems", 1, computers),
            pair("SetItemCount", 1, computers),
            "SetTransferredDataSize(" + std::to_string(size) + ")",
            first ? "PartnerListDisplayed(1)" : "PartnerListDisplayed(0)"};
}

qxhelper::ByteArrayTuple NewGroupKey() { return qxpltest::MakeKeyRing()->CreateWrappedKey(); }

// The sizes of one map set: groups, computers, contacts, contact computers.
std::vector<std::size_t> Sizes(const qxpartnerlist::Detail::PartnerListMaps& maps)
{
    // The order differs from that of LoadStatistics: computers come before contacts here. FullList
    // gives {2, 3, 1, 1}.
    return {maps.groups->GetAllGroups().size(), maps.computers->GetAllComputers().size(),
            maps.contacts->GetAllContacts().size(), maps.contactComputers->GetAllContactComputers().size()};
}

// 2 groups, 3 computers, a contact in group 6 with one computer.
ListWriter FullList(const qxhelper::ByteArrayTuple& key5, const qxhelper::ByteArrayTuple& key6)
{
    // Computers 1 and 2 lie in group 5, computer 3 and contact 8 in group 6, so a lookup by group
    // has something to tell apart.
    ListWriter list;
    list.Group(5, L"A", key5, 1)
        .Group(6, L"B", key6)
        .Computer(1, 111111111, 5, L"one")
        .Computer(2, 222222222, 5, L"two")
        .Computer(3, 333333333, 6, L"three")
        .Contact(8, 12, 6, L"Ben")
        .ContactComputer(8, 1, 444444444, 2);
    return list;
}

class PartnerListLoadTest : public ::testing::Test
{
protected:
    qxpltest::PartnerListFixture f;
    // The log is built from the list, so it must be declared after the fixture that creates it. It
    // does not keep the list alive, as the test that drops the list relies on.
    SignalLog signals{*f.list};
    // The keys are members so that a reload can send a group with the same key it had in the first
    // list.
    const qxhelper::ByteArrayTuple key5 = NewGroupKey();
    const qxhelper::ByteArrayTuple key6 = NewGroupKey();
    const qxhelper::ByteArrayTuple key7 = NewGroupKey();

    // Takes the session-start route. The command is only handled in part by the call; the load
    // completes when the queue has run.
    void Load(const qxhelper::BCommand& command)
    {
        f.list->HandleSessionStartCommand(command);
        f.RunAll();
    }
    // Takes the route of a list that arrives later in the session, which is how the tests reload.
    void Push(const ListWriter& list)
    {
        f.list->ReceivedBuddyList(boost::make_shared<qxhelper::BCommand>(list.Command(8)));
        f.RunAll();
    }
    const qxpartnerlist::Detail::PartnerListMaps& Backend() const { return f.list->GetBackendMaps(); }
    const qxpartnerlist::Detail::PartnerListMaps& Gui() const { return f.list->GetGuiMaps(); }
};

TEST_F(PartnerListLoadTest, SessionStartListFillsBothViewsWithTheSignalsInOrder)
{
    const ListWriter list = FullList(key5, key6);
    // Split over 15 and 94 as the server does for a long list.
    Load(list.Command(20, 30));

    // Groups come before the elements that lie in them and a contact before its computers. The
    // computers share one batch signal, and "complete" closes the first load.
    EXPECT_EQ(signals.Take(),
              (Strings{"group+ 5", "group+ 6", "computers+ 1,2,3", "contact+ 8", "cc+ 8/1 flag 1", "complete"}));
    EXPECT_EQ(Sizes(Backend()), (std::vector<std::size_t>{2, 3, 1, 1}));
    EXPECT_EQ(Sizes(Gui()), (std::vector<std::size_t>{2, 3, 1, 1}));
    EXPECT_TRUE(f.list->IsPartnerListComplete());
    EXPECT_EQ(Gui().computers->GetComputersByGroupID(PListGroupID(5)).size(), 2u);
    EXPECT_TRUE(f.dependency->GetBuddyDataEncryption()->HasGroupKey(6));
    // The reported size is that of the whole list, although the command carried it in pieces.
    EXPECT_EQ(f.statistics->Calls(), LoadStatistics(2, 1, 3, list.Data().size(), true));

    // The same list again changes no element: one empty computer batch, and
    // the load reports itself as a later one.
    const auto computer = Backend().computers->GetComputer(PListComputerID(1));
    // Marks where the first load's calls end, so that the comparison below sees the second load
    // alone.
    const std::size_t seen = f.statistics->Calls().size();
    Push(list);
    EXPECT_EQ(signals.Take(), (Strings{"computers+ "}));
    // The pointers are compared, not the contents: a refresh has to keep the object, since others
    // may hold it.
    EXPECT_EQ(Backend().computers->GetComputer(PListComputerID(1)), computer);
    EXPECT_EQ(Sizes(Gui()), (std::vector<std::size_t>{2, 3, 1, 1}));
    EXPECT_EQ(StatisticsFrom(*f.statistics, seen), LoadStatistics(2, 1, 3, list.Data().size(), false));
}

TEST_F(PartnerListLoadTest, CommandsWithoutAListStillCompleteTheLoadOnce)
{
    Load(qxhelper::BCommand(20));
    EXPECT_EQ(signals.Take(), (Strings{"complete"}));
    EXPECT_EQ(Sizes(Backend()), (std::vector<std::size_t>{0, 0, 0, 0}));
    // A second command without a list is another load for the statistics, but the list is not
    // reported complete again. With no list in the command there are no item counts or data size
    // either.
    Load(qxhelper::BCommand(20));
    EXPECT_EQ(signals.Take(), Strings{});
    EXPECT_EQ(f.statistics->Calls(), (Strings{"PartnerListDisplayed(1)", "PartnerListDisplayed(0)"}));
}

TEST_F(PartnerListLoadTest, ListCompleteComesOnceEvenWhenTwoLoadsOvertakeIt)
{
    // Both commands are handed over before the queue runs, so the second arrives while the first
    // load's completion is still pending. Two "complete" signals would show that each load decided
    // on its own.
    f.list->HandleSessionStartCommand(qxhelper::BCommand(20));
    f.list->HandleSessionStartCommand(qxhelper::BCommand(20));
    f.RunAll();
    EXPECT_EQ(signals.Take(), (Strings{"complete"}));
    EXPECT_EQ(f.statistics->Calls(), (Strings{"PartnerListDisplayed(1)", "PartnerListDisplayed(0)"}));
}

TEST_F(PartnerListLoadTest, ListCompleteOfAListThatIsGoneDoesNothing)
{
    f.list->HandleSessionStartCommand(qxhelper::BCommand(20));
    const boost::weak_ptr<qxpartnerlist::Detail::PartnerList> weak = f.list;
    // The list is dropped while its work is still queued, so that work must notice the loss when
    // it runs.
    f.list.reset();
    f.RunAll();
    // Checked after the queue has run, so by then nothing that was posted holds the list any more.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(signals.Lines(), Strings{});
    EXPECT_EQ(f.statistics->Calls(), Strings{});
}

TEST_F(PartnerListLoadTest, ReloadRefreshesCreatesRemovesAndMovesBeforeRefreshing)
{
    ListWriter first;
    first.Group(5, L"A", key5)
        .Group(6, L"B", key6)
        .Computer(1, 111111111, 5, L"one")
        .Computer(2, 222222222, 6, L"two")
        .Contact(8, 12, 5, L"Ben")
        .ContactComputer(8, 1, 444444444, 2)
        .ContactComputer(8, 2, 555555555, 2);
    Load(first.Command(20));
    // Empties the log, so that the signals compared below come from the reload alone.
    signals.Take();
    // Kept from before the reload, to show later that the same objects were updated and not
    // replaced.
    const auto group5 = Backend().groups->GetGroup(PListGroupID(5));
    const auto computer1 = Backend().computers->GetComputer(PListComputerID(1));

    // Group 5 renamed, 6 gone (with computer 2), 7 new; computer 1 moved
    // into 7 and renamed, 3 new; contact computer 8/1 listed twice, 8/2 gone.
    ListWriter second;
    second.Group(5, L"A2", key5)
        .Group(7, L"C", key7)
        .Computer(1, 111111111, 7, L"moved")
        .Computer(3, 333333333, 7, L"three")
        .Contact(8, 12, 5, L"Ben")
        .ContactComputer(8, 1, 444444444, 3)
        .ContactComputer(8, 1, 444444444, 3);
    Push(second);

    // Group 7 must exist before computer 1 can move into it. Computer 2 goes with group 6 and gets
    // no line of its own, and neither do the renames or the changed online state.
    EXPECT_EQ(signals.Take(), (Strings{"group+ 7", "group- 6", "computer> 1 5->7", "computers+ 3", "cc- 8/2"}));
    EXPECT_EQ(Backend().groups->GetGroup(PListGroupID(5)), group5);
    EXPECT_EQ(group5->GetGroup()->GetName(), L"A2");
    ASSERT_EQ(Gui().computers->GetComputer(PListComputerID(1)), computer1);
    EXPECT_EQ(computer1->GetComputer()->GetAlias(), L"moved");
    EXPECT_EQ(computer1->GetComputer()->GetGroupID(), PListGroupID(7));
    // Each check is made on both views, since they are separate map sets and a change could reach
    // one without the other.
    for (const auto* maps : {&Backend(), &Gui()})
    {
        EXPECT_EQ(maps->computers->GetComputersByGroupID(PListGroupID(7)).size(), 2u);
        // Group 5 is still there but has lost its only computer, so the lookup by group has to
        // follow the move: 0 in group 5, and computers 1 and 3 in group 7.
        EXPECT_EQ(maps->computers->GetComputersByGroupID(PListGroupID(5)).size(), 0u);
        EXPECT_FALSE(maps->computers->GetComputer(PListComputerID(2)));
        EXPECT_FALSE(maps->groups->GetGroup(PListGroupID(6)));
        ASSERT_TRUE(maps->contactComputers->GetContactComputer(PListContactComputerID(PListContactID(8), 1)));
        EXPECT_EQ(maps->contactComputers->GetContactComputer(PListContactComputerID(PListContactID(8), 1))
                      ->GetContactComputer()
                      ->GetOnlineState(),
                  3u);
        // The repeated record of 8/1 counts once and 8/2 is gone, so one remains of the two held
        // before.
        EXPECT_EQ(maps->contactComputers->GetAllContactComputers().size(), 1u);
    }
}

TEST_F(PartnerListLoadTest, ANewComputerListedTwiceBecomesOneElementWithItsLastRecord)
{
    ListWriter list;
    list.Group(5, L"A", key5).Computer(1, 111111111, 5, L"first").Computer(1, 111111111, 5, L"last");
    Load(list.Command(20));
    // The batch names computer 1 once although it was new in both records; the later record
    // supplies the alias.
    EXPECT_EQ(signals.Take(), (Strings{"group+ 5", "computers+ 1", "complete"}));
    ASSERT_TRUE(Gui().computers->GetComputer(PListComputerID(1)));
    EXPECT_EQ(Gui().computers->GetComputer(PListComputerID(1))->GetComputer()->GetAlias(), L"last");
}

// A list that cannot be read says nothing about the account's list: what
// the list holds stays, and the load still completes.
TEST_F(PartnerListLoadTest, AListThatCannotBeReadKeepsTheHeldListAndCompletes)
{
    // A group whose id field claims more bytes than follow.
    const std::vector<std::uint8_t> broken = {20, 17, 0xFF, 0xFF, 0, 0, 5, 0};
    // Makes sure the bytes really fail to parse. If the parser accepted them, the cases below
    // would test something else.
    ASSERT_ANY_THROW(qxpartnerlistparser::ParseBuddyList(broken.data(), broken.size()));
    qxhelper::BCommand unreadable(20);
    // Parameter 15 carries the list, so the command looks like one with a list until the content
    // is read.
    unreadable.AddParam(15, broken.data(), broken.size());

    struct Case
    {
        const char* name;
        bool loadedBefore;
        Strings signals;
        std::vector<std::size_t> sizes;
        bool first;
    };
    for (const Case& c : {Case{"first load", false, {"complete"}, {0, 0, 0, 0}, true},
                          Case{"later load", true, {}, {2, 3, 1, 1}, false}})
    {
        SCOPED_TRACE(c.name);
        // Every case needs a world of its own, because "complete" and the first-load report come
        // once in a list's life.
        qxpltest::PartnerListFixture world;
        SignalLog log(*world.list);
        if (c.loadedBefore)
        {
            world.list->HandleSessionStartCommand(FullList(key5, key6).Command(20));
            world.RunAll();
            log.Take();
        }
        const std::size_t seen = world.statistics->Calls().size();
        // The capture starts after the good load, so the error line can only come from the
        // unreadable one.
        qxtestlog::LogCapture capture;
        world.list->ReceivedBuddyList(boost::make_shared<qxhelper::BCommand>(unreadable));
        world.RunAll();

        EXPECT_EQ(log.Take(), c.signals);
        // The later case still has {2, 3, 1, 1}: a failed read must not be taken for an empty
        // list, which would remove everything.
        EXPECT_EQ(Sizes(world.list->GetBackendMaps()), c.sizes);
        EXPECT_EQ(Sizes(world.list->GetGuiMaps()), c.sizes);
        EXPECT_TRUE(capture.Contains("PartnerList::UpdatePartnerListFromCommand() Error parsing the buddy list."));
        // The counts are 0 even when the list holds elements, because they describe what was read.
        // The size is still that of the data received, here 8 bytes.
        EXPECT_EQ(StatisticsFrom(*world.statistics, seen), LoadStatistics(0, 0, 0, broken.size(), c.first));
    }
}

// Without a key ring a held group cannot take its key; it is still the same
// group, so it is neither added again nor removed with its members.
TEST_F(PartnerListLoadTest, AHeldGroupWithoutKeyRingStaysOneElement)
{
    ListWriter list;
    list.Group(5, L"A", key5).Computer(1, 111111111, 5, L"one").Contact(8, 12, 5, L"Ben");
    Load(list.Command(20));
    signals.Take();
    const auto group = Backend().groups->GetGroup(PListGroupID(5));
    const auto computer = Backend().computers->GetComputer(PListComputerID(1));
    const auto contact = Backend().contacts->GetContact(PListContactID(8));

    // The list was loaded with the ring in place, so the group is held already; taking the ring
    // away now affects the reload alone.
    f.data->encryption.reset();
    ASSERT_FALSE(f.dependency->GetBuddyDataEncryption());
    qxtestlog::LogCapture capture;
    ListWriter renamed;
    renamed.Group(5, L"A renamed", key5).Computer(1, 111111111, 5, L"one").Contact(8, 12, 5, L"Ben");
    Push(renamed);

    // An empty computer batch is also what an unchanged reload gives. A "group- 5" or "group+ 5"
    // here would mean that the failed key import had cost the group its identity.
    EXPECT_EQ(signals.Take(), (Strings{"computers+ "}));
    EXPECT_EQ(capture.Count("PartnerList::RefreshGroupAndForward: Could not decrypt Group data"), 1u);
    // The failed key does not hold back the rest of the record: the name is refreshed all the
    // same.
    EXPECT_EQ(group->GetGroup()->GetName(), L"A renamed");
    for (const auto* maps : {&Backend(), &Gui()})
    {
        // Comparing the whole vector of pointers shows both that the group is the same object and
        // that there is no second one.
        EXPECT_EQ(maps->groups->GetAllGroups(),
                  (std::vector<boost::shared_ptr<qxpartnerlist::Detail::IPListGroupBackend>>{group}));
        EXPECT_EQ(maps->computers->GetComputer(PListComputerID(1)), computer);
        EXPECT_EQ(maps->contacts->GetContact(PListContactID(8)), contact);
    }
}

// Account requests that timed out may have left the list behind; a list
// request that itself timed out must not start another one.
TEST_F(PartnerListLoadTest, TimedOutRequestsAskForTheListOnlyWhenAListChangeWasLost)
{
    struct Case
    {
        std::vector<std::uint8_t> types;
        std::size_t requests;
    };
    // Type 18 is the list request itself, so it suppresses a new request wherever it stands, as
    // {7, 18} and {18, 7} show. Type 5 alone asks for nothing, but it does not hold back the
    // others: {5, 6, 200} leads to one request, not one for each type.
    for (const Case& c : {Case{{112}, 1}, Case{{7, 18}, 0}, Case{{18, 7}, 0}, Case{{5}, 0}, Case{{}, 0},
                          Case{{5, 6, 200}, 1}, Case{{111, 255}, 1}})
    {
        // The types are widened to int so that the trace shows numbers; as uint8_t they would be
        // printed as characters.
        SCOPED_TRACE(testing::PrintToString(std::vector<int>(c.types.begin(), c.types.end())));
        f.sender->sent.clear();
        f.sender->timeouts(c.types);
        f.RunAll();
        ASSERT_EQ(f.sender->sent.size(), c.requests);
        if (c.requests != 0)
        {
            EXPECT_EQ(f.sender->sent[0].command.GetCommandType(), 18);
            EXPECT_EQ(f.sender->sent[0].command.GetParamCount(), 0u);
        }
    }
}

TEST_F(PartnerListLoadTest, TheListRequestOnlyLogsItsOutcome)
{
    struct Case
    {
        const char* line;
        std::function<void(qxpltest::FakePListCommandSender::Sent&)> answer;
    };
    const Case cases[] = {
        {"PartnerList::RequestListBuddies: Update successfull.",
         [](qxpltest::FakePListCommandSender::Sent& s) { s.onAnswer(nullptr, L""); }},
        {"PartnerList::RequestListBuddies error: refused here", [](qxpltest::FakePListCommandSender::Sent& s)
         { s.onError(nullptr, qxguibackend::ErrorCode(13, 2, L"refused here")); }},
        {"PartnerList::RequestListBuddies timeout.",
         [](qxpltest::FakePListCommandSender::Sent& s) { s.onTimeout(18); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        qxtestlog::LogCapture capture;
        f.sender->sent.clear();
        // Asked of the loader directly, the request is in the sender at once, without a queue run.
        f.list->GetLoader()->RequestListBuddies({112});
        ASSERT_EQ(f.sender->sent.size(), 1u);
        EXPECT_TRUE(capture.Contains("PartnerList::RequestListBuddies: started."));
        c.answer(f.sender->sent[0]);
        f.RunAll();
        EXPECT_TRUE(capture.Contains(c.line));
        // Whatever the outcome, the request itself changes no element; the updated list has to
        // arrive as a command of its own.
        EXPECT_EQ(signals.Lines(), Strings{});
    }
}

TEST_F(PartnerListLoadTest, NoListRequestWhenTheSendIsRefusedAfterDisposeOrWithoutSession)
{
    // A refused send logs only the sender's own line.
    f.sender->accept = false;
    // Type 112 leads to a request under normal conditions, so an empty sender here is due to the
    // refusal.
    f.list->GetLoader()->RequestListBuddies({112});
    EXPECT_TRUE(f.sender->sent.empty());
    // The sender must accept again, or the next check would pass because of the refusal and not
    // because of the disposal.
    f.sender->accept = true;

    f.list->Dispose();
    f.list->GetLoader()->RequestListBuddies({112});
    EXPECT_TRUE(f.sender->sent.empty());

    qxpltest::PartnerListFixtureOptions noSession;
    noSession.initSession = false;
    qxpltest::PartnerListFixture without(noSession);
    // Guards the setup: with session data present, the check below would not test the missing
    // session.
    ASSERT_FALSE(without.list->HasAccountSessionData());
    without.list->GetLoader()->RequestListBuddies({112});
    EXPECT_TRUE(without.sender->sent.empty());
}

// A list that arrives for a disposed list or one without session is still
// applied; the line says so.
TEST_F(PartnerListLoadTest, ADisposedListStillAppliesAListAndSaysSo)
{
    // Disposed before the list arrives, so the whole load runs on a disposed list. This contrasts
    // with the list request above, which is not sent after disposal.
    f.list->Dispose();
    qxtestlog::LogCapture capture;
    ListWriter list;
    list.Group(5, L"A", key5).Computer(1, 111111111, 5, L"one");
    Load(list.Command(20));
    EXPECT_TRUE(capture.Contains("PartnerList::UpdatePartnerListFromCommand: accountSessionData 1 disposed 1"))
        << capture.Since();
    // The signals are those of a normal first load, including "complete".
    EXPECT_EQ(signals.Take(), (Strings{"group+ 5", "computers+ 1", "complete"}));
}

} // namespace
