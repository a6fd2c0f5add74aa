// The sharing commands of one group: what each command carries, and how a
// batch of public-key requests ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto/CEncryptionError.h"
#include "partnerlist/commands/SharedGroupCommand.h"
#include "tests/partnerlist/commands/SharingTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PListFakes.h"

using qxguibackend::ErrorCode;
using qxguibackend::Success;
using qxpartnerlist::Detail::SharedGroupCommand;
using qxpltest::Account;
using qxpltest::ExpectParams;
using qxpltest::KeyAnswer;

namespace
{
constexpr std::uint32_t kSharedGroup = 5;

// The ring knows the key of group 5 but no account's public key, so each test decides which
// accounts are missing one.
std::shared_ptr<qxencrypt::BuddyDataEncryption> RingWithGroupKey()
{
    auto ring = qxpltest::MakeKeyRing();
    ring->CreateGroupKey(kSharedGroup);
    return ring;
}

} // namespace

TEST(SharedGroupCommand, ShareCarriesAccountsPermissionsAndAKeyThatOnlyItsAccountOpens)
{
    auto ring = RingWithGroupKey();
    ring->AddBuddyKey(11, Account(11).publicKey);
    ring->AddBuddyKey(12, Account(12).publicKey);

    // The two lists are parallel: account 11 gets permission 1 and account 12 gets permission 2.
    const qxhelper::BCommand share = SharedGroupCommand(false).BuildShareCommand(kSharedGroup, {11, 12}, {1, 2}, ring);

    EXPECT_EQ(share.GetCommandType(), 83);
    // Numbers are written as four bytes, low byte first: group 5 is 05000000 and account 11 is
    // 0B000000. The sealed keys under 92 get no fixed bytes here and are judged below by who can
    // open them.
    ExpectParams(share, {{17, "05000000"}, {75, "0B0000000C000000"}, {76, "0100000002000000"}, {92, "*"}});
    const auto blobs = share.GetParamVectorOfByteArray(92).second;
    ASSERT_EQ(blobs.size(), 2u);
    // The blobs follow the order of the accounts. This check comes with the two below because a
    // blob that opened for everybody would pass those alone.
    EXPECT_FALSE(qxpltest::OpensFor(12, kSharedGroup, blobs[0], *ring));
    EXPECT_TRUE(qxpltest::OpensFor(11, kSharedGroup, blobs[0], *ring));
    EXPECT_TRUE(qxpltest::OpensFor(12, kSharedGroup, blobs[1], *ring));
}

TEST(SharedGroupCommand, EachCommandWritesItsParameters)
{
    auto ring = RingWithGroupKey();
    ring->AddBuddyKey(11, Account(11).publicKey);
    // An empty list leaves its parameter out instead of writing an empty one: unsharing nobody has
    // no 75, and sharing without permissions has no 76. In the permission queries parameter 200
    // mirrors the constructor's flag, 00 for false and 01 for true.
    qxpltest::ExpectCommands({
        {"unshare",
         [] {
             return SharedGroupCommand(false).BuildUnshareCommand(kSharedGroup, {11, 12});
         },
         84,
         {{17, "05000000"}, {75, "0B0000000C000000"}}},
        {"unshare of nobody",
         [] { return SharedGroupCommand(false).BuildUnshareCommand(kSharedGroup, {}); },
         84,
         {{17, "05000000"}}},
        {"change: permissions as an integer vector",
         [] {
             // Here each permission is preceded by its size of four bytes, so {3, 1} becomes
             // 04000000 03000000 04000000 01000000. The share command packs the bare values
             // instead, so the two forms of 76 are not interchangeable.
             return SharedGroupCommand(false).BuildChangePermissionsCommand(kSharedGroup, {11, 12}, {3, 1});
         },
         87,
         {{17, "05000000"}, {75, "0B0000000C000000"}, {76, "04000000030000000400000001000000"}}},
        {"share without permissions",
         [&ring] { return SharedGroupCommand(false).BuildShareCommand(kSharedGroup, {11}, {}, ring); },
         83,
         {{17, "05000000"}, {75, "0B000000"}, {92, "*"}}},
        {"permissions of an own group",
         [] { return SharedGroupCommand(false).BuildGetPermissionsCommand(kSharedGroup); },
         85,
         {{17, "05000000"}, {200, "00"}, {254, "03"}}},
        {"permissions of another's group",
         [] { return SharedGroupCommand(true).BuildGetPermissionsCommand(kSharedGroup); },
         85,
         {{17, "05000000"}, {200, "01"}, {254, "03"}}},
    });
}

TEST(SharedGroupCommand, ShareWithoutAGroupKeyOrAKeyRingThrows)
{
    auto ring = qxpltest::MakeKeyRing();
    // The account's key is present, so the missing group key is the only reason left for the first
    // throw.
    ring->AddBuddyKey(11, Account(11).publicKey);
    EXPECT_THROW(SharedGroupCommand(false).BuildShareCommand(kSharedGroup, {11}, {1}, ring), qxhelper::CEncryptionError);
    EXPECT_THROW(SharedGroupCommand(false).BuildShareCommand(kSharedGroup, {11}, {1}, nullptr), qxhelper::CEncryptionError);
}

TEST(SharedGroupCommand, PermissionsAnswerGivesFourParallelLists)
{
    auto answer = qxpltest::Answer();
    // Two values, each byte of the second in its place, and a stray half.
    const std::uint8_t accounts[] = {11, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 13, 0};
    // Ten bytes hold two whole values. The bytes 04 03 02 01 read as 0x01020304, low byte first,
    // and the trailing 13, 0 is dropped instead of being taken for account 13.
    answer->AddParam(75, accounts, sizeof accounts);
    const std::uint8_t permissions[] = {1, 0, 0, 0, 2, 0, 0, 0};
    answer->AddParam(76, permissions, sizeof permissions);
    const std::uint8_t flags[] = {1, 0};
    answer->AddParam(77, flags, sizeof flags);
    answer->AddParamVectorOfString(78, {L"Ann", L"Bob"});

    SharedGroupCommand command(false);
    // The lists are kept because the second parse below has to start from filled ones; with fresh
    // lists a parser that only appends would go unnoticed.
    qxpltest::PermissionLists lists = qxpltest::ParsePermissions(command, answer);
    EXPECT_EQ(lists.ids, (std::vector<std::uint32_t>{11, 0x01020304}));
    EXPECT_EQ(lists.values, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(lists.flags, (std::vector<bool>{true, false}));
    EXPECT_EQ(lists.names, (std::vector<std::wstring>{L"Ann", L"Bob"}));

    // Lists that held an earlier answer come back empty for an answer without
    // the four parameters.
    command.ParsePermissionsAnswer(qxpltest::Answer(), lists.ids, lists.values, lists.flags, lists.names);
    EXPECT_TRUE(lists.ids.empty() && lists.values.empty() && lists.flags.empty() && lists.names.empty());
}

TEST(SharedGroupCommand, HasAllBuddyKeysOnlyWhenEveryAccountHasOne)
{
    auto ring = qxpltest::MakeKeyRing();
    ring->AddBuddyKey(11, Account(11).publicKey);
    SharedGroupCommand command(false);
    // With no accounts nothing can be missing, so the answer is true; a null ring gives false when
    // an account is asked about.
    EXPECT_TRUE(command.HasAllBuddyKeys(kSharedGroup, {}, ring));
    EXPECT_TRUE(command.HasAllBuddyKeys(kSharedGroup, {11}, ring));
    EXPECT_FALSE(command.HasAllBuddyKeys(kSharedGroup, {11, 12}, ring));
    EXPECT_FALSE(command.HasAllBuddyKeys(kSharedGroup, {11}, nullptr));
}

namespace
{
// Each test gets a fresh fixture. The command is held by a shared pointer so that a test can
// destroy it while requests are still open.
struct KeyBatch : ::testing::Test
{
    std::shared_ptr<qxencrypt::BuddyDataEncryption> ring = RingWithGroupKey();
    std::shared_ptr<qxpltest::FakePListCommandSender> sender = std::make_shared<qxpltest::FakePListCommandSender>();
    std::shared_ptr<SharedGroupCommand> command = std::make_shared<SharedGroupCommand>(false);

    // The recorder can be returned before any answer has come, because the callback and the
    // returned copy share one outcome; later answers show up there.
    qxpltest::Recorder<Success> Request(const std::vector<std::uint32_t>& accounts)
    {
        qxpltest::Recorder<Success> done;
        command->RequestMissingKeys(kSharedGroup, accounts, ring, sender, done.callback);
        return done;
    }
    // The index counts requests in the order they were sent, not accounts; at() throws if the
    // command sent fewer than the test expects.
    void AnswerKey(std::size_t request, std::uint32_t account, const qxhelper::ByteArrayTuple& key)
    {
        sender->sent.at(request).onAnswer(KeyAnswer(account, key), L"");
    }
};
} // namespace

TEST_F(KeyBatch, AsksForEachMissingKeyAtOnceAndImportsTheAnswers)
{
    ring->AddBuddyKey(13, Account(13).publicKey);
    const auto done = Request({11, 13, 12});

    // Account 13 already has a key, so three accounts lead to two requests, for 11 and then 12,
    // both sent before either is answered.
    ASSERT_EQ(sender->sent.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(sender->sent[i].command.GetCommandType(), 94);
        ExpectParams(sender->sent[i].command, {{200, i == 0 ? "0B000000" : "0C000000"}});
    }
    // The answers come in reverse order, so the batch has to match them to their requests and wait
    // for the last one, not for the last account.
    AnswerKey(1, 12, Account(12).publicKey);
    EXPECT_EQ(done.outcome->Count(), 0u);
    AnswerKey(0, 11, Account(11).publicKey);

    ASSERT_EQ(done.outcome->results.size(), 1u);
    EXPECT_TRUE(done.outcome->errors.empty());
    // Opening the blobs shows that each key was stored under its own account; merely having a key
    // for 11 and 12 would not reveal a swap.
    const auto share = command->BuildShareCommand(kSharedGroup, {11, 12}, {1, 1}, ring);
    const auto blobs = share.GetParamVectorOfByteArray(92).second;
    ASSERT_EQ(blobs.size(), 2u);
    EXPECT_TRUE(qxpltest::OpensFor(11, kSharedGroup, blobs[0], *ring));
    EXPECT_TRUE(qxpltest::OpensFor(12, kSharedGroup, blobs[1], *ring));
}

TEST_F(KeyBatch, AKeyThatCameMeanwhileIsReplacedAndNotedWithoutItsBytes)
{
    qxtestlog::LogCapture log;
    const auto done = Request({11});
    // The key was missing when the request went out and is added before the answer, which is the
    // only way to reach the replacing branch in this test.
    ring->AddBuddyKey(11, Account(11).publicKey);
    AnswerKey(0, 11, Account(11).publicKey);

    EXPECT_EQ(done.outcome->results.size(), 1u);
    EXPECT_TRUE(log.Contains("SharedGroupCommand::RequestMissingKeys: replacing the public key of account 11"));
    // Thirty-two hex digits are the first 16 bytes of the key, enough to notice it even if the log
    // cut it short.
    EXPECT_FALSE(log.Contains(qxpltest::Hex(Account(11).publicKey).substr(0, 32)));
}

// A batch with nothing to ask for ends as an error, not a success, and does so before the request
// call returns. Callers therefore need to check for missing keys first.
TEST_F(KeyBatch, NothingMissingEndsAtOnceWithId8)
{
    ring->AddBuddyKey(11, Account(11).publicKey);
    const auto done = Request({11});
    EXPECT_TRUE(sender->sent.empty());
    ASSERT_EQ(done.outcome->errors.size(), 1u);
    EXPECT_EQ(done.outcome->errors[0].GetId(), 8);
    EXPECT_EQ(done.outcome->errors[0].GetCategory(), 1);
    EXPECT_TRUE(done.outcome->results.empty());
}

TEST_F(KeyBatch, AFailedRequestDecidesTheOutcomeAndKeepsKeysOut)
{
    qxtestlog::LogCapture log;
    enum Step
    {
        Key,         // the asked account's key
        OtherKey,    // a key that names another account
        BadKey,      // bytes that are no public key
        ServerError, // category 2, id 14
        OtherError,  // category 2, id 15
        Timeout,
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps; // for accounts 11, 12, 13 in this order
        std::int32_t id;
        std::int32_t category;
        std::vector<std::uint32_t> imported;
        bool importLogged;
    };
    // All answers are gathered before the outcome is chosen. The first server error wins over
    // later errors and over a time-out on either side; a time-out counts only when there is no
    // error. Import starts once every request was answered properly and goes in account order:
    // with {Key, BadKey, Key} the key of 11 is stored, 12 fails with id 11, and 13 is not tried
    // although its key was good.
    const Case cases[] = {
        {"a time-out", {Key, Timeout}, 2, 1, {}, false},
        {"an error beats a later time-out", {ServerError, Timeout}, 14, 2, {}, false},
        {"an error beats an earlier time-out", {Timeout, ServerError}, 14, 2, {}, false},
        {"the first error wins", {OtherError, ServerError}, 15, 2, {}, false},
        {"an answer for another account", {OtherKey, Key}, 8, 1, {}, false},
        {"a key that does not import", {Key, BadKey, Key}, 11, 1, {11}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh ring keeps keys imported by an earlier case from making this one's accounts
        // count as present, which would change the number of requests.
        ring = RingWithGroupKey();
        // Clearing the list lets index i stand for both the step and its request.
        sender->sent.clear();
        log.Mark();
        std::vector<std::uint32_t> accounts;
        // The steps map to accounts 11, 12 and 13, so a case with two steps never asks for 13.
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            accounts.push_back(11 + static_cast<std::uint32_t>(i));
        const auto done = Request(accounts);
        ASSERT_EQ(sender->sent.size(), accounts.size());

        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            const std::uint32_t account = accounts[i];
            const auto& sent = sender->sent[i];
            switch (c.steps[i])
            {
            case Key:
                AnswerKey(i, account, Account(account).publicKey);
                break;
            case OtherKey:
                // The case using this step asks for 11 and 12 only, so the key of 13 is one that
                // nobody requested. The good key for 12 is kept out as well.
                AnswerKey(i, 13, Account(13).publicKey);
                break;
            case BadKey:
                AnswerKey(i, account, qxhelper::CreateZeroedByteArrayTuple(12));
                break;
            case ServerError:
                sent.onError(qxpltest::Answer(), ErrorCode(14, 2, L"refused"));
                break;
            case OtherError:
                sent.onError(qxpltest::Answer(), ErrorCode(15, 2, L""));
                break;
            case Timeout:
                sent.onTimeout(94);
                break;
            }
            // The outcome is due with the last answer, so the check for silence stops one step
            // before it. A failure in the first step must not end the batch early.
            if (i + 1 < c.steps.size())
            {
                EXPECT_EQ(done.outcome->Count(), 0u) << "an outcome before the last answer";
            }
        }

        ASSERT_EQ(done.outcome->errors.size(), 1u);
        EXPECT_TRUE(done.outcome->results.empty());
        EXPECT_EQ(done.outcome->errors[0].GetId(), c.id);
        EXPECT_EQ(done.outcome->errors[0].GetCategory(), c.category);
        // All three accounts are checked even if only two were asked for, so a key stored for the
        // unrequested account 13 would show.
        for (std::uint32_t account = 11; account <= 13; ++account)
        {
            const bool expected = std::find(c.imported.begin(), c.imported.end(), account) != c.imported.end();
            EXPECT_EQ(ring->HasBuddyKey(account), expected) << "account " << account;
        }
        EXPECT_EQ(log.Contains("SharedGroupCommand::RequestMissingKeys: import public key: "), c.importLogged);
    }
}

TEST_F(KeyBatch, RefusedRequestsEndTheBatchWithId6)
{
    // Nothing will ever be answered, so the batch has to end on the refusals themselves, and two
    // of them must still give a single error.
    sender->accept = false;
    const auto done = Request({11, 12});
    ASSERT_EQ(done.outcome->errors.size(), 1u);
    EXPECT_TRUE(done.outcome->results.empty());
    EXPECT_EQ(done.outcome->errors[0].GetId(), 6);
    EXPECT_EQ(done.outcome->errors[0].GetCategory(), 1);
    EXPECT_EQ(done.outcome->errors[0].GetMessage(), L"could not be handed to the sender");
}

TEST_F(KeyBatch, EveryBatchAnswersAlsoAfterALaterOneOrWithoutTheCommand)
{
    const auto first = Request({11});
    const auto second = Request({12});
    // Both requests are open when the command goes away. Their callbacks must carry the state they
    // need, because they run below without the object that made them.
    command.reset();
    ASSERT_EQ(sender->sent.size(), 2u);

    AnswerKey(0, 11, Account(11).publicKey);
    AnswerKey(1, 12, Account(12).publicKey);

    EXPECT_EQ(first.outcome->results.size(), 1u);
    EXPECT_EQ(second.outcome->results.size(), 1u);
    // The sum rules out a batch that ended twice or one that reported into the other's recorder.
    EXPECT_EQ(first.outcome->Count() + second.outcome->Count(), 2u);
    EXPECT_TRUE(ring->HasBuddyKey(11));
    EXPECT_TRUE(ring->HasBuddyKey(12));
}
