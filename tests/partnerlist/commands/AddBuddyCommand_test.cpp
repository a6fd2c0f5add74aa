// The add-buddy command against the recording sender and a real key ring:
// the bytes it hands over, which key encrypts password and note (proved by
// decrypting what was sent), and that every start ends in exactly one
// outcome, on the backend dispatcher once the request has left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/commands/BCommand.h"
#include "partnerlist/commands/AddBuddyCommand.h"
#include "tests/support/Hex.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PListTestBundle.h"
#include "tests/support/SecretLogScan.h"

using qxguibackend::ErrorCode;
using qxpartnerlist::PListConnectionData;
using qxpartnerlist::PListConnectionDataPair;
using qxpartnerlist::Detail::AddBuddyCommand;
using qxpartnerlistparser::ParseListResult;

namespace
{

std::string Hex(const qxhelper::ByteArrayTuple& bytes) { return qxpeers::BytesToHex(bytes, qxpeers::HexCase::Upper); }

qxhelper::ByteArrayTuple FromHex(std::string hex)
{
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return qxhelper::CreateByteArrayTupleCopy(bytes.data(), bytes.size());
}

// What reached the caller. Shared with the callback, so that a late call
// never touches a finished test.
struct Outcomes
{
    std::vector<ParseListResult> results;
    std::vector<ErrorCode> errors;
    std::size_t Count() const { return results.size() + errors.size(); }
};

// The fields of a request; the defaults are the plain computer of the pinned
// request.
struct Request
{
    std::wstring newGroupName;
    std::uint32_t groupId = 7;
    std::wstring alias = L"A";
    std::wstring note;
    PListConnectionData connection;
    std::uint32_t computerId = 0x075BCD15;
    bool hadConnection = false;
    std::wstring password;
    // A contact when set (identifier, account id).
    boost::optional<std::pair<std::wstring, std::uint32_t>> contact;
};

struct AddBuddyTest : ::testing::Test
{
    // Requests left unanswered hold their command, which holds the bundle
    // that holds the sender: the account's sender drops them at the latest
    // on their time-out, the test does so here.
    ~AddBuddyTest() override { bundle.sender->sent.clear(); }

    boost::shared_ptr<AddBuddyCommand> Make(const Request& r,
                                            boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency> dep)
    {
        auto sink = outcomes;
        auto callback = std::make_shared<AddBuddyCommand::Callback>(
            [sink](ParseListResult result) { sink->results.push_back(std::move(result)); },
            [sink](const ErrorCode& error) { sink->errors.push_back(error); });
        if (r.contact)
            return boost::make_shared<AddBuddyCommand>(dep, callback, r.newGroupName, r.groupId, r.alias, r.note,
                                                       AddBuddyCommand::KindContact, r.connection, r.contact->first,
                                                       r.contact->second);
        return boost::make_shared<AddBuddyCommand>(dep, callback, r.newGroupName, r.groupId, r.alias, r.note,
                                                   AddBuddyCommand::KindComputer, r.connection, r.computerId,
                                                   r.hadConnection, r.password);
    }
    boost::shared_ptr<AddBuddyCommand> Make(const Request& r) { return Make(r, bundle.dependency); }

    // Starts the request and answers the one command it sent.
    const qxhelper::BCommand& StartAndSend(const Request& r)
    {
        Make(r)->Start();
        EXPECT_EQ(bundle.sender->sent.size(), 1u);
        return bundle.sender->sent.at(0).command;
    }

    qxencrypt::IBuddyDataEncryption& Ring() { return *bundle.data->encryption; }

    // What a text opens to under a group's key, or nothing. A wrong key is
    // mostly refused by the padding, but about one in 256 passes that check
    // and gives garbage instead.
    std::wstring OpenedUnder(std::uint32_t group, const qxhelper::ByteArrayTuple& sealed)
    {
        try
        {
            return Ring().DecryptStringWithGroupKey(group, sealed);
        }
        catch (...)
        {
            return L"";
        }
    }

    qxtestlog::LogCapture log;
    qxpltest::PListTestBundle bundle;
    std::shared_ptr<Outcomes> outcomes = std::make_shared<Outcomes>();
};

TEST_F(AddBuddyTest, PlainComputerGoesOutByteForByteAndLivesOnlyThroughTheContinuations)
{
    boost::weak_ptr<AddBuddyCommand> weak;
    {
        auto command = Make(Request{});
        weak = command;
        command->Start();
    }
    ASSERT_EQ(bundle.sender->sent.size(), 1u);
    EXPECT_EQ(Hex(bundle.sender->sent[0].command.Serialize()),
              Hex(FromHex("06 07 07 04000000 15CD5B07 09 04000000 41000000 11 04000000 07000000 1C 04000000 00000000 "
                          "32 01000000 00 C9 01000000 00 F9 04000000 01000000")));
    // The caller kept no pointer: the sender's continuations hold it.
    EXPECT_FALSE(weak.expired());
    bundle.RunAll();
    EXPECT_EQ(outcomes->Count(), 0u);
    bundle.sender->sent.clear();
    EXPECT_TRUE(weak.expired());
}

// The group takes its key from the request when the request creates it, else
// from the key ring; both texts open only under that key.
TEST_F(AddBuddyTest, ExistingGroupEncryptsWithItsStoredKeyAndIgnoresTheName)
{
    Ring().CreateGroupKey(7);
    Ring().CreateGroupKey(8);
    Request request;
    request.newGroupName = L"ignored";
    request.password = L"pass word";
    request.note = L"n\u00f6te";
    const qxhelper::BCommand& sent = StartAndSend(request);

    EXPECT_EQ(Hex(sent.GetParam(17)), "07000000");
    EXPECT_FALSE(sent.HasParam(10));
    EXPECT_FALSE(sent.HasParam(89));
    EXPECT_EQ(Ring().DecryptStringWithGroupKey(7, sent.GetParam(35)), L"pass word");
    EXPECT_EQ(Ring().DecryptStringWithGroupKey(7, sent.GetParam(36)), L"n\u00f6te");
    EXPECT_NE(OpenedUnder(8, sent.GetParam(35)), L"pass word");
}

TEST_F(AddBuddyTest, NewGroupSendsNameAndWrappedKeyAndEncryptsUnderThatKey)
{
    // A stored key under group 0 must not be the one used.
    Ring().CreateGroupKey(0);
    Request request;
    request.groupId = 0;
    request.newGroupName = L"G";
    request.password = L"secret password";
    request.note = L"a note";
    const qxhelper::BCommand& sent = StartAndSend(request);

    EXPECT_FALSE(sent.HasParam(17));
    EXPECT_EQ(Hex(sent.GetParam(10)), "47000000");
    ASSERT_TRUE(sent.HasParam(89));
    // The key travels wrapped for the account key: the ring opens it.
    Ring().ImportGroupKey(900, sent.GetParam(89));
    EXPECT_EQ(Ring().DecryptStringWithGroupKey(900, sent.GetParam(35)), L"secret password");
    EXPECT_EQ(Ring().DecryptStringWithGroupKey(900, sent.GetParam(36)), L"a note");
    EXPECT_NE(OpenedUnder(0, sent.GetParam(35)), L"secret password");

    // Neither the key nor the encrypted texts reach the log, nor does the
    // session's blob stand in a line once the answer has come.
    bundle.sender->sent[0].onTimeout(6);
    bundle.RunAll();
    qxtestlog::SecretLogScan scan;
    EXPECT_EQ(scan.AddCommandParams("add-buddy", sent, {35, 36, 89}), 3u);
    EXPECT_TRUE(scan.Check(log.Lines()));
}

// Which parameters name the buddy, and which may be left out.
TEST_F(AddBuddyTest, BuddyParametersFollowTheKindOfBuddy)
{
    struct Case
    {
        const char* name;
        Request request;
        std::map<std::uint8_t, std::string> present; // id -> hex value
        std::vector<std::uint8_t> absent;
    };
    Request withoutPassword;
    withoutPassword.hadConnection = true;
    Request byIdentifier;
    byIdentifier.contact = std::make_pair(std::wstring(L"x"), 0u);
    byIdentifier.alias.clear();
    Request byAccount;
    byAccount.contact = std::make_pair(std::wstring(L"ignored"), 12u);
    const Case cases[] = {
        {"computer, empty password", withoutPassword, {{7, "15CD5B07"}, {50, "01"}, {28, "00000000"}}, {35, 24, 8}},
        {"contact by identifier, empty alias",
         byIdentifier,
         {{8, "78000000"}, {9, "0000"}, {28, "06000000"}},
         {7, 50, 24, 35}},
        {"contact by account", byAccount, {{24, "0C000000"}, {28, "06000000"}}, {7, 50, 8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bundle.sender->sent.clear();
        const qxhelper::BCommand& sent = StartAndSend(c.request);
        EXPECT_EQ(sent.GetCommandType(), 6);
        EXPECT_EQ(Hex(sent.GetParam(249)), "01000000");
        for (const auto& param : c.present)
            EXPECT_EQ(Hex(sent.GetParam(param.first)), param.second) << "param " << int(param.first);
        for (const std::uint8_t id : c.absent)
            EXPECT_FALSE(sent.HasParam(id)) << "param " << int(id);
    }
}

TEST_F(AddBuddyTest, ConnectionValuesTravelOnlyWhenSet)
{
    struct Case
    {
        const char* name;
        PListConnectionData data;
        std::map<std::uint8_t, std::string> present;
    };
    PListConnectionData highOnly;
    highOnly.SetValues68And69(PListConnectionDataPair(0, 1));
    PListConnectionData lowOnly;
    lowOnly.SetValues68And69(PListConnectionDataPair(2, 0));
    const PListConnectionData all(0x57, 0x58, 0x60, 0x61, 0x62, 0x70, 0x63, 0x64, PListConnectionDataPair(0x68, 0x69),
                                  0x59);
    const Case cases[] = {
        {"high half only", highOnly, {{69, "01000000"}}},
        {"low half only", lowOnly, {{68, "02000000"}}},
        {"every value",
         all,
         {{57, "57000000"},
          {58, "58000000"},
          {59, "59000000"},
          {60, "60000000"},
          {61, "61000000"},
          {62, "62000000"},
          {63, "63000000"},
          {64, "64000000"},
          {68, "68000000"},
          {69, "69000000"},
          {70, "70000000"}}},
    };
    const std::uint8_t connectionIds[] = {57, 58, 59, 60, 61, 62, 63, 64, 68, 69, 70};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bundle.sender->sent.clear();
        Request request;
        request.connection = c.data;
        const qxhelper::BCommand& sent = StartAndSend(request);
        for (const std::uint8_t id : connectionIds)
        {
            const auto expected = c.present.find(id);
            if (expected == c.present.end())
                EXPECT_FALSE(sent.HasParam(id)) << "param " << int(id);
            else
                EXPECT_EQ(Hex(sent.GetParam(id)), expected->second) << "param " << int(id);
        }
    }
}

// Failures found before anything is sent: reported at once, once, with the
// log line that names them.
TEST_F(AddBuddyTest, RequestsThatCannotBeBuiltFailAtOnceAndSendNothing)
{
    qxpltest::PListTestBundle withoutRing(false);
    // A ring that holds no account key cannot wrap a new group's key.
    qxpltest::PListTestBundle withoutAccountKey(false);
    withoutAccountKey.data->encryption = std::make_shared<qxencrypt::BuddyDataEncryption>(L"pw");
    withoutAccountKey.dependency->RefreshSessionData();
    Request noGroup;
    noGroup.groupId = 0;
    Request noBuddy;
    noBuddy.computerId = 0;
    Request passwordWithoutKey;
    passwordWithoutKey.password = L"pw";
    Request noteWithoutKey;
    noteWithoutKey.note = L"note";
    Request newGroup;
    newGroup.groupId = 0;
    newGroup.newGroupName = L"G";
    struct Case
    {
        const char* name;
        Request request;
        boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency> dependency;
        std::int32_t id;
        std::wstring message;
        const char* logLine;
    };
    // Group 7 has no key in the ring: password or note cannot be encrypted.
    const Case cases[] = {
        {"no dependency", Request{}, nullptr, 4, L"", "AddBuddyCommand::Start: dependency missing"},
        {"no key ring", Request{}, withoutRing.dependency, 4, L"",
         "AddBuddyCommand::Start: encryption handler missing"},
        {"no group", noGroup, bundle.dependency, 4, L"", "AddBuddyCommand::Start: group identificator missing"},
        {"no buddy", noBuddy, bundle.dependency, 4, L"",
         "AddBuddyCommand::Start: computer of contact identificator missing"},
        {"password without group key", passwordWithoutKey, bundle.dependency, 7, L"Encryption error.",
         "AddBuddyCommand::Start: Encryption error exception: BuddyListKeyStore: key does not exist"},
        {"note without group key", noteWithoutKey, bundle.dependency, 7, L"Encryption error.",
         "AddBuddyCommand::Start: Encryption error exception: BuddyListKeyStore: key does not exist"},
        {"new group without account key", newGroup, withoutAccountKey.dependency, 7, L"Encryption error.",
         "AddBuddyCommand::Start: Encryption error exception: StoredDataKeyHandle: no key set"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        outcomes = std::make_shared<Outcomes>();
        log.Mark();
        Make(c.request, c.dependency)->Start();
        ASSERT_EQ(outcomes->errors.size(), 1u);
        EXPECT_EQ(outcomes->errors[0].GetId(), c.id);
        EXPECT_EQ(outcomes->errors[0].GetCategory(), 1);
        EXPECT_EQ(outcomes->errors[0].GetMessage(), c.message);
        EXPECT_TRUE(log.Contains(c.logLine)) << log.Since();
        bundle.RunAll();
        withoutRing.RunAll();
        withoutAccountKey.RunAll();
        EXPECT_EQ(outcomes->Count(), 1u);
        EXPECT_TRUE(bundle.sender->sent.empty());
        EXPECT_TRUE(withoutRing.sender->sent.empty());
        EXPECT_TRUE(withoutAccountKey.sender->sent.empty());
    }
}

TEST_F(AddBuddyTest, WithoutCallbackNothingIsSent)
{
    boost::make_shared<AddBuddyCommand>(bundle.dependency, nullptr, L"", 7, L"A", L"", 0, PListConnectionData(),
                                        0x075BCD15u, false, L"")
        ->Start();
    EXPECT_TRUE(bundle.sender->sent.empty());
    EXPECT_TRUE(log.Contains("AddBuddyCommand::Start: callback missing"));
}

// After the request has left, every ending reaches the caller once, and only
// through the backend dispatcher.
TEST_F(AddBuddyTest, EveryEndingOfASentRequestReachesTheCallerOnceOnTheBackend)
{
    struct Case
    {
        const char* name;
        std::function<void(qxpltest::FakePListCommandSender::Sent&)> answer;
        ErrorCode expected;
        const char* logLine;
    };
    auto unreadable = boost::make_shared<qxhelper::BCommand>(1);
    unreadable->AddParam(15, "\x13\x12\x04", 3);
    const Case cases[] = {
        {"time-out", [](auto& s) { s.onTimeout(6); }, ErrorCode(2, 1), "AddBuddyCommand::OnError: category 1, value 2"},
        {"server error",
         [](auto& s) { s.onError(boost::make_shared<qxhelper::BCommand>(1), ErrorCode(14, 2, L"refused")); },
         ErrorCode(14, 2, L"refused"), "AddBuddyCommand::OnError: category 2, value 14"},
        {"unreadable answer", [unreadable](auto& s) { s.onAnswer(unreadable, L""); },
         ErrorCode(8, 1, L"Unexpected command."), "AddBuddyCommand::OnSuccess: answer not readable"},
        {"empty answer", [](auto& s) { s.onAnswer(nullptr, L""); }, ErrorCode(8, 1, L"Unexpected command."),
         "AddBuddyCommand::OnSuccess: empty answer"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        outcomes = std::make_shared<Outcomes>();
        bundle.sender->sent.clear();
        log.Mark();
        StartAndSend(Request{});
        c.answer(bundle.sender->sent.at(0));
        EXPECT_EQ(outcomes->Count(), 0u);
        EXPECT_EQ(bundle.backend->RunAll(), 1);
        ASSERT_EQ(outcomes->errors.size(), 1u);
        EXPECT_EQ(outcomes->errors[0].GetId(), c.expected.GetId());
        EXPECT_EQ(outcomes->errors[0].GetCategory(), c.expected.GetCategory());
        EXPECT_EQ(outcomes->errors[0].GetMessage(), c.expected.GetMessage());
        EXPECT_TRUE(log.Contains(c.logLine)) << log.Since();
        bundle.RunAll();
        EXPECT_EQ(outcomes->Count(), 1u);
    }
}

TEST_F(AddBuddyTest, RefusedSendEndsInIdSixThroughTheBackend)
{
    bundle.sender->accept = false;
    boost::weak_ptr<AddBuddyCommand> weak;
    {
        auto command = Make(Request{});
        weak = command;
        command->Start();
    }
    EXPECT_EQ(outcomes->Count(), 0u);
    bundle.RunAll();
    ASSERT_EQ(outcomes->errors.size(), 1u);
    EXPECT_EQ(outcomes->errors[0].GetId(), 6);
    EXPECT_EQ(outcomes->errors[0].GetCategory(), 1);
    EXPECT_EQ(outcomes->errors[0].GetMessage(), L"could not be handed to the sender");
    EXPECT_TRUE(log.Contains("AddBuddyCommand::OnError: category 1, value 6"));
    EXPECT_TRUE(weak.expired());
}

TEST_F(AddBuddyTest, OneComputerAnswerYieldsThatRecordAfterTheCallerForgotTheCommand)
{
    StartAndSend(Request{});
    // The list split over 15 and 94, as the server may send it.
    auto answer = boost::make_shared<qxhelper::BCommand>(1);
    answer->AddParamByteArray(15, FromHex("13 12 04000000 07000000 07 0400"));
    answer->AddParamByteArray(94, FromHex("0000 15CD5B07 11 04000000 05000000"));
    bundle.sender->sent.at(0).onAnswer(answer, L"");
    EXPECT_EQ(outcomes->Count(), 0u);
    bundle.backend->RunAll();
    ASSERT_EQ(outcomes->results.size(), 1u);
    EXPECT_TRUE(outcomes->errors.empty());
    const ParseListResult& result = outcomes->results[0];
    ASSERT_EQ(result.computers.size(), 1u);
    EXPECT_EQ(result.computers[0].buddyId, 7u);
    EXPECT_EQ(result.computers[0].marrockId, 0x075BCD15u);
    EXPECT_EQ(result.computers[0].groupId, 5u);
    EXPECT_TRUE(result.groups.empty());
    EXPECT_TRUE(result.contacts.empty());
}

} // namespace
