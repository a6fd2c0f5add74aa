/*
 * Drives one computer entry through fakes: a change goes out as a command to a recording sender,
 * the test plays the server's answer, and the outcome is read from the entry's backend and GUI
 * copies and from a list of events. Pushes from the server, disposal, refreshes, moves between
 * groups and the decrypting getters are checked the same way. Calls post their steps to hand-run
 * dispatchers, so a test calls RunAll before it looks at results. Answers and change signals share
 * one list, which makes their number and order part of each expectation.
 */
#include "partnerlist/elements/PListComputer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>
#include <boost/weak_ptr.hpp>

#include "GroupTestSupport.h"
#include "RecordingRouter.h"
#include "foundation/text/TextConversion.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/core/PListByteArrays.h"
#include "tests/partnerlist/commands/ChangeCommandHarness.h"
#include "tests/support/FakeManagedDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PListTestBundle.h"
#include "tests/support/SecretLogScan.h"

namespace
{

using qxcomputertest::RecordingRouter;
using qxgrouptest::Events;
using qxgrouptest::Recorder;
using qxguibackend::ErrorCode;
using qxhelper::BCommand;
using qxpartnerlist::IPListComputer;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListConnectionData;
using qxpartnerlist::PListConnectionDataPair;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMarrockID;
using qxpartnerlist::PListOnlineStateDetails;
using qxpartnerlist::Detail::IPListComputerBackend;
using qxpartnerlist::Detail::IPListComputerCommandReceiver;
using qxpartnerlist::Detail::PListComputer;
using qxpartnerlist::Detail::PListComputerData;
using qxpartnerlist::Detail::PListComputerDependecy;
using qxpltest::FakeManagedDevice;

constexpr std::uint32_t kThisComputer = 5;
constexpr std::uint32_t kComputerGroup = 31;

// Copies the values into a tuple of its own, since the initializer list does not outlive the call.
qxhelper::ByteArrayTuple Bytes(std::initializer_list<std::uint8_t> bytes)
{
    const std::vector<std::uint8_t> copy(bytes);
    return qxhelper::CreateByteArrayTupleCopy(copy.data(), copy.size());
}

// The connection values carry the number of their own parameter, for example 61 for parameter 61,
// so a value that lands in the wrong field shows up in a comparison. The constructor does not take
// them in numeric order: 70 follows 62, and 59 comes last. Password and note are plain bytes that
// were not sealed with a key, good enough for tests that compare and do not decrypt.
PListComputerData ComputerRecord(const std::wstring& alias = L"old")
{
    return PListComputerData(PListComputerID(kThisComputer), PListMarrockID(123456789), PListGroupID(kComputerGroup), alias,
                             PListOnlineStateDetails(7, 8), {}, Bytes({1, 2, 3}), Bytes({4, 5, 6}), 1, 28, 27, false,
                             PListConnectionData(57, 58, 60, 61, 62, 70, 63, 64, PListConnectionDataPair(68, 69), 59));
}

// The helpers Answer and FailWithServerError play the server. Between a change and its answer the
// command waits in bundle.sender->sent, with its three continuations, so a test can inspect it or
// dispose the entry in the meantime.
class PListComputerTest : public ::testing::Test
{
protected:
    qxtestlog::LogCapture log;
    qxpltest::PListTestBundle bundle;
    boost::shared_ptr<RecordingRouter> router = boost::make_shared<RecordingRouter>();
    std::shared_ptr<Events> events = std::make_shared<Events>();
    // The group's key as the server keeps it, so that a second key ring can
    // open what the computer sent.
    qxhelper::ByteArrayTuple groupKey;

    // The system's own flavour: every device-management feature holds.
    void SetUp() override
    {
        qxversion::SetFlavour(29);
        // Creates the key for group 31 in the session's ring, without which password and note
        // changes could not be sealed. The returned blob lets a test open a sealed value
        // independently of the entry.
        groupKey = bundle.data->encryption->CreateGroupKey(kComputerGroup);
    }
    // Posted steps hold their computer, which holds the bundle that holds the
    // dispatchers: they run here, and the kept continuations go.
    void TearDown() override
    {
        bundle.RunAll();
        bundle.sender->sent.clear();
        qxversion::Detail::ResetFlavour();
    }

    boost::shared_ptr<PListComputer> Make(const PListComputerData& data = ComputerRecord())
    {
        auto computer =
            PListComputer::Create(boost::make_shared<PListComputerDependecy>(bundle.dependency, router), data);
        // The slot holds the list and not the fixture. Unlike a plain counter it records the flag
        // too, because online state updates forward true in one case and false in others.
        auto e = events;
        computer->RegisterComputerChangedSlot([e](const boost::shared_ptr<IPListComputer>&, boost::logic::tribool flag)
                                              { e->push_back(flag ? "changed true" : "changed false"); });
        return computer;
    }

    // Answers the only command sent so far.
    void Answer(const BCommand& answer = BCommand(1))
    {
        // A fatal check here leaves just this helper, not the test. It also guards front() against
        // an empty list and makes sure that the command answered is the only one waiting.
        ASSERT_EQ(bundle.sender->sent.size(), 1u);
        // The entry is copied and the list cleared before the continuation runs, so commands that
        // the answer itself sends stay in the list for the test to see.
        const auto sent = bundle.sender->sent.front();
        bundle.sender->sent.clear();
        sent.onAnswer(boost::make_shared<BCommand>(answer), L"");
        bundle.RunAll();
    }

    void FailWithServerError()
    {
        ASSERT_EQ(bundle.sender->sent.size(), 1u);
        const auto sent = bundle.sender->sent.front();
        bundle.sender->sent.clear();
        // No answer command comes with the refusal, just the error. Callers see it as "error 2/14
        // refused by the server".
        sent.onError(nullptr, qxpltest::ServerError());
        bundle.RunAll();
    }
};

// ---- changes on the server -------------------------------------------------

TEST_F(PListComputerTest, AliasChangeSendsTheCommandAndTheCallerSeesTheNewAliasBeforeTheSignal)
{
    const auto computer = Make();
    // The callback holds the computer weakly: the pending command keeps the callback, and a strong
    // pointer would keep the computer alive through it.
    const boost::weak_ptr<PListComputer> weak = computer;
    auto e = events;
    const auto callback = boost::make_shared<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>(
        [e, weak](qxguibackend::Success)
        {
            const auto held = weak.lock();
            // Reads the alias through the GUI getter at the moment of the answer. "result with A"
            // thus proves that the GUI copy was updated before the caller was told.
            e->push_back("result with " + (held ? qxstd::ToUtf8(held->GetAlias()) : std::string("?")));
        },
        [e](const ErrorCode& error) { e->push_back(qxgrouptest::Describe(error)); });

    computer->ChangeAliasAsync(L"A", callback);
    bundle.RunAll();
    ASSERT_EQ(bundle.sender->sent.size(), 1u);
    // Comparing the whole command byte by byte also fixes the order and the widths of its
    // parameters, which reading them one at a time would not show.
    EXPECT_EQ(qxpltest::WireBytes(bundle.sender->sent.front().command),
              qxpltest::HexBytes("0D 02 09 04000000 41000000 12 04000000 05000000"));
    EXPECT_TRUE(events->empty()) << "nothing before the server answers";

    Answer();
    // The caller's result comes first and the change signal second. Swapping the two would let
    // listeners react before the caller knows the outcome.
    EXPECT_EQ(*events, (Events{"result with A", "changed false"}));
    EXPECT_EQ(computer->GetBackendData().GetAlias(), L"A");
}

TEST_F(PListComputerTest, PasswordChangeSendsItSealedWithTheGroupKeySignalsOnTheBackendAndForwardsTwice)
{
    const auto computer = Make();
    auto e = events;
    // The handler asks this dispatcher whether it is the one running, so the recorded text shows
    // on which side the password signal was raised.
    const auto backend = bundle.backend;
    computer->RegisterPasswordChangedSlot(
        [e, backend](const boost::shared_ptr<IPListComputerBackend>&, const std::wstring& plain)
        { e->push_back("password " + qxstd::ToUtf8(plain) + (backend->IsCurrent() ? " on backend" : " elsewhere")); });

    computer->ChangePasswordAsync(L"s3cret-pw", Recorder(events));
    bundle.RunAll();
    ASSERT_EQ(bundle.sender->sent.size(), 1u);
    // A copy, because Answer clears the list of sent commands while the sealed bytes are still
    // needed for the checks after it.
    const BCommand sent = bundle.sender->sent.front().command;
    EXPECT_EQ(sent.GetCommandType(), 25);
    EXPECT_EQ(sent.GetParamValue<std::uint32_t>(18).second, kThisComputer);
    const qxhelper::ByteArrayTuple sealed = sent.GetParam(35);
    // Opens the sealed password with the group's key blob and not through the entry, so a fault
    // shared by sealing and reading could not hide here.
    EXPECT_EQ(qxgrouptest::OpenWithBlob(groupKey, kComputerGroup, sealed), L"s3cret-pw");

    Answer();
    // The password signal is raised on the backend before the caller gets the result. The record
    // is then forwarded twice, so listeners have to cope with a repeated signal for one change.
    EXPECT_EQ(*events, (Events{"password s3cret-pw on backend", "result", "changed false", "changed false"}));
    // The entry keeps exactly the bytes it sent and does not seal the text a second time. Both the
    // GUI and the backend getter decrypt them to the same text.
    EXPECT_TRUE(qxpartnerlist::Detail::SameBytes(computer->GetGuiData().GetEncryptedPassword(), sealed));
    EXPECT_EQ(computer->GetPassword(), L"s3cret-pw");
    EXPECT_EQ(computer->GetBackendPassword(), L"s3cret-pw");

    // The log may hold neither the plain nor the sealed password. An empty scan result means that
    // neither was found in the captured lines.
    qxtestlog::SecretLogScan scan;
    scan.AddBytes("plain password", std::string("s3cret-pw"));
    scan.AddBytes("sealed password", sealed);
    EXPECT_TRUE(scan.Scan(log.Lines()).empty());
}

TEST_F(PListComputerTest, NoteChangeKeepsTheSealedNote)
{
    const auto computer = Make();
    computer->SetNoteAsync(L"a note", Recorder(events));
    bundle.RunAll();
    ASSERT_EQ(bundle.sender->sent.size(), 1u);
    // The note travels in parameter 36, the password in 35, and both are sealed with the same
    // group key. Unlike the password, the note brings just one change signal.
    const qxhelper::ByteArrayTuple sealed = bundle.sender->sent.front().command.GetParam(36);
    EXPECT_EQ(qxgrouptest::OpenWithBlob(groupKey, kComputerGroup, sealed), L"a note");
    Answer();
    EXPECT_EQ(*events, (Events{"result", "changed false"}));
    EXPECT_EQ(computer->GetNote(), L"a note");
}

TEST_F(PListComputerTest, HadConnectionAndConnectionDataChangesApplyOnSuccess)
{
    const auto computer = Make();
    computer->ChangeHadConnectionAsync(true, Recorder(events));
    bundle.RunAll();
    Answer();
    EXPECT_TRUE(computer->GetHadConnection());

    // Starts from the values the entry already has and changes one of them to 4242. The comparison
    // after the answer then also shows that the other values came through unchanged.
    PListConnectionData wanted = ComputerRecord().GetConnectionData();
    wanted.SetValue61(4242);
    computer->ChangePListConnectionDataAsync(wanted, Recorder(events));
    bundle.RunAll();
    ASSERT_EQ(bundle.sender->sent.size(), 1u);
    EXPECT_EQ(bundle.sender->sent.front().command.GetParamValue<std::uint32_t>(61).second, 4242u);
    Answer();
    EXPECT_EQ(computer->GetConnectionData(), wanted);
    EXPECT_EQ(*events, (Events{"result", "changed false", "result", "changed false"}));
}

// Each operation with each way it can fail: exactly one error, the copies
// untouched, no change signal.
struct ChangeOperation
{
    const char* name;
    std::function<void(PListComputer&, const IPListComputer::Callback&)> start;
};

// The position of an operation matters: the disposal test below matches its texts to this list by
// index. An operation added or moved here needs the same step there.
const std::vector<ChangeOperation>& Operations()
{
    static const std::vector<ChangeOperation> operations = {
        {"had connection",
         [](PListComputer& c, const IPListComputer::Callback& cb) { c.ChangeHadConnectionAsync(true, cb); }},
        {"alias", [](PListComputer& c, const IPListComputer::Callback& cb) { c.ChangeAliasAsync(L"new", cb); }},
        {"connection data", [](PListComputer& c, const IPListComputer::Callback& cb)
         { c.ChangePListConnectionDataAsync(PListConnectionData(), cb); }},
        {"password", [](PListComputer& c, const IPListComputer::Callback& cb) { c.ChangePasswordAsync(L"pw", cb); }},
        {"note", [](PListComputer& c, const IPListComputer::Callback& cb) { c.SetNoteAsync(L"n", cb); }},
    };
    return operations;
}

TEST_F(PListComputerTest, EveryFailedChangeGivesExactlyOneErrorAndChangesNothing)
{
    enum class Failure
    {
        ServerError,
        Timeout,
        Refused
    };
    const std::vector<std::pair<Failure, std::string>> failures = {
        {Failure::ServerError, "error 2/14 refused by the server"},
        {Failure::Timeout, "error 1/2 "},
        {Failure::Refused, "error 1/6 could not be handed to the sender"},
    };
    // Five operations with three failures each make 15 runs, each on a fresh computer, so a change
    // left behind by one run cannot hide in the next.
    for (const auto& operation : Operations())
        for (const auto& failure : failures)
        {
            SCOPED_TRACE(std::string(operation.name) + " / " + failure.second);
            events->clear();
            // Set anew in each run, because the refusing run of one operation would otherwise
            // spoil the next. With accept false the sender takes no command, and the error arrives
            // through RunAll without a step from the test.
            bundle.sender->accept = failure.first != Failure::Refused;
            const auto computer = Make();
            operation.start(*computer, Recorder(events));
            bundle.RunAll();
            if (failure.first == Failure::ServerError)
                FailWithServerError();
            else if (failure.first == Failure::Timeout)
            {
                ASSERT_EQ(bundle.sender->sent.size(), 1u);
                const auto sent = bundle.sender->sent.front();
                bundle.sender->sent.clear();
                // The continuation is called directly with the command's type, the way a sender
                // reports that no answer came in time. Nothing waits for real time here.
                sent.onTimeout(sent.command.GetCommandType());
                bundle.RunAll();
            }
            // The whole list is compared, so a second error or a change signal next to the
            // expected error fails the test as well.
            EXPECT_EQ(*events, (Events{failure.second}));
            EXPECT_EQ(computer->GetBackendData(), ComputerRecord());
            EXPECT_EQ(computer->GetGuiData(), ComputerRecord());
        }
}

// Disposal: at the call the four checked operations answer at once and send
// nothing; the connection data still goes out. An outcome that arrives after
// disposal becomes error 5 and leaves the record alone. No log line.
struct DisposedTexts
{
    const char* atCall; // nullptr: the operation still sends
    const char* resultAfter;
    const char* errorAfter;
};

TEST_F(PListComputerTest, DisposedComputerAnswersErrorFiveWithTheOperationsTexts)
{
    const std::vector<DisposedTexts> texts = {
        {"Called ChangeHadConnectionAsync on a disposed object.",
         "Called ChangeHadConnectionAsync on a disposed object. Operation was successful",
         "Called ChangeHadConnectionAsync on a disposed object. Operation failed"},
        {"Called ChangeAliasAsync on a disposed object.",
         "Called ChangeAliasAsync on a disposed object and operation was sucessful",
         "Called ChangeAliasAsync on a disposed object and Operation failed"},
        {nullptr, "ChangePListConnectionDataAsync called on disposed object. Operation was sucessful",
         "ChangePListConnectionDataAsync called on disposed object. Operation failed"},
        {"ChangePasswordAsync called on disposed object.",
         "ChangePasswordAsync called on disposed object. Operation was sucessful",
         "ChangePasswordAsync called on disposed object. Operation failed"},
        {"SetNoteAsync called on disposed object", "SetNoteAsync called on disposed object. Operation was sucessful",
         "SetNoteAsync called on disposed object. Operation failed"},
    };
    // The two lists are joined by index. A missing text must stop the test here, before the loop
    // reads beyond the end of one of them.
    ASSERT_EQ(texts.size(), Operations().size());
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        SCOPED_TRACE(Operations()[i].name);
        const auto& operation = Operations()[i];
        log.Mark();

        // Outcome after disposal: the server accepted, or refused.
        for (const bool accepted : {true, false})
        {
            events->clear();
            const auto computer = Make();
            operation.start(*computer, Recorder(events));
            bundle.RunAll();
            // Disposal falls between sending and answering, so the command is already out when the
            // entry ends. The server's decision then changes the wording of error 5 but not the
            // record.
            computer->Dispose(0);
            if (accepted)
                Answer(BCommand(1));
            else
                FailWithServerError();
            EXPECT_EQ(*events,
                      (Events{"error 1/5 " + std::string(accepted ? texts[i].resultAfter : texts[i].errorAfter)}));
            // Even an accepted change is not written into a disposed entry. For the alias, the
            // record still says "old" after the server agreed to "new".
            EXPECT_EQ(computer->GetBackendData(), ComputerRecord());
        }

        // Called on a disposed computer.
        events->clear();
        const auto computer = Make();
        computer->Dispose(0);
        operation.start(*computer, Recorder(events));
        bundle.RunAll();
        // The connection data change has no text for the call itself: it is sent even though the
        // entry is disposed. Its caller hears nothing until the server answers and then gets error
        // 5 with the text for success.
        if (texts[i].atCall)
        {
            EXPECT_TRUE(bundle.sender->sent.empty());
            EXPECT_EQ(*events, (Events{"error 1/5 " + std::string(texts[i].atCall)}));
        }
        else
        {
            EXPECT_TRUE(events->empty());
            Answer();
            EXPECT_EQ(*events, (Events{"error 1/5 " + std::string(texts[i].resultAfter)}));
        }
        EXPECT_FALSE(log.Contains("disposed")) << "disposal reports write no log line";
    }
}

TEST_F(PListComputerTest, CreateRegistersWithTheRouterAndEveryDisposeDeregistersAndDisposesTheDevice)
{
    const auto device = boost::make_shared<FakeManagedDevice>();
    PListComputerData data = ComputerRecord();
    data.SetManagedDevice(device);
    const auto computer = Make(data);
    EXPECT_EQ(router->calls, (std::vector<std::string>{"register 5"}));
    // The router receives the entry through its receiver interface. The cast gives the address of
    // that base, which may differ from the address of the whole object, so the two pointers
    // compare like with like.
    EXPECT_EQ(router->receiver.lock().get(), static_cast<IPListComputerCommandReceiver*>(computer.get()));

    computer->Dispose(2);
    // A second Dispose is not swallowed: it deregisters again and passes its own reason on to the
    // device. Router and device therefore have to accept repeated calls.
    computer->Dispose(1);
    EXPECT_EQ(router->calls, (std::vector<std::string>{"register 5", "deregister 5", "deregister 5"}));
    EXPECT_EQ(device->disposeReasons, (std::vector<std::int32_t>{2, 1}));
    // Disposal tells the device but does not take it out of the record. As the record stays the
    // same, there is nothing to forward to the GUI copy.
    EXPECT_EQ(computer->GetBackendData().GetManagedDevice(), device) << "the record keeps the device";
    bundle.RunAll();
    EXPECT_TRUE(events->empty()) << "nothing is forwarded";
}

// ---- pushes from the server ------------------------------------------------

TEST_F(PListComputerTest, PushedPropertiesReplaceExactlyTheFieldsTheyCarry)
{
    // params fills the push, and expect makes the same change to a fresh record. Fields that
    // expect does not touch must keep their starting values, so each row also checks what the push
    // leaves alone.
    struct Case
    {
        const char* name;
        std::function<void(BCommand&)> params;
        std::function<void(PListComputerData&)> expect;
    };
    const std::vector<Case> cases = {
        {"empty 35, had connection, 4-byte 68",
         [](BCommand& c)
         {
             // An empty parameter 35 does not clear the password: the expectation leaves the
             // stored bytes 1, 2, 3 in place.
             c.SetParamEmpty(35);
             c.AddParamValue(50, std::uint8_t(1));
             c.AddParamValue(68, std::uint32_t(0x11223344));
         },
         [](PListComputerData& d)
         {
             d.SetHadConnection(true);
             PListConnectionData cd = d.GetConnectionData();
             // 68 and 69 are kept as a pair but arrive as separate parameters. Just 68 is in this
             // push, so the second half keeps its old value 69.
             cd.SetValues68And69(PListConnectionDataPair(0x11223344, 69));
             d.SetConnectionData(cd);
         }},
        {"secrets replaced",
         [](BCommand& c)
         {
             c.AddParamByteArray(35, Bytes({9, 9, 9}));
             c.AddParamByteArray(36, Bytes({8, 8}));
         },
         [](PListComputerData& d)
         {
             d.SetEncryptedPassword(Bytes({9, 9, 9}));
             d.SetEncryptedNote(Bytes({8, 8}));
         }},
        {"27, 28 and 69; a 3-byte 57 and a 2-byte 50 are ignored",
         [](BCommand& c)
         {
             c.AddParamValue(27, std::uint32_t(270));
             c.AddParamValue(28, std::uint32_t(280));
             c.AddParamValue(69, std::uint32_t(690));
             // The values count only in their exact width: four bytes for 57, one for 50. Wrong
             // widths are skipped without spoiling the rest of the push, so 27, 28 and 69 still
             // apply.
             c.AddParam(57, "\x01\x02\x03", 3);
             c.AddParam(50, "\x01\x01", 2);
         },
         [](PListComputerData& d)
         {
             d.SetValue27(270);
             d.SetValue28(280);
             PListConnectionData cd = d.GetConnectionData();
             cd.SetValues68And69(PListConnectionDataPair(68, 690));
             d.SetConnectionData(cd);
         }},
        {"every connection value",
         [](BCommand& c)
         {
             // Each value is 1000 plus its parameter number, for example 1070 for 70, so two
             // swapped fields cannot go unnoticed. 68 and 69 are left out and keep their old pair.
             for (const std::uint8_t id : {57, 58, 59, 60, 61, 62, 63, 64, 70})
                 c.AddParamValue(id, std::uint32_t(1000 + id));
         },
         [](PListComputerData& d)
         {
             d.SetConnectionData(PListConnectionData(1057, 1058, 1060, 1061, 1062, 1070, 1063, 1064,
                                                     PListConnectionDataPair(68, 69), 1059));
         }},
        {"nothing at all", [](BCommand&) {}, [](PListComputerData&) {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        events->clear();
        const auto computer = Make();
        BCommand push(25);
        push.AddParamValue(18, kThisComputer);
        c.params(push);
        computer->ApplyChangeBuddyProperties(push);
        bundle.RunAll();
        PListComputerData expected = ComputerRecord();
        c.expect(expected);
        EXPECT_EQ(computer->GetBackendData(), expected);
        EXPECT_EQ(computer->GetGuiData(), expected);
        // One signal comes for each push, however many fields it carries. The row with an empty
        // push gets one as well, although nothing in the record changed.
        EXPECT_EQ(*events, (Events{"changed false"}));
    }
}

TEST_F(PListComputerTest, PushedRenameTakesParameterNineOrTheEmptyText)
{
    const auto computer = Make();
    BCommand rename(13);
    rename.AddParamString(9, L"renamed");
    computer->ApplyRenameBuddy(rename);
    bundle.RunAll();
    EXPECT_EQ(computer->GetAlias(), L"renamed");

    // Without parameter 9 the alias becomes empty and does not stay "renamed". A rename push
    // therefore has to carry the text it wants to keep.
    computer->ApplyRenameBuddy(BCommand(13));
    bundle.RunAll();
    EXPECT_EQ(computer->GetAlias(), L"");
    EXPECT_EQ(*events, (Events{"changed false", "changed false"}));
}

TEST_F(PListComputerTest, OnlineStatePushForwardsTwiceAndTheListsUpdateOnceWithTrue)
{
    const auto device = boost::make_shared<FakeManagedDevice>();
    PListComputerData data = ComputerRecord();
    data.SetManagedDevice(device);
    const auto computer = Make(data);

    BCommand push(9);
    push.AddParamValue(18, kThisComputer);
    // State 2 counts as online, and the device hears true. Parameter 113 replaces the second
    // detail, 8 by 1130, while the first stays 7 because parameter 40 is absent.
    push.AddParamValue(25, std::uint32_t(2));
    push.AddParamValue(113, std::uint32_t(1130));
    computer->ApplyOnlineStateChange(push);
    bundle.RunAll();
    EXPECT_EQ(*events, (Events{"changed false", "changed false"}));
    EXPECT_TRUE(computer->IsOnline());
    EXPECT_EQ(computer->GetOnlineStateDetails(), PListOnlineStateDetails(7, 1130)) << "an absent 40 stays";

    events->clear();
    // The arguments are the state, the two details and the flag for the signal. An argument of
    // none keeps the old value: 400 replaces 7, and 1130 remains. State 4 is not online, so the
    // device hears false.
    computer->UpdateOnlineState(4u, 400u, boost::none, true);
    bundle.RunAll();
    EXPECT_EQ(*events, (Events{"changed true"}));
    EXPECT_EQ(computer->GetOnlineState(), 4u);
    EXPECT_FALSE(computer->IsOnline());
    EXPECT_EQ(computer->GetOnlineStateDetails(), PListOnlineStateDetails(400, 1130));
    EXPECT_EQ(device->onlineValues, (std::vector<bool>{true, false}));

    events->clear();
    // With nothing to update there is still a signal, carrying the flag false given here. The
    // device is told about online changes just when a state is passed.
    computer->UpdateOnlineState(boost::none, boost::none, boost::none, false);
    bundle.RunAll();
    EXPECT_EQ(device->onlineValues.size(), 2u) << "no state, nothing for the device";
    EXPECT_EQ(*events, (Events{"changed false"}));
}

TEST_F(PListComputerTest, RefreshIfChangedPostsNothingForAnEqualRecordAndOneSignalOtherwise)
{
    const auto computer = Make();
    EXPECT_FALSE(computer->RefreshIfChanged(ComputerRecord()));
    // RunAll returns how many steps it ran. The sum of 0 shows that an equal record posts nothing
    // at all, not merely that no signal came out.
    EXPECT_EQ(bundle.gui->RunAll() + bundle.backend->RunAll(), 0);

    EXPECT_TRUE(computer->RefreshIfChanged(ComputerRecord(L"other")));
    bundle.RunAll();
    EXPECT_EQ(computer->GetAlias(), L"other");
    EXPECT_EQ(*events, (Events{"changed false"}));
}

TEST_F(PListComputerTest, AComputerWithADeviceAlwaysRefreshesAndDisposesTheDevice)
{
    const auto device = boost::make_shared<FakeManagedDevice>();
    PListComputerData data = ComputerRecord();
    data.SetManagedDevice(device);
    const auto computer = Make(data);
    // The record passed in has the same values but no device. An entry holding a device refreshes
    // regardless, disposes the device with reason 0 and takes over the new record, device field
    // included.
    EXPECT_TRUE(computer->RefreshIfChanged(ComputerRecord()));
    EXPECT_EQ(device->disposeReasons, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(computer->GetBackendData().GetManagedDevice(), nullptr) << "the new record decides";
    // The entry no longer holds a device, so the plain comparison applies again, and the same
    // record now counts as unchanged.
    EXPECT_FALSE(computer->RefreshIfChanged(ComputerRecord()));
}

TEST_F(PListComputerTest, MoveSettersKeepTheCopiesApartAndTellTheDevice)
{
    const auto device = boost::make_shared<FakeManagedDevice>();
    PListComputerData data = ComputerRecord();
    data.SetManagedDevice(device);
    const auto computer = Make(data);

    // Moves the backend copy alone from group 31 to 77. The device is told both groups, the reason
    // 1 and the new owner 4711, so the entry has to note the old group before it overwrites it.
    computer->SetBackendGroupID(PListGroupID(77), 1, 4711u);
    computer->SetBackendEncryptedPassword(Bytes({7, 7}));
    EXPECT_EQ(computer->GetBackendData().GetGroupID(), PListGroupID(77));
    EXPECT_EQ(computer->GetGroupID(), PListGroupID(kComputerGroup)) << "the GUI copy waits for its own setter";
    ASSERT_EQ(device->moves.size(), 1u);
    EXPECT_EQ(device->moves[0].reason, 1);
    EXPECT_EQ(device->moves[0].oldGroup, kComputerGroup);
    EXPECT_EQ(device->moves[0].newGroup, 77u);
    EXPECT_EQ(device->moves[0].newOwner, boost::optional<unsigned int>(4711u));

    // No dispatcher runs in this test: these setters write the GUI copy directly and raise no
    // signal. The one signal comes from EmitComputerChanged, so a move can set group and password
    // first and announce them together.
    computer->SetGuiGroupID(PListGroupID(77));
    computer->SetGuiEncryptedPassword(Bytes({7, 7}));
    computer->EmitComputerChanged(false);
    EXPECT_EQ(computer->GetGuiData(), computer->GetBackendData());
    EXPECT_EQ(*events, (Events{"changed false"}));
}

TEST_F(PListComputerTest, LocalFlagReachesTheGuiCopy)
{
    const auto computer = Make();
    computer->SetLocalFlag(true);
    // The flag is not visible right after the call. It reaches the GUI copy through the posted
    // steps, so a caller must not read it back at once.
    EXPECT_FALSE(computer->GetLocalFlag());
    bundle.RunAll();
    EXPECT_TRUE(computer->GetLocalFlag());
    EXPECT_EQ(*events, (Events{"changed false"}));
}

// ---- decrypting getters ----------------------------------------------------

TEST_F(PListComputerTest, DecryptingGettersNeverThrowAndLogWhatWentWrong)
{
    // Each getter has its own text for a session without key ring, while a missing group key gives
    // the same text for all four. The loop below checks both cases for each getter.
    struct Getter
    {
        const char* noServiceText;
        std::function<std::wstring(const PListComputer&)> get;
    };
    const std::vector<Getter> getters = {
        {"PListComputer::GetPassword: Could not decrypt Group data",
         [](const PListComputer& c) { return c.GetPassword(); }},
        {"PListComputer::GetNote: Could not decrypt Group data", [](const PListComputer& c) { return c.GetNote(); }},
        {"PListComputer::GetBackendPassword: Could not decrypt Group data",
         [](const PListComputer& c) { return c.GetBackendPassword(); }},
        {"PListComputer::GetBackendNotes: Could not decrypt Group data",
         [](const PListComputer& c) { return c.GetBackendNotes(); }},
    };

    // A group whose key the ring does not hold.
    PListComputerData noKey = ComputerRecord();
    // The ring has a key for group 31 alone, so moving the record to group 32 makes decryption
    // fail while the key ring itself is present.
    noKey.SetGroupID(PListGroupID(kComputerGroup + 1));
    const auto withoutKey = Make(noKey);

    // A session without key ring.
    qxpltest::PListTestBundle plain(false);
    // Created directly, because Make would use the fixture's bundle, which has a key ring. The
    // entry is declared after plain and is therefore released before it.
    const auto withoutService =
        PListComputer::Create(boost::make_shared<PListComputerDependecy>(plain.dependency, router), ComputerRecord());

    for (const auto& getter : getters)
    {
        SCOPED_TRACE(getter.noServiceText);
        log.Mark();
        // Starts as "x", so the empty text checked below must come from the getter and cannot be a
        // leftover of the initialisation.
        std::wstring text = L"x";
        EXPECT_NO_THROW(text = getter.get(*withoutKey));
        EXPECT_EQ(text, L"");
        EXPECT_TRUE(log.Contains("PListComputer note couldn't be encrypted"));

        // A new mark for the second entry, so that its log lines are looked at apart from those of
        // the missing key.
        log.Mark();
        EXPECT_NO_THROW(text = getter.get(*withoutService));
        EXPECT_EQ(text, L"");
        EXPECT_TRUE(log.Contains(getter.noServiceText));
    }
}

// ---- the managed-device half (more in PListComputerManagedDevice_test) ----

TEST_F(PListComputerTest, AssigningAnotherComputerWithoutPasswordAnswersOnceAndSendsNothing)
{
    // No settings in the bundle: the computer is never this device.
    const auto computer = Make();
    computer->AssignAsManagedDeviceAsync(L"", 3, Recorder(events));
    bundle.RunAll();
    ASSERT_EQ(events->size(), 1u);
    // rfind with position 0 compares at the start of the text alone, so this checks the prefix and
    // leaves the rest of the message open. The size check before it makes front() valid.
    EXPECT_EQ(events->front().rfind("error 9/10", 0), 0u) << events->front();
    EXPECT_TRUE(bundle.sender->sent.empty());
    // Neither list of the sender got anything, so the assignment is refused locally, before a
    // command goes out.
    EXPECT_TRUE(bundle.sender->provider.empty());
    EXPECT_EQ(computer->GetManagedDevice(), nullptr);
}

} // namespace
