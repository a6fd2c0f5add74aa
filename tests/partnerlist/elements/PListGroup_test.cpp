/*
 * Tests a partner list group through its two copies of the data, one for the GUI and one for the
 * backend, using queued dispatchers and a fake sender. A typical test starts an operation, lets
 * RunAll bring the command to the sender, plays the server by calling a continuation kept with
 * that command, and lets a second RunAll carry the outcome back. Callbacks and signals write into
 * one event list, so their order is checked along with their content. Reloads and pushes skip the
 * sender and are handed to the group directly, and where a failure leaves no other trace the
 * captured log is the evidence.
 */
#include "partnerlist/elements/PListGroup.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "GroupTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PListTestBundle.h"

namespace
{

using qxgrouptest::Events;
using qxgrouptest::Recorder;
using qxhelper::BCommand;
using qxpartnerlist::PListAccountID;
using qxpartnerlist::PListConnectionData;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::Detail::PListGroup;
using qxpartnerlist::Detail::PListGroupData;
using qxpartnerlist::Detail::PListGroupDependency;

// Makes a record with defaults for whatever a test does not care about. An expandedState of 2
// reads as collapsed and 1 as expanded; the own flag, the owner and the remaining values are fixed
// at false, 0 or empty.
PListGroupData GroupRecord(std::uint32_t id, const std::wstring& name, std::uint32_t expandedState = 2, bool shared = false,
                      std::uint32_t permissions = 0, PListConnectionData connection = PListConnectionData())
{
    return PListGroupData(PListGroupID(id), name, expandedState, shared, false, 0, permissions, PListAccountID(0), L"",
                          connection, 0);
}

// A key of this account for the group, as the list delivers it.
qxhelper::ByteArrayTuple KeyBlob(std::uint32_t groupId) { return qxpltest::MakeKeyRing()->CreateGroupKey(groupId); }

// Holds what the groups of one test share: the log, the bundle, the dependency and the event list.
// Tests that loop over cases reuse all of it, so each pass must clear the events and the sent
// commands, or the checks on sent[0] would look at an earlier case.
class PListGroupTest : public ::testing::Test
{
protected:
    // Contains and Since look only at what was logged after the last Mark, so a test marks just
    // before the call it wants to judge.
    qxtestlog::LogCapture log;
    qxpltest::PListTestBundle bundle;
    // Initialised from bundle.dependency, so it has to stay declared after bundle.
    boost::shared_ptr<PListGroupDependency> groupDependency =
        boost::make_shared<PListGroupDependency>(bundle.dependency);
    // Shared, because the slots set up in Watch keep their own reference to the list instead of
    // pointing into the fixture.
    std::shared_ptr<Events> events = std::make_shared<Events>();

    // The kept continuations hold their group, which holds the bundle that
    // holds the sender: a real sender lets go once it has answered.
    void TearDown() override { bundle.sender->sent.clear(); }

    // A group that came with its key (so it sends nothing), its signals
    // written into the event list.
    boost::shared_ptr<PListGroup> MakeGroup(const PListGroupData& data)
    {
        auto group = PListGroup::Create(groupDependency, data, KeyBlob(data.GetID().GetValue()));
        // The slots are registered after Create, so a signal raised inside Create would not be in
        // the list.
        Watch(group);
        return group;
    }

    // A fresh group 5 named "A", asked to take the name "B"; the events and
    // the sent commands of earlier cases are gone.
    boost::shared_ptr<PListGroup> StartRename()
    {
        events->clear();
        bundle.sender->sent.clear();
        auto group = MakeGroup(GroupRecord(5, L"A"));
        // Only starts the rename: nothing reaches the sender until the caller runs the queues.
        group->RenameAsync(L"B", Recorder(events));
        return group;
    }

    // The one command sent so far, for group 5: its type and exactly these
    // parameter ids.
    void ExpectOneSentForGroup5(std::uint8_t type, const std::vector<std::uint8_t>& ids)
    {
        // A failed ASSERT leaves only this helper, not the test, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE before they touch sent[0].
        ASSERT_EQ(bundle.sender->sent.size(), 1u);
        const BCommand& sent = bundle.sender->sent[0].command;
        EXPECT_EQ(sent.GetCommandType(), type);
        // Compares the whole list, so an extra parameter fails as well as a missing one, and the
        // ids must be given in the order the command reports them, such as {10, 17}.
        EXPECT_EQ(sent.GetParamIds(), ids);
        EXPECT_EQ(sent.GetParamValue<std::uint32_t>(17).second, 5u);
    }

    void Watch(const boost::shared_ptr<PListGroup>& group)
    {
        auto e = events;
        group->RegisterGroupChangedSlot([e](const boost::shared_ptr<qxpartnerlist::IPListGroup>&)
                                        { e->push_back("changed"); });
        group->RegisterGroupRenamedSlot([e](const qxpartnerlist::PListGroupRenamedSignalArgs& args)
                                        { e->push_back("renamed " + qxstd::ToUtf8(args.GetName())); });
        // std::to_string turns the bool into 1 or 0, hence entries such as "shared 1".
        group->RegisterGroupSharedFlagSlot([e](const qxpartnerlist::PListGroupSharedFlagSignalArgs& args)
                                           { e->push_back("shared " + std::to_string(args.IsShared())); });
        group->RegisterGroupSharedPermissionsSlot(
            [e](const qxpartnerlist::PListGroupSharedPermissionsSignalArgs& args)
            { e->push_back("permissions " + std::to_string(args.GetSharedPermissions())); });
        // Writes value 57 from the signal's own arguments, so "advanced 2" shows that the signal
        // already carries the new data.
        group->RegisterGroupAdvancedPropertiesSlot(
            [e](const qxpartnerlist::PListGroupAdvancedPropertiesSignalArgs& args)
            { e->push_back("advanced " + std::to_string(args.GetConnectionData().GetValue57())); });
    }
};

// ---- the group key at creation ---------------------------------------------

TEST_F(PListGroupTest, KeyThatCameWithTheGroupIsImportedAndNothingIsSent)
{
    // The key comes from a second ring. The bundle's ring can open the sealed note only if it
    // really imported the blob.
    auto other = qxpltest::MakeKeyRing();
    const auto blob = other->CreateGroupKey(5);
    const auto sealed = other->EncryptStringWithGroupKey(5, L"member note");

    PListGroup::Create(groupDependency, GroupRecord(5, L"A"), blob);
    bundle.RunAll();

    EXPECT_TRUE(bundle.sender->sent.empty());
    EXPECT_EQ(bundle.data->encryption->DecryptStringWithGroupKey(5, sealed), L"member note");
}

// A group without key gets one at once (members can be encrypted before any
// answer) and the server gets exactly that key.
TEST_F(PListGroupTest, GroupWithoutKeySendsOneFreshKey)
{
    auto group = PListGroup::Create(groupDependency, GroupRecord(5, L"A"), qxhelper::ByteArrayTuple());
    bundle.RunAll();

    ASSERT_NO_FATAL_FAILURE(ExpectOneSentForGroup5(93, {17, 89}));
    const BCommand& sent = bundle.sender->sent[0].command;

    // Sealed with the local ring and opened with the blob that was sent: this works only if both
    // hold the same key.
    const auto sealed = bundle.data->encryption->EncryptStringWithGroupKey(5, L"member note");
    EXPECT_EQ(qxgrouptest::OpenWithBlob(sent.GetParam(89), 5, sealed), L"member note");
}

// With no key ring, a group that has a key blob and one that has none end the same way: one log
// line, and neither an import nor a command 93.
TEST_F(PListGroupTest, WithoutKeyRingNothingIsImportedOrRequested)
{
    qxpltest::PListTestBundle noRing(false);
    auto dependency = boost::make_shared<PListGroupDependency>(noRing.dependency);
    for (const bool withBlob : {false, true})
    {
        // Without a new mark the second pass could be satisfied by the line the first pass logged.
        log.Mark();
        PListGroup::Create(dependency, GroupRecord(5, L"A"), withBlob ? KeyBlob(5) : qxhelper::ByteArrayTuple());
        noRing.RunAll();
        EXPECT_TRUE(log.Contains("PListGroup::Init: Encryption object missing.")) << withBlob;
    }
    EXPECT_TRUE(noRing.sender->sent.empty());
}

// A key that is present but unreadable is not treated like a missing one: no fresh key is made or
// sent, the ring has none for group 5, and the group can still be used.
TEST_F(PListGroupTest, UnreadableKeyIsLoggedAndTheGroupStillWorks)
{
    const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto group = PListGroup::Create(groupDependency, GroupRecord(5, L"A"), qxhelper::CreateByteArrayTupleCopy(junk, 8));
    bundle.RunAll();

    EXPECT_TRUE(log.Contains("PListGroup::Init: Could not import Group key for group 5: exception: "));
    EXPECT_FALSE(bundle.data->encryption->HasGroupKey(5));
    EXPECT_TRUE(bundle.sender->sent.empty());
    EXPECT_EQ(group->GetName(), L"A");
}

// ---- rename ----------------------------------------------------------------

struct RenameCase
{
    const char* what;
    // Plays the server by calling one of the continuations the sender kept with the command.
    std::function<void(qxpltest::FakePListCommandSender::Sent&)> answer;
    // The complete event list in order; on success the callback's "result" comes before the
    // "renamed" signal.
    Events expected;
    // The name expected in the end in the backend copy as well as in the GUI copy.
    std::wstring guiName;
};

// Covers the three ways a sent rename can end. Only the answer changes the name and raises a
// signal; an error or a timeout reaches the callback alone and leaves both copies at "A".
TEST_F(PListGroupTest, RenameOutcomes)
{
    // The recorder writes the second number of an ErrorCode first, so ErrorCode(14, 2, L"refused")
    // shows up as "error 2/14 refused". A timeout has no text, which leaves the blank at the end
    // of "error 1/2 ".
    const std::vector<RenameCase> cases = {
        {"answer", [](auto& s) { s.onAnswer(boost::make_shared<BCommand>(1), L""); }, {"result", "renamed B"}, L"B"},
        {"error answer",
         [](auto& s) { s.onError(nullptr, qxguibackend::ErrorCode(14, 2, L"refused")); },
         {"error 2/14 refused"},
         L"A"},
        {"no answer", [](auto& s) { s.onTimeout(12); }, {"error 1/2 "}, L"A"},
    };
    for (const RenameCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto group = StartRename();
        EXPECT_TRUE(bundle.sender->sent.empty()) << "sent from the backend dispatcher only";
        // This run takes the command to the sender; the one after the answer brings the outcome to
        // the callback and to both copies.
        bundle.RunAll();

        ASSERT_NO_FATAL_FAILURE(ExpectOneSentForGroup5(12, {10, 17}));
        EXPECT_EQ(bundle.sender->sent[0].command.GetParamString(10).second, L"B");

        c.answer(bundle.sender->sent[0]);
        bundle.RunAll();
        EXPECT_EQ(*events, c.expected);
        EXPECT_EQ(group->GetName(), c.guiName);
        EXPECT_EQ(group->GetBackendData().GetName(), c.guiName);
    }
}

// Two ways to fail before anything is on its way: an empty name is turned down by the group
// itself, and a good name can be refused by the sender. Each time the callback gets exactly one
// error.
TEST_F(PListGroupTest, RenameThatCannotStartSendsNothingAndStillAnswers)
{
    auto group = MakeGroup(GroupRecord(5, L"A"));
    group->RenameAsync(L"", Recorder(events));
    bundle.RunAll();
    EXPECT_EQ(*events, (Events{"error 1/3 Empty name not accepted."}));

    events->clear();
    // The fake sender now refuses commands and does not record them, so the sent list stays empty.
    bundle.sender->accept = false;
    group->RenameAsync(L"B", Recorder(events));
    bundle.RunAll();
    EXPECT_EQ(*events, (Events{"error 1/6 could not be handed to the sender"}));

    EXPECT_TRUE(bundle.sender->sent.empty());
    EXPECT_EQ(group->GetName(), L"A");
}

// Whatever the server says after Dispose, the group reports id 5 and keeps
// both copies of its name.
TEST_F(PListGroupTest, RenameOutcomeAfterDispose)
{
    // The same three endings as in RenameOutcomes, now all reported as error 1/5. Even a
    // successful answer is not applied, so the name stays "A" and no "renamed" follows.
    const std::vector<RenameCase> cases = {
        {"answer",
         [](auto& s) { s.onAnswer(boost::make_shared<BCommand>(1), L""); },
         {"error 1/5 Called PListGroup::RenameAsync on a disposed object. Rename was sucessful"},
         L"A"},
        {"error answer",
         [](auto& s) { s.onError(nullptr, qxguibackend::ErrorCode(14, 2, L"refused")); },
         {"error 1/5 Called PListGroup::RenameAsync on a disposed object. Rename failed."},
         L"A"},
        {"no answer",
         [](auto& s) { s.onTimeout(12); },
         {"error 1/5 Called PListGroup::RenameAsync on a disposed object. Rename timeout."},
         L"A"},
    };
    for (const RenameCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto group = StartRename();
        bundle.RunAll();
        ASSERT_EQ(bundle.sender->sent.size(), 1u);
        // Dispose comes after the command has gone out, so the test at the start of RenameAsync
        // has already been passed and the disposed state must be noticed again when the outcome
        // arrives.
        group->Dispose();
        c.answer(bundle.sender->sent[0]);
        bundle.RunAll();
        EXPECT_EQ(*events, c.expected);
        EXPECT_EQ(group->GetName(), L"A");
        EXPECT_EQ(group->GetBackendData().GetName(), L"A");
    }
}

// On a group that is already disposed both operations fail with error 1/5, in the order they were
// called. The expanded flag is not touched either, although setting it would need no server.
TEST_F(PListGroupTest, OperationsOfADisposedGroupSendNothing)
{
    auto group = MakeGroup(GroupRecord(5, L"A"));
    group->Dispose();
    group->RenameAsync(L"B", Recorder(events));
    group->SetGroupExpandedAsync(true, Recorder(events));
    bundle.RunAll();
    EXPECT_EQ(*events, (Events{"error 1/5 Called PListGroup::RenameAsync on a disposed object.",
                               "error 1/5 Called PListGroup::SetGroupExpandedAsync on a disposed object."}));
    EXPECT_TRUE(bundle.sender->sent.empty());
    EXPECT_FALSE(group->IsBackendExpanded());
}

// The caller may drop the group while the rename is on its way: the answer
// still reaches the callback.
TEST_F(PListGroupTest, PendingRenameKeepsTheGroupAlive)
{
    auto group = MakeGroup(GroupRecord(5, L"A"));
    // A weak pointer, so that watching the group does not itself keep it alive.
    boost::weak_ptr<PListGroup> watch = group;
    group->RenameAsync(L"B", Recorder(events));
    // From here on only the queued rename, and later the continuations kept by the sender, hold
    // the group.
    group.reset();
    bundle.RunAll();
    ASSERT_EQ(bundle.sender->sent.size(), 1u);
    EXPECT_FALSE(watch.expired());

    bundle.sender->sent[0].onAnswer(boost::make_shared<BCommand>(1), L"");
    bundle.RunAll();
    EXPECT_EQ(*events, (Events{"result", "renamed B"}));
    // The kept continuations are the last owners. The group must be gone right after this, which
    // shows that no queue or slot still holds it.
    bundle.sender->sent.clear();
    EXPECT_TRUE(watch.expired());
}

// ---- expanded flag ---------------------------------------------------------

TEST_F(PListGroupTest, ExpandingIsLocalUntilTheListReportsIt)
{
    // State 2 is collapsed, so the group starts with no difference to what the list reported.
    auto group = MakeGroup(GroupRecord(5, L"A", 2));
    EXPECT_FALSE(group->HasExpandedFlagChanged());

    group->SetGroupExpandedAsync(true, Recorder(events));
    bundle.RunAll();
    EXPECT_TRUE(bundle.sender->sent.empty());
    // The caller hears of its own result first; then "changed" tells everyone who registered.
    EXPECT_EQ(*events, (Events{"result", "changed"}));
    EXPECT_TRUE(group->IsExpanded());
    EXPECT_TRUE(group->IsBackendExpanded());
    EXPECT_TRUE(group->HasExpandedFlagChanged());

    // Passing no callback is allowed. Going back to collapsed matches the starting state again, so
    // HasExpandedFlagChanged turns false: it compares the two states and does not remember that
    // the flag was touched.
    group->SetGroupExpandedAsync(false, nullptr);
    bundle.RunAll();
    EXPECT_FALSE(group->HasExpandedFlagChanged());
    EXPECT_FALSE(group->IsExpanded());
}

// ---- advanced properties ---------------------------------------------------

PListConnectionData WithValue57(std::uint32_t value)
{
    // Everything but value 57 stays at its default, so two such records differ in that one value
    // only.
    PListConnectionData data;
    data.SetValue57(value);
    return data;
}

// Both copies keep the old value until the server agrees; an error, or a
// send the sender refuses, leaves them as they were.
TEST_F(PListGroupTest, AdvancedPropertiesChangeOnlyAfterTheServerAgrees)
{
    using Sent = qxpltest::FakePListCommandSender::Sent;
    struct Case
    {
        const char* what;
        bool accept;
        // Plays the server's reply. It is null for the refused send, where there is no command to
        // reply to, so it may be called only when accept is true.
        std::function<void(const Sent&)> end;
        Events expected;
        // Value 57 expected in both copies at the end: 9 once the server has agreed, otherwise
        // still the 1 the group started with.
        std::uint32_t value57;
    };
    const std::vector<Case> cases = {
        {"answer", true, [](const Sent& sent) { sent.onAnswer(boost::make_shared<BCommand>(1), L""); },
         Events{"result", "changed"}, 9},
        {"server error", true,
         [](const Sent& sent) { sent.onError(nullptr, qxguibackend::ErrorCode(14, 2, L"refused")); },
         Events{"error 2/14 refused"}, 1},
        {"refused send", false, nullptr, Events{"error 1/6 could not be handed to the sender"}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        events->clear();
        // The bundle outlives each pass, so the sender's mood has to be set for every case.
        bundle.sender->accept = c.accept;
        auto group = MakeGroup(GroupRecord(5, L"A", 2, false, 0, WithValue57(1)));
        group->ChangePListConnectionDataAsync(WithValue57(9), Recorder(events));
        EXPECT_TRUE(bundle.sender->sent.empty()) << "the backend copy is read on the backend dispatcher";
        bundle.RunAll();

        if (c.accept)
        {
            // Old and new record differ only in value 57, and just that parameter goes out beside
            // the group id.
            ASSERT_NO_FATAL_FAILURE(ExpectOneSentForGroup5(70, {17, 57}));
            // A copy, not a reference, because the list is cleared on the next line while the
            // continuations are still needed. Clearing it also lets the next pass find its own
            // command at sent[0].
            const Sent sent = bundle.sender->sent[0];
            bundle.sender->sent.clear();
            EXPECT_EQ(sent.command.GetParamValue<std::uint32_t>(57).second, 9u);
            // The command with the 9 is out but unanswered, so the group must still show 1.
            EXPECT_EQ(group->GetConnectionData().GetValue57(), 1u);
            c.end(sent);
            bundle.RunAll();
        }
        EXPECT_EQ(*events, c.expected);
        EXPECT_EQ(group->GetConnectionData().GetValue57(), c.value57);
        EXPECT_EQ(group->GetBackendData().GetConnectionData().GetValue57(), c.value57);
    }
}

// ---- reloads ---------------------------------------------------------------

TEST_F(PListGroupTest, RefreshSignalsEachChangedFieldInItsOrder)
{
    // Four fields change against the record below: name A to B, shared 0 to 1, permissions 1 to 3
    // and value 57 from 1 to 2. Each gives one signal, in that order.
    auto group = MakeGroup(GroupRecord(5, L"A", 2, false, 1, WithValue57(1)));
    EXPECT_TRUE(group->RefreshIfChanged(GroupRecord(5, L"B", 2, true, 3, WithValue57(2))));
    EXPECT_EQ(group->GetName(), L"A") << "the GUI copy changes on the GUI dispatcher";
    bundle.RunAll();
    EXPECT_EQ(*events, (Events{"renamed B", "shared 1", "permissions 3", "advanced 2"}));
    EXPECT_EQ(group->GetName(), L"B");
    EXPECT_EQ(group->GetSharedPermissions(), 3u);
}

TEST_F(PListGroupTest, RefreshOfFieldsWithoutSignalIsSilentButVisible)
{
    auto group = MakeGroup(GroupRecord(5, L"A", 2));
    // Changes the expanded state (2 to 1, so expanded), the own flag and four further values. The
    // numbers repeat those in the getter names where there is one, so two mixed-up fields would
    // show.
    PListGroupData next(PListGroupID(5), L"A", 1, false, true, 81, 0, PListAccountID(111), L"82", PListConnectionData(),
                        4711);
    EXPECT_TRUE(group->RefreshIfChanged(next));
    bundle.RunAll();
    EXPECT_TRUE(events->empty());
    EXPECT_TRUE(group->IsExpanded());
    EXPECT_TRUE(group->IsOwnGroup());
    EXPECT_EQ(group->GetValue81(), 81u);
    EXPECT_EQ(group->GetValue111(), PListAccountID(111));
    EXPECT_EQ(group->GetValue82(), L"82");
    EXPECT_EQ(group->GetOwnerAccountID(), 4711u);

    // The same record a second time differs in nothing: the call returns false and queues no work
    // for the GUI. The queue count is meaningful only because RunAll emptied it before.
    EXPECT_FALSE(group->RefreshIfChanged(next));
    EXPECT_EQ(bundle.gui->Queued(), 0u);
}

// ---- pushes ----------------------------------------------------------------

BCommand Push(std::uint8_t type, const std::function<void(BCommand&)>& fill)
{
    // Makes a push for group 5; fill adds whatever parameters the case needs beyond the group id.
    BCommand command(type);
    command.AddParamValue(17, std::uint32_t{5});
    fill(command);
    return command;
}

// One push with the state the group has before it and the events it must cause. An empty list
// means the push has to stay silent.
struct GroupPushCase
{
    const char* what;
    bool sharedBefore;
    std::uint32_t permissionsBefore;
    BCommand command;
    Events expected;
};

TEST_F(PListGroupTest, PushedChanges)
{
    // Pushes differ in when they signal. Permissions are reported even when 3 replaces 3, while a
    // shared push for a group already shared says nothing. A rename without parameter 10 is taken
    // as an empty name, and a properties push without 79 leaves the shared flag alone.
    const std::vector<GroupPushCase> cases = {
        {"rename", false, 0, Push(12, [](BCommand& c) { c.AddParamString(10, L"B"); }), {"renamed B"}},
        {"rename without name", false, 0, Push(12, [](BCommand&) {}), {"renamed "}},
        {"permissions",
         false,
         1,
         Push(87, [](BCommand& c) { c.AddParamValue(76, std::uint32_t{3}); }),
         {"permissions 3"}},
        {"same permissions",
         false,
         3,
         Push(87, [](BCommand& c) { c.AddParamValue(76, std::uint32_t{3}); }),
         {"permissions 3"}},
        {"shared", false, 0, Push(86, [](BCommand&) {}), {"shared 1"}},
        {"already shared", true, 0, Push(86, [](BCommand&) {}), {}},
        {"properties unshare", true, 0, Push(70, [](BCommand& c) { c.AddParamValue(79, false); }), {"shared 0"}},
        {"properties without 79", true, 0, Push(70, [](BCommand& c) { c.AddParamValue(57, std::uint32_t{1}); }), {}},
    };
    for (const GroupPushCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        events->clear();
        auto group = MakeGroup(GroupRecord(5, L"A", 2, c.sharedBefore, c.permissionsBefore));
        group->Dispose(); // pushes apply all the same
        // Picks the handler by command type, since each push has its own method on the group.
        switch (c.command.GetCommandType())
        {
        case 12:
            group->ReceivedRenameGroup(c.command);
            break;
        case 87:
            group->ReceivedSharedGroupPermissionChange(c.command);
            break;
        case 86:
            group->ReceivedGroupShared(c.command);
            break;
        // Type 70, the one type in the table not named above.
        default:
            group->ReceivedChangeGroupProperties(c.command);
        }
        bundle.RunAll();
        EXPECT_EQ(*events, c.expected);
        // Compares the full records, so a push that reached only one of the two copies fails even
        // when its signals were right.
        EXPECT_TRUE(group->GetGuiData() == group->GetBackendData());
    }
}

// ---- pushed group keys -----------------------------------------------------

TEST_F(PListGroupTest, PushedKeyGoesUnderTheIdOfTheCommand)
{
    // The group has id 5, but the command carries no parameter 17 and so reads as id 0. The key
    // must land under 0: the handler goes by the command, not by the group it was called on.
    auto group = MakeGroup(GroupRecord(5, L"A"));
    auto other = qxpltest::MakeKeyRing();
    BCommand command(93);
    command.AddParamByteArray(89, other->CreateGroupKey(0));
    group->ReceivedSetGroupKey(command);

    const auto sealed = other->EncryptStringWithGroupKey(0, L"note");
    EXPECT_EQ(bundle.data->encryption->DecryptStringWithGroupKey(0, sealed), L"note");
}

// The server may replace a group's key and there is nothing to check it
// against: the replacement is logged, never the key.
TEST_F(PListGroupTest, ReplacedKeyIsLoggedWithoutItsBytes)
{
    // MakeGroup has already given the ring a key for group 5, which is what makes the pushed one a
    // replacement.
    auto group = MakeGroup(GroupRecord(5, L"A"));
    auto other = qxpltest::MakeKeyRing();
    const auto blob = other->CreateGroupKey(5);
    BCommand command(93);
    command.AddParamValue(17, std::uint32_t{5});
    command.AddParamByteArray(89, blob);
    log.Mark();
    group->ReceivedSetGroupKey(command);

    EXPECT_EQ(log.Count("PListGroup::ReceivedSetGroupKey: the server replaced the key of group 5"), 1u);
    // Searches all that was logged since the mark for the bytes of the blob, so this covers any
    // line written by the handler.
    EXPECT_FALSE(qxgrouptest::HoldsBytes(log.Since(), blob));
    const auto sealed = other->EncryptStringWithGroupKey(5, L"note");
    EXPECT_EQ(bundle.data->encryption->DecryptStringWithGroupKey(5, sealed), L"note");

    // A first key replaces nothing.
    command.RemoveParam(17);
    // The ring holds no key for group 6 yet, so the same blob under this id must not be reported
    // as a replacement.
    command.AddParamValue(17, std::uint32_t{6});
    log.Mark();
    group->ReceivedSetGroupKey(command);
    EXPECT_FALSE(log.Contains("replaced"));
}

// A pushed key that cannot be used must not throw out of the handler, nor does the sender of the
// push get a reply; the log line is the only sign.
TEST_F(PListGroupTest, PushedKeyFailuresAreOnlyLogged)
{
    auto group = MakeGroup(GroupRecord(5, L"A"));
    BCommand junk(93);
    junk.AddParamValue(17, std::uint32_t{5});
    const std::uint8_t bytes[] = {9, 9, 9, 9};
    junk.AddParamByteArray(89, qxhelper::CreateByteArrayTupleCopy(bytes, 4));
    group->ReceivedSetGroupKey(junk);
    EXPECT_TRUE(log.Contains("CBuddyClientReceive::ReceivedSetGroupKey:  exception: "));

    // The group reaches the ring through the same bundle data, so dropping it here takes it away
    // from the existing group too. The handler must then stop at the missing ring and not try the
    // blob.
    bundle.data->encryption.reset();
    group->ReceivedSetGroupKey(junk);
    EXPECT_TRUE(log.Contains("PListGroup::ReceivedSetGroupKey: enc is NULL!"));
}

// ---- policies --------------------------------------------------------------

TEST_F(PListGroupTest, PoliciesAreNotOffered)
{
    // Each policy getter must return an empty value and log that the feature is invalid. The four
    // policy objects are checked through one field apiece, the four states against 0.
    auto group = MakeGroup(GroupRecord(5, L"A"));
    // The names are part of the expected log text, so they must match the methods letter by
    // letter, including the double t in GettMonitoringPolicyState.
    const std::vector<std::pair<const char*, std::function<bool()>>> getters = {
        {"GetMonitoringRemoteSettingsPolicy",
         [&] { return group->GetMonitoringRemoteSettingsPolicy().GetName().empty(); }},
        {"GettMonitoringPolicyState", [&] { return group->GettMonitoringPolicyState() == 0; }},
        {"GetAntiMalwareRemoteSettingsPolicy",
         [&] { return group->GetAntiMalwareRemoteSettingsPolicy().GetCreated().is_not_a_date_time(); }},
        {"GetAntiMalwarePolicyState", [&] { return group->GetAntiMalwarePolicyState() == 0; }},
        {"GetBackupRemoteSettingsPolicy", [&] { return group->GetBackupRemoteSettingsPolicy().GetPolicyId() == 0; }},
        {"GetBackupPolicyState", [&] { return group->GetBackupPolicyState() == 0; }},
        {"GetQXClientRemoteSettingsPolicy",
         [&] { return group->GetQXClientRemoteSettingsPolicy().GetModified().is_not_a_date_time(); }},
        {"GetQXClientSettingsPolicyState", [&] { return group->GetQXClientSettingsPolicyState() == 0; }},
    };
    for (const auto& getter : getters)
    {
        // The getter runs inside the first check below, so the mark has to be set before it; the
        // line found then comes from this very call.
        log.Mark();
        EXPECT_TRUE(getter.second()) << getter.first;
        EXPECT_TRUE(log.Contains(std::string("PListGroup::") + getter.first + "(): invalid feature!")) << getter.first;
    }
}

} // namespace
