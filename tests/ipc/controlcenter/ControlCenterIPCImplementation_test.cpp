// The control-center channel against a recording IPC object: what each
// operation puts on the wire, how answers find their callbacks, and how
// forwarded packets reach handlers and are acknowledged.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "crypto/CipherAESGCM.h"
#include "crypto/CipherRSA.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/RandomSource.h"
#include "foundation/commands/ErrorCategories.h"
#include "foundation/ids/Uuid.h"
#include "ipc/controlcenter/ControlCenter.h"
#include "ipc/controlcenter/ControlCenterIPCImplementation.h"
#include "tests/support/LogCapture.h"

using qxclientbase::DeviceManagement::AccountInfo;
using qxclientbase::DeviceManagement::CallbackData;
using qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation;

namespace
{

// Records what the channel sends; "running" decides guarded sends.
class RecordingIpc : public qxinterprocessbase::IInterProcessBase
{
public:
    // Stands in for the link: it stores the command and returns a request id counting from 1, or 0
    // when nothing was sent. The answer callback is ignored, because the tests feed answers in
    // through HandleControlCommand.
    std::uint32_t SendCommand(qxhelper::BCommand& command, std::uint32_t destinationMask,
                              const qxinterprocessbase::AnswerCallback&, std::uint32_t timeoutSeconds,
                              bool onlyIfRunning) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Checked here so that each command the channel sends, in whichever test, is held to
        // destination mask 1 and timeout 0.
        EXPECT_EQ(destinationMask, 1u);
        EXPECT_EQ(timeoutSeconds, 0u);
        // Only sends that ask for a running service are refused. Others are recorded even while
        // running is false.
        if (onlyIfRunning && !running)
            return 0;
        sent.push_back(command);
        return ++requestId;
    }
    // Registration is a no-op, since the tests call HandleControlCommand directly and do not need
    // the link to dispatch.
    void RegisterHandlerForCommand(std::uint8_t, const std::set<std::uint8_t>&,
                                   const qxinterprocessbase::PrioritizedHandler&) override
    {
    }

    // Picks the commands whose parameter 1 holds the given function number, in the order they were
    // sent. Copies are returned, so the result stays valid while more commands are recorded.
    std::vector<qxhelper::BCommand> Fn(std::uint32_t fn)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<qxhelper::BCommand> out;
        for (const auto& command : sent)
            if (command.GetParamValue<std::uint32_t>(1).second == fn)
                out.push_back(command);
        return out;
    }
    qxhelper::BCommand Last()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Before anything is sent this gives a default command, so a test reading it sees missing
        // parameters and not an access to an empty vector.
        return sent.empty() ? qxhelper::BCommand() : sent.back();
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    }

    std::mutex mutex;
    std::vector<qxhelper::BCommand> sent;
    bool running = true;
    std::uint32_t requestId = 0;
};

struct Fixture
{
    Fixture()
    {
        // Both members below are initialised before the constructor body runs, so the channel and
        // the recorder exist by the time they are joined.
        channel->AttachInterProcess(ipc);
    }
    std::shared_ptr<RecordingIpc> ipc = std::make_shared<RecordingIpc>();
    std::shared_ptr<ControlCenterIPCImplementation> channel = std::make_shared<ControlCenterIPCImplementation>();
};

std::string Bytes(const qxhelper::BCommand& command, std::uint8_t id) { return command.GetParamByteString(id).second; }
// Copies the number's memory as it lies, so the order is the host's: on a little-endian machine
// U32(1) is 01 00 00 00.
std::string U32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string U8(std::uint8_t v) { return std::string(1, static_cast<char>(v)); }
std::uint32_t ReadU32(const qxhelper::BCommand& command, std::uint8_t id)
{
    return command.GetParamValue<std::uint32_t>(id).second;
}
boost::uuids::uuid ReadUuid(const qxhelper::BCommand& command, std::uint8_t id) { return command.GetParamUUID(id).second; }

// A control command has type 71 and class 1. The constructor takes the type first, the reverse of
// RegisterPacketCallback(14, 5), so a packet command for that handler is built as BCommand(5, 14,
// nullptr).
qxhelper::BCommand Function(std::uint32_t fn)
{
    qxhelper::BCommand command(71, 1, nullptr);
    command.AddParamValue(1, fn);
    return command;
}

std::string Serialized(const qxhelper::BCommand& command)
{
    // Serialize returns a tuple of size and buffer; both are needed because the bytes may contain
    // zeros.
    const auto bytes = command.Serialize();
    return std::string(reinterpret_cast<const char*>(std::get<1>(bytes).get()), std::get<0>(bytes));
}

// The parameter ids apart from the class byte (254).
std::vector<std::uint8_t> Ids(const qxhelper::BCommand& command)
{
    // The order from GetParamIds is kept and later compared element by element, so the expected
    // lists must be in that same order.
    std::vector<std::uint8_t> ids;
    for (const std::uint8_t id : command.GetParamIds())
        if (id != 254)
            ids.push_back(id);
    return ids;
}

const boost::shared_ptr<qxencrypt::CryptoKeyRSA>& AccountKey()
{
    // The key pair is generated once, on first use, and shared by all tests. Sharing also matters
    // for correctness: what is encrypted under this key must be decrypted with the same one.
    static const auto key = boost::make_shared<qxencrypt::CryptoKeyRSA>(false, qxencrypt::RandomSource());
    return key;
}

} // namespace

TEST(ControlCenterIPCImplementation, EveryOutgoingFunctionCarriesItsTable)
{
    const qxhelper::BCommand inner(9, 14, nullptr);
    const auto info = std::make_shared<AccountInfo>();
    info->accountId = 77;
    const boost::uuids::uuid value = qxhelper::GenerateRandomUuid();
    // Does nothing when called, but it is not empty, and that decides whether the command carries
    // the parameter for a wanted result.
    const auto noResult = [](const boost::system::error_code&, const qxhelper::BCommand&) {};

    struct Case
    {
        const char* name;
        std::function<void(ControlCenterIPCImplementation&)> call;
        std::uint32_t fn;
        // Expected parameter ids besides 1, and exact bytes where they are fixed.
        std::vector<std::uint8_t> ids;
        std::vector<std::pair<std::uint8_t, std::string>> bytes;
    };
    // Optional arguments show up as extra parameters. For SendToOnlineQuorix a result callback
    // adds 5 and an account callback adds 6, so the three rows expect ids up to 5, 4 and 6.
    // Leaving out the key in AssignLocalManagedDevice drops 5 but does not move 6.
    const std::vector<Case> cases = {
        {"SendSwappedValuePair", [](auto& c) { c.SendSwappedValuePair(1, 2); }, 15, {2, 3}, {{2, U32(2)}, {3, U32(1)}}},
        {"SendValuePair", [](auto& c) { c.SendValuePair(2, 2); }, 7, {2, 3}, {{2, U32(2)}, {3, U32(2)}}},
        {"SendToProvider all", [&](auto& c) { c.SendToProvider(18, inner, noResult, info); }, 3, {2, 3, 4, 5},
         {{2, U32(18)}, {3, Serialized(inner)}, {4, U32(1)}, {5, Serialized(qxhelper::BCommand::CreateFromByteArray(info->Serialize()))}}},
        {"SendToProvider bare", [&](auto& c) { c.SendToProvider(18, inner, {}, nullptr); }, 3, {2, 3}, {}},
        {"SendToDevice", [&](auto& c) { c.SendToDevice(5, inner, noResult, 8, info); }, 4, {2, 3, 4, 5, 6},
         {{2, U32(5)}, {4, U32(1)}, {5, U32(8)}}},
        {"SendToOnlineQuorix only result", [&](auto& c) { c.SendToOnlineQuorix(3, inner, info, {}, noResult); }, 9,
         {2, 3, 4, 5}, {{5, U32(1)}}},
        {"SendToOnlineQuorix no callback", [&](auto& c) { c.SendToOnlineQuorix(3, inner, info, {}, {}); }, 9,
         {2, 3, 4}, {}},
        {"SendToOnlineQuorix both",
         [&](auto& c) { c.SendToOnlineQuorix(3, inner, info, [](const std::shared_ptr<AccountInfo>&, bool) {}, noResult); },
         9, {2, 3, 4, 5, 6}, {}},
        {"SendCommandWithValues", [&](auto& c) { c.SendCommandWithValues(1, 2, 3, value, inner, noResult); }, 11,
         {2, 3, 4, 5, 6, 7},
         {{2, Serialized(inner)}, {3, U32(1)}, {4, U32(2)}, {5, U32(3)}, {6, std::string(value.begin(), value.end())}, {7, U32(1)}}},
        {"AssignLocalManagedDevice", [](auto& c) { c.AssignLocalManagedDevice(10, 1, 4242, AccountKey(), {}); }, 2,
         {2, 3, 4, 5, 6}, {{2, U32(10)}, {3, U32(1)}, {4, U32(4242)}}},
        {"AssignLocalManagedDevice no key", [](auto& c) { c.AssignLocalManagedDevice(10, 1, 4242, nullptr, {}); }, 2,
         {2, 3, 4, 6}, {}},
        {"DeleteAllManagers", [](auto& c) { c.DeleteAllManagers({}); }, 8, {2}, {}},
        {"RequestFlagForByte", [](auto& c) { c.RequestFlagForByte(7, {}); }, 17, {2, 3}, {{3, U8(7)}}},
        {"RequestNumberForId", [&](auto& c) { c.RequestNumberForId(value, {}); }, 13, {2, 3},
         {{3, std::string(value.begin(), value.end())}}},
        {"GetKey", [&](auto& c) { c.GetKey(value, {}); }, 12, {2, 3}, {{3, std::string(value.begin(), value.end())}}},
        {"RequestFlag", [](auto& c) { c.RequestFlag({}); }, 16, {2}, {}},
        {"RegisterPacketCallback", [](auto& c) { c.RegisterPacketCallback(14, 5, [](const CallbackData&) {}); }, 1,
         {2, 3, 4}, {{2, U32(14)}, {3, U8(5)}}},
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        // A new channel and recorder for each row, so the single command expected below cannot
        // come from an earlier row.
        Fixture f;
        testCase.call(*f.channel);
        // (A dropped packet handle adds its unregistration.)
        const auto ofFunction = f.ipc->Fn(testCase.fn);
        ASSERT_EQ(ofFunction.size(), 1u);
        const qxhelper::BCommand sent = ofFunction[0];
        EXPECT_EQ(sent.GetCommandType(), 71);
        EXPECT_EQ(sent.GetCommandClass(), 1);
        std::vector<std::uint8_t> expected = testCase.ids;
        // Parameter 1 is left out of the table because each row has it. The whole list is
        // compared, so an unexpected extra parameter fails as well as a missing one.
        expected.insert(expected.begin(), 1);
        EXPECT_EQ(Ids(sent), expected);
        EXPECT_EQ(Bytes(sent, 1), U32(testCase.fn));
        for (const auto& pinned : testCase.bytes)
            EXPECT_EQ(Bytes(sent, pinned.first), pinned.second) << "parameter " << int(pinned.first);
    }

    // Only the public part of the key leaves for the assignment.
    Fixture f;
    // The key passed in is a full pair, yet parameter 5 must equal its public export byte for
    // byte.
    f.channel->AssignLocalManagedDevice(10, 1, 4242, AccountKey(), {});
    const auto publicBlob = AccountKey()->ExportPublicKey();
    EXPECT_EQ(Bytes(f.ipc->Last(), 5),
              std::string(reinterpret_cast<const char*>(std::get<1>(publicBlob).get()), std::get<0>(publicBlob)));
}

TEST(ControlCenterIPCImplementation, GuardedSendWithoutServiceFailsAtOnceAndSendsNothing)
{
    Fixture f;
    // From here the recorder returns 0 for guarded sends, which the channel has to turn into a
    // failure without waiting for an answer.
    f.ipc->running = false;
    const qxhelper::BCommand inner(9, 14, nullptr);
    std::vector<boost::system::error_code> results;
    int accountCalls = 0;
    const auto onResult = [&](const boost::system::error_code& error, const qxhelper::BCommand& answer) {
        results.push_back(error);
        EXPECT_EQ(answer.GetParamCount(), 0u);
    };
    f.channel->SendToProvider(18, inner, onResult, nullptr);
    f.channel->SendToDevice(5, inner, onResult, 8, nullptr);
    f.channel->SendCommandWithValues(1, 2, 3, boost::uuids::nil_uuid(), inner, onResult);
    // With both callbacks given, both must run: the account one with null and false, the other
    // with the error. That makes four results from the four calls and one account call.
    f.channel->SendToOnlineQuorix(3, inner, std::make_shared<AccountInfo>(),
                                  [&](const std::shared_ptr<AccountInfo>& info, bool flag) {
                                      ++accountCalls;
                                      EXPECT_FALSE(info);
                                      EXPECT_FALSE(flag);
                                  },
                                  onResult);
    EXPECT_EQ(f.ipc->Count(), 0u);
    ASSERT_EQ(results.size(), 4u);
    for (const auto& error : results)
    {
        // Value and category are checked separately, since the same number in another category
        // would be a different error.
        EXPECT_EQ(error.value(), 16);
        EXPECT_STREQ(error.category().name(), "ManagedDevice");
    }
    EXPECT_EQ(accountCalls, 1);

    // Plain functions still go to the link, which queues them.
    f.channel->SendValuePair(2, 2);
    EXPECT_EQ(f.ipc->Count(), 1u);
}

TEST(ControlCenterIPCImplementation, AnswersReachTheirOwnCallbackOnce)
{
    Fixture f;
    std::vector<std::string> calls;
    f.channel->RequestFlag([&](bool v) { calls.push_back(std::string("first ") + (v ? "1" : "0")); });
    f.channel->RequestFlag([&](bool v) { calls.push_back(std::string("second ") + (v ? "1" : "0")); });
    const auto sent = f.ipc->Fn(16);
    ASSERT_EQ(sent.size(), 2u);
    // Each request must get its own id. With equal ids the two callbacks could not be told apart.
    ASSERT_NE(ReadUuid(sent[0], 2), ReadUuid(sent[1], 2));

    // Answers the way the service does: the request's id is echoed in parameter 2 and the value
    // goes in parameter 3.
    const auto answer = [&](const qxhelper::BCommand& request, bool value) {
        qxhelper::BCommand reply = Function(16);
        reply.AddParamUUID(2, ReadUuid(request, 2));
        reply.AddParamValue(3, value);
        f.channel->HandleControlCommand(reply);
    };
    // Answered in reverse order, so matching by position would give the first callback the 1. The
    // third answer finds its callback already used up and must add nothing to the list.
    answer(sent[1], true);
    answer(sent[0], false);
    answer(sent[1], false); // a second answer for the same id
    EXPECT_EQ(calls, (std::vector<std::string>{"second 1", "first 0"}));
}

TEST(ControlCenterIPCImplementation, EachAnswerFunctionReadsItsParametersAtTheirExactSize)
{
    // fn, parameter of the id, parameter of the value; the value is sent
    // well-formed, then at a wrong size.
    struct Case
    {
        const char* name;
        // Wraps the operation so that bool callbacks are passed on as 0 or 1, which lets one list
        // of numbers collect the values of all rows.
        std::function<void(ControlCenterIPCImplementation&, std::function<void(std::uint32_t)>)> request;
        std::uint32_t requestFn;
        // The id need not travel under the same number as the value or sit in the same place for
        // each function; for the assignment it is 6 and the value is 7.
        std::uint8_t requestIdParam;
        std::uint32_t answerFn;
        std::uint8_t answerIdParam;
        std::uint8_t valueParam;
        bool isBool;
    };
    const std::vector<Case> cases = {
        {"assign", [](auto& c, auto cb) { c.AssignLocalManagedDevice(1, 1, 2, nullptr, [cb](bool v) { cb(v); }); }, 2, 6, 2, 6, 7, true},
        {"delete managers", [](auto& c, auto cb) { c.DeleteAllManagers([cb](bool v) { cb(v); }); }, 8, 2, 8, 2, 3, true},
        {"flag", [](auto& c, auto cb) { c.RequestFlag([cb](bool v) { cb(v); }); }, 16, 2, 16, 2, 3, true},
        {"flag for byte", [](auto& c, auto cb) { c.RequestFlagForByte(1, [cb](bool v) { cb(v); }); }, 17, 2, 17, 2, 4, true},
        {"number", [](auto& c, auto cb) { c.RequestNumberForId(boost::uuids::nil_uuid(), cb); }, 13, 2, 13, 2, 4, false},
    };
    for (const auto& testCase : cases)
    {
        for (const bool wellFormed : {true, false})
        {
            SCOPED_TRACE(std::string(testCase.name) + (wellFormed ? " well-formed" : " wrong size"));
            Fixture f;
            std::vector<std::uint32_t> got;
            testCase.request(*f.channel, [&](std::uint32_t v) { got.push_back(v); });
            const auto sent = f.ipc->Fn(testCase.requestFn);
            ASSERT_EQ(sent.size(), 1u);
            qxhelper::BCommand reply = Function(testCase.answerFn);
            reply.AddParamUUID(testCase.answerIdParam, ReadUuid(sent[0], testCase.requestIdParam));
            // Wrong sizes: a bool of 2 bytes, a u32 of 3.
            std::string value = testCase.isBool ? U8(1) : U32(0x01020304);
            // A second byte makes the bool 2 bytes long. It is non-zero in both bytes, so a
            // lenient reader would still see true and the expected 0 would fail.
            if (!wellFormed && testCase.isBool)
                value.push_back('\1');
            // Dropping the last byte of 0x01020304 leaves 3 bytes, which must read as 0 and not as
            // a partial number.
            if (!wellFormed && !testCase.isBool)
                value.pop_back();
            reply.AddParamByteString(testCase.valueParam, value);
            f.channel->HandleControlCommand(reply);
            // A wrongly sized value still counts as an answer: the callback runs once and receives
            // 0, so the requester is not left waiting.
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], wellFormed ? (testCase.isBool ? 1u : 0x01020304u) : 0u);
        }
    }
}

TEST(ControlCenterIPCImplementation, KeyAnswerWithoutOrWithBadBlobGivesEmptyKey)
{
    // Captured over all rows, because the message is looked for once, after the loop.
    qxtestlog::LogCapture log;
    const auto blob = AccountKey()->ExportPublicKey();
    struct Case
    {
        const char* name;
        bool withParam;
        std::string bytes;
        bool expectKey;
    };
    // An absent key and an unreadable one both reach the callback as a null pointer; only the
    // exported public key gives a real object.
    const std::vector<Case> cases = {
        {"absent", false, "", false},
        {"malformed", true, "\x01\x02\x03", false},
        {"public key", true,
         std::string(reinterpret_cast<const char*>(std::get<1>(blob).get()), std::get<0>(blob)), true},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        Fixture f;
        int calls = 0;
        bool hadKey = false;
        f.channel->GetKey(boost::uuids::nil_uuid(), [&](const boost::shared_ptr<qxencrypt::CryptoKeyRSA>& key) {
            ++calls;
            hadKey = static_cast<bool>(key);
        });
        qxhelper::BCommand reply = Function(12);
        // GetKey sends its id in parameter 2 and the answer is matched on the same parameter, so
        // it is copied from the command just recorded.
        reply.AddParamUUID(2, ReadUuid(f.ipc->Last(), 2));
        if (testCase.withParam)
            reply.AddParamByteString(4, testCase.bytes);
        f.channel->HandleControlCommand(reply);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(hadKey, testCase.expectKey);
    }
    EXPECT_TRUE(log.Contains("ControlCenterIPCImplementation::HandleGetKeyCallback: Could not parse Key from Command"));
}

TEST(ControlCenterIPCImplementation, AccountInfoAnswerAndUnknownFunction)
{
    qxtestlog::LogCapture log;
    Fixture f;
    std::shared_ptr<AccountInfo> got;
    bool flag = false;
    f.channel->SendToOnlineQuorix(3, qxhelper::BCommand(1, 14, nullptr), std::make_shared<AccountInfo>(),
                                  [&](const std::shared_ptr<AccountInfo>& info, bool v) {
                                      got = info;
                                      flag = v;
                                  },
                                  {});
    // The answer to function 9 comes back as function 10, and the id that left in parameter 6
    // returns in parameter 3.
    qxhelper::BCommand reply = Function(10);
    reply.AddParamUUID(3, ReadUuid(f.ipc->Last(), 6));
    reply.AddParamValue(4, true);
    f.channel->HandleControlCommand(reply);
    // The answer has no account data, yet the callback gets an object with default fields. Null is
    // what it gets when the send itself fails.
    ASSERT_TRUE(got);
    EXPECT_TRUE(flag);
    EXPECT_EQ(got->accountId, 0u);
    EXPECT_FALSE(got->signatureKey);

    f.channel->HandleControlCommand(Function(99));
    // Without parameter 1 the function number reads as 0, so this is reported the same way as an
    // unknown function.
    qxhelper::BCommand noFunction(71, 1, nullptr);
    f.channel->HandleControlCommand(noFunction);
    EXPECT_TRUE(log.Contains("ControlCenterIPCImplementation: Received Unexpected packed with function 99"));
    EXPECT_TRUE(log.Contains("ControlCenterIPCImplementation: Received Unexpected packed with function 0"));
}

TEST(ControlCenterIPCImplementation, DisposeCancelsSendResultsInOrderAndCutsHandlers)
{
    Fixture f;
    std::vector<std::uint32_t> order;
    // The loop variable is captured by value, so each callback reports its own number; by
    // reference it would be gone when Dispose runs them.
    for (std::uint32_t i = 1; i <= 3; ++i)
        f.channel->SendToProvider(18, qxhelper::BCommand(1, 14, nullptr),
                                  [&order, i](const boost::system::error_code& error, const qxhelper::BCommand&) {
                                      EXPECT_EQ(error, qxhelper::DeviceManagement::make_error_code(16));
                                      order.push_back(i);
                                  },
                                  nullptr);
    int calls = 0;
    // None of the three sends was answered, so their callbacks are still pending. Each must get
    // error 16, in the order sent and before Dispose returns.
    f.channel->Dispose();
    EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3}));

    // Registration still goes out and answers a handle, but the handler is
    // never reached.
    const auto handle = f.channel->RegisterPacketCallback(14, 5, [&](const CallbackData&) { ++calls; });
    ASSERT_TRUE(handle);
    // The packet has to carry the id this registration was given. With another id, zero calls
    // would prove nothing about Dispose.
    const auto registration = f.ipc->Fn(1).back();
    qxhelper::BCommand packetCommand(5, 14, nullptr);
    qxhelper::BCommand record(1, 1, nullptr);
    record.AddParamByteArray(2, packetCommand.Serialize());
    qxhelper::BCommand packet = Function(6);
    packet.AddParamByteArray(2, record.Serialize());
    packet.AddParamUUID(4, ReadUuid(registration, 4));
    f.channel->HandleControlCommand(packet);
    EXPECT_EQ(calls, 0);
    // A handler connected after Dispose must come back already disconnected, so the caller can
    // tell that it will not be reached.
    EXPECT_FALSE(f.channel->ConnectCommandHandler(14, 5, [](const CallbackData&) {}).connected());
}

namespace
{
// A packet (fn 6) carrying a record whose first command is `first` and
// optional second command.
qxhelper::BCommand Packet(const qxhelper::BCommand& first, const qxhelper::BCommand* second,
                          const boost::uuids::uuid& callbackId, std::uint32_t ackNumber, std::uint32_t account = 0,
                          std::uint32_t session = 0)
{
    // Two layers are built: the record holds the commands, a sender number and the account and
    // session; the outer packet holds the serialized record, the acknowledgement number and the
    // callback id.
    qxhelper::BCommand record(1, 1, nullptr);
    record.AddParamByteArray(2, first.Serialize());
    // A fixed sender number that turns up again in the log line for a packet that cannot be
    // decrypted.
    record.AddParamValue(3, std::uint32_t(555));
    // Parameter 4 is left out when there is no second command, so the record routes by its first
    // one.
    if (second)
        record.AddParamByteArray(4, second->Serialize());
    record.AddParamValue(7, account);
    record.AddParamValue(8, session);
    qxhelper::BCommand packet = Function(6);
    packet.AddParamByteArray(2, record.Serialize());
    packet.AddParamValue(3, ackNumber);
    packet.AddParamUUID(4, callbackId);
    return packet;
}
} // namespace

TEST(ControlCenterIPCImplementation, PacketsAreRoutedAndAcknowledged)
{
    struct Case
    {
        const char* name;
        std::uint32_t ackNumber;
        bool useSecond;    // the second command (14/5) routes; the first is 14/31
        bool rightId;      // the packet names the registered handler's id
        int ackResult;     // 0 = the handler does not acknowledge
        int expectedCalls;
        int expectedAcks;
        std::uint32_t expectedError;
        bool expectCategory;
    };
    // An acknowledgement number of 0 means no reply is wanted. With 9, exactly one reply must go
    // out in each row: error 0 if the handler acknowledged, or error 4 if it did not or no handler
    // has the id.
    const std::vector<Case> cases = {
        {"acked by handler", 9, false, true, 1, 1, 1, 0, false},
        {"no ack wanted", 0, false, true, 1, 1, 0, 0, false},
        {"handler does not ack", 9, false, true, 0, 1, 1, 4, true},
        {"no handler for the id", 9, false, false, 0, 0, 1, 4, true},
        {"second command routes", 9, true, true, 1, 1, 1, 0, false},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        Fixture f;
        int calls = 0;
        const auto handle = f.channel->RegisterPacketCallback(14, 5, [&](const CallbackData& data) {
            ++calls;
            // The ack may be empty when the packet wants no reply, so it is tested before use.
            if (testCase.ackResult != 0 && data.ack)
                data.ack->Acknowledge(qxhelper::ByteArrayTuple(), testCase.ackResult);
        });
        // Registered for the same class and type, so only the id separates the two. A packet
        // reaching both would give 101 calls, and one reaching the wrong handler 100.
        const auto other = f.channel->RegisterPacketCallback(14, 5, [&](const CallbackData&) { calls += 100; });
        ASSERT_TRUE(handle);
        // The first recorded registration belongs to the first handler. A random id matches
        // neither, which gives the row without a handler.
        const boost::uuids::uuid id =
            testCase.rightId ? ReadUuid(f.ipc->Fn(1)[0], 4) : qxhelper::GenerateRandomUuid();
        const qxhelper::BCommand routed(5, 14, nullptr);
        // In the row with two commands the first is 14/31, for which no handler is registered
        // here, so a call proves that the second one chose the route.
        const qxhelper::BCommand managed(31, 14, nullptr);
        const qxhelper::BCommand packet = testCase.useSecond ? Packet(managed, &routed, id, testCase.ackNumber)
                                                             : Packet(routed, nullptr, id, testCase.ackNumber);
        f.channel->HandleControlCommand(packet);
        EXPECT_EQ(calls, testCase.expectedCalls);
        // Read right after the packet was handled, so the reply for a silent handler must also
        // have gone out by then.
        const auto acks = f.ipc->Fn(5);
        ASSERT_EQ(acks.size(), static_cast<std::size_t>(testCase.expectedAcks));
        if (acks.empty())
            continue;
        EXPECT_EQ(ReadU32(acks[0], 2), testCase.ackNumber);
        EXPECT_EQ(ReadU32(acks[0], 3), testCase.expectedError);
        // The category name is sent only with an error; a successful reply leaves parameter 4 out.
        EXPECT_EQ(acks[0].HasParam(4), testCase.expectCategory);
        if (testCase.expectCategory)
        {
            EXPECT_EQ(Bytes(acks[0], 4), "RCommand");
        }
    }
}

TEST(ControlCenterIPCImplementation, ReleaseSendsUnregistrationEachTime)
{
    Fixture f;
    int calls = 0;
    auto handle = f.channel->RegisterPacketCallback(14, 7, [&](const CallbackData&) { ++calls; });
    ASSERT_TRUE(handle);
    const boost::uuids::uuid id = ReadUuid(f.ipc->Fn(1)[0], 4);
    // Releasing cuts the handler at once, so the packet sent next is not delivered although it
    // carries the right id.
    handle->Release();
    f.channel->HandleControlCommand(Packet(qxhelper::BCommand(7, 14, nullptr), nullptr, id, 0));
    EXPECT_EQ(calls, 0);
    handle.reset();
    const auto unregistrations = f.ipc->Fn(14);
    // One command comes from Release and one from destroying the handle. Both must name the same
    // class, type and id as the registration.
    ASSERT_EQ(unregistrations.size(), 2u);
    for (const auto& command : unregistrations)
    {
        EXPECT_EQ(Bytes(command, 2), U32(14));
        EXPECT_EQ(Bytes(command, 3), U8(7));
        EXPECT_EQ(ReadUuid(command, 4), id);
    }

    // Without the IPC object the handle still cuts its handler and logs.
    qxtestlog::LogCapture log;
    auto orphan = f.channel->RegisterPacketCallback(14, 7, [&](const CallbackData&) { ++calls; });
    // Registered while the link was attached, then detached, so the handle has nowhere to send its
    // unregistration when it is destroyed.
    f.channel->AttachInterProcess({});
    orphan.reset();
    EXPECT_TRUE(log.Contains("ControlCenterCallbackHandle::ControlCenterCallbackHandle ipcBase is NULL"));
}

TEST(ControlCenterIPCImplementation, RegistrationsAreRenewedAfterAReconnect)
{
    Fixture f;
    // Setting the provider registers for 14/31. It is done twice to show that the second call
    // sends no further registration.
    f.channel->SetAccountInfoProvider([] { return std::shared_ptr<AccountInfo>(); });
    f.channel->SetAccountInfoProvider([] { return std::shared_ptr<AccountInfo>(); });
    const auto kept = f.channel->RegisterPacketCallback(14, 13, [](const CallbackData&) {});
    auto released = f.channel->RegisterPacketCallback(14, 15, [](const CallbackData&) {});
    // The unregistration goes out as function 14, so the count of registrations below is unchanged
    // by it.
    released.reset();
    ASSERT_EQ(f.ipc->Fn(1).size(), 3u); // 14/31 once, then two registrations
    const auto first = f.ipc->Fn(1);
    // The registration for 14/31 has no callback id, unlike those made for a caller's handler.
    EXPECT_FALSE(first[0].HasParam(4));
    EXPECT_EQ(Bytes(first[0], 2), U32(14));
    EXPECT_EQ(Bytes(first[0], 3), U8(31));

    f.channel->OnLinkConnected(); // the first connection flushes the queue itself
    EXPECT_EQ(f.ipc->Fn(1).size(), 3u);
    f.channel->OnLinkConnected(); // a reconnect
    const auto all = f.ipc->Fn(1);
    // The three earlier commands plus two renewals: 14/31 and the handler still held. The released
    // one must not come back.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_FALSE(all[3].HasParam(4));
    EXPECT_EQ(Bytes(all[4], 3), U8(13));
    // The renewal keeps the old id. With a new one, packets would no longer match the handle the
    // caller holds.
    EXPECT_EQ(ReadUuid(all[4], 4), ReadUuid(first[1], 4));
}

namespace
{
// The managed-device packet as the service forwards it: 5 = the AES key blob
// under the account's RSA key, 1 = the command under that AES key.
qxhelper::BCommand ManagedDeviceCommand(const qxhelper::BCommand& innerCommand)
{
    const qxencrypt::RandomSource source;
    // A new AES key for each packet; it encrypts the command and then travels under the RSA key,
    // so only the holder of the private half can read the packet.
    const auto aes = boost::make_shared<qxencrypt::CryptoKeyAES>(source, false);
    qxhelper::BCommand managed(31, 14, nullptr);
    managed.AddParamByteArray(5, qxencrypt::CipherRSA(AccountKey()).Encrypt(aes->ExportKey(), source));
    managed.AddParamByteArray(1, qxencrypt::CipherAESGCM(aes).Encrypt(innerCommand.Serialize(), source));
    return managed;
}
} // namespace

TEST(ControlCenterIPCImplementation, ManagedDevicePacketsAreDecryptedForTheMatchingSession)
{
    qxtestlog::LogCapture log;
    qxhelper::BCommand innerCommand(5, 14, nullptr);
    // A value hidden in the encrypted command. Finding it in the handler proves that the content
    // was decrypted and not just that something was routed.
    innerCommand.AddParamValue(2, std::uint32_t(4242));
    const qxhelper::BCommand managed = ManagedDeviceCommand(innerCommand);

    struct Case
    {
        const char* name;
        std::uint32_t providerAccount, providerSession;
        bool withKey;
        std::uint32_t packetAccount, packetSession;
        int expectedCalls;
        bool expectLog;
    };
    // Account and session must both match the provider's. A mismatch is dropped without a log
    // line, while a match without a key is logged. The all-zero row counts as such a match: 0
    // equals 0, and the key is missing.
    const std::vector<Case> cases = {
        {"matching", 7, 8, true, 7, 8, 1, false},
        {"other session", 7, 8, true, 7, 9, 0, false},
        {"other account", 7, 8, true, 6, 8, 0, false},
        {"no signature key", 7, 8, false, 7, 8, 0, true},
        {"all-zero record", 0, 0, false, 0, 0, 0, true},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        // The log is shared by all rows, so it is marked here to tie the check below to this row.
        log.Mark();
        Fixture f;
        auto info = std::make_shared<AccountInfo>();
        info->accountId = testCase.providerAccount;
        info->sessionId = testCase.providerSession;
        if (testCase.withKey)
            info->signatureKey = AccountKey();
        f.channel->SetAccountInfoProvider([info] { return info; });
        int calls = 0;
        std::uint32_t buddy = 0;
        // Connected for 14/5, the class and type of the inner command. The packet itself carries
        // 14/31, so the handler runs only if the decrypted command is routed in its place.
        const auto connection = f.channel->ConnectCommandHandler(14, 5, [&](const CallbackData& data) {
            ++calls;
            buddy = data.command->GetParamValue<std::uint32_t>(2).second;
        });
        f.channel->HandleControlCommand(Packet(managed, nullptr, boost::uuids::nil_uuid(), 0, testCase.packetAccount,
                                               testCase.packetSession));
        EXPECT_EQ(calls, testCase.expectedCalls);
        if (calls)
        {
            EXPECT_EQ(buddy, 4242u);
        }
        EXPECT_EQ(log.Contains("HandleManagedDeviceCommand"), testCase.expectLog) << log.Since();
    }

    // A tampered ciphertext is dropped with its line.
    log.Mark();
    Fixture f;
    auto info = std::make_shared<AccountInfo>();
    info->accountId = 7;
    info->sessionId = 8;
    info->signatureKey = AccountKey();
    f.channel->SetAccountInfoProvider([info] { return info; });
    qxhelper::BCommand tampered = managed;
    std::string body = Bytes(tampered, 1);
    // Flips one bit of the last byte. AES-GCM authenticates what it encrypts, so a single changed
    // bit makes decryption fail.
    body.back() ^= 1;
    // Removed before the changed bytes are added, so the command holds just one parameter 1.
    tampered.RemoveParam(1);
    tampered.AddParamByteString(1, body);
    // Account 7, session 8 and the key all match, which leaves the changed byte as the only reason
    // to drop the packet.
    f.channel->HandleControlCommand(Packet(tampered, nullptr, boost::uuids::nil_uuid(), 0, 7, 8));
    EXPECT_TRUE(log.Contains("Could not decrypt packet from marrockid: 555 for account 7"));
}

TEST(ControlCenterIPCImplementation, FreeFunctionsDoNothingOnceTheImplementationIsGone)
{
    // Held by pointer so that the test can destroy the channel halfway through.
    auto f = std::make_unique<Fixture>();
    const std::weak_ptr<qxclientbase::DeviceManagement::ControlCenterImplementationInterface> weak = f->channel;
    qxclientbase::DeviceManagement::ControlCenter::SendValuePair(weak, 2, 2);
    EXPECT_EQ(f->ipc->Count(), 1u);
    // Keeps the recorder alive past the fixture, so that sends can still be counted once the
    // channel is gone.
    const auto ipc = f->ipc;
    // Destroys the fixture and its shared pointer to the channel. The weak pointer then expires,
    // and the calls below must do nothing; registering gives a null handle.
    f.reset();
    qxclientbase::DeviceManagement::ControlCenter::SendValuePair(weak, 2, 2);
    qxclientbase::DeviceManagement::ControlCenter::Dispose(weak);
    EXPECT_FALSE(qxclientbase::DeviceManagement::ControlCenter::RegisterPacketCallback(weak, 14, 5,
                                                                                        [](const CallbackData&) {}));
    // Still the one command sent while the channel existed.
    EXPECT_EQ(ipc->Count(), 1u);
}
