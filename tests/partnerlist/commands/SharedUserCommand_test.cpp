// The sharing commands of one account (a contact) with many groups: what each
// command carries, and how its one public-key request ends.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "partnerlist/commands/SharedUserCommand.h"
#include "tests/partnerlist/commands/SharingTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PListFakes.h"

using qxguibackend::ErrorCode;
using qxguibackend::Success;
using qxpartnerlist::Detail::SharedUserCommand;
using qxpltest::Account;
using qxpltest::ExpectParams;
using qxpltest::KeyAnswer;

namespace
{
// The account appears as 0B000000 in the parameters below.
constexpr std::uint32_t kAccount = 11;

} // namespace

TEST(SharedUserCommand, ShareCarriesGroupsPermissionsAndEachGroupKeyForTheAccount)
{
    auto ring = qxpltest::MakeKeyRing();
    ring->CreateGroupKey(5);
    ring->CreateGroupKey(6);
    ring->AddBuddyKey(kAccount, Account(kAccount).publicKey);

    // One account is shared with several groups, so every blob is sealed for the same account and
    // only the group key inside differs. Both group keys have to be in the ring beforehand.
    const qxhelper::BCommand share = SharedUserCommand().BuildShareCommand(kAccount, {5, 6}, {1, 2}, ring);

    EXPECT_EQ(share.GetCommandType(), 83);
    // The roles sit under other ids than in the group's share command: the account is 200, the
    // groups 201, the permissions 202 and the sealed keys 203.
    ExpectParams(share, {{200, "0B000000"}, {201, "0500000006000000"}, {202, "0100000002000000"}, {203, "*"}});
    const auto blobs = share.GetParamVectorOfByteArray(203).second;
    ASSERT_EQ(blobs.size(), 2u);
    // The blobs follow the order of the groups, the first for group 5 and the second for group 6.
    EXPECT_TRUE(qxpltest::OpensFor(kAccount, 5, blobs[0], *ring));
    EXPECT_TRUE(qxpltest::OpensFor(kAccount, 6, blobs[1], *ring));
}

TEST(SharedUserCommand, EachCommandWritesItsParameters)
{
    // Only the share command reads the ring; it needs the key of group 5 and the account's public
    // key, while the other commands are built without one.
    auto ring = qxpltest::MakeKeyRing();
    ring->CreateGroupKey(5);
    ring->AddBuddyKey(kAccount, Account(kAccount).publicKey);
    // The change command moves every id one parameter up against share and
    // unshare.
    qxpltest::ExpectCommands({
        {"change",
         [] {
             // Each permission carries its size in front, so {3, 1} becomes 04000000 03000000
             // 04000000 01000000 under 203, the id that holds sealed keys in a share.
             return SharedUserCommand().BuildChangePermissionsCommand(kAccount, {5, 6}, {3, 1});
         },
         87,
         {{201, "0B000000"}, {202, "0500000006000000"}, {203, "04000000030000000400000001000000"}}},
        {"unshare",
         [] {
             // With an empty group list 201 is left out altogether. Sharing without permissions
             // likewise drops 202, but the sealed keys stay at 203 and do not move up.
             return SharedUserCommand().BuildUnshareCommand(kAccount, {5, 6});
         },
         84,
         {{200, "0B000000"}, {201, "0500000006000000"}}},
        {"unshare of no group",
         [] { return SharedUserCommand().BuildUnshareCommand(kAccount, {}); },
         84,
         {{200, "0B000000"}}},
        {"share without permissions",
         [&ring] { return SharedUserCommand().BuildShareCommand(kAccount, {5}, {}, ring); },
         83,
         {{200, "0B000000"}, {201, "05000000"}, {203, "*"}}},
        {"permissions",
         [] { return SharedUserCommand().BuildGetPermissionsCommand(kAccount); },
         120,
         {{200, "0B000000"}, {254, "03"}}},
    });
}

TEST(SharedUserCommand, PermissionsAnswerGivesFourParallelLists)
{
    auto answer = qxpltest::Answer();
    const std::uint8_t groups[] = {5, 0, 0, 0, 6, 0, 0, 0};
    answer->AddParam(201, groups, sizeof groups);
    // Nine bytes give the two values 1 and 2; the single byte left over is dropped and does not
    // become a third permission.
    const std::uint8_t permissions[] = {1, 0, 0, 0, 2, 0, 0, 0, 9};
    answer->AddParam(202, permissions, sizeof permissions);
    // Each flag is one byte, and any value other than zero counts as true, as the 7 shows.
    const std::uint8_t flags[] = {0, 7};
    answer->AddParam(203, flags, sizeof flags);
    answer->AddParamVectorOfString(204, {L"Home", L"Work"});

    const qxpltest::PermissionLists lists = qxpltest::ParsePermissions(SharedUserCommand(), answer);
    EXPECT_EQ(lists.ids, (std::vector<std::uint32_t>{5, 6}));
    EXPECT_EQ(lists.values, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(lists.flags, (std::vector<bool>{false, true}));
    EXPECT_EQ(lists.names, (std::vector<std::wstring>{L"Home", L"Work"}));
}

TEST(SharedUserCommand, HasAllBuddyKeysLooksAtTheAccountOnly)
{
    auto ring = qxpltest::MakeKeyRing();
    // An empty group list does not help here: the one key that matters is the account's, so the
    // answer is false until that key is added.
    EXPECT_FALSE(SharedUserCommand().HasAllBuddyKeys(kAccount, {}, ring));
    ring->AddBuddyKey(kAccount, Account(kAccount).publicKey);
    // The ring holds no key for groups 5 and 6, and the answer is still true. A true result
    // therefore does not promise that a share can be built.
    EXPECT_TRUE(SharedUserCommand().HasAllBuddyKeys(kAccount, {5, 6}, ring));
    EXPECT_FALSE(SharedUserCommand().HasAllBuddyKeys(kAccount, {5}, nullptr));
}

TEST(SharedUserCommand, KeyRequestEndsOnceForEveryWayItCanGo)
{
    qxtestlog::LogCapture log;
    enum Step
    {
        None, // the key is there before the request
        Key,
        OtherKey, // the answer names another account
        BadKey,
        ServerError,
        Timeout,
        Refused,
    };
    struct Case
    {
        const char* name;
        Step step;
        std::int32_t id; // 0: success
        std::int32_t category;
        bool imported;
        const char* logged;
    };
    // A key that is already there counts as success, whereas the group command ends such a request
    // with error 8. Here 8 is left for an answer that names the wrong account.
    const Case cases[] = {
        {"key already there", None, 0, 0, true, nullptr},
        {"key answered", Key, 0, 0, true, nullptr},
        {"answer for another account", OtherKey, 8, 1, false,
         "SharedUserCommand::RequestMissingKeys: key answer names account 12, asked for 11"},
        {"key does not import", BadKey, 11, 1, false, "SharedUserCommand::RequestMissingKeys: import public key: "},
        {"server error", ServerError, 14, 2, false, nullptr},
        {"time-out", Timeout, 2, 1, false, nullptr},
        {"refused send", Refused, 6, 1, false, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Mark();
        auto ring = qxpltest::MakeKeyRing();
        if (c.step == None)
            ring->AddBuddyKey(kAccount, Account(kAccount).publicKey);
        auto sender = std::make_shared<qxpltest::FakePListCommandSender>();
        // The refusal has to be set before the request, since the command is handed to the sender
        // within that call.
        sender->accept = c.step != Refused;
        qxpltest::Recorder<Success> done;

        // The command is a temporary that is gone after this statement, so every answer played
        // below reaches callbacks that have outlived it.
        SharedUserCommand().RequestMissingKeys(kAccount, {5}, ring, sender, done.callback);

        // These two cases leave no stored request, because one has nothing to ask and the other is
        // turned away. Both must have ended by the time the call returns.
        const bool asks = c.step != None && c.step != Refused;
        ASSERT_EQ(sender->sent.size(), asks ? 1u : 0u);
        if (asks)
        {
            const auto& sent = sender->sent[0];
            EXPECT_EQ(sent.command.GetCommandType(), 94);
            ExpectParams(sent.command, {{200, "0B000000"}});
            // An open request must not report anything yet; together with the count of one further
            // down, this ties the outcome to the answer.
            EXPECT_EQ(done.outcome->Count(), 0u);
            switch (c.step)
            {
            case Key:
                sent.onAnswer(KeyAnswer(kAccount, Account(kAccount).publicKey), L"");
                break;
            case OtherKey:
                // The key itself is valid and belongs to account 12; only the mismatch with the
                // requested 11 makes the request fail.
                sent.onAnswer(KeyAnswer(12, Account(12).publicKey), L"");
                break;
            case BadKey:
                sent.onAnswer(KeyAnswer(kAccount, qxhelper::CreateZeroedByteArrayTuple(12)), L"");
                break;
            case ServerError:
                sent.onError(qxpltest::Answer(), ErrorCode(14, 2, L"refused"));
                break;
            case Timeout:
                sent.onTimeout(94);
                break;
            default:
                break;
            }
        }

        // The count covers results and errors alike, so a success followed by an error would fail
        // here before either list is looked at.
        ASSERT_EQ(done.outcome->Count(), 1u);
        if (c.id == 0)
        {
            EXPECT_EQ(done.outcome->results.size(), 1u);
        }
        else
        {
            ASSERT_EQ(done.outcome->errors.size(), 1u);
            EXPECT_EQ(done.outcome->errors[0].GetId(), c.id);
            EXPECT_EQ(done.outcome->errors[0].GetCategory(), c.category);
        }
        EXPECT_EQ(ring->HasBuddyKey(kAccount), c.imported);
        // A key under the wrong name must not be stored for the account it names either, so 12
        // stays unknown in every case.
        EXPECT_FALSE(ring->HasBuddyKey(12));
        if (c.logged)
        {
            EXPECT_TRUE(log.Contains(c.logged));
        }
    }
}
