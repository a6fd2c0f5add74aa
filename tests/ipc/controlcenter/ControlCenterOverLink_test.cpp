// The control-center channel through the tool's IPC object and the stand-in
// device service: the stand-in decodes every function in python, answers,
// and builds the encrypted managed-device packet with python3-cryptography.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

#include <boost/make_shared.hpp>

#include "crypto/CryptoKeyRSA.h"
#include "crypto/RandomSource.h"
#include "foundation/ids/Uuid.h"
#include "ipc/controlcenter/ControlCenterIPCImplementation.h"
#include "settings/schemas/UserSettingsGUI.h"
#include "tests/support/ToolIpcSession.h"

using qxclientbase::DeviceManagement::AccountInfo;
using qxclientbase::DeviceManagement::CallbackData;
using qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation;
using qxpeers::DeviceServiceRecord;
using qxpeers::HexU32;
using qxpeers::IsFrame;
using qxpeers::ToolIpcSession;

namespace
{
// Limit for one wait, not for the whole test: each WaitFor and WaitForCondition below gets the
// full time anew.
constexpr auto kWait = std::chrono::seconds(20);

using qxpeers::MakeToolSettings;

// Builds the predicate that picks one control-center function out of the service's records: the
// frame must match first, then parameter 1, which holds the function number, is compared as hex
// text.
std::function<bool(const DeviceServiceRecord&)> IsFunction(std::uint32_t fn)
{
    // fn is captured by value because the predicate is used after this call has returned.
    return [fn](const DeviceServiceRecord& r) { return IsFrame(1, 71)(r) && r.Param(1) == HexU32(fn); };
}

// Filters a snapshot of the session's records and keeps their order, so at(0) is the earliest call
// of the function and back() the latest. Records of earlier steps stay in the list, so a caller
// that repeats a function must tell the new record from the old ones. The result is empty when
// nothing matched, and at(0) then throws; wait for the record first.
std::vector<DeviceServiceRecord> Functions(ToolIpcSession& session, std::uint32_t fn)
{
    std::vector<DeviceServiceRecord> out;
    for (const auto& r : session.Service().Records())
        if (IsFunction(fn)(r))
            out.push_back(r);
    return out;
}
} // namespace

// The steps share one session and build on each other, so their order matters: the send to the
// provider makes account 7 known before the managed packet is requested for it, and the packet
// callback must still be registered when the link is closed, or there would be nothing to announce
// again.
TEST(ControlCenterOverLink, FunctionsAnswersAndPacketsAgainstTheStandIn)
{
    const auto settings = MakeToolSettings();
    ToolIpcSession session(settings);
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    const auto channel = ControlCenterIPCImplementation::GetProcessInstance();

    // A function the stand-in only decodes.
    channel->SendSwappedValuePair(1, 2);
    ASSERT_TRUE(session.Service().WaitFor(IsFunction(15), kWait)) << session.Diagnostics();
    const auto swapped = Functions(session, 15).at(0);
    // Two different values make the swap visible: the call passed (1, 2), and parameter 2 carries
    // 2 while parameter 3 carries 1.
    EXPECT_EQ(swapped.Param(2), HexU32(2));
    EXPECT_EQ(swapped.Param(3), HexU32(1));

    // Answers come back as functions of their own.
    std::atomic<int> flagAnswers{0};
    // The sum tells the outcomes apart: one true gives 1, one false gives 100, two true answers
    // give 2.
    channel->RequestFlag([&](bool value) { flagAnswers += value ? 1 : 100; });
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return flagAnswers != 0; }, kWait)) << session.Diagnostics();
    EXPECT_EQ(flagAnswers.load(), 1);

    // A send to the provider with the account's record: the stand-in learns
    // the account key from it and answers with the command.
    auto info = std::make_shared<AccountInfo>();
    // Account 7 and session 8 are named again in the managed packet request below and have to
    // match it.
    info->accountId = 7;
    info->sessionId = 8;
    // A key pair with its private half: the same record is handed to the channel later, when a
    // packet encrypted for this account has to be decrypted.
    info->signatureKey = boost::make_shared<qxencrypt::CryptoKeyRSA>(false, qxencrypt::RandomSource());
    std::mutex mutex;
    // Starts out as an error, because a default error_code means success and the check below would
    // then pass without the callback having written anything.
    boost::system::error_code sendError(1, boost::system::generic_category());
    qxhelper::BCommand sendAnswer;
    std::atomic<bool> sendDone{false};
    qxhelper::BCommand toProvider(9, 14, nullptr);
    toProvider.AddParamValue(3, std::uint32_t(33));
    channel->SendToProvider(18, toProvider,
                            [&](const boost::system::error_code& error, const qxhelper::BCommand& answer) {
                                std::lock_guard<std::mutex> lock(mutex);
                                sendError = error;
                                sendAnswer = answer;
                                // Set last, so that once the wait sees it, the error and the
                                // answer are both in place.
                                sendDone = true;
                            },
                            info);
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return sendDone.load(); }, kWait)) << session.Diagnostics();
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_FALSE(sendError);
        // Type 9 and the 33 in parameter 3 are those of the command sent above; an empty command
        // would have type 0.
        EXPECT_EQ(sendAnswer.GetCommandType(), 9);
        EXPECT_EQ(sendAnswer.GetParamValue<std::uint32_t>(3).second, 33u);
    }

    // Managed-device commands: registered once, decrypted, handed to the
    // handler connected for the inner class and type.
    channel->SetAccountInfoProvider([info] { return info; });
    // 0 means that the handler has not run yet, so the value sent must not be 0.
    std::atomic<std::uint32_t> managedBuddy{0};
    const auto connection = channel->ConnectCommandHandler(14, 5, [&](const CallbackData& data) {
        managedBuddy = data.command->GetParamValue<std::uint32_t>(2).second;
    });
    // Function 1 serves both kinds of registration: with parameter 4 it announces a packet
    // callback, without it the managed-device commands. The packet is requested only after this
    // record has arrived, as the service must know the registration first.
    ASSERT_TRUE(session.Service().WaitFor(
        [](const DeviceServiceRecord& r) { return IsFunction(1)(r) && !r.Has(4) && r.Param(3) == "1f"; }, kWait))
        << session.Diagnostics();
    // Class 14 and type 5 select the handler connected above. The parameter is given as raw bytes,
    // lowest first: 92 10 00 00 reads as 0x1092.
    session.Service().Control(R"({"op":"cc_managed_packet","inner":{"class":14,"type":5,"params":{"2":"92100000"}},)"
                              R"("account":7,"session":8})");
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return managedBuddy != 0; }, kWait)) << session.Diagnostics();
    EXPECT_EQ(managedBuddy.load(), 0x1092u);

    // A packet callback that acknowledges: one fn 5 with error 0, no 4.
    std::atomic<int> packets{0};
    // The counter goes up before Acknowledge, so when the service has seen the acknowledgement,
    // this packet is already counted.
    auto handle = channel->RegisterPacketCallback(14, 13, [&](const CallbackData& data) {
        ++packets;
        if (data.ack)
            data.ack->Acknowledge(qxhelper::ByteArrayTuple(), 1);
    });
    ASSERT_TRUE(handle);
    // Parameter 4 tells this registration from the managed-device one already in the list.
    ASSERT_TRUE(session.Service().WaitFor(
        [](const DeviceServiceRecord& r) { return IsFunction(1)(r) && r.Has(4); }, kWait));
    session.Service().Control(R"({"op":"cc_packet","class":14,"type":13,"callback":0,"ack":9})");
    // The 9 given as "ack" in the request comes back as parameter 2, which ties the
    // acknowledgement to its packet.
    ASSERT_TRUE(session.Service().WaitFor(
        [](const DeviceServiceRecord& r) { return IsFunction(5)(r) && r.Param(2) == HexU32(9); }, kWait))
        << session.Diagnostics();
    const auto ack = Functions(session, 5).at(0);
    // Parameter 3 is the error value and parameter 4 its category, which is sent along with an
    // error only.
    EXPECT_EQ(ack.Param(3), HexU32(0));
    EXPECT_FALSE(ack.Has(4));
    EXPECT_EQ(packets.load(), 1);

    // The link comes back on a new connection: the service hears the
    // managed-device registration and the live packet callback again.
    const std::string callbackId = Functions(session, 1).back().Param(4);
    session.Service().Control(R"({"op":"close","reset":true})");
    ASSERT_TRUE(session.Service().WaitFor(qxpeers::IsEvent("ipc_connected", 2), kWait)) << session.Diagnostics();
    // The records of the first connection are still in the list and would satisfy the wait at once
    // without the test on conn. The identifier has to be the old one, since the registration is
    // repeated, not made anew.
    ASSERT_TRUE(session.Service().WaitFor(
        [&](const DeviceServiceRecord& r) { return r.conn == 2 && IsFunction(1)(r) && r.Param(4) == callbackId; },
        kWait))
        << session.Diagnostics();
    EXPECT_TRUE(session.Service().WaitFor(
        [](const DeviceServiceRecord& r) { return r.conn == 2 && IsFunction(1)(r) && !r.Has(4); }, kWait));

    // Releasing unregisters at the service.
    handle.reset();
    ASSERT_TRUE(session.Service().WaitFor(IsFunction(14), kWait)) << session.Diagnostics();

    // The tool's shutdown disposes of the channel: no handler can connect.
    session.Shutdown();
    EXPECT_FALSE(channel->ConnectCommandHandler(14, 5, [](const CallbackData&) {}).connected());
}

// Runs one table row per call: each makes the call, waits for its record, compares the parameter
// ids and then counts the callbacks. The rows share the session, the counter and the record list,
// so the loop has to separate one row's results from the next.
TEST(ControlCenterOverLink, TheStandInDecodesEveryFunctionAndAnswersEachRequest)
{
    const auto settings = MakeToolSettings();
    ToolIpcSession session(settings);
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    const auto channel = ControlCenterIPCImplementation::GetProcessInstance();

    const qxhelper::BCommand inner(9, 14, nullptr);
    auto info = std::make_shared<AccountInfo>();
    info->accountId = 70;
    info->sessionId = 80;
    info->signatureKey = boost::make_shared<qxencrypt::CryptoKeyRSA>(false, qxencrypt::RandomSource());
    const boost::uuids::uuid value = qxhelper::GenerateRandomUuid();
    std::atomic<int> answers{0};
    // Counts successes only, so an answer with an error leaves the count short and the row fails
    // when the wait runs out.
    const auto onResult = [&](const boost::system::error_code& error, const qxhelper::BCommand&) {
        if (!error)
            ++answers;
    };
    const auto onFlag = [&](bool flag) {
        if (flag)
            ++answers;
    };
    std::mutex mutex;
    std::shared_ptr<AccountInfo> echoed;

    struct Case
    {
        const char* name;
        std::function<void()> call;
        std::uint32_t fn;
        std::set<int> ids; // parameters besides 1 as the stand-in saw them
        int answers;       // callbacks the stand-in's answers complete
    };
    // The number of ids in a row equals the number of arguments passed, callbacks included:
    // SendValuePair(2, 2) gives {2, 3}, and DeleteAllManagers with just a callback gives {2}. An
    // empty callback leaves its id out, which is why the first online row stops at 5.
    const std::vector<Case> cases = {
        {"provider", [&] { channel->SendToProvider(18, inner, onResult, info); }, 3, {2, 3, 4, 5}, 1},
        {"device", [&] { channel->SendToDevice(5, inner, onResult, 8, info); }, 4, {2, 3, 4, 5, 6}, 1},
        {"online, result only", [&] { channel->SendToOnlineQuorix(3, inner, info, {}, onResult); }, 9, {2, 3, 4, 5}, 1},
        {"online, both",
         [&] {
             // Both callbacks are given here, so parameter 6 appears and the row expects 2
             // answers: one from the flag and one from the result.
             channel->SendToOnlineQuorix(3, inner, info,
                                         [&](const std::shared_ptr<AccountInfo>& got, bool flag) {
                                             std::lock_guard<std::mutex> lock(mutex);
                                             echoed = got;
                                             if (flag)
                                                 ++answers;
                                         },
                                         onResult);
         },
         9, {2, 3, 4, 5, 6}, 2},
        {"with values", [&] { channel->SendCommandWithValues(1, 2, 3, value, inner, onResult); }, 11,
         {2, 3, 4, 5, 6, 7}, 1},
        {"assign", [&] { channel->AssignLocalManagedDevice(10, 1, 4242, info->signatureKey, onFlag); }, 2,
         {2, 3, 4, 5, 6}, 1},
        {"value pair", [&] { channel->SendValuePair(2, 2); }, 7, {2, 3}, 0},
        {"delete managers", [&] { channel->DeleteAllManagers(onFlag); }, 8, {2}, 1},
        {"flag for byte", [&] { channel->RequestFlagForByte(3, onFlag); }, 17, {2, 3}, 1},
        {"number", [&] { channel->RequestNumberForId(value, [&](std::uint32_t) { ++answers; }); }, 13, {2, 3}, 1},
        {"key", [&] { channel->GetKey(value, [&](const boost::shared_ptr<qxencrypt::CryptoKeyRSA>& key) {
                          // A null key is the expected outcome; a real one would leave the count
                          // at 0.
                          if (!key)
                              ++answers;
                      }); },
         12, {2, 3}, 1},
        {"flag", [&] { channel->RequestFlag(onFlag); }, 16, {2}, 1},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        // Function 9 occurs in two rows, so waiting for just any record of it would let the second
        // row pass on the first one's record. The count must grow instead.
        const std::size_t before = Functions(session, testCase.fn).size();
        // Reset before the call, since an answer may arrive as soon as the call is made.
        answers = 0;
        testCase.call();
        ASSERT_TRUE(session.Service().WaitFor(
            [&](const DeviceServiceRecord&) { return Functions(session, testCase.fn).size() > before; }, kWait))
            << session.Diagnostics();
        const auto seen = Functions(session, testCase.fn).back();
        std::set<int> ids;
        for (const auto& param : seen.params)
            if (param.first != 1 && param.first < 240)
                ids.insert(param.first);
        EXPECT_EQ(ids, testCase.ids);
        // Exact equality: a row that expects 0 passes at once, and the online row with both
        // callbacks goes on waiting at 1.
        EXPECT_TRUE(qxpeers::WaitForCondition([&] { return answers.load() == testCase.answers; }, kWait))
            << answers.load() << "\n" << session.Diagnostics();
    }

    // The record the stand-in echoed keeps the account and its private key.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->accountId, 70u);
    EXPECT_EQ(echoed->sessionId, 80u);
    ASSERT_TRUE(echoed->signatureKey);
    EXPECT_TRUE(echoed->signatureKey->IsPrivateKey());
}
