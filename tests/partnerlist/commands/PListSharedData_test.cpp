// The share editors: what an apply sends and in which order, when the caller
// hears of it and with what, and what stays pending after a failure.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "partnerlist/commands/PListContactSharedData.h"
#include "partnerlist/commands/PListGroupSharedData.h"
#include "partnerlist/commands/SharedCommandParams.h"
#include "tests/partnerlist/commands/SharingTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PListTestBundle.h"

using qxguibackend::ErrorCode;
using qxguibackend::Success;
using qxpartnerlist::IPListSharedDataContact;
using qxpartnerlist::IPListSharedDataGroup;
using qxpartnerlist::PListAccountID;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::Detail::PListContactSharedData;
using qxpartnerlist::Detail::PListGroupSharedData;
using qxpltest::Account;
using qxpltest::ExpectParams;
using qxpltest::KeyAnswer;
using qxpltest::Recorder;

namespace
{
// Shows up in the expected parameters as four little-endian bytes, "05000000". The ring gets a key
// for this group only, so kGroup + 1 stands for a group without a key.
constexpr std::uint32_t kGroup = 5;
// A group's share list must leave this id out, while the contact editor treats the same number as
// an ordinary group id.
constexpr std::uint32_t kOwnAccount = 4711; // the bundle's session

// One row of a permissions answer. The wire form has no rows: PermissionsAnswer splits them into
// four columns.
struct ServerShare
{
    std::uint32_t id;
    // 0 is a valid server value: the entry is listed but not shared, and the editor leaves it out
    // of the active permissions.
    std::uint32_t permission;
    std::wstring name;
    bool flag;
};

// A permissions answer; first = 75 for a group's shares, 201 for an
// account's.
qxhelper::BCommandPtr PermissionsAnswer(const std::vector<ServerShare>& shares, std::uint8_t first = 75)
{
    // Four parallel columns, where index i in each belongs to the same share. They have equal
    // lengths here; the malformed case below breaks that on purpose by replacing the ids alone.
    std::vector<std::uint32_t> ids, permissions;
    // Bytes and not bool, because vector<bool> has no contiguous data() to hand to AddParam.
    std::vector<std::uint8_t> flags;
    std::vector<std::wstring> names;
    for (const ServerShare& share : shares)
    {
        ids.push_back(share.id);
        permissions.push_back(share.permission);
        flags.push_back(share.flag ? 1 : 0);
        names.push_back(share.name);
    }
    auto answer = qxpltest::Answer();
    // The columns sit in consecutive parameters. With first = 75 they are 75 ids, 76 permissions,
    // 77 flags and 78 names; with 201 they run from 201 to 204.
    qxpartnerlist::Detail::AddParamPackedIntegers(*answer, first, ids);
    qxpartnerlist::Detail::AddParamPackedIntegers(*answer, first + 1, permissions);
    answer->AddParam(first + 2, flags.data(), flags.size());
    answer->AddParamVectorOfString(first + 3, names);
    return answer;
}

// Gives the whole sequence of sent types, so one comparison checks order, kind and number of
// commands. Held as int, so that a mismatch prints as plain numbers.
std::vector<int> Types(const qxpltest::FakePListCommandSender& sender)
{
    std::vector<int> types;
    for (const auto& sent : sender.sent)
        types.push_back(sent.command.GetCommandType());
    return types;
}

// One outcome in total and one error together rule out both a success beside the error and a
// second call. The ASSERTs leave only this helper, not the calling test, but they keep errors[0]
// from being read when there is none.
void ExpectError(const qxpltest::Outcome<Success>& outcome, std::int32_t id, std::int32_t category)
{
    ASSERT_EQ(outcome.Count(), 1u);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0].GetId(), id);
    EXPECT_EQ(outcome.errors[0].GetCategory(), category);
}

// The fake sender keeps every continuation, and each holds its editor, which
// holds the bundle: let go of them when the test ends.
struct EditorBundle : qxpltest::PListTestBundle
{
    // A destructor body runs before the members of the base go, so sender can still be used here.
    ~EditorBundle() { sender->sent.clear(); }
};

// gtest builds a new fixture for each test, so keys, requests and pending changes do not carry
// over between tests, only between the rounds of a loop inside one.
struct GroupEditor : ::testing::Test
{
    // Declared first and therefore destroyed last: the editor, which holds the dependency, goes
    // before the bundle does.
    EditorBundle bundle;
    // Held by shared pointer because the editor's hooks keep a copy: a hook that runs late still
    // writes to a live vector, whatever became of the fixture.
    std::shared_ptr<std::vector<std::uint32_t>> added = std::make_shared<std::vector<std::uint32_t>>();
    std::shared_ptr<std::vector<std::uint32_t>> removed = std::make_shared<std::vector<std::uint32_t>>();
    std::shared_ptr<PListGroupSharedData> editor;

    // The group key has to be in the ring, as a share encrypts it for each account; without it an
    // apply ends with id 11 before anything is sent.
    GroupEditor()
    {
        Ring()->CreateGroupKey(kGroup);
        editor = Make(kGroup);
    }

    // Reads bundle.data, not the session. After a test hands the session other data, this still
    // returns the first ring.
    std::shared_ptr<qxencrypt::IBuddyDataEncryption> Ring() { return bundle.data->encryption; }
    qxpltest::FakePListCommandSender& Sender() { return *bundle.sender; }

    // Builds an editor without pending changes and empties both hook records, so a loop can call
    // it once per case. The false matches a group of one's own: reads then carry 200 = 00, as the
    // group record test shows for SetOwnGroup(true).
    std::shared_ptr<PListGroupSharedData> Make(std::uint32_t group)
    {
        added->clear();
        removed->clear();
        // Local copies for the lambdas to capture. Naming the members there would need this, and
        // the hooks would then depend on the fixture's lifetime.
        auto onAdded = added;
        auto onRemoved = removed;
        return std::make_shared<PListGroupSharedData>(
            PListGroupID(group), bundle.dependency, false,
            [onAdded](const PListAccountID& id) { onAdded->push_back(id.GetValue()); },
            [onRemoved](const PListAccountID& id) { onRemoved->push_back(id.GetValue()); });
    }

    // With the public keys in the ring an apply sends its share at once. Tests that skip this see
    // one type 94 request per account first.
    void GiveKeys(const std::vector<std::uint32_t>& accounts)
    {
        for (const std::uint32_t account : accounts)
            Ring()->AddBuddyKey(account, Account(account).publicKey);
    }

    // Only notes the wish in the editor; commands go out with Apply. Permission 0 asks for the
    // share to be removed.
    void Change(std::uint32_t account, std::uint32_t permission)
    {
        editor->ChangePermission(PListAccountID(account), permission);
    }

    // Loads the server's shares into the editor and forgets the request.
    IPListSharedDataGroup::Permissions Fill(const std::vector<ServerShare>& shares)
    {
        // The sender must be empty on entry, since exactly one request is expected afterwards.
        // Callers in a loop clear it at the end of each round.
        Recorder<IPListSharedDataGroup::Permissions> got;
        editor->GetActivePermissionsAsync(got.callback);
        bundle.RunAll();
        // ASSERT cannot be used in a function that returns a value, so the check is followed by an
        // explicit early return that avoids back() on an empty vector.
        EXPECT_EQ(Sender().sent.size(), 1u);
        if (Sender().sent.empty())
            return {};
        Sender().sent.back().onAnswer(PermissionsAnswer(shares), L"");
        bundle.RunAll();
        // Dropping the read lets the tests count from 0: the first command of the following apply
        // is sent[0].
        Sender().sent.clear();
        EXPECT_EQ(got.outcome->results.size(), 1u);
        return got.outcome->results.empty() ? IPListSharedDataGroup::Permissions() : got.outcome->results[0];
    }

    // Runs both dispatchers but answers nothing, so the commands are waiting in the sender on
    // return. The outcome lies behind a pointer, which is why the returned copy still shows what
    // arrives after later answers.
    Recorder<Success> Apply()
    {
        Recorder<Success> done;
        editor->ApplyAsync(done.callback);
        bundle.RunAll();
        return done;
    }

    // at() throws for a request that was never sent, which fails the test instead of reading past
    // the end.
    void AnswerOk(std::size_t request)
    {
        Sender().sent.at(request).onAnswer(qxpltest::Answer(), L"");
        bundle.RunAll();
    }
};
} // namespace

TEST_F(GroupEditor, ShareSendsAccountsPermissionsAndKeysThatEachAccountOpens)
{
    // Both keys are known beforehand, so the share has to be the first and only command.
    GiveKeys({11, 12});
    Change(11, 1);
    Change(12, 2);
    const auto done = Apply();

    ASSERT_EQ(Types(Sender()), (std::vector<int>{83}));
    const qxhelper::BCommand& share = Sender().sent[0].command;
    // Accounts and permissions are packed as four little-endian bytes each: 11 and 12 become
    // 0B000000 and 0C000000. The content of 92 is encrypted, so it is checked below by opening it.
    ExpectParams(share, {{17, "05000000"}, {75, "0B0000000C000000"}, {76, "0100000002000000"}, {92, "*"}});
    // The blobs follow the order of the accounts in 75: blobs[0] belongs to 11 and blobs[1] to 12.
    // Swapped blobs would leave both accounts unable to open the group key.
    const auto blobs = share.GetParamVectorOfByteArray(92).second;
    ASSERT_EQ(blobs.size(), 2u);
    EXPECT_TRUE(qxpltest::OpensFor(11, kGroup, blobs[0], *Ring()));
    EXPECT_TRUE(qxpltest::OpensFor(12, kGroup, blobs[1], *Ring()));

    // The outcome goes to the caller on the GUI side, after the hooks.
    Sender().sent[0].onAnswer(qxpltest::Answer(), L"");
    // Only the backend queue runs here, so the hooks can be seen to fire while the caller has
    // heard nothing yet. bundle.RunAll() would hide that order.
    bundle.backend->RunAll();
    EXPECT_EQ(*added, (std::vector<std::uint32_t>{11, 12}));
    EXPECT_EQ(done.outcome->Count(), 0u);
    bundle.gui->RunAll();
    EXPECT_EQ(done.outcome->results.size(), 1u);
    EXPECT_EQ(done.outcome->Count(), 1u);
    EXPECT_TRUE(removed->empty());

    // The sender was not cleared, so the size of 1 below is still the first share. The second
    // apply finds nothing pending and succeeds without a command.
    const auto again = Apply();
    EXPECT_EQ(Sender().sent.size(), 1u) << "the applied shares are committed";
    EXPECT_EQ(again.outcome->results.size(), 1u);
}

TEST_F(GroupEditor, MissingKeysAreFetchedFirstAndTheShareRetriesByItself)
{
    // No GiveKeys before this: the ring knows neither account, and the apply has to get the keys
    // itself.
    Change(11, 1);
    Change(12, 2);
    const auto done = Apply();

    // One request per account, with the account id in 200. No share goes out yet, because it could
    // not carry a blob for either account.
    ASSERT_EQ(Types(Sender()), (std::vector<int>{94, 94}));
    ExpectParams(Sender().sent[0].command, {{200, "0B000000"}});
    ExpectParams(Sender().sent[1].command, {{200, "0C000000"}});
    Sender().sent[0].onAnswer(KeyAnswer(11, Account(11).publicKey), L"");
    Sender().sent[1].onAnswer(KeyAnswer(12, Account(12).publicKey), L"");
    bundle.RunAll();

    // The caller did not apply again; the key answers alone set off the share, which lands at
    // index 2 behind the two key requests.
    ASSERT_EQ(Types(Sender()), (std::vector<int>{94, 94, 83}));
    const auto blobs = Sender().sent[2].command.GetParamVectorOfByteArray(92).second;
    ASSERT_EQ(blobs.size(), 2u);
    EXPECT_TRUE(qxpltest::OpensFor(11, kGroup, blobs[0], *Ring()));
    EXPECT_TRUE(qxpltest::OpensFor(12, kGroup, blobs[1], *Ring()));
    // Arrived keys are only a step on the way. The caller hears nothing until the share itself is
    // answered.
    EXPECT_EQ(done.outcome->Count(), 0u);
    AnswerOk(2);
    EXPECT_EQ(done.outcome->results.size(), 1u);
    EXPECT_EQ(done.outcome->Count(), 1u);
}

TEST_F(GroupEditor, KeysStillMissingAfterOneRetryGiveId8)
{
    Change(11, 1);
    const auto done = Apply();
    ASSERT_EQ(Types(Sender()), (std::vector<int>{94}));

    // A new login replaces the key ring while the request is out: the key
    // lands in the old ring, and the retry still finds none.
    auto relogin = std::make_shared<qxpltest::FakeSessionData>(*bundle.data);
    // The copied session data gets a ring of its own, so bundle.data keeps the old one, where the
    // late key ends up.
    relogin->encryption = qxpltest::MakeKeyRing();
    // With the group key present, the account's key is the only thing the retry lacks. Without
    // this line the ring would also miss the group key, which is the case that gives id 11.
    relogin->encryption->CreateGroupKey(kGroup);
    bundle.session->SetSessionData(relogin);
    Sender().sent[0].onAnswer(KeyAnswer(11, Account(11).publicKey), L"");
    bundle.RunAll();

    EXPECT_EQ(Types(Sender()), (std::vector<int>{94})) << "one retry, no second request";
    ExpectError(*done.outcome, 8, 1);
}

TEST_F(GroupEditor, AFailedKeyRequestPassesItsErrorAndSendsNothingElse)
{
    Change(11, 1);
    Change(12, 1);
    const auto done = Apply();
    ASSERT_EQ(Sender().sent.size(), 2u);
    // One request times out and the other is refused by the server. The caller gets the server's
    // error with its id, category and text, and the time-out is not reported.
    Sender().sent[0].onTimeout(94);
    Sender().sent[1].onError(qxpltest::Answer(), ErrorCode(14, 2, L"no such account"));
    bundle.RunAll();

    // Still the two key requests: no type 83 follows, not even for part of the accounts.
    EXPECT_EQ(Sender().sent.size(), 2u);
    ExpectError(*done.outcome, 14, 2);
    EXPECT_EQ(done.outcome->errors[0].GetMessage(), L"no such account");
}

TEST_F(GroupEditor, AddRemoveAndChangeGoOutInThatOrderAndCommitOnlyWhenAllSucceed)
{
    // How the server side treats one of the three commands of an apply.
    enum Step
    {
        Ok,
        Fail,
        Timeout
    };
    struct Case
    {
        const char* name;
        Step steps[3];   // share, unshare, change
        std::int32_t id; // 0: success
    };
    // A refused step gives id 7 in category 1, so the server's own 3 in category 2 does not get
    // through, unlike a failed key request. A time-out alone gives 2. With both, as in the last
    // case, 7 wins although the time-out came first.
    const Case cases[] = {
        {"all accepted", {Ok, Ok, Ok}, 0},
        {"the unshare fails", {Ok, Fail, Ok}, 7},
        {"the change times out", {Ok, Ok, Timeout}, 2},
        {"a failure beats a time-out", {Timeout, Fail, Ok}, 7},
    };
    // Outside the loop on purpose: the ring belongs to the bundle and serves every editor that
    // Make creates.
    GiveKeys({11});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A failed case leaves its changes pending in the editor, so each case starts with a new
        // one.
        editor = Make(kGroup);
        // The own account is in the list although no command may name it; the exact parameters
        // below would show it.
        Fill({{kOwnAccount, 1, L"Me", false}, {20, 1, L"Ann", false}, {21, 2, L"Bob", false}});
        // One change of each kind: 11 is not on the server and becomes a share, 20 goes from 1 to
        // 0 and becomes an unshare, 21 goes from 2 to 3 and becomes a permission change.
        Change(11, 1);
        Change(20, 0);
        Change(21, 3);
        const auto done = Apply();

        // All three are out before the first answer; no step waits for the one before it.
        ASSERT_EQ(Types(Sender()), (std::vector<int>{83, 84, 87}));
        ExpectParams(Sender().sent[0].command, {{17, "05000000"}, {75, "0B000000"}, {76, "01000000"}, {92, "*"}});
        ExpectParams(Sender().sent[1].command, {{17, "05000000"}, {75, "14000000"}});
        // For the single account 21, parameter 76 carries two numbers: 4, and then the new
        // permission 3.
        ExpectParams(Sender().sent[2].command, {{17, "05000000"}, {75, "15000000"}, {76, "0400000003000000"}});
        for (std::size_t i = 0; i < 3; ++i)
        {
            const auto& sent = Sender().sent[i];
            switch (c.steps[i])
            {
            case Ok:
                sent.onAnswer(qxpltest::Answer(), L"");
                break;
            case Fail:
                sent.onError(qxpltest::Answer(), ErrorCode(3, 2, L""));
                break;
            case Timeout:
                sent.onTimeout(sent.command.GetCommandType());
                break;
            }
            bundle.RunAll();
            // The third answer is the last one, after which an outcome is due, so the check covers
            // the first two only.
            if (i < 2)
            {
                EXPECT_EQ(done.outcome->Count(), 0u) << "an outcome before the last answer";
            }
        }

        if (c.id == 0)
        {
            EXPECT_EQ(done.outcome->results.size(), 1u);
            EXPECT_EQ(done.outcome->Count(), 1u);
        }
        else
        {
            ExpectError(*done.outcome, c.id, 1);
        }
        // Hooks follow their own step and not the whole apply. When only the unshare fails, added
        // holds 11 and removed stays empty, although the caller gets an error.
        EXPECT_EQ(*added, c.steps[0] == Ok ? std::vector<std::uint32_t>{11} : std::vector<std::uint32_t>{});
        EXPECT_EQ(*removed, c.steps[1] == Ok ? std::vector<std::uint32_t>{20} : std::vector<std::uint32_t>{});

        Sender().sent.clear();
        const auto again = Apply();
        if (c.id == 0)
        {
            EXPECT_TRUE(Sender().sent.empty());
            EXPECT_EQ(again.outcome->results.size(), 1u);
        }
        else
        {
            // Accepted steps stay pending too: after one failure the next apply sends all three
            // again, including the share the server already took.
            EXPECT_EQ(Types(Sender()), (std::vector<int>{83, 84, 87})) << "nothing was committed";
        }
        // These repeated commands stay unanswered; the Fill of the next round needs an empty
        // sender.
        Sender().sent.clear();
    }
}

TEST_F(GroupEditor, RefusedSendsEndTheApplyOnceWithId6)
{
    GiveKeys({11});
    Fill({{20, 1, L"Ann", false}});
    Change(11, 1);
    Change(20, 0);
    // Set after Fill, whose own request has to get through.
    Sender().accept = false;
    const auto done = Apply();

    // Refused commands are not kept by the fake. Share and unshare are both turned away, yet the
    // caller gets a single error.
    EXPECT_TRUE(Sender().sent.empty());
    ExpectError(*done.outcome, 6, 1);
    EXPECT_EQ(done.outcome->errors[0].GetMessage(), L"could not be handed to the sender");
    EXPECT_TRUE(added->empty());
    EXPECT_TRUE(removed->empty());
}

TEST_F(GroupEditor, NothingToSendAnswersSuccessAtOnce)
{
    struct Case
    {
        const char* name;
        std::vector<ServerShare> server;
        // Account and permission, applied in this order, so a later entry for the same account
        // replaces the earlier one.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> changes;
    };
    // What counts is the difference from the server's state, not whether something was touched. 11
    // goes 0, 1, 0 and 20 goes 1, 2, 1, so both end where they began. An entry the server lists
    // with 0 is not shared, so there is nothing to remove either.
    const Case cases[] = {
        {"no change", {}, {}},
        {"a new share set back to 0", {}, {{11, 1}, {11, 0}}},
        {"a permission set back to its active value", {{20, 1, L"Ann", false}}, {{20, 2}, {20, 1}}},
        {"a share the server lists with 0", {{22, 0, L"Cy", false}}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        editor = Make(kGroup);
        // Skipped for an empty list: an apply needs no earlier read.
        if (!c.server.empty())
            Fill(c.server);
        for (const auto& change : c.changes)
            Change(change.first, change.second);
        const auto done = Apply();
        EXPECT_TRUE(Sender().sent.empty());
        EXPECT_EQ(done.outcome->results.size(), 1u);
        EXPECT_EQ(done.outcome->Count(), 1u);
    }
}

TEST_F(GroupEditor, ActivePermissionsLeaveOutTheOwnAccountAndUnsharedEntries)
{
    Recorder<IPListSharedDataGroup::Permissions> got;
    editor->GetActivePermissionsAsync(got.callback);
    bundle.RunAll();
    ASSERT_EQ(Sender().sent.size(), 1u);
    EXPECT_EQ(Sender().sent[0].command.GetCommandType(), 85);
    // 200 is a single byte here and tells whose group it is; the group record test below covers
    // both values.
    ExpectParams(Sender().sent[0].command, {{17, "05000000"}, {200, "00"}, {254, "03"}});

    Sender().sent[0].onAnswer(
        PermissionsAnswer(
            {{kOwnAccount, 1, L"Me", false}, {20, 1, L"Ann", true}, {22, 0, L"Cy", false}, {21, 3, L"Bob", false}}),
        L"");
    bundle.RunAll();

    ASSERT_EQ(got.outcome->results.size(), 1u);
    const auto& shares = got.outcome->results[0];
    // Four entries went in. The own account 4711 and the entry 22 with permission 0 are dropped;
    // 20 and 21 stay in the server's order.
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[0].id, PListAccountID(20));
    EXPECT_EQ(shares[0].name, L"Ann");
    EXPECT_EQ(shares[0].permission, 1u);
    EXPECT_TRUE(shares[0].flag);
    EXPECT_EQ(shares[1].id, PListAccountID(21));
    EXPECT_EQ(shares[1].name, L"Bob");
    EXPECT_EQ(shares[1].permission, 3u);
    EXPECT_FALSE(shares[1].flag);
}

TEST_F(GroupEditor, ASecondReadUpdatesEntriesAndKeepsWhatWasChangedHere)
{
    Fill({{20, 1, L"Ann", false}, {21, 1, L"Bob", false}});
    Change(21, 3);
    // The server now reports 2 and a new name for 20, which the editor takes over. For 21 it still
    // reports 1, but the pending 3 is kept and also returned.
    const auto shares = Fill({{20, 2, L"Ann B.", true}, {21, 1, L"Bob", false}});

    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[0].id, PListAccountID(20));
    EXPECT_EQ(shares[0].permission, 2u);
    EXPECT_EQ(shares[0].name, L"Ann B.");
    EXPECT_EQ(shares[1].id, PListAccountID(21));
    EXPECT_EQ(shares[1].permission, 3u);

    const auto done = Apply();
    // The new value of 20 came from the server and is no change of the caller's, so only 21 is
    // sent.
    ASSERT_EQ(Types(Sender()), (std::vector<int>{87}));
    ExpectParams(Sender().sent[0].command, {{17, "05000000"}, {75, "15000000"}, {76, "0400000003000000"}});
}

TEST_F(GroupEditor, ActivePermissionsFailEachWayOnce)
{
    qxtestlog::LogCapture log;
    enum Step
    {
        ServerError,
        Timeout,
        Refused,
        Malformed
    };
    struct Case
    {
        const char* name;
        Step step;
        std::int32_t id;
        std::int32_t category;
    };
    // A server error keeps its own id and category; the three failures found on this side use
    // category 1.
    const Case cases[] = {
        {"server error", ServerError, 14, 2},
        {"time-out", Timeout, 2, 1},
        {"refused send", Refused, 6, 1},
        {"more ids than permissions", Malformed, 8, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All cases run on the same editor, so each round also shows that a failed read does not
        // block the next one.
        Sender().sent.clear();
        Sender().accept = c.step != Refused;
        log.Mark();
        Recorder<IPListSharedDataGroup::Permissions> got;
        editor->GetActivePermissionsAsync(got.callback);
        bundle.RunAll();
        // A refused send leaves no entry to answer; its error has to come without one.
        if (c.step != Refused)
        {
            ASSERT_EQ(Sender().sent.size(), 1u);
            const auto& sent = Sender().sent[0];
            if (c.step == ServerError)
                sent.onError(qxpltest::Answer(), ErrorCode(14, 2, L""));
            else if (c.step == Timeout)
                sent.onTimeout(85);
            else
            {
                auto answer = PermissionsAnswer({{20, 1, L"Ann", false}, {21, 1, L"Bob", false}});
                // Parameter 75 now has three ids against two entries in the other columns, so the
                // third id has no permission.
                qxpartnerlist::Detail::AddParamPackedIntegers(*answer, 75, {20, 21, 22});
                sent.onAnswer(answer, L"");
            }
            bundle.RunAll();
        }
        ASSERT_EQ(got.outcome->errors.size(), 1u);
        EXPECT_TRUE(got.outcome->results.empty());
        EXPECT_EQ(got.outcome->errors[0].GetId(), c.id);
        EXPECT_EQ(got.outcome->errors[0].GetCategory(), c.category);
        // Compares two bools: the line must be there for the malformed answer and absent in the
        // other cases.
        EXPECT_EQ(log.Contains("PListSharedData::GetActivePermissionsAsync: malformed permissions answer"),
                  c.step == Malformed);
    }
}

TEST(SharedDataEditor, AnApplyWithoutWhatTheShareNeedsGivesId11AndSendsNothing)
{
    struct Case
    {
        const char* name;
        // Takes one requirement away after the rest has been set up.
        std::function<void(EditorBundle&)> take;
        std::uint32_t group;
    };
    const Case cases[] = {
        {"no key ring in the session",
         [](EditorBundle& bundle)
         {
             auto data = std::make_shared<qxpltest::FakeSessionData>(*bundle.data);
             data->encryption = nullptr;
             bundle.session->SetSessionData(data);
         },
         kGroup},
        {"no session",
         [](EditorBundle& bundle)
         {
             bundle.session->SetSessionData(nullptr);
             bundle.dependency->RefreshSessionData();
         },
         kGroup},
        {"no key for the group", [](EditorBundle&) {}, kGroup + 1},
    };
    // Each round has a bundle of its own, because the cases damage the session.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EditorBundle bundle;
        // Group key and account key are both present at first, so each case lacks just one thing.
        // In the last case the ring has a key for group 5 while the editor works on group 6.
        bundle.data->encryption->CreateGroupKey(kGroup);
        bundle.data->encryption->AddBuddyKey(11, Account(11).publicKey);
        auto editor =
            std::make_shared<PListGroupSharedData>(PListGroupID(c.group), bundle.dependency, false, nullptr, nullptr);
        // Runs after the editor was built, so the apply must look at the session when it runs and
        // not rely on what was there at construction.
        c.take(bundle);
        editor->ChangePermission(PListAccountID(11), 1);
        Recorder<Success> done;
        editor->ApplyAsync(done.callback);
        bundle.RunAll();

        EXPECT_TRUE(bundle.sender->sent.empty());
        ExpectError(*done.outcome, 11, 1);
    }
}

TEST(SharedDataEditor, TheGroupRecordTellsWhetherTheGroupIsAnotherAccounts)
{
    for (const bool own : {true, false})
    {
        SCOPED_TRACE(own ? "own group" : "another account's group");
        EditorBundle bundle;
        qxpartnerlist::Detail::PListGroupData group;
        group.SetID(PListGroupID(kGroup));
        group.SetOwnGroup(own);
        // Uses the constructor that takes a group record instead of an id and a bool.
        auto editor = std::make_shared<PListGroupSharedData>(group, bundle.dependency, nullptr, nullptr);
        EXPECT_EQ(editor->GetID(), PListGroupID(kGroup));
        Recorder<IPListSharedDataGroup::Permissions> got;
        editor->GetActivePermissionsAsync(got.callback);
        bundle.RunAll();
        ASSERT_EQ(bundle.sender->sent.size(), 1u);
        // An own group sends 200 = 00, another account's group 01; the rest of the request is the
        // same.
        ExpectParams(bundle.sender->sent[0].command, {{17, "05000000"}, {200, own ? "00" : "01"}, {254, "03"}});
    }
}

TEST(ContactEditor, SharesGroupsWithTheAccountAndKeepsEveryGroupId)
{
    EditorBundle bundle;
    bundle.data->encryption->CreateGroupKey(kGroup);
    bundle.data->encryption->AddBuddyKey(11, Account(11).publicKey);
    // Empty hooks are allowed: the share below is accepted and completes without them.
    auto editor = std::make_shared<PListContactSharedData>(PListAccountID(11), bundle.dependency, nullptr, nullptr);
    EXPECT_EQ(editor->GetID(), PListAccountID(11));

    Recorder<IPListSharedDataContact::Permissions> got;
    editor->GetActivePermissionsAsync(got.callback);
    bundle.RunAll();
    ASSERT_EQ(bundle.sender->sent.size(), 1u);
    EXPECT_EQ(bundle.sender->sent[0].command.GetCommandType(), 120);
    // Here 200 holds the account in four bytes, whereas in a group's request it is a one-byte
    // flag.
    ExpectParams(bundle.sender->sent[0].command, {{200, "0B000000"}, {254, "03"}});
    // Group ids are no account ids: a group numbered like the own account is
    // an ordinary share.
    bundle.sender->sent[0].onAnswer(PermissionsAnswer({{kOwnAccount, 1, L"Home", false}}, 201), L"");
    bundle.RunAll();
    ASSERT_EQ(got.outcome->results.size(), 1u);
    ASSERT_EQ(got.outcome->results[0].size(), 1u);
    EXPECT_EQ(got.outcome->results[0][0].id, PListGroupID(kOwnAccount));

    // Only group 5 is changed. The active share of group 4711 must not show up in the command that
    // follows.
    editor->ChangePermission(PListGroupID(kGroup), 2);
    Recorder<Success> done;
    editor->ApplyAsync(done.callback);
    bundle.RunAll();
    ASSERT_EQ(bundle.sender->sent.size(), 2u);
    const qxhelper::BCommand& share = bundle.sender->sent[1].command;
    EXPECT_EQ(share.GetCommandType(), 83);
    // Same command type as a group's share but seen from the account: 200 names the one account,
    // and 201 to 203 list groups, permissions and encrypted keys.
    ExpectParams(share, {{200, "0B000000"}, {201, "05000000"}, {202, "02000000"}, {203, "*"}});
    const auto blobs = share.GetParamVectorOfByteArray(203).second;
    ASSERT_EQ(blobs.size(), 1u);
    // The blob holds the key of group 5, encrypted for account 11; the index follows the groups in
    // 201.
    EXPECT_TRUE(qxpltest::OpensFor(11, kGroup, blobs[0], *bundle.data->encryption));

    bundle.sender->sent[1].onAnswer(qxpltest::Answer(), L"");
    bundle.RunAll();
    EXPECT_EQ(done.outcome->results.size(), 1u);
    EXPECT_EQ(done.outcome->Count(), 1u);
}
