// Removing and moving elements of the partner list: the command each
// operation hands to the sender, the one outcome every call ends in (the
// confirmed change in both views before the caller hears success and before
// the observers do; errors, time-outs, refused sends and a disposed list as
// texts callers match), secrets re-encrypted for the target group or the move
// refused, the buddy key that goes along, and the owner change of a move
// between two owners' groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <boost/optional/optional_io.hpp>

#include "ChangeTestSupport.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListComputerDependecy.h"
#include "tests/support/FakeManagedDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SecretLogScan.h"
#include "partnerlist/list/PartnerListBackendSide.h"

namespace
{

using namespace qxchangetest;
using qxguibackend::Success;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMoveComputerParams;
using qxpartnerlist::PListMoveContactParams;
using qxpartnerlist::PListRemoveComputerParams;
using qxpartnerlist::PListRemoveContactParams;
using qxpartnerlist::PListRemoveGroupParams;

using SuccessCallback = qxpartnerlist::IPartnerList::SuccessCallback;

// One of the five operations, started on the fixture's list.
struct Operation
{
    std::string name;
    // Takes the fixture as an argument rather than capturing one, so that the same operation can
    // run on a fresh list for each case.
    std::function<void(ListFixture&, const SuccessCallback&)> start;
    // The operation's disposed texts: before the send, then after an
    // answer, an error and a time-out.
    std::vector<std::string> disposedTexts;
};

// The order is part of the contract: two tests keep tables of expectations and read them by the
// operation's index. A new operation needs an entry at the same position in both, or cases[i]
// describes the wrong one or runs past the end. The texts are compared whole, so wording, spelling
// and final full stops all count; those of "remove computer" end in a full stop after the send,
// the others do not.
std::vector<Operation> Operations()
{
    return {
        {"remove group",
         [](ListFixture& f, const SuccessCallback& cb)
         { f.list->RemoveGroupAsync(PListRemoveGroupParams(PListGroupID(kGroupA)), cb); },
         {"Called PartnerList::RemoveGroupAsync on a disposed object.",
          "Called PartnerList::RemoveGroupAsync on a disposed object. Change was sucessful",
          "Called PartnerList::RemoveGroupAsync on a disposed object. Change failed",
          "Called PartnerList::RemoveGroupAsync on a disposed object. Change timeout"}},
        {"remove contact",
         [](ListFixture& f, const SuccessCallback& cb)
         { f.list->RemoveContactAsync(PListRemoveContactParams(PListContactID(kContact)), cb); },
         {"Called PartnerList::RemoveContactAsync on a disposed object.",
          "Called PartnerList::RemoveContactAsync on a disposed object. Change was sucessful",
          "Called PartnerList::RemoveContactAsync on a disposed object. Change failed",
          "Called PartnerList::RemoveContactAsync on a disposed object. Change timeout"}},
        {"move contact",
         [](ListFixture& f, const SuccessCallback& cb)
         {
             f.list->MoveContactAsync(
                 PListMoveContactParams(PListGroupID(kGroupA), PListContactID(kContact), PListGroupID(kGroupB)), cb);
         },
         {"Called PartnerList::MoveContactAsync on a disposed object.",
          "Called PartnerList::MoveContactAsync on a disposed object. Change was sucessful",
          "Called PartnerList::MoveContactAsync on a disposed object. Change failed",
          "Called PartnerList::MoveContactAsync on a disposed object. Change timeout"}},
        {"remove computer",
         [](ListFixture& f, const SuccessCallback& cb)
         { f.list->RemoveComputerAsync(PListRemoveComputerParams(PListComputerID(kComputer)), cb); },
         {"Called PartnerList::RemoveComputerAsync on a disposed object.",
          "Called PartnerList::RemoveComputerAsync on a disposed object. Change was sucessful.",
          "Called PartnerList::RemoveComputerAsync on a disposed object. Change failed.",
          "Called PartnerList::RemoveComputerAsync on a disposed object. Change timeout."}},
        {"move computer",
         [](ListFixture& f, const SuccessCallback& cb)
         {
             f.list->MoveComputerAsync(
                 PListMoveComputerParams(PListGroupID(kGroupA), PListComputerID(kComputer), PListGroupID(kGroupB)), cb);
         },
         {"Called PartnerList::MoveComputerAsync on a disposed object.",
          "Called PartnerList::MoveComputerAsync on a disposed object. Change was sucessful",
          "Called PartnerList::MoveComputerAsync on a disposed object. Change failed",
          "Called PartnerList::MoveComputerAsync on a disposed object. Change timeout"}},
    };
}

struct ChangeTest : ::testing::Test
{
    // The list made without a buddy-keys move handler, so that a move goes
    // out at once; the tests of the handler make their own.
    qxtestlog::LogCapture log;
    // The first flag is false only in the test without a key ring, the second asks for the move
    // handler. The member stands after the log, so the log is built before the list and outlives
    // it.
    ListFixture f{true, false};

    void SetUp() override { f.Load(); }

    // Starts an operation and runs the posted step.
    void Start(const Operation& op)
    {
        op.start(f, f.Callback<Success>());
        // The call itself only posts its work, so before this the sender has received nothing.
        f.bundle.RunAll();
    }

    // The reference points into the sender's own record of commands, so it must not be used after
    // that record is cleared or has grown; copy the command to keep it. An empty record is
    // reported by the expectation and then makes at() throw, so no missing element is read.
    const qxhelper::BCommand& OnlySent()
    {
        EXPECT_EQ(f.bundle.sender->sent.size(), 1u);
        return f.bundle.sender->sent.at(0).command;
    }

    // Decrypts the parameter with the key of the given group, so getting the plain text back shows
    // that the secret was sealed for that group and not left under the old group's key.
    std::wstring OpenFor(std::uint32_t group, const qxhelper::BCommand& command, std::uint8_t id)
    {
        return f.Ring().DecryptStringWithGroupKey(group, command.GetParam(id));
    }
};

TEST_F(ChangeTest, EachOperationSendsItsCommand)
{
    struct Case
    {
        int type;
        std::vector<int> params;
        // (id, value) of the 32-bit parameters.
        std::vector<std::pair<int, std::uint32_t>> values;
    };
    // One entry per operation, in the order of Operations(). Removing a contact and removing a
    // computer look alike, type 7 with the id in 18, and both moves are type 11 with the target
    // group in 17. The computer move alone adds 35 for the password and 200, which is 0 here
    // because the caller gave no fourth move argument.
    const std::vector<Case> cases = {
        {14, {17}, {{17, kGroupA}}},
        {7, {18}, {{18, kContact}}},
        {11, {17, 18, 36}, {{17, kGroupB}, {18, kContact}}},
        {7, {18}, {{18, kComputer}}},
        {11, {17, 18, 35, 36, 200}, {{17, kGroupB}, {18, kComputer}, {200, 0}}},
    };
    const auto ops = Operations();
    for (std::size_t i = 0; i < ops.size(); ++i)
    {
        SCOPED_TRACE(ops[i].name);
        // All five operations run on one fixture, so the previous command has to go before
        // OnlySent counts. No command is answered, which is why the group removed first is still
        // there for the later moves.
        f.bundle.sender->sent.clear();
        Start(ops[i]);
        const qxhelper::BCommand& sent = OnlySent();
        EXPECT_EQ(sent.GetCommandType(), cases[i].type);
        // Compares the whole list of ids, so a surplus parameter fails the test just as a missing
        // one does.
        EXPECT_EQ(ParamIds(sent), cases[i].params);
        for (const auto& [id, value] : cases[i].values)
            EXPECT_EQ(sent.GetParamValue<std::uint32_t>(static_cast<std::uint8_t>(id)).second, value) << id;
        // Nothing changes and nobody hears anything before the server's word.
        EXPECT_TRUE(f.heard->lines.empty());
    }
    // The removals of the group and of the computer itself were both sent by now, yet without an
    // answer the computer stays.
    EXPECT_TRUE(f.InBackend(PListComputerID(kComputer)));
}

TEST_F(ChangeTest, MovedSecretsAreSealedForTheTargetGroup)
{
    // The fourth argument, 77, has to come out as parameter 200; the other operations leave it out
    // and get 0.
    f.list->MoveComputerAsync(
        PListMoveComputerParams(PListGroupID(kGroupA), PListComputerID(kComputer), PListGroupID(kGroupB), 77u),
        f.Callback<Success>());
    f.bundle.RunAll();
    const qxhelper::BCommand computer = OnlySent();
    EXPECT_EQ(OpenFor(kGroupB, computer, 35), kPassword);
    EXPECT_EQ(OpenFor(kGroupB, computer, 36), kNote);
    EXPECT_EQ(computer.GetParamValue<std::uint32_t>(200).second, 77u);

    f.bundle.sender->sent.clear();
    f.list->MoveContactAsync(
        PListMoveContactParams(PListGroupID(kGroupA), PListContactID(kContact), PListGroupID(kGroupOther)),
        f.Callback<Success>());
    f.bundle.RunAll();
    EXPECT_EQ(OpenFor(kGroupOther, OnlySent(), 36), kContactNote);

    // An element without secrets moves without 35 and 36, even into a group
    // this client holds no key for.
    f.bundle.sender->sent.clear();
    f.list->MoveComputerAsync(
        PListMoveComputerParams(PListGroupID(kGroupA), PListComputerID(kBareComputer), PListGroupID(kGroupUnlisted)),
        f.Callback<Success>());
    f.bundle.RunAll();
    // The exact list shows that absent secrets are left out altogether rather than sent as empty
    // values. With nothing to seal, the missing group key does not matter, whereas a computer with
    // a password is refused for the same target.
    EXPECT_EQ(ParamIds(OnlySent()), (std::vector<int>{17, 18, 200}));

    // The capture covers all three moves, so a plain text logged while opening the old secret or
    // sealing the new one would be found. The texts are looked for as UTF-8 bytes.
    qxtestlog::SecretLogScan scan;
    for (const auto& text : {kPassword, kNote, kContactNote})
        scan.AddBytes("plain text", qxstd::ToUtf8(text));
    EXPECT_TRUE(scan.Check(log.Lines()));
}

// Each operation runs on its own list, is answered by hand and is checked twice: inside the
// caller's callback and once everything has run. The lines recorded at both moments prove the
// order in which caller and observers hear of the change.
TEST_F(ChangeTest, ConfirmedChangeReachesBothViewsThenTheCallerThenTheObservers)
{
    struct Case
    {
        std::vector<std::string> heard;
        std::function<void(ListFixture&)> check;
    };
    // The explicit return type hands back a reference, so the pointers taken below refer to the
    // list's own maps and not to copies.
    const auto& gui = [](ListFixture& fx) -> const qxpartnerlist::Detail::PartnerListMaps&
    { return fx.list->GetGuiMaps(); };
    const auto& backend = [](ListFixture& fx) -> const qxpartnerlist::Detail::PartnerListMaps&
    { return fx.list->GetBackendMaps(); };
    const std::string b = std::to_string(kGroupB);
    const std::vector<Case> cases = {
        {{"result", "group removed 31"},
         [&](ListFixture& fx)
         {
             for (const auto* maps : {&gui(fx), &backend(fx)})
             {
                 // Removing a group takes the computers and contacts in it along. The contact's
                 // two computers remain, unlike in the next case, where removing the contact
                 // itself clears them.
                 EXPECT_FALSE(maps->groups->GetGroup(PListGroupID(kGroupA)));
                 EXPECT_FALSE(maps->computers->GetComputer(PListComputerID(kComputer)));
                 EXPECT_FALSE(maps->contacts->GetContact(PListContactID(kContact)));
                 // The contact's computers stay.
                 EXPECT_EQ(maps->contactComputers->GetAllContactComputers().size(), 2u);
             }
         }},
        {{"result", "contact removed 8"},
         [&](ListFixture& fx)
         {
             for (const auto* maps : {&gui(fx), &backend(fx)})
             {
                 EXPECT_FALSE(maps->contacts->GetContact(PListContactID(kContact)));
                 EXPECT_TRUE(maps->contactComputers->GetAllContactComputers().empty());
             }
         }},
        {{"result", "contact moved 8 31>" + b},
         [&](ListFixture& fx)
         {
             for (const auto* maps : {&gui(fx), &backend(fx)})
                 EXPECT_EQ(maps->contacts->GetContactsByGroupID(PListGroupID(kGroupB)).size(), 1u);
         }},
        {{"result", "computer removed 5"},
         [&](ListFixture& fx)
         {
             EXPECT_FALSE(fx.InBackend(PListComputerID(kComputer)));
             EXPECT_FALSE(fx.InGui(PListComputerID(kComputer)));
             // The other computer of the same group has to survive, which shows that the removal
             // goes by id and not by group.
             EXPECT_TRUE(fx.InGui(PListComputerID(kBareComputer)));
         }},
        {{"result", "computer moved 5 31>" + b},
         [&](ListFixture& fx)
         {
             for (const auto* maps : {&gui(fx), &backend(fx)})
             {
                 // Finds the computer through its new group and then asks the computer itself,
                 // because the lookup and the element's own data must agree after a move. The
                 // password must still read back as plain text under the new group.
                 const auto moved = maps->computers->GetComputersByGroupID(PListGroupID(kGroupB));
                 // Guards the access to the first element below. Within the lambda it ends only
                 // this check, and the test itself goes on.
                 ASSERT_EQ(moved.size(), 1u);
                 EXPECT_EQ(moved[0]->GetBackendData().GetGroupID(), PListGroupID(kGroupB));
                 EXPECT_EQ(moved[0]->GetBackendPassword(), kPassword);
             }
         }},
    };
    const auto ops = Operations();
    for (std::size_t i = 0; i < ops.size(); ++i)
    {
        SCOPED_TRACE(ops[i].name);
        // A new list for each operation, since a confirmed change would take away elements that
        // the next operation needs.
        ListFixture fx(true, false);
        fx.Load();
        // The caller hears success with the GUI view already changed.
        std::vector<std::string> heardAtResult;
        // The check runs inside the callback, so it sees the views exactly as a caller would on
        // hearing success. The lines are copied at that moment because the observers add theirs to
        // the same record later.
        ops[i].start(fx, fx.Callback<Success>(
                             [&](const Success&)
                             {
                                 heardAtResult = fx.heard->lines;
                                 cases[i].check(fx);
                             }));
        fx.bundle.RunAll();
        ASSERT_EQ(fx.bundle.sender->sent.size(), 1u);
        // The answer is given no parameters, so what changes in the views has to come from the
        // request and not from the server's reply.
        fx.bundle.sender->sent[0].onAnswer(boost::make_shared<qxhelper::BCommand>(1), L"");
        fx.bundle.RunAll();
        EXPECT_EQ(fx.heard->lines, cases[i].heard);
        // Only the caller's own line is there at that point. Had an observer been told first, its
        // line would stand here too, even if the final lines were complete.
        EXPECT_EQ(heardAtResult, std::vector<std::string>{"result"});
        cases[i].check(fx);
    }
}

// Runs five operations against three kinds of failure, each on a new list. Whatever goes wrong,
// the caller must get a single error, no success, and find both views as they were.
TEST_F(ChangeTest, EveryFailureEndsInOneErrorAndChangesNothing)
{
    struct Case
    {
        std::string name;
        std::function<void(ListFixture&)> fail;
        std::string expected;
    };
    // The expected text is the error's two numbers followed by its message. A server error passes
    // through unchanged, so 13, 2 and "not yours" give "13 2 not yours". The time-out has no
    // message, hence the space at the end, and the 11 handed to it does not show. A refused send
    // needs no further push, so its function does nothing.
    const std::vector<Case> cases = {
        {"server error",
         [](ListFixture& fx) { fx.bundle.sender->sent.at(0).onError(nullptr, ErrorCode(13, 2, L"not yours")); },
         "13 2 not yours"},
        {"time-out", [](ListFixture& fx) { fx.bundle.sender->sent.at(0).onTimeout(11); }, "2 1 "},
        {"refused send", [](ListFixture&) {}, "6 1 could not be handed to the sender"},
    };
    for (const auto& op : Operations())
        for (const auto& c : cases)
        {
            SCOPED_TRACE(op.name + ", " + c.name);
            ListFixture fx(true, false);
            fx.Load();
            // Has to be set before the posted step runs, because that is when the command is
            // offered to the sender.
            fx.bundle.sender->accept = c.name != "refused send";
            op.start(fx, fx.Callback<Success>());
            fx.bundle.RunAll();
            c.fail(fx);
            fx.bundle.RunAll();
            ASSERT_EQ(fx.heard->errors.size(), 1u);
            EXPECT_EQ(Describe(fx.heard->errors[0]), c.expected);
            EXPECT_EQ(fx.heard->lines, std::vector<std::string>{"error"});
            for (const auto* maps : {&fx.list->GetGuiMaps(), &fx.list->GetBackendMaps()})
            {
                EXPECT_TRUE(maps->groups->GetGroup(PListGroupID(kGroupA)));
                EXPECT_TRUE(maps->contacts->GetContact(PListContactID(kContact)));
                // Both computers that were loaded into the group must still be there, so a partly
                // applied change would show as well.
                EXPECT_EQ(maps->computers->GetComputersByGroupID(PListGroupID(kGroupA)).size(), 2u);
            }
        }
}

TEST_F(ChangeTest, DisposedListAnswersWithTheOperationsOwnText)
{
    // When the list is disposed: before the posted step runs, or while the
    // server decides, whatever it decides. The element stays.
    const std::vector<std::function<void(ListFixture&)>> stages = {
        {},
        [](ListFixture& fx) { fx.bundle.sender->sent.at(0).onAnswer(boost::make_shared<qxhelper::BCommand>(1), L""); },
        [](ListFixture& fx) { fx.bundle.sender->sent.at(0).onError(nullptr, ErrorCode(13, 2)); },
        [](ListFixture& fx) { fx.bundle.sender->sent.at(0).onTimeout(7); },
    };
    for (const auto& op : Operations())
        for (std::size_t stage = 0; stage < stages.size(); ++stage)
        {
            SCOPED_TRACE(op.name + ", stage " + std::to_string(stage));
            ListFixture fx(true, false);
            fx.Load();
            op.start(fx, fx.Callback<Success>());
            if (stage == 0)
                fx.list->Dispose();
            fx.bundle.RunAll();
            if (stage != 0)
            {
                // The command has to be out before the list is disposed of, otherwise the later
                // stages would only repeat stage 0.
                ASSERT_EQ(fx.bundle.sender->sent.size(), 1u);
                fx.list->Dispose();
                stages[stage](fx);
                fx.bundle.RunAll();
            }
            else
            {
                EXPECT_TRUE(fx.bundle.sender->sent.empty());
            }
            ASSERT_EQ(fx.heard->errors.size(), 1u);
            // The disposed error takes the place of the server's own outcome: in the error stage
            // the caller gets 5 and 1 with the operation's text ending in "Change failed", not 13
            // and 2.
            EXPECT_EQ(Describe(fx.heard->errors[0]), "5 1 " + op.disposedTexts[stage]);
            EXPECT_EQ(fx.heard->lines, std::vector<std::string>{"error"});
            // Holds for the answered stage too: even a change the server has confirmed is not
            // applied to a disposed list.
            EXPECT_TRUE(fx.InGui(PListComputerID(kComputer)));
            EXPECT_TRUE(fx.list->GetBackendMaps().groups->GetGroup(PListGroupID(kGroupA)));
        }
}

TEST_F(ChangeTest, UnknownElementIsReportedOnTheGuiSideAndNothingIsSent)
{
    // Two cases use an id that does exist but belongs to the other kind: the computer's id for a
    // contact and the contact's for a computer. Both removals would send the same type 7 command
    // with the id in 18, so a lookup that mixed the kinds would remove the wrong element on the
    // server.
    const std::vector<std::pair<std::function<void(const SuccessCallback&)>, std::string>> cases = {
        {[&](const SuccessCallback& cb) { f.list->RemoveGroupAsync(PListRemoveGroupParams(PListGroupID(99)), cb); },
         "3 1 Group not found."},
        {[&](const SuccessCallback& cb)
         { f.list->RemoveContactAsync(PListRemoveContactParams(PListContactID(kComputer)), cb); },
         "3 1 Contact not found."},
        {[&](const SuccessCallback& cb)
         {
             f.list->MoveContactAsync(
                 PListMoveContactParams(PListGroupID(kGroupA), PListContactID(99), PListGroupID(kGroupB)), cb);
         },
         "3 1 Contact not found."},
        {[&](const SuccessCallback& cb)
         { f.list->RemoveComputerAsync(PListRemoveComputerParams(PListComputerID(kContact)), cb); },
         "3 1 Computer not found."},
        {[&](const SuccessCallback& cb)
         {
             f.list->MoveComputerAsync(
                 PListMoveComputerParams(PListGroupID(kGroupA), PListComputerID(99), PListGroupID(kGroupB)), cb);
         },
         "3 1 Computer not found."},
    };
    for (const auto& [start, expected] : cases)
    {
        SCOPED_TRACE(expected);
        // The fixture is shared by all cases, so earlier errors have to go for the count of one
        // below to hold.
        f.heard->errors.clear();
        start(f.Callback<Success>());
        // The step runs on the backend side; the caller hears on the GUI side.
        f.bundle.backend->RunAll();
        EXPECT_TRUE(f.heard->errors.empty());
        f.bundle.gui->RunAll();
        ASSERT_EQ(f.heard->errors.size(), 1u);
        EXPECT_EQ(Describe(f.heard->errors[0]), expected);
    }
    // Checked once after the loop, since a command from any of the cases would still be in the
    // sender's record.
    EXPECT_TRUE(f.bundle.sender->sent.empty());
}

TEST_F(ChangeTest, MoveThatWouldLoseASecretIsRefusedBeforeAnythingIsSent)
{
    // A password that cannot be sealed for the target group, one that cannot
    // be read in the first place, and a contact's note likewise.
    f.list->MoveComputerAsync(
        PListMoveComputerParams(PListGroupID(kGroupA), PListComputerID(kComputer), PListGroupID(kGroupUnlisted)),
        f.Callback<Success>());
    f.bundle.RunAll();
    EXPECT_TRUE(log.Contains("Encryption error: "));
    log.Mark();
    // The reverse of the first move: now the key of the target group is held, but the password
    // cannot be read under the current one. Giving up here keeps the computer from arriving
    // without its password.
    f.list->MoveComputerAsync(PListMoveComputerParams(PListGroupID(kGroupUnlisted),
                                                      PListComputerID(kUnreadableComputer), PListGroupID(kGroupA)),
                              f.Callback<Success>());
    f.bundle.RunAll();
    EXPECT_TRUE(log.Contains("PartnerList::MoveComputerAsync: Decryption of string failed: "));
    f.list->MoveContactAsync(
        PListMoveContactParams(PListGroupID(kGroupA), PListContactID(kContact), PListGroupID(kGroupUnlisted)),
        f.Callback<Success>());
    f.bundle.RunAll();

    // Callers get the same text for all three refusals; what tells a failed decryption from a
    // failed encryption is the log.
    ASSERT_EQ(f.heard->errors.size(), 3u);
    for (const auto& error : f.heard->errors)
        EXPECT_EQ(Describe(error), "7 1 Encryption error.");
    EXPECT_TRUE(f.bundle.sender->sent.empty());
    EXPECT_EQ(f.list->GetGuiMaps().computers->GetComputersByGroupID(PListGroupID(kGroupA)).size(), 2u);
}

TEST(ChangeWithoutKeyRing, MovesAreRefusedWithIdSevenRemovesStillGo)
{
    qxtestlog::LogCapture log;
    // Built without a key ring, so the moves can neither open a secret nor seal it again.
    ListFixture f(false, false);
    f.Load();
    f.list->MoveComputerAsync(
        PListMoveComputerParams(PListGroupID(kGroupA), PListComputerID(kComputer), PListGroupID(kGroupB)),
        f.Callback<Success>());
    f.list->MoveContactAsync(
        PListMoveContactParams(PListGroupID(kGroupA), PListContactID(kContact), PListGroupID(kGroupB)),
        f.Callback<Success>());
    f.bundle.RunAll();
    // Both moves were started before anything ran, and each gets its own error.
    ASSERT_EQ(f.heard->errors.size(), 2u);
    EXPECT_EQ(Describe(f.heard->errors[0]), "7 1 Encryption error.");
    EXPECT_EQ(Describe(f.heard->errors[1]), "7 1 Encryption error.");
    EXPECT_TRUE(log.Contains("PartnerList::MoveComputerAsync: Could not decrypt Group data"));
    EXPECT_TRUE(log.Contains("PartnerList::MoveContactAsync: Could not decrypt Group data"));
    EXPECT_TRUE(f.bundle.sender->sent.empty());

    // A removal carries just the element's id and no secret, so it needs no key.
    f.list->RemoveComputerAsync(PListRemoveComputerParams(PListComputerID(kComputer)), f.Callback<Success>());
    f.bundle.RunAll();
    // The list of types has one entry, so neither refused move left a command behind.
    EXPECT_EQ(f.SentTypes(), std::vector<int>{7});
}

TEST(ChangeBuddyKey, TheMoveWaitsForTheKeyAndCarriesItWhenThereIsOne)
{
    struct Case
    {
        std::string name;
        std::function<void(qxpltest::FakeBuddiesKeysMoveHandler::Move&)> answer;
        bool with201;
    };
    // The handler can answer in three ways, and in each the move goes ahead. An empty key and an
    // error have the same effect, a command without 201, so trouble with the buddy key does not
    // stop a move, unlike trouble with the password or note.
    const std::vector<Case> cases = {
        {"a key", [](auto& call) { call.onKey(qxhelper::CByteArrayWrapper("\x01\x02\x03", 3)); }, true},
        {"no key", [](auto& call) { call.onKey(qxhelper::CByteArrayWrapper()); }, false},
        {"no answer possible", [](auto& call) { call.onError(); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ListFixture f(true, true);
        f.Load();
        f.list->MoveComputerAsync(
            PListMoveComputerParams(PListGroupID(kGroupA), PListComputerID(kComputer), PListGroupID(kGroupB)),
            f.Callback<Success>());
        f.bundle.RunAll();
        // The posted step has run, yet nothing is sent: the move is held until the handler
        // answers, and the handler has been told the computer and its new group.
        EXPECT_TRUE(f.bundle.sender->sent.empty());
        ASSERT_EQ(f.bundle.keys->moves.size(), 1u);
        EXPECT_EQ(f.bundle.keys->moves[0].buddyId, kComputer);
        EXPECT_EQ(f.bundle.keys->moves[0].newGroupId, kGroupB);
        c.answer(f.bundle.keys->moves[0]);
        // No queue is run between the handler's answer and this check, so the command goes out
        // directly from the handler's callback.
        ASSERT_EQ(f.bundle.sender->sent.size(), 1u);
        const qxhelper::BCommand& sent = f.bundle.sender->sent[0].command;
        EXPECT_EQ(sent.HasParam(201), c.with201);
        if (c.with201)
        {
            EXPECT_EQ(Bytes(sent.GetParam(201)), (std::vector<std::uint8_t>{1, 2, 3}));
        }
        // The password travels in all three cases; the buddy key comes in addition to it and does
        // not replace it.
        EXPECT_TRUE(sent.HasParam(35));
        f.bundle.sender->sent[0].onAnswer(boost::make_shared<qxhelper::BCommand>(1), L"");
        f.bundle.RunAll();
        EXPECT_EQ(f.heard->lines,
                  (std::vector<std::string>{"result", "computer moved 5 31>" + std::to_string(kGroupB)}));
    }
    // Without a handler the move goes at once, without a key.
    ListFixture bare(true, false);
    bare.Load();
    bare.list->MoveComputerAsync(
        PListMoveComputerParams(PListGroupID(kGroupA), PListComputerID(kComputer), PListGroupID(kGroupB)),
        bare.Callback<Success>());
    bare.bundle.RunAll();
    ASSERT_EQ(bare.bundle.sender->sent.size(), 1u);
    EXPECT_FALSE(bare.bundle.sender->sent[0].command.HasParam(201));
}

TEST(ChangeOwner, MoveBetweenTwoOwnersHandsTheComputerToTheTargetOwner)
{
    qxversion::SetFlavour(29);
    struct Case
    {
        std::string name;
        std::uint32_t current;
        std::uint32_t target;
        boost::optional<unsigned int> newOwner;
    };
    // The new owner is expected only when both groups are known and their owners differ. Groups A
    // and B belong to the account 4711, so a move from the other account's group to A names 4711,
    // and one from A to B names nobody. If either group is unknown, as 99 and 98 are, the owners
    // cannot be compared and no owner is given, though the move itself still takes place.
    const std::vector<Case> cases = {
        {"own group to another account's", kGroupA, kGroupOther, kOtherOwner},
        {"another account's to own", kGroupOther, kGroupA, 4711u},
        {"same owner", kGroupA, kGroupB, boost::none},
        {"target unknown here", kGroupA, 99, boost::none},
        {"current unknown here", 98, kGroupOther, boost::none},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ListFixture f(true, false);
        f.Load();
        auto device = boost::make_shared<qxpltest::FakeManagedDevice>();
        // Built without secrets, so there is nothing to seal and the move to the unknown group 99
        // is not refused for lack of a key.
        qxpartnerlist::Detail::PListComputerData data(PListComputerID(40), qxpartnerlist::PListMarrockID(kMarrock + 40),
                                                      PListGroupID(c.current), L"managed", {}, {}, {}, {}, 2, 0, 0,
                                                      false, {});
        // Set before the computer is created from the data, so that it starts out with the device
        // that records the move.
        data.SetManagedDevice(device);
        const auto computer = qxpartnerlist::Detail::PListComputer::Create(
            boost::make_shared<qxpartnerlist::Detail::PListComputerDependecy>(f.bundle.dependency, nullptr), data);
        // Added directly on the backend side instead of through a loaded list, which lets the
        // computer sit in a group the list does not know. Running the queues afterwards finishes
        // the forwarding before the move starts.
        f.list->GetBackendSide()->AddComputerAndForward(computer, {});
        f.bundle.RunAll();
        f.list->MoveComputerAsync(
            PListMoveComputerParams(PListGroupID(c.current), PListComputerID(40), PListGroupID(c.target)),
            f.Callback<Success>());
        f.bundle.RunAll();
        ASSERT_EQ(f.bundle.sender->sent.size(), 1u);
        f.bundle.sender->sent[0].onAnswer(boost::make_shared<qxhelper::BCommand>(1), L"");
        f.bundle.RunAll();
        // The device must hear of a confirmed move exactly once, also when no owner changes.
        ASSERT_EQ(device->moves.size(), 1u);
        EXPECT_EQ(device->moves[0].reason, 1);
        // The target group is passed on as requested even if the list does not know it, so the
        // fourth case expects 99 here.
        EXPECT_EQ(device->moves[0].newGroup, c.target);
        EXPECT_EQ(device->moves[0].newOwner, c.newOwner);
    }
    qxversion::Detail::ResetFlavour();
}

} // namespace
