// The partner list over a session at the stand-in device service: the list
// of the final login answer fills both views with the signals in order, a
// lost list change brings a list request whose pushed answer applies, and
// the server's pushes (written by the stand-in in python, with the session's
// 22, a wrong one or none) change the list.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/session/AccountSession.h"
#include "foundation/commands/BCommand.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "tests/partnerlist/list/ListWireSupport.h"
#include "tests/partnerlist/server/PartnerListOverLink.h"
#include "partnerlist/list/PartnerListLoader.h"

namespace
{

using qxlisttest::SignalLog;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListContactComputerID;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::Detail::PartnerListMaps;
using qxplserver::PartnerListOverLink;
using Strings = std::vector<std::string>;

// Groups 5 and 6; computers 7 (with a password), 8 and the fence 9 in 5,
// 10 in 6; contact 20 in 6 with computer 20/1; contact 21 in 5.
const std::initializer_list<std::string> kListLines = {
    R"({"op":"pl_group","id":5,"name":"A","expanded":1})",
    R"({"op":"pl_group","id":6,"name":"B"})",
    R"({"op":"pl_computer","id":7,"marrock":123456789,"group":5,"alias":"seven","password":"pw seven"})",
    R"({"op":"pl_computer","id":8,"marrock":223456789,"group":5,"alias":"eight"})",
    R"({"op":"pl_computer","id":9,"marrock":323456789,"group":5,"alias":"fence"})",
    R"({"op":"pl_computer","id":10,"marrock":423456789,"group":6,"alias":"ten"})",
    R"({"op":"pl_contact","id":20,"contact_account":12,"identifier":"ben","group":6,"alias":"Ben"})",
    R"({"op":"pl_contact","id":21,"contact_account":13,"identifier":"cid","group":5,"alias":"Cid"})",
    R"({"op":"pl_contact_computer","contact":20,"number":1,"marrock":523456789,"online":2})",
};

// Each test follows the same pattern: LogIn scripts the service's list and waits for the first
// load, Control changes something on the server side, Fence waits until that change has been
// handled, and TakeSignals and OnGui then compare the outcome. Without a Fence between Control and
// the checks, a check could run before the push arrives.
class PartnerListLoadOverLinkTest : public ::testing::Test
{
protected:
    // The listMade hook has to be in place before LogIn, because PartnerListOverLink::LogIn copies
    // it into the session client it creates. A hook set later would not be called for the first
    // load.
    void SetUp() override
    {
        qxversion::SetFlavour(29);
        // Connected on the backend side as soon as the list is made, so
        // that the slots hear the first load.
        overLink.listMade = [this](const boost::shared_ptr<qxpartnerlist::Detail::PartnerList>& list)
        { signals = std::make_unique<SignalLog>(*list); };
    }
    // The overLink member outlives TearDown, so its shutdown and drain run after the signal log is
    // gone and the flavour is reset.
    void TearDown() override
    {
        signals.reset();
        qxversion::Detail::ResetFlavour();
    }

    // Logs in with the list lines and waits for the first load.
    ::testing::AssertionResult LogIn(std::initializer_list<std::string> lines)
    {
        // Returning the link's own result keeps its message, so a failed test names the step that
        // broke.
        const auto in = overLink.LogIn(lines);
        if (!in)
            return in;
        // The hook fills this pointer on the backend strand before the client counts the session
        // start. The link's LogIn waits for that count, so the pointer can be read here without a
        // lock.
        if (!signals)
            return ::testing::AssertionFailure() << "the list was not made here";
        // This wait also drains both strands, so the "complete" signal has run on the GUI side
        // before a test takes the signals.
        if (!overLink.WaitListComplete())
            return ::testing::AssertionFailure() << "the list did not complete";
        return ::testing::AssertionSuccess();
    }

    // Hands over the signals logged since the last call and leaves the log empty, so each
    // comparison covers just the steps in between. The log is read on the GUI strand, behind the
    // work already queued there.
    Strings TakeSignals()
    {
        Strings taken;
        EXPECT_TRUE(overLink.RunOnGui([&] { taken = signals->Take(); }));
        return taken;
    }

    // Runs the check on the GUI side with the GUI maps.
    void OnGui(const std::function<void(const PartnerListMaps&)>& check)
    {
        // The shared pointer keeps the list alive while the check waits its turn on the strand. An
        // ASSERT inside the check leaves only the check, and the test itself goes on.
        const auto list = overLink.List();
        EXPECT_TRUE(overLink.RunOnGui([&] { check(list->GetGuiMaps()); }));
    }

    // Gives the service one scripted operation. The effect of a push on the list comes later on
    // other strands, so callers wait with Fence or for an event.
    void Control(const std::string& line) { overLink.link.session.Service().Control(line); }

    // Every push before this one has been handled once the fence computer
    // carries the new alias: the pushes are handled in arrival order.
    ::testing::AssertionResult Fence()
    {
        // A new number each time keeps an earlier fence from satisfying this one: the first call
        // waits for "fence 1", the second for "fence 2", and the alias from the login list is
        // plain "fence".
        const std::string alias = "fence " + std::to_string(++fences);
        // Type 13 renames the computer given in 18 to the text in 9. A rename raises no logged
        // signal, so a fence leaves the signals that a test compares untouched.
        Control(R"({"op":"pl_push","type":13,"u32s":{"18":9},"texts":{"9":")" + alias + R"("}})");
        const auto list = overLink.List();
        // Each poll posts a lookup to the GUI strand and waits for it, so the alias is read where
        // the GUI maps are changed.
        const bool reached = qxpeers::WaitForCondition(
            [&]
            {
                bool done = false;
                overLink.RunOnGui(
                    [&]
                    {
                        // The lookup gives null once computer 9 is gone, and the fence then runs
                        // into its time-out. A test that uses Fence must therefore keep computer 9
                        // and its group 5.
                        const auto fence = list->GetGuiMaps().computers->GetComputer(PListComputerID(9));
                        done = fence && fence->GetComputer()->GetAlias() == qxstd::FromUtf8(alias);
                    });
                return done;
            },
            qxplserver::kWait);
        return reached ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no " << alias;
    }

    // The bytes of the list the final login answer carried (15 and 94).
    std::size_t LoginListSize()
    {
        // Parameters are recorded as hex text with two characters to a byte, hence the halving:
        // 600 characters in 15 and 400 in 94 make 500 bytes. The first record that matches
        // decides.
        for (const auto& r : overLink.link.session.Service().Records())
            if (r.kind == "sent" && r.cls == 3 && r.type == 20 && r.Param(201) == "04")
                return (r.Param(15).size() + r.Param(94).size()) / 2;
        // Zero comes back when no final answer was recorded, and also when that answer carried
        // neither parameter.
        return 0;
    }

    // Counts over the whole life of the service, not since the last call, so tests compare with
    // running totals.
    std::size_t ListRequests()
    {
        std::size_t count = 0;
        for (const auto& r : overLink.link.session.Service().Records())
            if (qxpeers::IsEvent("pl_list_request")(r))
                ++count;
        return count;
    }

    PartnerListOverLink overLink;
    // Empty until the list is made. Tests reach it through TakeSignals after a successful LogIn.
    std::unique_ptr<SignalLog> signals;
    int fences = 0;
};

TEST_F(PartnerListLoadOverLinkTest, TheLoginListFillsBothViewsWithTheSignalsInOrder)
{
    ASSERT_TRUE(LogIn(kListLines)) << overLink.link.session.Diagnostics();

    // Computers arrive as one signal with all their ids, while groups, contacts and contact
    // computers get one signal each. Contact computers follow the contacts they belong to, and
    // "complete" closes the load.
    EXPECT_EQ(TakeSignals(), (Strings{"group+ 5", "group+ 6", "computers+ 7,8,9,10", "contact+ 20", "contact+ 21",
                                      "cc+ 20/1 flag 1", "complete"}));
    const auto list = overLink.List();
    std::vector<std::size_t> backendSizes;
    // The sizes are copied out on the backend strand and compared on the test's thread, so the
    // backend maps are never read from a foreign thread.
    ASSERT_TRUE(overLink.RunOnBackend(
        [&]
        {
            const auto& m = list->GetBackendMaps();
            backendSizes = {m.groups->GetAllGroups().size(), m.computers->GetAllComputers().size(),
                            m.contacts->GetAllContacts().size(), m.contactComputers->GetAllContactComputers().size()};
        }));
    // Two groups, the computers 7 to 10, the contacts 20 and 21, and the contact computer 20/1.
    EXPECT_EQ(backendSizes, (std::vector<std::size_t>{2, 4, 2, 1}));
    OnGui(
        [](const PartnerListMaps& m)
        {
            EXPECT_EQ(m.groups->GetAllGroups().size(), 2u);
            EXPECT_EQ(m.computers->GetComputersByGroupID(PListGroupID(5)).size(), 3u);
            EXPECT_EQ(m.contacts->GetContactsByGroupID(PListGroupID(6)).size(), 1u);
            // The key of a contact computer is the pair of contact id and number, here 20 and 1.
            ASSERT_TRUE(m.contactComputers->GetContactComputer(PListContactComputerID(PListContactID(20), 1)));
            // The group key came wrapped for the account key in the list;
            // the server encrypted the password under it.
            const auto seven = m.computers->GetComputer(PListComputerID(7));
            ASSERT_TRUE(seven);
            EXPECT_EQ(seven->GetComputer()->GetPassword(), L"pw seven");
            EXPECT_TRUE(m.groups->GetGroup(PListGroupID(5))->GetGroup()->IsExpanded());
        });
    // The expected size is taken from what the service recorded as sent, so a change to the list
    // lines needs no new number here.
    const std::string size = std::to_string(LoginListSize());
    // The calls are compared in order. The pair with 4 fits the four computers, and the pairs with
    // 2 fit the two groups and the two contacts.
    EXPECT_EQ(overLink.statistics->Calls(),
              (Strings{"AddRequestedItems(0,2)", "SetItemCount(0,2)", "AddRequestedItems(2,2)", "SetItemCount(2,2)",
                       "AddRequestedItems(1,4)", "SetItemCount(1,4)", "SetTransferredDataSize(" + size + ")",
                       "PartnerListDisplayed(1)"}));

    // The same list pushed again (split over 15 and 94) changes nothing and
    // completes nothing again.
    Control(R"({"op":"pl_push_list","split":7})");
    ASSERT_TRUE(Fence());
    // The signal for added computers is raised even when none was added, so its id list is empty.
    // A second "complete" would fail this comparison.
    EXPECT_EQ(TakeSignals(), (Strings{"computers+ "}));
    EXPECT_TRUE(overLink.link.LogHoldsNoSecret({L"pw seven"}));
}

TEST_F(PartnerListLoadOverLinkTest, ALoginAnswerWithoutListStillCompletesTheList)
{
    ASSERT_TRUE(LogIn({R"({"op":"pl_enable"})"})) << overLink.link.session.Diagnostics();
    EXPECT_EQ(TakeSignals(), (Strings{"complete"}));
    EXPECT_EQ(LoginListSize(), 0u);
    OnGui([](const PartnerListMaps& m) { EXPECT_TRUE(m.groups->GetAllGroups().empty()); });
    // With no list in the answer, neither item counts nor a transferred size are reported, only
    // the display itself.
    EXPECT_EQ(overLink.statistics->Calls(), (Strings{"PartnerListDisplayed(1)"}));
}

// A list change that got no answer may have been lost: the list asks for
// the whole list, which the server pushes as a type-8 command. A lost list
// request, or a request that changes no list, asks for nothing.
TEST_F(PartnerListLoadOverLinkTest, ALostListChangeBringsTheListAgain)
{
    ASSERT_TRUE(LogIn(kListLines)) << overLink.link.session.Diagnostics();
    // Discards the signals of the first load, so that the later comparison holds only what the new
    // list changed.
    TakeSignals();
    const auto list = overLink.List();

    // Both calls run to their end on the backend strand before anything is counted.
    for (const std::vector<std::uint8_t>& types : {std::vector<std::uint8_t>{7, 18}, std::vector<std::uint8_t>{5}})
        ASSERT_TRUE(overLink.RunOnBackend([&] { list->GetLoader()->RequestListBuddies(types); }));
    // The fence's round trip gives a wrongly sent request time to show up in the service's records
    // before they are counted.
    ASSERT_TRUE(Fence());
    EXPECT_EQ(ListRequests(), 0u);

    // Meanwhile the server's list changed: group 7 with computer 8 moved
    // into it, computer 10 gone.
    Control(R"({"op":"pl_group","id":7,"name":"C"})");
    // Using id 8 again replaces the service's entry for that computer. Only the group differs from
    // the login list, so the tool should see a move and not a new computer.
    Control(R"({"op":"pl_computer","id":8,"marrock":223456789,"group":7,"alias":"eight"})");
    Control(R"({"op":"pl_forget","buddy":10})");
    ASSERT_TRUE(overLink.RunOnBackend([&] { list->GetLoader()->RequestListBuddies({112}); }));
    qxpeers::DeviceServiceRecord sent;
    // The filter on "push" skips a list that was sent another way, such as with the login answer.
    ASSERT_TRUE(overLink.link.WaitEvent(
        "pl_list_sent", &sent, [](const qxpeers::DeviceServiceRecord& r) { return r.json["via"].Str() == "push"; }))
        << overLink.link.session.Diagnostics();
    // The event only says that the list was sent. The fence is pushed after it, so once it passes
    // the list has been applied.
    ASSERT_TRUE(Fence());
    EXPECT_EQ(ListRequests(), 1u);
    // The new list is applied as a difference to the old one: additions and moves come first, and
    // computer 10, which the list no longer names, is removed at the end. Unchanged entries raise
    // nothing.
    EXPECT_EQ(TakeSignals(), (Strings{"group+ 7", "computer> 8 5->7", "computers+ ", "computer- 10"}));
    OnGui(
        [](const PartnerListMaps& m)
        {
            EXPECT_EQ(m.computers->GetComputersByGroupID(PListGroupID(7)).size(), 1u);
            EXPECT_FALSE(m.computers->GetComputer(PListComputerID(10)));
        });
    // The text must match the logged line letter for letter, including its spelling.
    EXPECT_TRUE(overLink.link.session.Log().find("PartnerList::RequestListBuddies: Update successfull.") !=
                std::string::npos);
}

// A request of the list's kind that times out is reported by the account's
// own time-out check, which leads to the same list request.
TEST_F(PartnerListLoadOverLinkTest, ATimedOutRequestIsFollowedByAListRequest)
{
    ASSERT_TRUE(LogIn(kListLines)) << overLink.link.session.Diagnostics();
    // In force before the rename goes out.
    ASSERT_TRUE(overLink.link.session.Service().Script({R"({"op":"pl_script","type":12,"do":"silence","times":1})"}));
    // Group 5 is already called "A", so the rename leaves the contents as they are. What matters
    // is that a command of type 12 stays unanswered.
    qxhelper::BCommand rename(12);
    rename.AddParamValue(17, std::uint32_t{5});
    rename.AddParamString(10, L"A");
    // The callback shares ownership of the counter, so a late call still finds it even if the test
    // has already returned.
    const auto timedOut = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(overLink.client->Sender()->SendSessionBuddyCommand(
        rename, [](const qxhelper::BCommandPtr&, const std::wstring&) {},
        [](const qxhelper::BCommandPtr&, const qxguibackend::ErrorCode&) {},
        [timedOut](std::uint8_t) { ++*timedOut; }));
    // The account's requests time out after 10 s.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return ListRequests() == 1; }, std::chrono::seconds(40)))
        << overLink.link.session.Diagnostics();
    // The request's own time-out callback must still run, and just once, beside the account's
    // check that asks for the list.
    EXPECT_EQ(timedOut->load(), 1);
}

// One step of the push test. All its lines are sent first, then a single fence is awaited, then
// signals, check and log text are compared.
struct PushRow
{
    const char* name;
    std::vector<std::string> lines;
    // The exact signals since the previous row, in order. An empty list demands that none was
    // raised.
    Strings signals;
    std::function<void(const PartnerListMaps&)> check;
    // Null when the row expects no log text. The whole session log is searched, so the text should
    // be one that earlier rows do not produce.
    const char* logLine;
};

// All rows share one session and one list, so each starts from what the rows before it left.
// Moving or removing a row can change what later ones must expect.
TEST_F(PartnerListLoadOverLinkTest, PushesThroughTheStandInChangeTheList)
{
    ASSERT_TRUE(LogIn(kListLines)) << overLink.link.session.Diagnostics();
    TakeSignals();
    const auto cc = [](const PartnerListMaps& m, std::uint32_t contact, std::uint32_t number)
    { return m.contactComputers->GetContactComputer(PListContactComputerID(PListContactID(contact), number)); };
    // A missing computer reads as "gone", so one comparison can test either an alias or a removal.
    // No computer in the list may carry that alias.
    const auto alias = [](const PartnerListMaps& m, std::uint32_t id)
    {
        const auto computer = m.computers->GetComputer(PListComputerID(id));
        return computer ? qxstd::ToUtf8(computer->GetComputer()->GetAlias()) : std::string("gone");
    };

    // The server's own list of one contact, as the tool reads it.
    qxlisttest::ListWriter contactList;
    // The contact gets id 7 on purpose, the same as computer 7, and sits in group 5 as well. The
    // later push of type 11 for id 7 then has two candidates.
    contactList.Contact(7, 14, 5, L"Dee");
    const std::string contactSeven = qxpeers::BytesToHex(contactList.Data());

    const PushRow rows[] = {
        {"6 with a one-contact list adds a contact whose id is also a computer's",
         {R"({"op":"pl_push","type":6,"params":{"15":")" + contactSeven + R"("}})"},
         {"contact+ 7"},
         [](const PartnerListMaps& m) { EXPECT_TRUE(m.contacts->GetContact(PListContactID(7))); },
         nullptr},
        {"11 for an id that is computer and contact moves the computer only, re-encrypts its password and "
         "drops its cached key",
         {R"({"op":"pl_push","type":11,"buddy":7,"u32s":{"17":6}})"},
         {"computer> 7 5->6"},
         [](const PartnerListMaps& m)
         {
             const auto seven = m.computers->GetComputer(PListComputerID(7));
             ASSERT_TRUE(seven);
             // Computer 7 is now in group 6, and the last row relies on this when it removes that
             // group.
             EXPECT_EQ(seven->GetComputer()->GetGroupID(), PListGroupID(6));
             // The password must still read back in clear after the move, although the computer
             // now belongs to another group.
             EXPECT_EQ(seven->GetComputer()->GetPassword(), L"pw seven");
             // Contact 7 shares the id but must stay in group 5.
             EXPECT_EQ(m.contacts->GetContact(PListContactID(7))->GetContact()->GetGroupID(), PListGroupID(5));
         },
         nullptr},
        {"7 removes a computer",
         {R"({"op":"pl_push","type":7,"buddy":8})"},
         {"computer- 8"},
         [&](const PartnerListMaps& m) { EXPECT_EQ(alias(m, 8), "gone"); },
         nullptr},
        {"6 with a one-computer list adds it",
         {R"({"op":"pl_computer","id":30,"marrock":623456789,"group":5,"alias":"thirty"})",
          R"({"op":"pl_push","type":6,"buddy":30})"},
         {"computers+ 30"},
         [&](const PartnerListMaps& m) { EXPECT_EQ(alias(m, 30), "thirty"); },
         nullptr},
        {"111 whose list cannot be read changes nothing",
         {R"({"op":"pl_push","type":111,"params":{"15":"1411ffff00000500"}})"},
         {},
         [](const PartnerListMaps& m) { EXPECT_EQ(m.computers->GetAllComputers().size(), 4u); },
         "ParseList() Error parsing the buddy list."},
        {"9 for a new contact computer adds it in state 1, whatever 25 said",
         {R"({"op":"pl_push","type":9,"u32s":{"18":20,"26":2,"25":3,"7":723456789}})"},
         {"cc+ 20/2 flag 0"},
         [&](const PartnerListMaps& m)
         {
             ASSERT_TRUE(cc(m, 20, 2));
             // The push carried 3 in 25, yet the new entry starts in state 1.
             EXPECT_EQ(cc(m, 20, 2)->GetContactComputer()->GetOnlineState(), 1u);
         },
         nullptr},
        {"9 with 25 = 1 for an unknown contact computer does nothing",
         {R"({"op":"pl_push","type":9,"u32s":{"18":20,"26":5,"25":1}})"},
         {},
         [&](const PartnerListMaps& m) { EXPECT_FALSE(cc(m, 20, 5)); },
         nullptr},
        {"9 with 25 = 1 for a known contact computer removes it",
         {R"({"op":"pl_push","type":9,"u32s":{"18":20,"26":1,"25":1}})"},
         {"cc- 20/1"},
         [&](const PartnerListMaps& m) { EXPECT_FALSE(cc(m, 20, 1)); },
         nullptr},
        {"12 renames a group",
         {R"({"op":"pl_push","type":12,"u32s":{"17":5},"texts":{"10":"A2"}})"},
         {},
         [](const PartnerListMaps& m) { EXPECT_EQ(m.groups->GetGroup(PListGroupID(5))->GetGroup()->GetName(), L"A2"); },
         nullptr},
        {"13 renames a computer",
         {R"({"op":"pl_push","type":13,"u32s":{"18":10},"texts":{"9":"TEN"}})"},
         {},
         [&](const PartnerListMaps& m) { EXPECT_EQ(alias(m, 10), "TEN"); },
         nullptr},
        {"25 changes a computer's properties",
         {R"({"op":"pl_push","type":25,"u32s":{"18":10},"params":{"50":"01"}})"},
         {},
         [](const PartnerListMaps& m)
         { EXPECT_TRUE(m.computers->GetComputer(PListComputerID(10))->GetComputer()->GetHadConnection()); },
         nullptr},
        {"33 sets the state of the contact computers of a number",
         {R"({"op":"pl_push","type":33,"u32s":{"26":2,"39":3}})"},
         {},
         [&](const PartnerListMaps& m) { EXPECT_EQ(cc(m, 20, 2)->GetContactComputer()->GetOnlineState(), 3u); },
         nullptr},
        {"70 changes a group's properties",
         {R"({"op":"pl_push","type":70,"u32s":{"17":5},"params":{"79":"01"}})"},
         {},
         [](const PartnerListMaps& m) { EXPECT_TRUE(m.groups->GetGroup(PListGroupID(5))->GetGroup()->IsShared()); },
         nullptr},
        {"86 shares a group",
         {R"({"op":"pl_push","type":86,"u32s":{"17":6}})"},
         {},
         [](const PartnerListMaps& m) { EXPECT_TRUE(m.groups->GetGroup(PListGroupID(6))->GetGroup()->IsShared()); },
         nullptr},
        {"87 changes a group's permissions",
         {R"({"op":"pl_push","type":87,"u32s":{"17":5,"76":3}})"},
         {},
         [](const PartnerListMaps& m)
         { EXPECT_EQ(m.groups->GetGroup(PListGroupID(5))->GetGroup()->GetSharedPermissions(), 3u); },
         nullptr},
        {"19, 140 and 141 do nothing",
         {R"({"op":"pl_push","type":19,"u32s":{"18":10,"17":5},"texts":{"9":"no"}})",
          R"({"op":"pl_push","type":140,"u32s":{"18":10},"texts":{"9":"no"}})",
          R"({"op":"pl_push","type":141,"u32s":{"18":10},"texts":{"9":"no"}})"},
         {},
         [&](const PartnerListMaps& m) { EXPECT_EQ(alias(m, 10), "TEN"); },
         nullptr},
        {"a push naming another session in 22 is dropped",
         {R"({"op":"pl_push","type":13,"session_id":"wrong","u32s":{"18":10},"texts":{"9":"wrong"}})"},
         {},
         [&](const PartnerListMaps& m) { EXPECT_EQ(alias(m, 10), "TEN"); },
         "PartnerListCommandHandler::HandleIpcCommand: sessionIDs not equal: cmdSessionID "},
        {"a push without 22 is taken",
         {R"({"op":"pl_push","type":13,"session_id":"absent","u32s":{"18":10},"texts":{"9":"no session"}})"},
         {},
         [&](const PartnerListMaps& m) { EXPECT_EQ(alias(m, 10), "no session"); },
         nullptr},
        {"14 removes a group with its computers and contacts; the contact computers stay",
         {R"({"op":"pl_push","type":14,"group":6})"},
         {"group- 6"},
         [&](const PartnerListMaps& m)
         {
             EXPECT_FALSE(m.groups->GetGroup(PListGroupID(6)));
             // Computer 7 goes because an earlier row moved it into group 6. It came from group 5
             // at login.
             EXPECT_EQ(alias(m, 7), "gone");
             EXPECT_EQ(alias(m, 10), "gone");
             EXPECT_FALSE(m.contacts->GetContact(PListContactID(20)));
             // Contact 20 is removed with the group, but its contact computer 20/2 is still found
             // under the old contact id.
             EXPECT_TRUE(cc(m, 20, 2));
             // Only the first five characters are compared, because each Fence call changes the
             // number after them. Computer 9 survives as a member of group 5.
             EXPECT_EQ(alias(m, 9).compare(0, 5, "fence"), 0);
         },
         nullptr},
    };

    for (const PushRow& row : rows)
    {
        // Adds the row's name to any failure reported inside this pass of the loop.
        SCOPED_TRACE(row.name);
        for (const auto& line : row.lines)
            Control(line);
        // The fence also covers pushes that should do nothing: once it passes, they have been
        // handled and any effect would show. A failure ends the test, since later rows build on
        // this state.
        ASSERT_TRUE(Fence()) << overLink.link.session.Diagnostics();
        EXPECT_EQ(TakeSignals(), row.signals);
        if (row.check)
            OnGui(row.check);
        if (row.logLine)
        {
            EXPECT_NE(overLink.link.session.Log().find(row.logLine), std::string::npos);
        }
    }
    // The static cast relies on the handler that PartnerListOverLink sets by default. A test that
    // puts another one into keys could not read it this way.
    const auto keys = std::static_pointer_cast<qxpltest::FakeBuddiesKeysMoveHandler>(overLink.keys);
    // The empty step returns once the backend strand has worked off what it held, so the dropped
    // ids can be read from this thread.
    ASSERT_TRUE(overLink.RunOnBackend([] {}));
    // Only the move of computer 7 drops a cached key. The removals, renames and property changes
    // in the other rows must not add an id here.
    EXPECT_EQ(keys->dropped, (std::vector<std::uint32_t>{7}));
    EXPECT_TRUE(overLink.link.LogHoldsNoSecret({L"pw seven"}));
}

// A session that is suspended keeps the list, but the list takes no push
// until the session is connected again.
TEST_F(PartnerListLoadOverLinkTest, PushesAreDroppedWhileTheSessionIsSuspended)
{
    ASSERT_TRUE(LogIn(kListLines)) << overLink.link.session.Diagnostics();
    // Suspend is called on the concrete session class, so the session interface the account hands
    // out is cast down first.
    const auto session =
        std::dynamic_pointer_cast<qxguibackend::Detail::AccountSession>(overLink.link.linked.account->GetSession());
    ASSERT_TRUE(session);
    const auto list = overLink.List();
    session->Suspend();
    // The list reads the session's state through the data it took at the
    // session start; take the suspended one.
    ASSERT_TRUE(overLink.RunOnBackend([&] { list->GetDependency()->RefreshSessionData(); }));
    Control(R"({"op":"pl_push","type":13,"u32s":{"18":10},"texts":{"9":"suspended"}})");
    // Fence cannot be used here, because it is itself a push and would be dropped too. The log
    // line shows instead that the push arrived and was refused.
    EXPECT_TRUE(qxpeers::WaitForCondition(
        [&]
        {
            return overLink.link.session.Log().find(
                       "PreconditionFulfilled: Trying to process a command in suspended state!") != std::string::npos;
        },
        qxplserver::kWait))
        << overLink.link.session.Diagnostics();
    // If the rename had been let through, its remaining steps on either strand would run now,
    // before the alias is read.
    ASSERT_TRUE(overLink.Drain());
    OnGui([](const PartnerListMaps& m)
          { EXPECT_EQ(m.computers->GetComputer(PListComputerID(10))->GetComputer()->GetAlias(), L"ten"); });
    // Suspension only makes the list refuse commands. The session client disposes it when the
    // account shuts down or the session ends without being suspended.
    EXPECT_FALSE(list->IsDisposed());
}

} // namespace
