/*
 * Checks how a PListContact changes its alias, note and other values, and what the caller hears of
 * it. A change asked for from the GUI side runs on the backend dispatcher, goes out as a command,
 * and reaches the copies only after a successful answer; the result and then the changed signal
 * arrive through the GUI dispatcher. Pushes and reloads skip the sender and alter the backend copy
 * directly, with the GUI copy following in a posted job. The fake sender keeps the continuations,
 * so a test can answer, fail or time out by hand, and a shared event list records the order.
 */
#include "partnerlist/elements/PListContact.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <atomic>
#include <mutex>
#include <thread>

#include <boost/make_shared.hpp>

#include "GroupTestSupport.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PListTestBundle.h"
#include "tests/support/SecretLogScan.h"
#include "tests/support/WaitUntil.h"

namespace
{

using qxgrouptest::Events;
using qxgrouptest::Recorder;
using qxhelper::BCommand;
using qxpartnerlist::PListAccountID;
using qxpartnerlist::PListConnectionData;
using qxpartnerlist::PListConnectionDataPair;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::Detail::PListContact;
using qxpartnerlist::Detail::PListContactData;

constexpr std::uint32_t kContactId = 5;
// The fixture creates a key for this group. Tests that need a group without a key use 41.
constexpr std::uint32_t kGroupId = 40;

// Callers pass temporaries, as in ContactBytes({1, 2, 3}), so the tuple has to own a copy of the
// bytes.
qxhelper::ByteArrayTuple ContactBytes(const std::vector<std::uint8_t>& bytes)
{
    return qxhelper::CreateByteArrayTupleCopy(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> ToVector(const qxhelper::ByteArrayTuple& bytes)
{
    // A default tuple has length 0 and may hold no buffer, so the length is tested before the
    // pointer is used.
    if (std::get<0>(bytes) == 0)
        return {};
    return std::vector<std::uint8_t>(std::get<1>(bytes).get(), std::get<1>(bytes).get() + std::get<0>(bytes));
}

// Calls with the same arguments give equal records, so tests compare a contact against a fresh
// Record() instead of keeping the one they passed in.
PListContactData Record(const std::wstring& alias = L"old", const qxhelper::ByteArrayTuple& note = {},
                        std::uint32_t groupId = kGroupId, std::uint32_t onlineState = 0)
{
    return PListContactData(onlineState, 28, 27, 52, PListContactID(kContactId), PListAccountID(900), alias, L"v33",
                            L"someone@example.org", 0, PListConnectionData(), note, PListGroupID(groupId), false,
                            "v114", ContactBytes({1, 2, 3}));
}

class PListContactTest : public ::testing::Test
{
protected:
    qxtestlog::LogCapture log;
    qxpltest::PListTestBundle bundle;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    // The group key as the list delivers it: wrapped for this account.
    qxhelper::ByteArrayTuple groupKeyBlob = bundle.data->encryption->CreateGroupKey(kGroupId);

    // The kept continuations hold the contact, which holds the bundle that
    // holds the sender.
    void TearDown() override { bundle.sender->sent.clear(); }

    boost::shared_ptr<PListContact> MakeContact(const PListContactData& data = Record())
    {
        auto contact = boost::make_shared<PListContact>(bundle.dependency, data);
        // The slot holds the event list through its own shared pointer and not through the
        // fixture, and the contact as a raw pointer, because an owning one would make the contact
        // keep itself alive.
        auto e = events;
        PListContact* raw = contact.get();
        contact->RegisterContactChangedSlot(
            [e, raw](boost::shared_ptr<qxpartnerlist::IPListContact> changed)
            { e->push_back(changed.get() == raw ? "changed" : "changed by a stranger"); });
        return contact;
    }

    // Seals with the fixture's key ring. Another ring can open the result only after it has
    // imported groupKeyBlob.
    qxhelper::ByteArrayTuple Seal(const std::wstring& text)
    {
        return bundle.data->encryption->EncryptStringWithGroupKey(kGroupId, text);
    }
};

// ---- alias and note: what leaves, and the outcome of a success -------------

TEST_F(PListContactTest, AliasChangeSendsTypeThirteenAndTheCallerSeesTheNewAliasBeforeTheSignal)
{
    auto contact = MakeContact();
    auto e = events;
    PListContact* raw = contact.get();
    // The callback reads the alias at the moment the result arrives. The event "result A"
    // therefore proves that the GUI copy was updated before the caller was told; "result old"
    // would mean the opposite order.
    auto callback = boost::make_shared<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>(
        [e, raw](qxguibackend::Success) { e->push_back("result " + qxstd::ToUtf8(raw->GetAlias())); },
        [e](const qxguibackend::ErrorCode& error) { e->push_back(qxgrouptest::Describe(error)); });

    contact->ChangeAliasAsync(L"A", callback);
    // Nothing happens on the calling thread.
    EXPECT_TRUE(bundle.sender->sent.empty());
    bundle.RunAll();

    ASSERT_EQ(bundle.sender->sent.size(), 1u);
    // Type 13 and a count of two parameters, then for each one its id, a four-byte little-endian
    // length and the data. Parameter 9 holds the alias "A" as one four-byte character, 0x41, and
    // parameter 18 holds contact id 5. The whole array is compared, so a change of order or width
    // shows up here.
    const std::vector<std::uint8_t> wire{0x0D, 0x02, 0x09, 4, 0, 0, 0, 0x41, 0, 0, 0, 0x12, 4, 0, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(ToVector(bundle.sender->sent[0].command.Serialize()), wire);

    // The answer comes back to the backend dispatcher; the GUI copy waits
    // for the GUI dispatcher.
    bundle.sender->sent[0].onAnswer(nullptr, L"");
    EXPECT_EQ(contact->GetBackendData().GetAlias(), L"old");
    bundle.backend->RunAll();
    EXPECT_EQ(contact->GetBackendData().GetAlias(), L"A");
    EXPECT_EQ(contact->GetAlias(), L"old");
    bundle.gui->RunAll();

    EXPECT_EQ(*events, (Events{"result A", "changed"}));
}

TEST_F(PListContactTest, NoteLeavesOnlySealedWithTheGroupKeyAndIsKeptSealed)
{
    auto contact = MakeContact();
    const std::wstring note = L"the note of this contact";
    contact->SetNoteAsync(note, Recorder(events));
    bundle.RunAll();

    ASSERT_EQ(bundle.sender->sent.size(), 1u);
    const BCommand& sent = bundle.sender->sent[0].command;
    EXPECT_EQ(sent.GetCommandType(), 25);
    EXPECT_EQ(sent.GetParamIds(), (std::vector<std::uint8_t>{18, 36}));
    EXPECT_EQ(sent.GetParamValue<std::uint32_t>(18).second, kContactId);
    // Another key ring of the account that holds only the delivered key opens it.
    EXPECT_EQ(qxgrouptest::OpenWithBlob(groupKeyBlob, kGroupId, sent.GetParam(36)), note);

    bundle.sender->sent[0].onAnswer(nullptr, L"");
    bundle.RunAll();
    EXPECT_EQ(*events, (Events{"result", "changed"}));
    // Both getters decrypt on request, one from the GUI copy and one from the backend copy, so
    // both have to give the text back.
    EXPECT_EQ(contact->GetNote(), note);
    EXPECT_EQ(contact->GetBackendNotes(), note);
    // The record keeps the very bytes that were sent, not a second sealing of the same text.
    EXPECT_EQ(ToVector(contact->GetGuiData().GetEncryptedNote()), ToVector(sent.GetParam(36)));

    qxtestlog::SecretLogScan scan;
    scan.AddBytes("plain note", qxstd::ToUtf8(note));
    scan.AddCommandParams("sent note", sent, {36});
    // The lines are taken after the full round trip, so sending, the answer and both decrypting
    // getters are covered by the scan.
    const auto lines = log.Lines();
    if (!lines.empty())
    {
        EXPECT_TRUE(scan.Check(lines));
    }
}

// ---- every other outcome of alias and note: exactly one, on the GUI side ---

enum class Op
{
    Alias,
    Note
};

enum class Step
{
    DisposedBefore,     // disposed before the call
    Error,              // the sender delivers an error
    Timeout,            // no answer in time
    Refused,            // the sender refuses the command
    AnswerAfterDispose, // disposed while the command was under way
    ErrorAfterDispose,
    TimeoutAfterDispose
};

struct ContactOutcomeCase
{
    Op op;
    Step step;
    // Whether a command ends up in the sender's list. It is false for Refused as well, because the
    // fake sender records nothing while accept is off.
    bool sends;
    // The text that Describe makes of the error: the second constructor argument, a slash, the
    // first one, then the message. ErrorCode(14, 2, L"from the server") becomes "error 2/14 from
    // the server".
    const char* outcome;
};

// Once the contact is disposed, the caller gets error 1/5 whatever the sender reports; only the
// end of the message tells success, failure and timeout apart. Even a successful answer becomes an
// error, and the server's own 2/14 is replaced. The texts are compared whole, so they have to
// match the messages of ChangeAliasAsync and SetNoteAsync letter for letter.
const ContactOutcomeCase kOutcomes[] = {
    {Op::Alias, Step::DisposedBefore, false, "error 1/5 Called PListContact::ChangeAliasAsync on a disposed object."},
    {Op::Alias, Step::Error, true, "error 2/14 from the server"},
    {Op::Alias, Step::Timeout, true, "error 1/2 "},
    {Op::Alias, Step::Refused, false, "error 1/6 could not be handed to the sender"},
    {Op::Alias, Step::AnswerAfterDispose, true,
     "error 1/5 Called PListContact::ChangeAliasAsync on a disposed object. Change was succesful"},
    {Op::Alias, Step::ErrorAfterDispose, true,
     "error 1/5 Called PListContact::ChangeAliasAsync on a disposed object. Change failed."},
    {Op::Alias, Step::TimeoutAfterDispose, true,
     "error 1/5 Called PListContact::ChangeAliasAsync on a disposed object. Change timeout."},
    {Op::Note, Step::DisposedBefore, false, "error 1/5 PListContact::SetNoteAsync on a disposed object."},
    {Op::Note, Step::Error, true, "error 2/14 from the server"},
    {Op::Note, Step::Timeout, true, "error 1/2 "},
    {Op::Note, Step::Refused, false, "error 1/6 could not be handed to the sender"},
    {Op::Note, Step::AnswerAfterDispose, true,
     "error 1/5 PListContact::SetNoteAsync on a disposed object. Change was sucessful."},
    {Op::Note, Step::ErrorAfterDispose, true,
     "error 1/5 PListContact::SetNoteAsync on a disposed object. Change failed."},
    {Op::Note, Step::TimeoutAfterDispose, true,
     "error 1/5 PListContact::SetNoteAsync on a disposed object. Change timeout."},
};

TEST_F(PListContactTest, EveryFailedChangeEndsInExactlyOneErrorAndLeavesBothCopies)
{
    // Sealed once and reused, so the comparisons at the end do not rely on two sealings of one
    // text giving equal bytes.
    const qxhelper::ByteArrayTuple oldNote = Seal(L"old note");
    for (const ContactOutcomeCase& c : kOutcomes)
    {
        SCOPED_TRACE(c.outcome);
        events->clear();
        // Drops the continuations of the previous round, which hold its contact, and lets the size
        // check below count this round alone.
        bundle.sender->sent.clear();
        bundle.sender->accept = c.step != Step::Refused;
        log.Mark();
        auto contact = MakeContact(Record(L"old", oldNote));

        if (c.step == Step::DisposedBefore)
            contact->Dispose();
        if (c.op == Op::Alias)
            contact->ChangeAliasAsync(L"new", Recorder(events));
        else
            contact->SetNoteAsync(L"new note", Recorder(events));
        bundle.RunAll();
        ASSERT_EQ(bundle.sender->sent.size(), c.sends ? 1u : 0u);

        if (c.sends)
        {
            // A copy of the entry, so the continuations called below do not depend on the sender's
            // list.
            const auto sent = bundle.sender->sent[0];
            // The dispose has to fall between sending and answering: any earlier and no command
            // would leave, any later and the change would already have gone through.
            if (c.step == Step::AnswerAfterDispose || c.step == Step::ErrorAfterDispose ||
                c.step == Step::TimeoutAfterDispose)
                contact->Dispose();
            if (c.step == Step::AnswerAfterDispose)
                sent.onAnswer(nullptr, L"");
            else if (c.step == Step::Error || c.step == Step::ErrorAfterDispose)
                sent.onError(nullptr, qxguibackend::ErrorCode(14, 2, L"from the server"));
            else
                sent.onTimeout(sent.command.GetCommandType());
            bundle.RunAll();
        }

        // One entry in all: the error came once, and no changed signal was sent for a change that
        // did not happen.
        EXPECT_EQ(*events, Events{c.outcome});
        EXPECT_EQ(contact->GetBackendData(), Record(L"old", oldNote));
        EXPECT_EQ(contact->GetGuiData(), Record(L"old", oldNote));
        // Disposed-object reports are for the caller only.
        EXPECT_FALSE(log.Contains("disposed object"));
    }
    bundle.sender->accept = true;
}

TEST_F(PListContactTest, NoteThatCannotBeSealedIsNeverSent)
{
    struct Case
    {
        bool withKeyRing;
        const char* logLine;
    };
    // With a ring, sealing for group 41 throws because the key is missing, and the exception is
    // logged. Without a ring there is nothing to seal with, and a different line is logged. The
    // caller gets the same error 1/7 both times, so only the log tells the two causes apart.
    const Case cases[] = {
        {true, "PListContact::SetNoteAsync: Encryption error exception: "},
        {false, "PListContact::SetNoteAsync: Could not encrypt Group data"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.logLine);
        // A bundle of its own for each case, because the key ring is chosen when the bundle is
        // constructed.
        qxpltest::PListTestBundle local(c.withKeyRing);
        auto recorded = std::make_shared<Events>();
        log.Mark();
        // Group 41 has no key in the ring.
        auto contact = boost::make_shared<PListContact>(local.dependency, Record(L"old", {}, 41));
        contact->SetNoteAsync(L"secret words here", Recorder(recorded));
        local.RunAll();

        EXPECT_TRUE(local.sender->sent.empty());
        EXPECT_EQ(*recorded, Events{"error 1/7 Encryption error."});
        EXPECT_TRUE(log.Contains(c.logLine));
        // The failure may be logged, but the text of the note must not go into the log with it.
        EXPECT_FALSE(log.Contains("secret words"));
    }
}

// ---- decrypting getters ----------------------------------------------------

TEST_F(PListContactTest, NoteGettersNeverThrowAndLogWhyTheyAreEmpty)
{
    struct Case
    {
        const char* name;
        bool withKeyRing;
        std::uint32_t groupId;
        bool junk;
        const char* guiLog;
        const char* backendLog;
    };
    // Without a ring, each getter logs a line under its own name. When decryption throws, both log
    // the same text, and the check covers only the part before the exception's own message.
    const Case cases[] = {
        {"no key ring", false, kGroupId, false, "PListContact::GetNote: Could not decrypt Group data",
         "PListContact::GetBackendNotes: Could not encrypt Group data"},
        {"no group key", true, 41, false,
         "PListContact note couldn't be encrypted exception: ", "PListContact note couldn't be encrypted exception: "},
        {"damaged note", true, kGroupId, true,
         "PListContact note couldn't be encrypted exception: ", "PListContact note couldn't be encrypted exception: "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        qxpltest::PListTestBundle local(c.withKeyRing);
        // The note is sealed with the fixture's key, so the local ring needs that key. Without the
        // import, the damaged note would fail for want of a key and not because of its bytes.
        if (c.withKeyRing)
            local.data->encryption->ImportGroupKey(kGroupId, groupKeyBlob);
        // The note in the "no group key" case is intact; it cannot be opened only because its
        // record names group 41 while the ring holds the key for group 40.
        const auto note = c.junk ? ContactBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) : Seal(L"a note");
        auto contact = boost::make_shared<PListContact>(local.dependency, Record(L"old", note, c.groupId));

        log.Mark();
        EXPECT_EQ(contact->GetNote(), L"");
        EXPECT_TRUE(log.Contains(c.guiLog));
        // Both getters can log the same text, so the log is marked again; otherwise the line from
        // GetNote could satisfy the check meant for GetBackendNotes.
        log.Mark();
        EXPECT_EQ(contact->GetBackendNotes(), L"");
        EXPECT_TRUE(log.Contains(c.backendLog));
    }
}

TEST_F(PListContactTest, ContactWithoutNoteReadsEmptyWithoutLogging)
{
    // An absent note is a normal state. The getters return the same empty text as after a failed
    // decryption, so the silent log is what sets the two apart.
    auto contact = MakeContact(Record(L"old", {}));
    log.Mark();
    EXPECT_EQ(contact->GetNote(), L"");
    EXPECT_EQ(contact->GetBackendNotes(), L"");
    EXPECT_TRUE(log.Lines().empty());
}

// ---- pushed changes (backend dispatcher) -----------------------------------

TEST_F(PListContactTest, PushedRenameSetsTheAliasAndMissingTextClearsIt)
{
    auto contact = MakeContact();
    BCommand rename(13);
    rename.AddParamValue(18, kContactId);
    rename.AddParamString(9, L"pushed");
    contact->ApplyRenameBuddy(rename);
    // The push has changed only the backend copy so far; GetAlias reads the GUI copy, which waits
    // for its dispatcher.
    EXPECT_EQ(contact->GetAlias(), L"old");
    bundle.RunAll();
    EXPECT_EQ(contact->GetAlias(), L"pushed");

    // A rename without parameter 9 counts as a rename to the empty alias. A properties push
    // differs: there a missing parameter leaves the field as it was.
    BCommand noText(13);
    noText.AddParamValue(18, kContactId);
    contact->ApplyRenameBuddy(noText);
    bundle.RunAll();
    EXPECT_EQ(contact->GetAlias(), L"");
    EXPECT_EQ(*events, (Events{"changed", "changed"}));
}

struct PropertiesCase
{
    const char* name;
    std::function<void(BCommand&)> params;
    // Edits a copy of the starting record, so any field it does not touch is required to be
    // unchanged.
    std::function<void(PListContactData&)> expected;
};

TEST_F(PListContactTest, PushedPropertiesChangeOnlyWhatTheyCarry)
{
    const qxhelper::ByteArrayTuple oldNote = Seal(L"old note");
    const qxhelper::ByteArrayTuple newNote = Seal(L"new note");
    // Turns an edit of the connection data into an edit of the whole record. It works on a copy
    // that has to be set back, and captures the edit by value because the returned lambda is used
    // after this call has ended.
    const auto withConnection = [](std::function<void(PListConnectionData&)> change)
    {
        return [change](PListContactData& d)
        {
            PListConnectionData data = d.GetConnectionData();
            change(data);
            d.SetConnectionData(data);
        };
    };
    // Missing parameters and values of the wrong size leave the field alone, as 27 sent in three
    // bytes does. Empty content depends on the field: an empty 36 or 33 keeps the old value, while
    // an empty 114 clears it.
    const PropertiesCase cases[] = {
        {"nothing carried", [](BCommand&) {}, [](PListContactData&) {}},
        {"27 and 28",
         [](BCommand& c)
         {
             c.AddParamValue(27, 7u);
             c.AddParamValue(28, 8u);
         },
         [](PListContactData& d)
         {
             d.SetValue27(7);
             d.SetValue28(8);
         }},
        {"27 of three bytes", [](BCommand& c) { c.AddParam(27, "\x07\x00\x00", 3); }, [](PListContactData&) {}},
        {"new note", [newNote](BCommand& c) { c.AddParamByteArray(36, newNote); },
         [newNote](PListContactData& d) { d.SetEncryptedNote(newNote); }},
        {"empty note", [](BCommand& c) { c.SetParamEmpty(36); }, [](PListContactData&) {}},
        {"33 with text", [](BCommand& c) { c.AddParamString(33, L"x"); },
         [](PListContactData& d) { d.SetValue33(L"x"); }},
        {"33 decoding to nothing", [](BCommand& c) { c.AddParamString(33, L""); }, [](PListContactData&) {}},
        {"114 with bytes", [](BCommand& c) { c.AddParamByteString(114, "abc"); },
         [](PListContactData& d) { d.SetValue114("abc"); }},
        {"114 empty", [](BCommand& c) { c.SetParamEmpty(114); }, [](PListContactData& d) { d.SetValue114(""); }},
        {"68 alone", [](BCommand& c) { c.AddParamValue(68, 0x11u); },
         withConnection([](PListConnectionData& p) { p.SetValues68And69(PListConnectionDataPair(0x11, 0x69)); })},
        {"69 alone", [](BCommand& c) { c.AddParamValue(69, 0x22u); },
         withConnection([](PListConnectionData& p) { p.SetValues68And69(PListConnectionDataPair(0x68, 0x22)); })},
        {"connection values",
         [](BCommand& c)
         {
             // Each id gets 1000 plus itself, such as 1058 for 58, so a value stored in a
             // neighbouring field would be noticed.
             for (std::uint8_t id : {57, 58, 59, 60, 61, 62, 63, 64, 70})
                 c.AddParamValue(id, static_cast<std::uint32_t>(1000 + id));
             c.AddParam(57, "\x01\x02", 2); // not four bytes: 57 stays
         },
         withConnection(
             [](PListConnectionData& p)
             {
                 p.SetValue58(1058);
                 p.SetValue59(1059);
                 p.SetValue60(1060);
                 p.SetValue61(1061);
                 p.SetValue62(1062);
                 p.SetValue63(1063);
                 p.SetValue64(1064);
                 p.SetValue70(1070);
             })},
    };
    for (const PropertiesCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        events->clear();
        PListContactData start = Record(L"old", oldNote);
        PListConnectionData connection = start.GetConnectionData();
        // A value set beforehand, so that "57 stays" can be told from 57 being reset.
        connection.SetValue57(57);
        // The two values share one pair, so a push with only one of them must keep the other half:
        // 68 sent as 0x11 turns (0x68, 0x69) into (0x11, 0x69).
        connection.SetValues68And69(PListConnectionDataPair(0x68, 0x69));
        start.SetConnectionData(connection);
        auto contact = MakeContact(start);

        BCommand push(25);
        push.AddParamValue(18, kContactId);
        c.params(push);
        contact->ApplyChangeBuddyProperties(push);
        EXPECT_EQ(contact->GetGuiData(), start);
        bundle.RunAll();

        PListContactData expected = start;
        c.expected(expected);
        EXPECT_EQ(contact->GetBackendData(), expected);
        EXPECT_EQ(contact->GetGuiData(), expected);
        // One signal for each push, however many values it carries, and also for the push that
        // carries nothing.
        EXPECT_EQ(*events, Events{"changed"});
    }
}

// ---- operations that only touch the backend copy on its dispatcher --------

TEST_F(PListContactTest, LocalValueAndConnectionDataAreChangedOnTheBackendDispatcher)
{
    auto contact = MakeContact();
    // Changes a value that is not sent anywhere: after both calls have run, the sender holds a
    // single command, the one for the connection data.
    contact->SetValue114("local");
    PListConnectionData wanted;
    wanted.SetValue60(60);
    contact->ChangePListConnectionDataAsync(wanted, Recorder(events));
    // Neither copy and nothing sent before the backend dispatcher runs.
    EXPECT_EQ(contact->GetBackendData(), Record());
    EXPECT_TRUE(bundle.sender->sent.empty());

    bundle.RunAll();
    EXPECT_EQ(contact->GetValue114(), "local");
    ASSERT_EQ(bundle.sender->sent.size(), 1u);
    const BCommand& sent = bundle.sender->sent[0].command;
    EXPECT_EQ(sent.GetCommandType(), 25);
    // Besides the contact id in 18, the command carries just 60, the one connection value in which
    // the wanted data differs from the contact's.
    EXPECT_EQ(sent.GetParamIds(), (std::vector<std::uint8_t>{18, 60}));
    EXPECT_EQ(sent.GetParamValue<std::uint32_t>(18).second, kContactId);

    // A disposed contact still keeps its connection data current.
    contact->Dispose();
    bundle.sender->sent[0].onAnswer(nullptr, L"");
    bundle.RunAll();
    EXPECT_EQ(contact->GetConnectionData(), wanted);
    // The first signal comes from SetValue114, which has no callback. The connection change then
    // reports its result before its signal and, unlike alias and note, succeeds although the
    // contact was disposed before the answer.
    EXPECT_EQ(*events, (Events{"changed", "result", "changed"}));
}

// ---- reloads -----------------------------------------------------

TEST_F(PListContactTest, EqualReloadPostsNothingAndAChangedOneReachesTheGuiCopy)
{
    auto contact = MakeContact();
    const int posted = bundle.gui->Posted();
    // The return value tells the caller whether the record differed. For an equal one it is false
    // and no GUI job is queued.
    EXPECT_FALSE(contact->RefreshIfChanged(Record()));
    EXPECT_EQ(bundle.gui->Posted(), posted);

    EXPECT_TRUE(contact->RefreshIfChanged(Record(L"renamed", {}, kGroupId, 3)));
    EXPECT_EQ(contact->GetBackendData().GetAlias(), L"renamed");
    EXPECT_EQ(contact->GetAlias(), L"old");
    // IsOnline reads the GUI copy, so the new online state 3 does not count until the GUI
    // dispatcher has run.
    EXPECT_FALSE(contact->IsOnline());
    bundle.RunAll();
    EXPECT_EQ(contact->GetAlias(), L"renamed");
    EXPECT_TRUE(contact->IsOnline());
    EXPECT_EQ(*events, Events{"changed"});
}

// ---- real threads: changes on the GUI side while pushes apply --------------

// Answers every session command at once, from a dispatcher of its own, as
// the account side does.
class ContactAnsweringSender : public qxpltest::FakePListCommandSender
{
public:
    boost::shared_ptr<qxclientbase::IDispatcher> account =
        boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
    // Atomic, because the commands are counted off the test's thread and the total is read on it.
    std::atomic<int> commands{0};

    bool SendSessionBuddyCommand(qxhelper::BCommand&, const qxpartnerlist::Detail::SessionAnswerCallback& onAnswer,
                                 const qxpartnerlist::Detail::SessionErrorCallback&,
                                 const qxpartnerlist::Detail::SessionTimeoutCallback&) override
    {
        ++commands;
        // The answer is posted, so it arrives on a third dispatcher after this call has returned,
        // and the contact has to find its own way back to the backend. The callback is captured by
        // value because the reference may not outlive the call.
        account->Post([onAnswer]() { onAnswer(nullptr, L""); });
        return true;
    }
};

TEST(PListContactThreads, ChangesFromTheGuiSideAndPushesOnTheBackendDoNotRace)
{
    // Strands run their jobs one after another, but the two strands can run side by side, which is
    // the overlap this test is after.
    auto gui = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
    auto backend = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
    auto session = std::make_shared<qxpltest::FakeAccountSession>();
    auto data = std::make_shared<qxpltest::FakeSessionData>();
    data->accountId = 4711;
    data->sessionId = 99;
    data->encryption = qxpltest::MakeKeyRing();
    // Without this key SetNoteAsync would end in an encryption error, and the outcomes below would
    // not all be "result".
    data->encryption->CreateGroupKey(kGroupId);
    session->SetSessionData(data);
    auto sender = std::make_shared<ContactAnsweringSender>();
    auto dependency = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
        gui, backend, session, nullptr, nullptr, nullptr, qxpartnerlist::Detail::Dependency::PListDependencyFactories{},
        nullptr, nullptr, nullptr, sender, true);
    dependency->RefreshSessionData();
    auto contact = boost::make_shared<PListContact>(dependency, Record());

    constexpr int kRounds = 40;
    // Guards outcomes, which the callbacks fill while the test's thread polls its size.
    std::mutex mutex;
    Events outcomes;
    std::atomic<int> signals{0};
    // The lambdas refer to locals of this test, so the test must not return normally before the
    // last callback and signal have run; the two waits below see to that.
    auto callback = boost::make_shared<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>(
        [&](qxguibackend::Success)
        {
            std::lock_guard<std::mutex> guard(mutex);
            outcomes.push_back("result");
        },
        [&](const qxguibackend::ErrorCode& error)
        {
            std::lock_guard<std::mutex> guard(mutex);
            outcomes.push_back(qxgrouptest::Describe(error));
        });
    contact->RegisterContactChangedSlot([&signals](boost::shared_ptr<qxpartnerlist::IPListContact>) { ++signals; });

    // Posts from a second thread while the loop below posts to the GUI side, so pushes and changes
    // mix in no fixed order.
    std::thread pusher(
        [&]()
        {
            for (int i = 0; i < kRounds; ++i)
                backend->Post(
                    [contact, i]()
                    {
                        BCommand properties(25);
                        properties.AddParamValue(27, static_cast<std::uint32_t>(i));
                        properties.AddParamValue(60, static_cast<std::uint32_t>(i));
                        properties.AddParamByteString(114, "pushed");
                        contact->ApplyChangeBuddyProperties(properties);
                        BCommand rename(13);
                        rename.AddParamString(9, L"pushed");
                        contact->ApplyRenameBuddy(rename);
                    });
        });
    for (int i = 0; i < kRounds; ++i)
        gui->Post(
            [contact, callback, i]()
            {
                PListConnectionData wanted;
                // Differs in each round and starts at 1, so no two requests ask for the same
                // connection data.
                wanted.SetValue61(static_cast<std::uint32_t>(i + 1));
                contact->ChangeAliasAsync(L"mine", callback);
                contact->SetNoteAsync(L"note " + std::to_wstring(i), callback);
                contact->ChangePListConnectionDataAsync(wanted, callback);
                // Has no callback, so a round yields four changes from the GUI side but only three
                // outcomes.
                contact->SetValue114("local");
                // The GUI copy and the note are read where they belong.
                (void)contact->GetAlias();
                (void)contact->GetNote();
                (void)contact->GetValue114();
            });
    pusher.join();

    const auto all = [&]()
    {
        std::lock_guard<std::mutex> guard(mutex);
        // 40 rounds with three callbacks each make 120 outcomes. The lock is taken anew at each
        // poll, so the callbacks can get in between.
        return outcomes.size() == 3u * kRounds;
    };
    ASSERT_TRUE(testwait::WaitUntil(all));
    // Both sides drained: a step through the backend and then the GUI side.
    std::atomic<bool> drained{false};
    // Results are delivered before their signals, so the last signal may still be on its way when
    // outcome 120 is recorded. Counting without this step could come out short.
    backend->Post([&]() { gui->Post([&]() { drained = true; }); });
    ASSERT_TRUE(testwait::WaitUntil([&]() { return drained.load(); }));
    EXPECT_EQ(outcomes, Events(3u * kRounds, "result"));
    // One command each for alias, note and connection data, 120 in all; pushes and SetValue114
    // send nothing.
    EXPECT_EQ(sender->commands.load(), 3 * kRounds);
    // Two pushes, three changes and one local value per round.
    EXPECT_EQ(signals.load(), 6 * kRounds);
}

} // namespace
