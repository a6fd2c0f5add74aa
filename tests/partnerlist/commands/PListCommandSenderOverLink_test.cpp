// The command sender's device-management path through the tool's IPC object
// to the stand-in device service, which decodes the Control 71 send and the
// account record it carries in python.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/make_shared.hpp>

#include "account/login/IAccount.h"
#include "account/login/credentials/LoginKey.h"
#include "account/session/IAccountSession.h"
#include "account/session/IAccountSessionData.h"
#include "crypto/BuddyDataEncryption.h"
#include "foundation/threads/IOServiceStrandDispatcher.h"
#include "partnerlist/commands/PListCommandSender.h"
#include "tests/partnerlist/commands/SenderTestSupport.h"
#include "tests/support/AccountOverLink.h"
#include "tests/support/ToolIpcSession.h"

using qxpartnerlist::Detail::PListCommandSender;
using qxpeers::DeviceServiceRecord;
using qxpeers::HexU32;
using qxpeers::IsFrame;
using qxpeers::ToolIpcSession;

namespace
{
// An upper limit for every wait on the service or the strand, not a fixed delay.
constexpr auto kWait = std::chrono::seconds(20);
// The account and session ids differ, so a record that swaps the two fields fails the comparison.
constexpr std::uint32_t kAccountId = 4711;
constexpr std::uint32_t kSessionId = 0x5150;

// Makes a predicate that is true for the nth matching send only. The count lives with the caller,
// who must set it to 0 before each wait and keep it alive until the wait ends. With nth 2, the
// first match raises it to 1 and is passed over, the second raises it to 2 and ends the wait.
std::function<bool(const DeviceServiceRecord&)> IsSendToProvider(std::size_t nth, std::size_t* seen)
{
    return [nth, seen](const DeviceServiceRecord& r)
    {
        // Frames of another kind return before the counter is touched, so only fn 3 sends are
        // counted.
        if (!IsFrame(1, 71)(r) || r.Param(1) != HexU32(3))
            return false;
        return ++*seen == nth;
    };
}

// What the callbacks saw; shared with them so that none reaches a finished test.
struct Outcome
{
    // Guards all fields below: the callback writes them on the backend's thread while the test
    // reads them on its own.
    std::mutex mutex;
    int calls = 0;
    bool onBackend = false;
    boost::system::error_code error;
    qxhelper::BCommand answer;
};

// The callback owns its Outcome and the dispatcher jointly with the test, so a late call still
// writes to live memory.
qxpartnerlist::Detail::ChannelCallback Record(const std::shared_ptr<Outcome>& outcome,
                                              const boost::shared_ptr<qxclientbase::IDispatcher>& backend)
{
    return [outcome, backend](const boost::system::error_code& error, const qxhelper::BCommand& answer)
    {
        std::lock_guard<std::mutex> lock(outcome->mutex);
        ++outcome->calls;
        // Must be asked inside the callback, since only there does it tell which context the
        // callback runs in.
        outcome->onBackend = backend->IsCurrent();
        outcome->error = error;
        outcome->answer = answer;
    };
}

int Calls(const std::shared_ptr<Outcome>& outcome)
{
    // Record writes all fields under the same lock, so whoever reads a count of 1 here can rely on
    // the error and answer being complete as well.
    std::lock_guard<std::mutex> lock(outcome->mutex);
    return outcome->calls;
}

// The connected session of an account whose key pair is in its key service.
std::shared_ptr<qxpltest::FakeSessionData> ConnectedSession()
{
    auto data = std::make_shared<qxpltest::FakeSessionData>();
    data->accountId = kAccountId;
    data->sessionId = kSessionId;
    data->secret = qxpltest::Bytes({0xA5, 0x5A, 0xC3, 0x3C, 0x11, 0x22});
    qxhelper::ByteArrayTuple publicKey, forPassword, first, forMaster, second;
    // The key blob made for L"pw" is imported into a key ring opened with the same L"pw", so the
    // two literals must stay equal. The other outputs are not used.
    qxencrypt::BuddyDataEncryption::CreateAccountKeys(L"pw", 0, publicKey, forPassword, first, forMaster, second);
    auto encryption = std::make_shared<qxencrypt::BuddyDataEncryption>(L"pw");
    encryption->ImportAccountKey(forPassword);
    data->encryption = encryption;
    return data;
}

// Answers the fn 3 send whose callback number the record names.
void AnswerSend(ToolIpcSession& session, const DeviceServiceRecord& send)
{
    // Parameter 2 returns the callback number from the send's parameter 4, which ties the answer
    // to its request. Parameter 3 is the error, here 0. Parameter 5 echoes the command from the
    // send's parameter 3, which is why the test expects an answer of type 8, the type it sent.
    session.Service().Control(R"({"op":"cc_raw","params":{"1":")" + HexU32(5) + R"(","2":")" + send.Param(4) +
                              R"(","3":")" + HexU32(0) + R"(","5":")" + send.Param(3) + R"("}})");
}

// Everything posted to the strand before this has run once it returns true.
bool Drain(qxclientbase::IDispatcher& dispatcher)
{
    // The flag is shared with the posted function, so it is still there if the wait gives up first
    // and the function runs later.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // A strand runs its work one after another in the order of posting, so a set flag means that
    // earlier work is done.
    dispatcher.Post([done] { *done = true; });
    return qxpeers::WaitForCondition([done] { return done->load(); }, kWait);
}
} // namespace

TEST(PListCommandSenderOverLink, ProviderSendCarriesTheAccountAndAnswersOnTheBackend)
{
    // The stand-in never answers fn 3 itself: the test answers each send when it chooses.
    ToolIpcSession session(qxpeers::MakeToolSettings(), R"("control_center":{"silent":[3]})");
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto backend = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
    auto sender = boost::make_shared<PListCommandSender>(backend, session.Ipc(), session.DeviceManagement());
    sender->Init(ConnectedSession());

    auto outcome = std::make_shared<Outcome>();
    qxhelper::BCommand request(8, 14, nullptr);
    request.AddParamValue(1, std::uint32_t(1));
    sender->SendToProvider(7, request, Record(outcome, backend));

    // The predicate writes through a pointer to this counter, so it must outlive the wait below.
    std::size_t seen = 0;
    ASSERT_TRUE(session.Service().WaitFor(IsSendToProvider(1, &seen), kWait)) << session.Diagnostics();
    DeviceServiceRecord send;
    // Leaves the last matching record in send. At this point there is only one.
    for (const auto& r : session.Service().Records())
        if (IsFrame(1, 71)(r) && r.Param(1) == HexU32(3))
            send = r;
    EXPECT_EQ(send.Param(2), HexU32(7));
    // AnswerSend copies this parameter into the answer, so without it the send could not be
    // answered.
    EXPECT_TRUE(send.Has(4));
    const auto& decoded = send.json["decoded"];
    EXPECT_EQ(decoded["command"]["class"].Int(), 14);
    EXPECT_EQ(decoded["command"]["type"].Int(), 8);
    EXPECT_EQ(decoded["command"]["params"]["1"].Str(), HexU32(1));
    const auto& info = decoded["account_info"];
    // An ASSERT, as the fields read below mean nothing without the record.
    ASSERT_FALSE(info.IsNull()) << session.Diagnostics();
    EXPECT_EQ(info["class"].Int(), 17);
    EXPECT_EQ(info["type"].Int(), 1);
    EXPECT_EQ(info["account_id"].Int(), kAccountId);
    EXPECT_EQ(info["session_id"].Int(), kSessionId);
    // This form of SendToProvider is given no uuid, and the record then carries sixteen zero
    // bytes, written as 32 digits.
    EXPECT_EQ(info["context_id"].Str(), std::string(32, '0'));
    // The secret from ConnectedSession, byte by byte in lower-case hex.
    EXPECT_EQ(info["session_data"].Str(), "a55ac33c1122");
    EXPECT_EQ(info["number6"].Int(), 0);
    std::vector<long long> ids;
    for (const auto& id : info["param_ids"].items)
        ids.push_back(id.Int());
    EXPECT_EQ(ids, (std::vector<long long>{1, 2, 3, 4, 5, 6, 254}));
    // The service signs for the account: the key goes with its private half.
    EXPECT_TRUE(info["has_private_key"].Bool());
    EXPECT_TRUE(info["rsa_private_valid"].Bool());

    AnswerSend(session, send);
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return Calls(outcome) == 1; }, kWait)) << session.Diagnostics();
    {
        std::lock_guard<std::mutex> lock(outcome->mutex);
        // The answer came in through the IPC object, so this shows that the sender moved it over
        // to the backend before calling.
        EXPECT_TRUE(outcome->onBackend);
        EXPECT_FALSE(outcome->error);
        EXPECT_EQ(outcome->answer.GetCommandType(), 8);
    }

    // An answer that comes after the sender has gone is dropped.
    auto late = std::make_shared<Outcome>();
    sender->SendToProvider(7, request, Record(late, backend));
    // Sets the counter back to 0 and passes its address in one expression. The first send is still
    // among the records and counts again, so the new one is number 2.
    ASSERT_TRUE(session.Service().WaitFor(IsSendToProvider(2, &(seen = 0)), kWait)) << session.Diagnostics();
    // The loop ends on the last match, so send now names the second request and AnswerSend uses
    // its callback number.
    for (const auto& r : session.Service().Records())
        if (IsFrame(1, 71)(r) && r.Param(1) == HexU32(3))
            send = r;
    // The sender must be gone before the answer leaves; the other way round the answer could still
    // be delivered.
    sender.reset();
    AnswerSend(session, send);
    // Two steps are needed before a count of 0 means anything: first the session has to take in
    // the answer, then the strand has to run whatever that posted. Without them the check could
    // pass merely because the answer was still under way.
    ASSERT_TRUE(session.WaitUntilProcessed()) << session.Diagnostics();
    ASSERT_TRUE(Drain(*backend));
    EXPECT_EQ(Calls(late), 0);

    // Neither the account record nor the session data reaches the log.
    EXPECT_FALSE(session.LogContains("a55ac33c1122")) << session.Log();
    EXPECT_FALSE(session.LogContains("A55AC33C1122")) << session.Log();
    // Parameter 5 is the account record. Its first 40 characters are enough to find it, even in a
    // log line that cuts it short.
    EXPECT_FALSE(session.LogContains(send.Param(5).substr(0, 40))) << session.Log();
}

namespace
{
// What the three continuations of session sends saw.
struct SessionOutcome
{
    // Atomic, since the continuations may count on another thread while the test polls.
    std::atomic<int> answers{0}, errors{0}, timeouts{0};
    std::atomic<int> errorId{0}, errorCategory{0};
};

// Returns whether the sender took the command. The continuations share ownership of the counters,
// so they may run after the test has left.
bool SendSession(PListCommandSender& sender, qxhelper::BCommand& command, const std::shared_ptr<SessionOutcome>& out)
{
    return sender.SendSessionBuddyCommand(
        command, [out](const qxhelper::BCommandPtr&, const std::wstring&) { ++out->answers; },
        [out](const qxhelper::BCommandPtr&, const qxguibackend::ErrorCode& error)
        {
            // The id and category are stored before the error is counted. A test that waits for
            // the count and then reads them sees the values of that error.
            out->errorId = error.GetId();
            out->errorCategory = error.GetCategory();
            ++out->errors;
        },
        [out](std::uint8_t) { ++out->timeouts; });
}
} // namespace

TEST(PListCommandSenderOverLink, SessionCommandsLeaveStampedThroughTheLoggedInAccount)
{
    // No fn is silenced here, so the service itself answers the provider send near the end.
    ToolIpcSession session(qxpeers::MakeToolSettings(), R"("control_center":{})");
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    qxpeers::LinkedAccount linked;
    ASSERT_TRUE(linked.Make(session)) << session.Diagnostics();
    const auto account = linked.account;

    auto backend = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
    auto sender = boost::make_shared<PListCommandSender>(backend, session.Ipc(), session.DeviceManagement());
    auto refused = std::make_shared<SessionOutcome>();
    qxhelper::BCommand early(13, 0, nullptr);
    // Init has not been called yet, so there is no session to send through. The refusal is only
    // the return value; the counters of refused are looked at again at the end.
    EXPECT_FALSE(SendSession(*sender, early, refused));

    auto key = std::make_shared<qxguibackend::Detail::LoginKey>(true);
    key->SetLoginName(L"ann");
    key->SetPassword(L"first password");
    // Answers a request for a second factor at once, so that the login cannot stall on it.
    key->SetTwoFactorCallback([](qxguibackend::Detail::LoginKey::TwoFactorResponder responder) { responder(0, true); });
    const auto loginOutcomes = std::make_shared<std::atomic<int>>(0);
    // A result adds 1 and an error adds 100, so one number tells the endings apart: 1 is a single
    // success, 100 a single error, and 101 would be both.
    account->Login(key, std::make_shared<qxguibackend::Account::LoginResultCallback>(
                            [loginOutcomes](std::shared_ptr<qxguibackend::Account::LoginResult>) { ++*loginOutcomes; },
                            [loginOutcomes](const qxguibackend::ErrorCode&) { *loginOutcomes += 100; }));
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return loginOutcomes->load() != 0; }, kWait)) << session.Diagnostics();
    ASSERT_EQ(1, loginOutcomes->load()) << session.Diagnostics();
    // The login result alone is not enough: the sender refuses a session whose state is not 1. The
    // session and its data may still be missing while this polls, so each is tested before it is
    // used.
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&]
        {
            return account->GetSession() && account->GetSession()->GetSessionData() &&
                   account->GetSession()->GetSessionData()->GetState() == 1;
        },
        kWait))
        << session.Diagnostics();
    // From here on the sender works with the data of the real login, not with a fake.
    sender->Init(account->GetSession()->GetSessionData());

    // A rename answered, a property change refused by the master.
    ASSERT_TRUE(service.Script({R"({"op":"account_rule","type":13,"do":"success","answer_type":1})",
                                R"({"op":"account_rule","type":25,"do":"error","code":14})"}));
    auto renamed = std::make_shared<SessionOutcome>();
    qxhelper::BCommand rename(13, 0, nullptr);
    rename.AddParamValue(18, std::uint32_t(9));
    ASSERT_TRUE(SendSession(*sender, rename, renamed)) << session.Diagnostics();
    auto changed = std::make_shared<SessionOutcome>();
    // Type 25 is the one scripted to fail with code 14, whereas the rename above is type 13 and
    // succeeds.
    qxhelper::BCommand change(25, 0, nullptr);
    change.AddParamValue(18, std::uint32_t(9));
    ASSERT_TRUE(SendSession(*sender, change, changed)) << session.Diagnostics();

    DeviceServiceRecord frame;
    ASSERT_TRUE(service.WaitFor(IsFrame(3, 13), kWait, &frame)) << session.Diagnostics();
    EXPECT_EQ(frame.Param(18), HexU32(9));
    // The test put only parameter 18 into the command. 254, 249 and 255 were added on the way out,
    // and that is the stamping checked here.
    EXPECT_EQ(frame.Param(254), "03");
    EXPECT_EQ(frame.Param(249), HexU32(2));
    EXPECT_TRUE(frame.Has(255));
    DeviceServiceRecord check;
    // Looks for the service's own verdict on the session named in the frame; the command type
    // keeps it from matching the event of another command.
    ASSERT_TRUE(
        service.WaitFor([](const DeviceServiceRecord& r)
                        { return qxpeers::IsEvent("account_session")(r) && r.json["command_type"].Int() == 13; },
                        kWait, &check));
    EXPECT_EQ(check.detail, "match") << "6, 22 and 93 name the logged-in session";

    // The sum reaches 2 once both commands have ended as scripted. The checks that follow make
    // sure that neither ended in a second way as well.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return renamed->answers + changed->errors == 2; }, kWait))
        << session.Diagnostics();
    EXPECT_EQ(renamed->errors + renamed->timeouts, 0);
    EXPECT_EQ(changed->answers + changed->timeouts, 0);
    // The scripted code 14 arrives unchanged as the error id, under category 2.
    EXPECT_EQ(changed->errorCategory.load(), 2);
    EXPECT_EQ(changed->errorId.load(), 14);
    // Read this late so that a wrong callback for the refused command has had the whole test to
    // arrive.
    EXPECT_EQ(refused->answers + refused->errors + refused->timeouts, 0);

    // The logged-in session's record carries its account key.
    auto provided = std::make_shared<Outcome>();
    qxhelper::BCommand request(8, 14, nullptr);
    request.AddParamValue(1, std::uint32_t(1));
    sender->SendToProvider(7, request, Record(provided, backend));
    std::size_t seen = 0;
    ASSERT_TRUE(service.WaitFor(IsSendToProvider(1, &seen), kWait)) << session.Diagnostics();
    // Waits for the answer so that the request is finished before the account is shut down.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return Calls(provided) == 1; }, kWait)) << session.Diagnostics();
    for (const auto& r : service.Records())
        if (IsFrame(1, 71)(r) && r.Param(1) == HexU32(3))
        {
            const auto& info = r.json["decoded"]["account_info"];
            EXPECT_EQ(info["account_id"].Int(), qxpeers::kLinkedAccountId);
            // The login assigns the session id, so the test can only require that there is one.
            EXPECT_NE(info["session_id"].Int(), 0);
            EXPECT_TRUE(info["rsa_private_valid"].Bool());
        }
    linked.Shutdown();
}

// A new session's data arrives on the session's thread while sends and the
// channel's record requests read it on others.
TEST(PListCommandSenderOverLink, SessionDataIsSwappedWhileOtherThreadsRead)
{
    auto backend = boost::make_shared<qxclientbase::IOServiceStrandDispatcher>();
    // No IPC object and no channel: the test needs only the session data that Init stores and the
    // calls that read it.
    auto sender = boost::make_shared<PListCommandSender>(backend, nullptr,
                                                         std::weak_ptr<PListCommandSender::DeviceManagementChannel>());
    auto connected = std::make_shared<qxpltest::FakeSessionData>();
    // Account and session id are equal within each set, 1 and 1 here, 2 and 2 in the other. A
    // record put together from both would hold 1 and 2, which is what the loop below counts.
    connected->accountId = 1;
    connected->sessionId = 1;
    connected->sender = std::make_shared<qxpltest::SecureRecordingSender>();
    // The account sender refuses every command, so the sends below read the session data without
    // handing anything over.
    std::static_pointer_cast<qxpltest::SecureRecordingSender>(connected->sender)->accept = false;
    // A copy of the first set, with its own state and ids but the same account sender.
    auto suspended = std::make_shared<qxpltest::FakeSessionData>(*connected);
    suspended->state = 2;
    suspended->accountId = 2;
    suspended->sessionId = 2;

    std::atomic<bool> stop{false};
    std::thread swapper(
        [&]
        {
            // Even rounds install the connected set and odd rounds the suspended one, so each call
            // replaces the data with the other set.
            for (int i = 0; i < 300; ++i)
                sender->Init(i % 2 == 0 ? std::shared_ptr<const qxguibackend::Account::IAccountSessionData>(connected)
                                        : suspended);
            stop = true;
        });
    int mismatched = 0;
    // This thread reads for as long as the other one swaps.
    while (!stop)
    {
        // A record never mixes two sessions.
        if (const auto info = sender->CreateAccountInfo(boost::uuids::uuid{}))
            mismatched += info->accountId != info->sessionId ? 1 : 0;
        // The result is ignored, as it depends on which set is in place at that moment. The call
        // is here to read the session data during a swap.
        qxhelper::BCommand command(13, 0, nullptr);
        sender->SendSessionBuddyCommand(command, {}, {}, {});
    }
    // The thread uses sender, stop and both sets by reference, so it must end before they do;
    // destroying a thread that was not joined would also end the program.
    swapper.join();
    EXPECT_EQ(mismatched, 0);
}
