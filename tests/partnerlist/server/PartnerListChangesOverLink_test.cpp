// Creating and moving through the partner list made at a session start,
// against the stand-in's partner-list server: this machine added as the
// wizard adds it, read by the stand-in parameter by parameter; a moved
// computer's password and note opened in python under the target group's
// key, its buddy key carried along; and the one outcome every call ends in
// when the server refuses, stays silent or answers after the list was
// disposed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/text/TextConversion.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/core/IComputerMaps.h"
#include "partnerlist/core/IContactMaps.h"
#include "partnerlist/core/IGroupMaps.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPListContact.h"
#include "partnerlist/core/IPListGroup.h"
#include "tests/partnerlist/server/PartnerListOverLink.h"

namespace
{

using qxguibackend::ErrorCode;
using qxpartnerlist::IPListComputer;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListConnectionData;
using qxpartnerlist::PListCreateComputerParams;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMarrockID;
using qxpartnerlist::PListMoveComputerParams;
using qxpartnerlist::PListRemoveGroupParams;
using qxpeers::DeviceServiceRecord;
using qxplserver::PartnerListOverLink;

// The numbers match the login script in SetUp: groups 5, 6 and 9, and computer 7.
constexpr std::uint32_t kChangesGroupA = 5;
constexpr std::uint32_t kChangesGroupB = 6;
// A group of account 12, shared with ann.
constexpr std::uint32_t kGroupTheirs = 9;
constexpr std::uint32_t kChangesComputer = 7;
// The scripted computer has a different id, 123456789. A lookup by this one therefore finds
// nothing until a test has added the machine, which the checks for zero entries rely on.
constexpr std::uint32_t kThisMachine = 987654321;
// The computer's password: long enough for the log scan to look for it.
const std::wstring kChangesPassword = L"pw \u00fc of pc";

// What the caller and the observers heard, in order, from whichever strand.
struct ChangesHeard
{
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    // Gives one line of the form "error id category message", such as "error 3 1 Wrong Quorix ID".
    // With an empty message the space before it remains, so a timeout reads "error 2 1 " with a
    // blank at the end.
    void Error(const ErrorCode& error)
    {
        std::string message;
        // Narrowing character by character keeps ASCII text intact, which is enough for the
        // messages compared here.
        for (const wchar_t c : error.GetMessage())
            message += static_cast<char>(c);
        Add("error " + std::to_string(error.GetId()) + " " + std::to_string(error.GetCategory()) + " " + message);
    }
    // Returns a copy made under the lock, so a test can compare it while strands go on adding
    // lines.
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    // Waits for at least this many lines. Tests compare the whole of Lines() afterwards, so a
    // surplus line that has arrived by then makes them fail.
    bool WaitFor(std::size_t count) const
    {
        return qxpeers::WaitForCondition([&] { return Lines().size() >= count; }, qxplserver::kWait);
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

class ChangesOverLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qxversion::SetFlavour(29);
        // The fake hands out a fixed key of 17 bytes, the text without its closing zero. The move
        // test looks for the same 17 bytes at the server.
        auto keys = std::make_shared<qxpltest::FakeBuddiesKeysMoveHandler>();
        keys->key = qxhelper::CByteArrayWrapper("wrapped buddy key", 17);
        // Has to be set before LogIn, since the list is made at the session start.
        overLink.keys = keys;
        // The password is spliced in from the constant as UTF-8, so script and checks cannot drift
        // apart. The pl_ids entry sets the id the server gives to the next buddy, which is why the
        // first added computer becomes 900.
        ASSERT_TRUE(overLink.LogIn({R"({"op":"pl_group","id":5,"name":"A"})", R"({"op":"pl_group","id":6,"name":"B"})",
                                    R"({"op":"pl_group","id":9,"name":"Theirs","own":false,"owner":12})",
                                    R"({"op":"pl_computer","id":7,"marrock":123456789,"group":5,"alias":"pc",)"
                                    R"("password":")" +
                                        qxstd::ToUtf8(kChangesPassword) + R"(","note":"under the desk"})",
                                    R"({"op":"pl_contact","id":8,"contact_account":12,"identifier":"ben",)"
                                    R"("group":5,"alias":"Ben","note":"met at the fair"})",
                                    R"({"op":"pl_ids","buddy":900})"}))
            << overLink.link.session.Diagnostics();
        // The slots are registered after the list is complete, so heard starts empty and holds
        // just what the test's own calls cause.
        ASSERT_TRUE(overLink.WaitListComplete());
        list = overLink.List();
        ASSERT_TRUE(list);
        // The slots capture their own reference to heard and not the fixture, so a late signal
        // still finds a live object.
        const auto h = heard;
        // One signal can carry several computers; each gives a line of its own.
        list->RegisterComputerAddedSlot(
            [h](const qxpartnerlist::PListComputerAddedSignalArgs& args)
            {
                for (const auto& c : args.GetComputers())
                    h->Add("computer added " + std::to_string(c->GetID().GetValue()));
            });
        list->RegisterContactMovedSlot(
            [h](const qxpartnerlist::PListContactMovedSignalArgs& args)
            {
                h->Add("contact moved " + std::to_string(args.GetContact()->GetID().GetValue()) + " to " +
                       std::to_string(args.GetNewGroupID().GetValue()));
            });
        list->RegisterComputerRemovedSlot(
            [h](const qxpartnerlist::PListComputerRemovedSignalArgs& args)
            { h->Add("computer removed " + std::to_string(args.GetComputer()->GetID().GetValue())); });
        // There is no slot for removed contacts. A group that takes its contacts along therefore
        // shows up as the single line "group removed".
        list->RegisterGroupRemovedSlot(
            [h](const qxpartnerlist::PListGroupRemovedSignalArgs& args)
            { h->Add("group removed " + std::to_string(args.GetGroup()->GetID().GetValue())); });
        list->RegisterComputerMovedSlot(
            [h](const qxpartnerlist::PListComputerMovedSignalArgs& args)
            {
                h->Add("computer moved " + std::to_string(args.GetComputer()->GetID().GetValue()) + " to " +
                       std::to_string(args.GetNewGroupID().GetValue()));
            });
    }
    // GoogleTest calls this even after a failed assertion in SetUp or in the test body, so the
    // flavour does not leak into the next test.
    void TearDown() override { qxversion::Detail::ResetFlavour(); }

    // A caller's callback writing into heard; `atResult` runs inside the
    // result handler, on the GUI strand.
    template <typename Pointer, typename T>
    Pointer Callback(std::function<void(const T&)> atResult = {})
    {
        const auto h = heard;
        // The returned pointer takes over the new callback object. Both handlers hold heard
        // themselves, so an answer that comes after the test has moved on is still recorded in
        // valid memory.
        return Pointer(new typename Pointer::element_type(
            [h, atResult](T value)
            {
                // The line is written before atResult runs. A test that reads what atResult filled
                // must therefore wait for something later, such as the signal line that follows,
                // and not just for "result".
                h->Add("result");
                if (atResult)
                    atResult(value);
            },
            [h](const ErrorCode& error) { h->Error(error); }));
    }
    qxpartnerlist::IPartnerList::ComputerCallback ComputerCallback(
        std::function<void(const boost::shared_ptr<IPListComputer>&)> atResult = {})
    {
        // T is deduced from the type of atResult here.
        return Callback<qxpartnerlist::IPartnerList::ComputerCallback>(std::move(atResult));
    }
    qxpartnerlist::IPartnerList::SuccessCallback SuccessCallback()
    {
        // Without an argument there is nothing to deduce T from, so it is named explicitly.
        return Callback<qxpartnerlist::IPartnerList::SuccessCallback, qxguibackend::Success>();
    }

    // The wizard's computer: group A, this machine's id, had-connection 1,
    // Value59 = 100.
    static PListCreateComputerParams ThisMachine(std::uint32_t marrock = kThisMachine)
    {
        // The two empty strings after the alias stand where a password and a note would go.
        // Passing 0 as marrock gives the same computer with an id that the list refuses.
        PListConnectionData connection;
        connection.SetValue59(100);
        return PListCreateComputerParams(PListGroupID(kChangesGroupA), PListMarrockID(marrock), L"this machine", L"", L"",
                                         true, connection);
    }

    static PListMoveComputerParams Move(std::uint32_t from, std::uint32_t to)
    {
        return PListMoveComputerParams(PListGroupID(from), PListComputerID(kChangesComputer), PListGroupID(to));
    }

    std::size_t Events(const std::string& name)
    {
        // Counts what has been logged so far and does not wait. Call it after a wait that proves
        // the event, if there is one, has arrived.
        return overLink.link.session.Service().Count(qxpeers::IsEvent(name));
    }

    // Declared before list, so it is destroyed after it: the fixture lets go of its list pointer
    // while the link still exists.
    PartnerListOverLink overLink;
    boost::shared_ptr<qxpartnerlist::Detail::PartnerList> list;
    std::shared_ptr<ChangesHeard> heard = std::make_shared<ChangesHeard>();
};

TEST_F(ChangesOverLinkTest, ThisMachineIsAddedAsTheWizardAddsIt)
{
    bool inGuiMap = false;
    std::uint32_t id = 0;
    // The lookup happens inside the result handler. It shows that the GUI map already holds the
    // new computer when the caller gets its answer, so a caller may look it up straight away.
    list->CreateComputerAsync(ThisMachine(), ComputerCallback(
                                                 [&](const boost::shared_ptr<IPListComputer>& computer)
                                                 {
                                                     id = computer->GetID().GetValue();
                                                     inGuiMap = static_cast<bool>(
                                                         list->GetGuiMaps().computers->GetComputer(computer->GetID()));
                                                 }));
    DeviceServiceRecord added;
    ASSERT_TRUE(overLink.link.WaitEvent("pl_add_buddy", &added)) << overLink.link.session.Diagnostics();
    // The check is for presence: an additional parameter would not fail the test, apart from 35
    // and 36, which are tested for absence.
    std::set<int> ids;
    for (const auto& item : added.json["param_ids"].items)
        ids.insert(static_cast<int>(item.Int()));
    for (const int expected : {6, 7, 9, 17, 22, 28, 50, 59, 93, 201, 249})
        EXPECT_EQ(ids.count(expected), 1u) << expected;
    // 35 and 36 are the parameters in which a computer's password and note travel. This computer
    // has neither, so they are left out instead of being sent empty.
    EXPECT_EQ(ids.count(35), 0u);
    EXPECT_EQ(ids.count(36), 0u);
    EXPECT_TRUE(added.json["session_ok"].Bool());
    EXPECT_EQ(added.json["computer"].Int(), kThisMachine);
    EXPECT_EQ(added.json["group"].Int(), kChangesGroupA);
    EXPECT_EQ(added.json["alias"].Str(), "this machine");
    EXPECT_EQ(added.json["buddy_kind"].Int(), 0);
    // This comes from the true passed in ThisMachine, and the 100 below from SetValue59.
    EXPECT_EQ(added.json["had_connection"].Int(), 1);
    EXPECT_EQ(added.json["connection"]["59"].Int(), 100);
    EXPECT_EQ(added.json["p249"].Int(), 1);

    // The caller's result comes before the signal to observers. Waiting for the second line also
    // guarantees that the result handler has finished, so id and inGuiMap can be read here.
    ASSERT_TRUE(heard->WaitFor(2));
    EXPECT_EQ(heard->Lines(), (std::vector<std::string>{"result", "computer added 900"}));
    // 900 is the number from the login script. The caller's object and the server's event have to
    // agree on it.
    EXPECT_EQ(id, 900u);
    EXPECT_EQ(added.json["buddy"].Int(), 900);
    EXPECT_TRUE(inGuiMap);
    bool inBackendMap = false;
    // The backend keeps a map of its own, filled separately from the GUI one, so it is checked on
    // its own strand.
    ASSERT_TRUE(overLink.RunOnBackend(
        [&]
        { inBackendMap = static_cast<bool>(list->GetBackendMaps().computers->GetComputer(PListComputerID(900))); }));
    EXPECT_TRUE(inBackendMap);
    EXPECT_TRUE(overLink.link.LogHoldsNoSecret({kChangesPassword, L"under the desk"}));
}

TEST_F(ChangesOverLinkTest, AWrongIdOrAnAnswerOfTwoComputersAddsNothing)
{
    // An id of 0 is refused with an error before a request goes out. Waiting for that line first
    // fixes the order of the two errors compared below.
    list->CreateComputerAsync(ThisMachine(0), ComputerCallback());
    ASSERT_TRUE(heard->WaitFor(1));
    // Two computers where the server must name exactly one: 900 and 901 in
    // group 5.
    ASSERT_TRUE(overLink.link.session.Service().Script(
        {R"({"op":"pl_script","type":6,"times":1,"params":{"15":")"
         "1312040000008403000007040000000100000011040000000500000013120400000085030000070400000002000000"
         "110400000005000000"
         R"("}})"}));
    list->CreateComputerAsync(ThisMachine(), ComputerCallback());
    ASSERT_TRUE(heard->WaitFor(2));
    EXPECT_EQ(heard->Lines(),
              (std::vector<std::string>{"error 3 1 Wrong Quorix ID", "error 7 1 Did not get exactly one computer."}));
    // The refused id never left: the one add the stand-in saw is the second.
    EXPECT_EQ(Events("pl_add_buddy"), 1u);
    // Starts at 1 so that a lookup that did not run cannot pass for an empty result.
    std::size_t held = 1;
    ASSERT_TRUE(overLink.RunOnGui(
        [&] { held = list->GetGuiMaps().computers->GetComputersByMarrockID(PListMarrockID(kThisMachine)).size(); }));
    EXPECT_EQ(held, 0u);
}

// Checks the case where the server has carried out the add but the list is gone when the answer
// comes. The caller must get one error that says so, and no "computer added" may follow.
TEST_F(ChangesOverLinkTest, ListDisposedWhileTheServerAddsTellsTheChangeWasMade)
{
    ASSERT_TRUE(overLink.link.session.Service().Script({R"({"op":"pl_script","type":6,"times":1,"hold":true})"}));
    list->CreateComputerAsync(ThisMachine(), ComputerCallback());
    // The order matters from here on. The held answer proves that the add reached the server,
    // Dispose then completes on the backend, and the release comes last. Released earlier, the
    // answer could meet a live list and end in a normal result.
    ASSERT_TRUE(overLink.link.WaitEvent("pl_answer_held", nullptr));
    ASSERT_TRUE(overLink.RunOnBackend([&] { list->Dispose(); }));
    overLink.link.session.Service().Control(R"({"op":"pl_release","type":6})");
    ASSERT_TRUE(heard->WaitFor(1));
    // The text is compared letter by letter, with the spelling the list uses.
    EXPECT_EQ(heard->Lines(),
              std::vector<std::string>{
                  "error 5 1 PartnerList::CreateComputerAsync on a disposed object. Change was sucessful."});
    std::size_t held = 1;
    // The GUI map can still be read after Dispose, and the late answer has not put the machine
    // into it.
    ASSERT_TRUE(overLink.RunOnGui(
        [&] { held = list->GetGuiMaps().computers->GetComputersByMarrockID(PListMarrockID(kThisMachine)).size(); }));
    EXPECT_EQ(held, 0u);
}

TEST_F(ChangesOverLinkTest, MovedComputerTakesItsSecretsAndKeyToTheTargetGroup)
{
    // Group 9 belongs to another account: the move crosses owners.
    std::vector<std::uint32_t> groupAtResult;
    // The result handler notes who is in group 9 at that moment. Finding computer 7 there shows
    // that the GUI map is updated before the caller hears of success.
    list->MoveComputerAsync(
        Move(kChangesGroupA, kGroupTheirs),
        Callback<qxpartnerlist::IPartnerList::SuccessCallback, qxguibackend::Success>(
            [&](const qxguibackend::Success&)
            {
                for (const auto& c : list->GetGuiMaps().computers->GetComputersByGroupID(PListGroupID(kGroupTheirs)))
                    groupAtResult.push_back(c->GetGuiData().GetID().GetValue());
            }));
    DeviceServiceRecord moved;
    ASSERT_TRUE(overLink.link.WaitEvent("pl_move_buddy", &moved)) << overLink.link.session.Diagnostics();
    std::vector<int> ids;
    for (const auto& item : moved.json["param_ids"].items)
        ids.push_back(static_cast<int>(item.Int()));
    // The move carries the secrets along with the two ids: 35 and 36 were sealed for group 5 and
    // have to arrive sealed for group 9, or the server could not open them below.
    for (const int expected : {17, 18, 35, 36, 200, 201})
        EXPECT_NE(std::find(ids.begin(), ids.end(), expected), ids.end()) << expected;
    EXPECT_TRUE(moved.json["session_ok"].Bool());
    EXPECT_EQ(moved.json["buddy"].Int(), kChangesComputer);
    EXPECT_EQ(moved.json["group"].Int(), kGroupTheirs);
    EXPECT_EQ(moved.json["p200"].Int(), 0);
    // Opened in python with the key the server holds for group 9.
    EXPECT_TRUE(moved.json["password_opened"].Bool());
    // Matching text rules out a blob that opens but holds something else.
    EXPECT_EQ(moved.json["password"].Str(), qxstd::ToUtf8(kChangesPassword));
    EXPECT_TRUE(moved.json["note_opened"].Bool());
    EXPECT_EQ(moved.json["note"].Str(), "under the desk");
    // The fake's 17 bytes arrive unchanged, logged as 34 hex digits.
    EXPECT_EQ(moved.json["buddy_key"].Str(),
              qxpeers::BytesToHex(reinterpret_cast<const std::uint8_t*>("wrapped buddy key"), 17));

    // Result first, then the signal, as with an added computer. The second line also makes
    // groupAtResult complete before it is read.
    ASSERT_TRUE(heard->WaitFor(2));
    EXPECT_EQ(heard->Lines(), (std::vector<std::string>{"result", "computer moved 7 to 9"}));
    EXPECT_EQ(groupAtResult, std::vector<std::uint32_t>{kChangesComputer});
    // The computer reads its secrets with the target group's key now.
    std::wstring password;
    // This goes through the list's own backend entry, so it covers the local copy of the password,
    // where the checks above cover what was sent.
    ASSERT_TRUE(overLink.RunOnBackend(
        [&] {
            password = list->GetBackendMaps().computers->GetComputer(PListComputerID(kChangesComputer))->GetBackendPassword();
        }));
    EXPECT_EQ(password, kChangesPassword);
    EXPECT_TRUE(overLink.link.LogHoldsNoSecret({kChangesPassword, L"under the desk"}));
}

TEST_F(ChangesOverLinkTest, ContactMoveAndRemovesReachTheServerAndBothViews)
{
    // Contact 8 goes from group 5 to group 6, both owned by this account, so unlike the computer's
    // move this one stays with one owner.
    list->MoveContactAsync(qxpartnerlist::PListMoveContactParams(
                               PListGroupID(kChangesGroupA), qxpartnerlist::PListContactID(8), PListGroupID(kChangesGroupB)),
                           SuccessCallback());
    DeviceServiceRecord moved;
    ASSERT_TRUE(overLink.link.WaitEvent("pl_move_buddy", &moved)) << overLink.link.session.Diagnostics();
    EXPECT_EQ(moved.json["buddy"].Int(), 8);
    EXPECT_EQ(moved.json["group"].Int(), kChangesGroupB);
    EXPECT_TRUE(moved.json["note_opened"].Bool());
    EXPECT_EQ(moved.json["note"].Str(), "met at the fair");
    // A contact has a note but no password, so the server must not have received one.
    EXPECT_TRUE(moved.json["password"].IsNull());
    // Each step waits for its result and its signal, two lines apiece, before the next call
    // starts. This makes the six lines below come in a fixed order.
    ASSERT_TRUE(heard->WaitFor(2));

    list->RemoveComputerAsync(qxpartnerlist::PListRemoveComputerParams(PListComputerID(kChangesComputer)), SuccessCallback());
    ASSERT_TRUE(heard->WaitFor(4));
    // Group B now holds the contact; removing it takes the contact along.
    list->RemoveGroupAsync(PListRemoveGroupParams(PListGroupID(kChangesGroupB)), SuccessCallback());
    ASSERT_TRUE(heard->WaitFor(6));
    // The contact that goes with group 6 leaves no line of its own, since the fixture does not
    // listen for that. Its removal is checked in the backend maps instead.
    EXPECT_EQ(heard->Lines(), (std::vector<std::string>{"result", "contact moved 8 to 6", "result",
                                                        "computer removed 7", "result", "group removed 6"}));
    DeviceServiceRecord removed;
    ASSERT_TRUE(overLink.link.WaitEvent("pl_remove_buddy", &removed));
    EXPECT_EQ(removed.json["buddy"].Int(), kChangesComputer);
    ASSERT_TRUE(overLink.link.WaitEvent("pl_remove_group", &removed));
    EXPECT_EQ(removed.json["group"].Int(), kChangesGroupB);
    bool gone = false;
    ASSERT_TRUE(overLink.RunOnBackend(
        [&]
        {
            const auto& maps = list->GetBackendMaps();
            // Three entries have to be missing and group 5 has to be there still. The last
            // condition keeps an emptied map from passing as a correct removal.
            gone = !maps.computers->GetComputer(PListComputerID(kChangesComputer)) &&
                   !maps.groups->GetGroup(PListGroupID(kChangesGroupB)) &&
                   !maps.contacts->GetContact(qxpartnerlist::PListContactID(8)) &&
                   maps.groups->GetGroup(PListGroupID(kChangesGroupA));
        }));
    EXPECT_TRUE(gone);
    EXPECT_TRUE(overLink.link.LogHoldsNoSecret({L"met at the fair"}));
}

TEST_F(ChangesOverLinkTest, ChangesTheServerCannotTakeEndInOneErrorEach)
{
    // Group 77 is unknown here: the password cannot be sealed for it and the
    // move never leaves. A group that is not in the list is not removed.
    list->MoveComputerAsync(Move(kChangesGroupA, 77), SuccessCallback());
    list->RemoveGroupAsync(PListRemoveGroupParams(PListGroupID(77)), SuccessCallback());
    // Both calls fail without a change at the server, and their errors are expected in the order
    // of the calls.
    ASSERT_TRUE(heard->WaitFor(2));
    // The server stays silent on a move: the request times out.
    ASSERT_TRUE(overLink.link.session.Service().Script({R"({"op":"pl_script","type":11,"times":1,"do":"silence"})"}));
    list->MoveComputerAsync(Move(kChangesGroupA, kChangesGroupB), SuccessCallback());
    // The third line comes once the request has run out of time, so this wait has to last longer
    // than that timeout.
    ASSERT_TRUE(heard->WaitFor(3));
    EXPECT_EQ(heard->Lines(),
              (std::vector<std::string>{"error 7 1 Encryption error.", "error 3 1 Group not found.", "error 2 1 "}));
    // The one event is the move that got no answer. It shows that the server did receive that
    // request and that the one for group 77 was not sent.
    EXPECT_EQ(Events("pl_move_buddy"), 1u);

    // Disposed while the server moves it: the server did, the list does not.
    ASSERT_TRUE(overLink.link.session.Service().Script({R"({"op":"pl_script","type":11,"times":1,"hold":true})"}));
    // The move starts from group A again, because the one that timed out left the computer there
    // in the list.
    list->MoveComputerAsync(Move(kChangesGroupA, kChangesGroupB), SuccessCallback());
    ASSERT_TRUE(overLink.link.WaitEvent("pl_answer_held", nullptr));
    // As with the held add, Dispose has to be finished before the answer is released.
    ASSERT_TRUE(overLink.RunOnBackend([&] { list->Dispose(); }));
    overLink.link.session.Service().Control(R"({"op":"pl_release","type":11})");
    ASSERT_TRUE(heard->WaitFor(4));
    // The first three lines were compared above, so the newest one is enough here.
    EXPECT_EQ(heard->Lines().back(),
              "error 5 1 Called PartnerList::MoveComputerAsync on a disposed object. Change was sucessful");
    // 0 is not a group of this test, so a lookup that did not run would fail the comparison.
    std::uint32_t group = 0;
    ASSERT_TRUE(overLink.RunOnGui(
        [&]
        {
            group = list->GetGuiMaps()
                        .computers->GetComputer(PListComputerID(kChangesComputer))
                        ->GetGuiData()
                        .GetGroupID()
                        .GetValue();
        }));
    // The server has moved the computer to 6 while the disposed list still shows 5. The words
    // about the change in the error are what tells the caller about this difference.
    EXPECT_EQ(group, kChangesGroupA);
}

} // namespace
