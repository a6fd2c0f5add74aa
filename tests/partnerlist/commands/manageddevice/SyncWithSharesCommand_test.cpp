// Bringing a managed device in line with the shares of its group, against a
// sender that keeps what goes out: the device sync, the shares request, the
// public-key requests, the managers added and the owner change, with every
// ending answered exactly once.
#include <gtest/gtest.h>

#include <sstream>

#include <boost/make_shared.hpp>
#include <boost/system/error_code.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "partnerlist/commands/manageddevice/SyncWithSharesCommand.h"
#include "tests/partnerlist/commands/SharingTestSupport.h"
#include "tests/partnerlist/commands/manageddevice/CommandTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SecretLogScan.h"

using qxmdtest::Entry;
using qxmdtest::Outgoing;
using qxpartnerlist::Detail::SyncWithSharesCommand;

namespace
{
// The four numbers differ so that swapped constructor arguments show up in the checks: 77 has to
// go out as 4D000000, 5 as 05000000 and 3 as 03000000, each as four little-endian bytes.
constexpr std::uint32_t kSyncDevice = 0x5151;
constexpr std::uint32_t kSyncBuddy = 77;
constexpr std::uint32_t kSyncGroup = 5;
constexpr std::uint32_t kSyncRights = 3;

const boost::uuids::uuid kSyncManagementId = qxroutertest::ManagementId(0xAB);

// An account that shares the group and is not yet a manager of the device.
Entry NewManager(std::uint32_t account)
{
    // A nil management id is what marks the account as new to the device. The account itself
    // travels as value 5 of the entry.
    return Entry{boost::uuids::nil_uuid(), {{5, account}}};
}
// An account that already manages the device.
Entry Manager(std::uint32_t account)
{
    // Only the low byte of the account goes into the management id, so accounts that differ by a
    // multiple of 256 would share one. The tests stay with small numbers such as 22.
    return Entry{qxroutertest::ManagementId(static_cast<std::uint8_t>(account)), {{5, account}}};
}

class SyncWithSharesTest : public ::testing::Test
{
public:
    // Runs the command up to its first wait: when this returns, the device sync (type 11) is with
    // the sender and nothing has been answered. The caller's completion is taken here, so a test
    // that replaces the recorder has to do it before calling this.
    void Start(const boost::optional<std::uint32_t>& newOwner = boost::none)
    {
        command = boost::make_shared<SyncWithSharesCommand>(bundle.dependency, kSyncDevice, kSyncManagementId, kSyncBuddy,
                                                            kSyncGroup, kSyncRights, newOwner, caller.completion);
        command->Start();
        command.reset(); // the command lives on through its own continuations
        bundle.RunAll();
    }

    // Answers the device sync and the shares request with the list.
    void ReachList(const std::vector<Entry>& entries)
    {
        // The order is fixed by the command: type 8 goes out only once type 11 has succeeded, and
        // the queued work has to run in between, or there would be no shares request to find.
        qxmdtest::Succeed(Sender().Find(11));
        bundle.RunAll();
        qxmdtest::Succeed(Sender().Find(8), qxmdtest::ListAnswer(qxmdtest::ManagementList(entries)));
        bundle.RunAll();
    }

    // Answers the n-th add-manager exchange (type 10, then type 4).
    void AddManagerSucceeds(std::size_t n = 0)
    {
        // The index counts from 0 among the messages of the same type, so one n picks the matching
        // pair. Type 4 is sent only after type 10 was answered, which is why the queue is drained
        // between the two.
        qxmdtest::Succeed(Sender().Find(10, n));
        bundle.RunAll();
        qxmdtest::Succeed(Sender().Find(4, n));
        bundle.RunAll();
    }

    // Checks for the general failure that is reported when the step of some entry failed. Count
    // and error list are both checked: one ending in all, and that one an error. The size check
    // also guards the access to the first error; a failed ASSERT here leaves only this helper, not
    // the test that called it.
    void ExpectFailedSync()
    {
        ASSERT_EQ(caller.outcomes->Count(), 1);
        ASSERT_EQ(caller.outcomes->errors.size(), 1u);
        const auto& error = caller.outcomes->errors[0];
        EXPECT_EQ(error.GetId(), 1);
        EXPECT_EQ(error.GetCategory(), 1);
        EXPECT_EQ(error.GetMessage(), L"Sync with shares failed.");
    }

    qxmdtest::RecordingCommandSender& Sender() { return *bundle.sender; }
    qxhelper::ByteArrayTuple PublicKey(std::uint32_t account) { return qxpltest::Account(account).publicKey; }

    // Members are built in this order and destroyed in reverse: the log capture is there before
    // the bundle and outlasts it, and the recorder needs the bundle's GUI dispatcher, so it has to
    // be declared after the bundle.
    qxtestlog::LogCapture log;
    qxmdtest::CommandBundle bundle;
    qxmdtest::RecordedCompletion caller{bundle.gui};
    // Empty again once Start() has returned. A test can therefore not keep the command alive by
    // accident, and one that lost its own continuations would show up as a missing ending.
    boost::shared_ptr<SyncWithSharesCommand> command;
};
} // namespace

// The full path for one new account, with the list of sent types checked along the way: 11, 8, 94,
// 10, 4. The other tests vary single steps of this path.
TEST_F(SyncWithSharesTest, AddsTheAccountWithoutKeyAfterFetchingItsKey)
{
    Start();
    // First the device is told to sync, addressed by its client id.
    ASSERT_EQ(Sender().Types(), (std::vector<std::uint8_t>{11}));
    const Outgoing sync = Sender().Find(11);
    EXPECT_EQ(sync.kind, Outgoing::Device);
    EXPECT_EQ(sync.target, kSyncDevice);
    EXPECT_EQ(sync.uuid, kSyncManagementId);
    qxmdtest::Succeed(sync);
    bundle.RunAll();

    // Then provider 7 is asked who shares the device's group.
    const Outgoing shares = Sender().Find(8);
    EXPECT_EQ(shares.kind, Outgoing::Provider);
    EXPECT_EQ(shares.target, 7u);
    EXPECT_EQ(shares.uuid, kSyncManagementId);
    EXPECT_EQ(shares.command.GetCommandClass(), 14);
    // The values are little-endian hex: 4D000000 is buddy 77 and 05000000 is group 5. The 0E under
    // 254 equals the command class 14 checked above.
    qxpltest::ExpectParams(shares.command, {{1, "04000000"}, {2, "4D000000"}, {3, "05000000"}, {254, "0E"}});
    qxmdtest::Succeed(shares, qxmdtest::ListAnswer(qxmdtest::ManagementList({NewManager(21), Manager(22)})));
    bundle.RunAll();

    // Account 22 manages the device already; 21 has no stored key: its key
    // is asked for, and nothing else goes out meanwhile.
    ASSERT_EQ(Sender().Types(), (std::vector<std::uint8_t>{11, 8, 94}));
    const Outgoing keyRequest = Sender().Find(94);
    EXPECT_EQ(keyRequest.kind, Outgoing::Session);
    // 15000000 is 21, the one entry of the list that has no management id. Account 22 must not be
    // asked for.
    qxpltest::ExpectParams(keyRequest.command, {{200, "15000000"}});
    // The list has been read completely by now, but the open key request counts as a pending step
    // and holds the ending back.
    EXPECT_EQ(caller.outcomes->Count(), 0);

    keyRequest.onAnswer(qxpltest::KeyAnswer(21, PublicKey(21)), L"");
    bundle.RunAll();
    // The fetched key is kept in the session's key ring, so a later sync that uses the same ring
    // need not ask for it again.
    EXPECT_TRUE(bundle.data->encryption->HasBuddyKey(21));

    const Outgoing add = Sender().Find(10);
    EXPECT_EQ(add.kind, Outgoing::Device);
    EXPECT_EQ(add.target, kSyncDevice);
    EXPECT_EQ(add.command.GetParamValue<std::uint32_t>(2).second, 21u);
    EXPECT_EQ(add.command.GetParamValue<std::uint32_t>(3).second, kSyncRights);
    AddManagerSucceeds();
    // Both halves of the exchange have to name the same account, so type 4 is checked for 21 just
    // like type 10.
    EXPECT_EQ(Sender().Find(4).command.GetParamValue<std::uint32_t>(2).second, 21u);

    EXPECT_EQ(Sender().Types(), (std::vector<std::uint8_t>{11, 8, 94, 10, 4}));
    EXPECT_EQ(caller.outcomes->results, 1);
    EXPECT_EQ(caller.outcomes->Count(), 1);
    EXPECT_TRUE(log.Contains("SyncWithSharesCommand::AddNewManagers(): requesting public key for account 21"));

    // The key never reaches the log.
    qxtestlog::SecretLogScan scan;
    // The scan covers each line captured since the fixture was built, and so also what was logged
    // while the key was fetched and sent to the device.
    scan.AddBytes("public key of 21", PublicKey(21));
    EXPECT_TRUE(scan.Check(log.Lines()));
}

TEST_F(SyncWithSharesTest, AStoredKeyIsUsedWithoutAsking)
{
    // The key has to be in the ring before the list arrives, as the command looks it up while it
    // goes through the entries. With it there, type 10 follows type 8 directly and no type 94 is
    // sent.
    bundle.data->encryption->AddBuddyKey(21, PublicKey(21));
    Start();
    ReachList({NewManager(21)});
    EXPECT_EQ(Sender().Types(), (std::vector<std::uint8_t>{11, 8, 10}));
    AddManagerSucceeds();
    EXPECT_EQ(caller.outcomes->results, 1);
}

// Two new accounts are in flight at once. The failure of one must neither end the command early
// nor stop the other, yet it has to be remembered until the last step is done.
TEST_F(SyncWithSharesTest, AKeyTimeOutStillAddsTheOtherAccountAndFails)
{
    Start();
    ReachList({NewManager(21), Manager(22), NewManager(23)});
    ASSERT_EQ(Sender().Types(), (std::vector<std::uint8_t>{11, 8, 94, 94}));
    const Outgoing first = Sender().Find(94, 0);
    // Requests go out in list order and account 22 is skipped, so index 0 belongs to 21 and index
    // 1 to 23.
    const Outgoing second = Sender().Find(94, 1);
    EXPECT_EQ(first.command.GetParamValue<std::uint32_t>(200).second, 21u);
    EXPECT_EQ(second.command.GetParamValue<std::uint32_t>(200).second, 23u);

    first.onTimeout(94);
    bundle.RunAll();
    EXPECT_EQ(caller.outcomes->Count(), 0) << "the other account is still pending";
    second.onAnswer(qxpltest::KeyAnswer(23, PublicKey(23)), L"");
    bundle.RunAll();
    // This is the first type 10 of the run, and it names 23: the timed-out account 21 got no
    // add-manager message.
    EXPECT_EQ(Sender().Find(10).command.GetParamValue<std::uint32_t>(2).second, 23u);
    AddManagerSucceeds();

    ExpectFailedSync();
    EXPECT_TRUE(log.Contains("SyncWithSharesCommand::AccountRequestPublicKeyError(): public key request timeout."));
    EXPECT_TRUE(log.Contains("SyncWithSharesCommand::Done(): SyncWithSharesCommand failed."));
}

// Each case breaks the step of the only new account at a different point. Whatever the cause, the
// caller gets the same general error, and the cause itself is found only in the log.
TEST_F(SyncWithSharesTest, FailedStepsOfSingleEntriesOnlyClearTheFlag)
{
    struct Case
    {
        const char* name;
        std::function<void(SyncWithSharesTest&)> step;
        const char* line;
    };
    const auto error = boost::system::errc::make_error_code(boost::system::errc::io_error);
    const Case cases[] = {
        {"key request refused by the server",
         [](SyncWithSharesTest& t)
         {
             // The server's error carries id 3, but the caller still has to see id 1 from
             // ExpectFailedSync(). The text "no such account" shows up in the log line alone.
             t.Sender().Find(94).onError(qxpltest::Answer(94),
                                         qxguibackend::ErrorCode(3, 1, L"no such account"));
         },
         "SyncWithSharesCommand::AccountRequestPublicKeyError(): public key request failed:no such account."},
        {"key answer for another account",
         [](SyncWithSharesTest& t)
         { t.Sender().Find(94).onAnswer(qxpltest::KeyAnswer(99, t.PublicKey(99)), L""); },
         "answer names account 99, asked for 21"},
        {"key answer without a usable key",
         [](SyncWithSharesTest& t)
         {
             // Parameter 201 gets text that cannot be imported as a key. The expected line stops
             // after "failed: ", so the wording of the import error is left open.
             auto answer = qxpltest::KeyAnswer(21, qxhelper::ByteArrayTuple());
             answer->AddParamByteString(201, "not a key blob");
             t.Sender().Find(94).onAnswer(answer, L"");
         },
         "SyncWithSharesCommand::AccountRequestPublicKeySuccess: import public key failed: "},
        {"device refuses the manager",
         [error](SyncWithSharesTest& t)
         {
             // The key has to arrive and the queue has to run first, because the type 10 message
             // that is refused here does not exist before that.
             t.Sender().Find(94).onAnswer(qxpltest::KeyAnswer(21, t.PublicKey(21)), L"");
             t.bundle.RunAll();
             qxmdtest::Fail(t.Sender().Find(10), error);
         },
         "SyncWithSharesCommand::OnAddManagertoDeviceError(): Error "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        bundle.data->encryption = qxpltest::MakeKeyRing(); // no key stored by an earlier case
        // Each round needs a recorder of its own, since endings are counted and every round
        // expects exactly one. It is replaced before Start(), which hands its completion to the
        // command.
        caller = qxmdtest::RecordedCompletion(bundle.gui);
        // Find() counts from the first recorded message, so messages left from the round before
        // would be answered in place of the new ones.
        bundle.sender->Clear();
        log.Mark();
        Start();
        ReachList({NewManager(21), Manager(22)});
        c.step(*this);
        bundle.RunAll();
        ExpectFailedSync();
        EXPECT_TRUE(log.Contains(c.line)) << log.Since();
        // No key was kept for an account that was not asked for.
        EXPECT_FALSE(bundle.data->encryption->HasBuddyKey(99));
    }
}

// Without entries there is no last step whose end could finish the command, so the empty list has
// to lead to the owner change or the ending by itself.
TEST_F(SyncWithSharesTest, AnEmptyListFinishesAsAfterTheLastEntry)
{
    struct Case
    {
        const char* name;
        boost::optional<std::uint32_t> owner;
        bool ownerChange;
    };
    const Case cases[] = {
        {"no new owner", boost::none, false},
        {"a new owner of 0 is none", 0u, false},
        {"a new owner", 33u, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        caller = qxmdtest::RecordedCompletion(bundle.gui);
        bundle.sender->Clear();
        Start(c.owner);
        ReachList({});
        if (c.ownerChange)
        {
            ASSERT_EQ(Sender().Types(), (std::vector<std::uint8_t>{11, 8, 51}));
            // Type 51 is the owner change and carries the new owner in parameter 1. It goes out
            // even though no manager was added, and the caller hears nothing until it is answered.
            EXPECT_EQ(Sender().Find(51).command.GetParamValue<std::uint32_t>(1).second, 33u);
            EXPECT_EQ(caller.outcomes->Count(), 0);
            qxmdtest::Succeed(Sender().Find(51));
            bundle.RunAll();
        }
        // Checked after the last answer, so this also shows that nothing more was sent: 11, 8 and
        // 51 with a new owner, 11 and 8 without one.
        EXPECT_EQ(Sender().Types().size(), c.ownerChange ? 3u : 2u);
        EXPECT_EQ(caller.outcomes->results, 1);
        EXPECT_EQ(caller.outcomes->Count(), 1);
    }
}

// Crosses the two possible failures, a step of an entry and the owner change. A failed owner
// change decides what the caller gets; only if it succeeds does the flag of the earlier steps
// count.
TEST_F(SyncWithSharesTest, TheOwnerChangeEndsTheCommand)
{
    const auto refused = boost::system::errc::make_error_code(boost::system::errc::permission_denied);
    struct Case
    {
        const char* name;
        bool stepFails;
        bool ownerFails;
    };
    const Case cases[] = {
        {"all well", false, false},
        {"a step failed, the owner changed", true, false},
        {"the owner change failed", false, true},
        {"both failed", true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        bundle.data->encryption = qxpltest::MakeKeyRing(); // account 21 asked for anew
        caller = qxmdtest::RecordedCompletion(bundle.gui);
        bundle.sender->Clear();
        log.Mark();
        Start(33u);
        ReachList({NewManager(21), Manager(22)});
        if (c.stepFails)
            Sender().Find(94).onTimeout(94);
        else
            Sender().Find(94).onAnswer(qxpltest::KeyAnswer(21, PublicKey(21)), L"");
        bundle.RunAll();
        // After a time-out no type 10 was sent, so there is no exchange to answer and the owner
        // change is already waiting.
        if (!c.stepFails)
            AddManagerSucceeds();
        // The owner change runs after failed steps too.
        ASSERT_EQ(caller.outcomes->Count(), 0);
        if (c.ownerFails)
            qxmdtest::Fail(Sender().Find(51), refused);
        else
            qxmdtest::Succeed(Sender().Find(51));
        bundle.RunAll();

        ASSERT_EQ(caller.outcomes->Count(), 1);
        if (!c.ownerFails && !c.stepFails)
        {
            EXPECT_EQ(caller.outcomes->results, 1);
        }
        else if (!c.ownerFails)
            ExpectFailedSync();
        else
        {
            // The owner change's own error reaches the caller.
            ASSERT_EQ(caller.outcomes->errors.size(), 1u);
            // With both failed, the general message must not hide the owner change's error, so it
            // is enough to show that the text is a different one.
            EXPECT_NE(caller.outcomes->errors[0].GetMessage(), L"Sync with shares failed.");
            EXPECT_TRUE(log.Contains("Send change device owner to device failed [ErrorMsg: "));
        }
        // The line depends on the entry steps alone, so it appears with both failed although the
        // caller gets the owner change's error. The third case expects it absent right after the
        // second logged it, which works only because the search starts at the mark set for this
        // round.
        EXPECT_EQ(log.Contains("SyncWithSharesCommand::Done(): SyncWithSharesCommand failed."), c.stepFails)
            << log.Since();
    }
}

// Failures before any entry is handled. These reach the caller with their own id instead of the
// general message, and no key request, manager or owner change may follow.
TEST_F(SyncWithSharesTest, EarlyFailuresEndAtOnceWithoutManagers)
{
    const auto broken = boost::system::errc::make_error_code(boost::system::errc::io_error);
    struct Case
    {
        const char* name;
        std::function<void(SyncWithSharesTest&)> steps;
        std::int32_t id;
        std::int32_t category; // 0: whatever the converted error carries
        std::wstring message;  // empty: not compared
        const char* line;
    };
    const Case cases[] = {
        {"the device sync fails",
         [broken](SyncWithSharesTest& t) { qxmdtest::Fail(t.Sender().Find(11), broken); },
         broken.value(), 0, L"", "SyncWithSharesCommand::OnSyncDeviceCommandError(): Error "},
        {"the shares request fails",
         [broken](SyncWithSharesTest& t)
         {
             qxmdtest::Succeed(t.Sender().Find(11));
             t.bundle.RunAll();
             qxmdtest::Fail(t.Sender().Find(8), broken);
         },
         broken.value(), 0, L"", "SyncWithSharesCommand::AddNewManagers(): Error "},
        {"a list entry runs past the end",
         [](SyncWithSharesTest& t)
         {
             qxmdtest::Succeed(t.Sender().Find(11));
             t.bundle.RunAll();
             // Raising the first byte makes the announced length too large by one. The list is
             // otherwise well formed, so the length check alone has to catch it.
             auto list = qxmdtest::ManagementList({NewManager(21)});
             // The only entry announces one byte more than there is.
             std::get<1>(list)[0] = static_cast<std::uint8_t>(std::get<1>(list)[0] + 1);
             qxmdtest::Succeed(t.Sender().Find(8), qxmdtest::ListAnswer(list));
         },
         8, 1, L"", "SyncWithSharesFunction::AddNewManagers: invalid list received"},
        {"the session has no key ring",
         [](SyncWithSharesTest& t)
         {
             // The ring is taken away after Start(), so the sync and the shares request still go
             // out and its absence is noticed only when the list arrives.
             t.bundle.data->encryption = nullptr;
             t.ReachList({NewManager(21)});
         },
         7, 1, L"Missing encryption.", "SyncWithSharesCommand::AddNewManagers(): missing encryption"},
    };
    // Kept aside because the last case sets the session's ring to null. Putting it back at the
    // start of each round makes the cases independent of their order.
    const auto ring = bundle.data->encryption;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        bundle.data->encryption = ring;
        caller = qxmdtest::RecordedCompletion(bundle.gui);
        bundle.sender->Clear();
        log.Mark();
        Start();
        c.steps(*this);
        bundle.RunAll();
        ASSERT_EQ(caller.outcomes->Count(), 1);
        ASSERT_EQ(caller.outcomes->errors.size(), 1u);
        const auto& error = caller.outcomes->errors[0];
        EXPECT_EQ(error.GetId(), c.id);
        if (c.category != 0)
        {
            EXPECT_EQ(error.GetCategory(), c.category);
        }
        if (!c.message.empty())
        {
            EXPECT_EQ(error.GetMessage(), c.message);
        }
        EXPECT_TRUE(log.Contains(c.line)) << log.Since();
        // Types 11 and 8 are the two requests that come before the list is handled. Anything else,
        // such as 94, 10 or 51, would mean the command went on after the failure.
        for (const auto type : Sender().Types())
            EXPECT_TRUE(type == 11 || type == 8) << "sent type " << int(type);
    }
}

TEST_F(SyncWithSharesTest, ARefusedKeyRequestEndsItsStep)
{
    Start();
    // Switched off only after Start(), and ReachList() still finds its two messages to answer. No
    // test code answers a key request here, so the ending can come only from the refused send.
    bundle.sender->accept = false;
    ReachList({NewManager(21)});
    ExpectFailedSync();
}

TEST_F(SyncWithSharesTest, AKeyStoredMeanwhileIsReplacedWithoutLoggingIt)
{
    Start();
    ReachList({NewManager(21)});
    // Another operation stored a key for 21 while the request was out.
    bundle.data->encryption->AddBuddyKey(21, PublicKey(99));
    log.Mark();
    Sender().Find(94).onAnswer(qxpltest::KeyAnswer(21, PublicKey(21)), L"");
    bundle.RunAll();
    EXPECT_TRUE(log.Contains("SyncWithSharesCommand::AccountRequestPublicKeySuccess: replacing the public key of "
                             "account 21"))
        << log.Since();
    // The manager added carries the key the server sent.
    qxpltest::ExpectParams(Sender().Find(10).command,
                           {{1, "*"}, {2, "15000000"}, {3, "03000000"}, {4, "4D000000"},
                            {5, qxpltest::Hex(PublicKey(21))}, {254, "0E"}});
    AddManagerSucceeds();
    EXPECT_EQ(caller.outcomes->results, 1);

    qxtestlog::SecretLogScan scan;
    scan.AddBytes("public key of 21", PublicKey(21));
    scan.AddBytes("public key of 99", PublicKey(99));
    EXPECT_TRUE(scan.Check(log.Lines()));
}

// Lists come from a writer that shares no code with the reader under test. Per list, the accounts
// asked for have to equal the entries without a management id, in the same order and with repeats.
TEST_F(SyncWithSharesTest, ListsWrittenByAnIndependentPeerAskForEveryNewAccount)
{
    // The python peer writes lists of 0 to 6 entries with random values; an
    // entry without management id (or with one of the wrong length) names
    // an account that is not yet a manager.
    const auto lines = qxmdtest::RunPeer("lists 24 6");
    std::size_t lists = 0;
    std::size_t newAccounts = 0;
    for (std::size_t at = 0; at < lines.size(); ++at)
    {
        std::istringstream head(lines[at]);
        std::string word, hex;
        std::size_t count = 0;
        // A header line holds the word "list", the bytes as hex and the number of entry lines that
        // follow.
        head >> word >> hex >> count;
        ASSERT_EQ(word, "list");
        SCOPED_TRACE(lines[at]);
        std::vector<std::uint32_t> expected;
        for (std::size_t n = 0; n < count; ++n)
        {
            // The inner loop moves the outer index over the entry lines, so the outer step lands
            // on the next header.
            std::istringstream entry(lines[++at]);
            std::string managementId;
            std::uint32_t values[9] = {};
            entry >> managementId;
            for (auto& value : values)
                entry >> value;
            // A management id has 16 bytes, so 32 zeros is the nil id in hex.
            if (managementId == std::string(32, '0'))
                expected.push_back(values[3]); // value 5
        }
        ++lists;
        newAccounts += expected.size();

        bundle.data->encryption = qxpltest::MakeKeyRing();
        caller = qxmdtest::RecordedCompletion(bundle.gui);
        bundle.sender->Clear();
        Start();
        qxmdtest::Succeed(Sender().Find(11));
        bundle.RunAll();
        // The peer writes "-" for a list without bytes, because reading by words would skip an
        // empty field and take the count for the hex.
        qxmdtest::Succeed(Sender().Find(8), qxmdtest::ListAnswer(qxmdtest::Unhex(hex == "-" ? "" : hex)));
        bundle.RunAll();

        std::vector<std::uint32_t> asked;
        for (const auto& out : Sender().All())
            if (out.Type() == 94)
                asked.push_back(out.command.GetParamValue<std::uint32_t>(200).second);
        EXPECT_EQ(asked, expected);
        // Timing out each request ends all steps without a key, so no manager is added and a list
        // with new accounts has to end in the general failure.
        for (const auto& out : Sender().All())
            if (out.Type() == 94)
                out.onTimeout(94);
        bundle.RunAll();
        if (expected.empty())
        {
            EXPECT_EQ(caller.outcomes->results, 1);
        }
        else
            ExpectFailedSync();
        EXPECT_EQ(caller.outcomes->Count(), 1);
    }
    // One list for each length from 0 to 6.
    EXPECT_EQ(lists, 7u);
    EXPECT_GT(newAccounts, 0u) << "the lists should name accounts that are not yet managers";
}
