// The login exchange over a real link: the tool's IPC object connected to the
// stand-in device service, whose login module plays the master's side of the
// password protocol in python (its own big-integer code, not ours). The
// sender's callbacks, the steps and the two-factor challenge all run on one
// manual dispatcher, and the response handler's deadlines on a manual clock,
// so every outcome is counted and the 30-second time-out costs no time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include "account/login/credentials/LoginKey.h"
#include "account/login/exchange/AccountLogin.h"
#include "account/session/Sender.h"
#include "account/session/SessionIdentity.h"
#include "crypto/IBuddyDataEncryption.h"
#include "crypto/ICryptoKey.h"
#include "crypto/SRP.h"
#include "foundation/commands/BCommand.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/CrashDump.h"
#include "foundation/system/KernelCore.h"
#include "tests/support/KernelCore.h"
#include "tests/support/LoginMachineFakes.h"
#include "tests/support/ManualDeadlineTimer.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::ErrorCode;
using qxguibackend::Detail::AccountLogin;
using qxguibackend::Detail::LoginKey;
using qxguibackend::Detail::Sender;
using qxhelper::BCommandPtr;
using qxpeers::DeviceServiceRecord;
using qxpeers::HexU32;
using qxpeers::HexWide;
using qxpeers::IsEvent;
using qxpeers::IsFrame;
using qxpeers::ToolIpcSession;

namespace
{
namespace pt = boost::posix_time;

constexpr auto kWait = std::chrono::seconds(20);
const std::string kEnglish = std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so";

constexpr std::uint32_t kDevice = 0x0A0B0C0D;
constexpr std::uint32_t kCaps1 = 0x11;
constexpr std::uint32_t kCaps2 = 0x22;

// The accounts the stand-in knows: one plain, one with a two-factor code.
const char* const kAccounts = R"("account_login": {"accounts": [
    {"name": "ann@example.org", "account": 4711, "password": "pw-ann", "result": "42"},
    {"name": "tfa@example.org", "account": 4712, "password": "pw-tfa", "tfa_code": 424242},
    {"name": "half@example.org", "account": 4713, "password": "pw-half", "final": {"params": {"22": ""}}}]})";

std::string Hex(const qxhelper::ByteArrayTuple& bytes)
{
    return qxpeers::BytesToHex(bytes);
}

using CountingStatistics = qxlogintest::RecordingLoginStatistics;

// What one login delivered.
struct Outcome
{
    int results = 0;
    int errors = 0;
    std::uint32_t sessionId = 0;
    std::string secret;
    bool secretOutOfCores = false;
    std::shared_ptr<qxencrypt::IBuddyDataEncryption> encryption;
    BCommandPtr answer;
    ErrorCode error{0};
    int challenges = 0;
    bool tfaPendingInChallenge = false;

    int Count() const { return results + errors; }
};

class AccountLoginOverLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qxhelper::LoadStringTable(kEnglish));
        session_ = std::make_unique<ToolIpcSession>(qxpeers::MakeToolSettings(), kAccounts);
        ASSERT_TRUE(session_->Connect()) << session_->Diagnostics();
        dispatcher_ = boost::make_shared<qxtestdispatch::ManualDispatcher>();
        timers_ = std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>();
        sender_ = std::make_shared<Sender>(session_->Ipc(), dispatcher_, timers_);
    }

    void TearDown() override
    {
        sender_.reset();
        session_.reset();
    }

    qxpeers::DeviceService& Service() { return session_->Service(); }

    void Script(const std::string& line)
    {
        Service().Control(line);
        ASSERT_TRUE(Service().Sync()) << session_->Diagnostics();
    }

    // A transient key as the console login makes it; a password counts only
    // with a two-factor callback, which answers as the test says.
    std::shared_ptr<LoginKey> Key(const std::wstring& name, const std::wstring& password)
    {
        auto key = std::make_shared<LoginKey>(true);
        key->SetLoginName(name);
        key->SetPassword(password);
        key->SetTwoFactorCallback([this](LoginKey::TwoFactorResponder responder) {
            outcome_.challenges++;
            outcome_.tfaPendingInChallenge = login_ && login_->IsTfaPending();
            if (tfaAnswer_)
                tfaAnswer_(responder);
        });
        return key;
    }

    void Start(const std::shared_ptr<LoginKey>& key, std::int32_t onlineState = 1)
    {
        outcome_ = Outcome();
        login_ = std::make_shared<AccountLogin>(sender_, dispatcher_, dispatcher_, key, onlineState, 1u, kDevice,
                                                kCaps1, kCaps2, statistics_, false);
        login_->Start(
            [this](std::uint32_t sessionId, const qxhelper::ByteArrayTuple& secret,
                   const std::shared_ptr<qxencrypt::IBuddyDataEncryption>& encryption, const BCommandPtr& answer) {
                outcome_.results++;
                outcome_.sessionId = sessionId;
                outcome_.secret = std::get<1>(secret) ? Hex(secret) : std::string();
                outcome_.secretOutOfCores = testcore::LeftOutOfCores(std::get<1>(secret).get());
                outcome_.encryption = encryption;
                outcome_.answer = answer;
            },
            [this](const ErrorCode& error) {
                outcome_.errors++;
                outcome_.error = error;
            });
    }

    // Runs the dispatcher until the login has ended (bounded).
    bool RunToEnd()
    {
        return qxpeers::WaitForCondition(
            [&] {
                dispatcher_->RunAll();
                timers_->RunReady();
                return outcome_.Count() > 0;
            },
            kWait);
    }

    // Once the tool has answered a wake-up sent after everything else, every
    // frame the stand-in sent before has been handled; a second outcome would
    // then be queued on the dispatcher.
    void Settle()
    {
        ASSERT_TRUE(session_->WaitUntilProcessed(kWait)) << session_->Diagnostics();
        dispatcher_->RunAll();
    }

    std::size_t LoginFrames() { return Service().Count(IsFrame(3, 4)); }

    std::unique_ptr<ToolIpcSession> session_;
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> dispatcher_;
    std::shared_ptr<qxtesttimer::ManualDeadlineTimerFactory> timers_;
    std::shared_ptr<Sender> sender_;
    std::shared_ptr<AccountLogin> login_;
    std::shared_ptr<CountingStatistics> statistics_ = std::make_shared<CountingStatistics>();
    Outcome outcome_;
    std::function<void(const LoginKey::TwoFactorResponder&)> tfaAnswer_;
};

TEST_F(AccountLoginOverLink, FullLoginWithTwoFactorStepAgreesWithTheMastersKey)
{
    tfaAnswer_ = [](const LoginKey::TwoFactorResponder& responder) { responder(424242, false); };
    Start(Key(L"tfa@example.org", L"pw-tfa"));
    ASSERT_TRUE(RunToEnd()) << session_->Diagnostics();
    Settle();
    // The process now holds the password and the session key: a crash dump
    // leaves its writable memory out, the kernel writes none, and the session
    // key handed on lies in memory that no core holds.
    EXPECT_TRUE(qxhelper::CrashDumpHoldsSecrets());
    EXPECT_FALSE(qxhelper::KernelCore::IsAllowed());
    EXPECT_TRUE(outcome_.secretOutOfCores);

    // Step 1 carries exactly the common part, the step, the name and A.
    DeviceServiceRecord first;
    ASSERT_TRUE(Service().WaitFor(IsFrame(3, 4), kWait, &first));
    // 243 and 253 are the IPC layer's routing (sender and destination), not
    // part of the login command.
    std::vector<int> ids;
    for (const auto& p : first.params)
        if (p.first != 243 && p.first != 253)
            ids.push_back(p.first);
    EXPECT_EQ(ids, (std::vector<int>{4, 16, 40, 47, 54, 113, 200, 201, 206, 228, 249, 254, 255}));
    EXPECT_EQ(first.Param(254), "03");
    EXPECT_EQ(first.Param(16), HexU32(kDevice));
    EXPECT_EQ(first.Param(40), HexU32(kCaps1));
    EXPECT_EQ(first.Param(113), HexU32(kCaps2));
    EXPECT_EQ(first.Param(54), HexWide("en"));
    EXPECT_EQ(first.Param(47), "01");
    EXPECT_EQ(first.Param(228), "00");
    EXPECT_EQ(first.Param(206), "00");
    EXPECT_EQ(first.Param(249), HexU32(3));
    EXPECT_EQ(first.Param(201), "01");
    EXPECT_EQ(first.Param(4), HexWide("tfa@example.org"));

    // Step 2's proof is the master's own K; the code comes as 212 of step 6.
    DeviceServiceRecord challenge, proof, tfa, finished;
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_challenge"), kWait, &challenge));
    ASSERT_TRUE(Service().WaitFor(
        [](const DeviceServiceRecord& r) { return IsEvent("login_proof")(r) && r.json["step"].Int() == 2; }, kWait,
        &proof));
    EXPECT_TRUE(proof.json["ok"].Bool());
    EXPECT_EQ(proof.json["received"].Str(), challenge.json["key"].Str());
    EXPECT_EQ(proof.json["online_state"].Int(), 1);
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_tfa"), kWait, &tfa));
    EXPECT_TRUE(tfa.json["ok"].Bool());
    EXPECT_EQ(Service().Count([](const DeviceServiceRecord& r) {
                  return IsFrame(3, 4)(r) && r.Param(201) == "06" && r.Param(212) == "32790600";
              }),
              1u);
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_finished"), kWait, &finished));

    // One result: the session, K as the secret, and the key ring holding the
    // account key that python wrapped with the password.
    EXPECT_EQ(outcome_.results, 1);
    EXPECT_EQ(outcome_.errors, 0);
    EXPECT_EQ(outcome_.challenges, 1);
    EXPECT_EQ(statistics_->requests, 2); // steps 2 and 6
    EXPECT_TRUE(outcome_.tfaPendingInChallenge);
    EXPECT_FALSE(login_->IsTfaPending());
    EXPECT_EQ(outcome_.sessionId, static_cast<std::uint32_t>(finished.json["session"].Int()));
    EXPECT_EQ(outcome_.secret, challenge.json["key"].Str());
    ASSERT_TRUE(outcome_.encryption);
    DeviceServiceRecord account;
    ASSERT_TRUE(Service().WaitFor(
        [](const DeviceServiceRecord& r) { return IsEvent("login_account")(r) && r.json["account"].Int() == 4712; },
        kWait, &account));
    EXPECT_EQ(Hex(outcome_.encryption->GetAccountKey()->ExportKey()), account.json["key_plain"].Str());
    ASSERT_TRUE(outcome_.answer);
    EXPECT_EQ(outcome_.answer->GetCommandType(), 20);
}

TEST_F(AccountLoginOverLink, LoginWithoutTwoFactorStepDeliversTheFinalAnswer)
{
    Start(Key(L"ann@example.org", L"pw-ann"), 4);
    ASSERT_TRUE(RunToEnd()) << session_->Diagnostics();
    Settle();
    EXPECT_EQ(outcome_.results, 1);
    EXPECT_EQ(outcome_.challenges, 0);
    ASSERT_TRUE(outcome_.answer);
    EXPECT_EQ(outcome_.answer->GetParamValue<std::uint32_t>(3).second, 33u);
    EXPECT_EQ(outcome_.answer->GetParamString(11).second, L"42");
    EXPECT_TRUE(outcome_.encryption);
    DeviceServiceRecord proof;
    ASSERT_TRUE(Service().WaitFor(IsEvent("login_proof"), kWait, &proof));
    EXPECT_EQ(proof.json["online_state"].Int(), 4);
    EXPECT_EQ(LoginFrames(), 2u);
}

// Each way a login can fail ends it with exactly one callback.
TEST_F(AccountLoginOverLink, EveryFailureGivesOneCallback)
{
    struct Case
    {
        const char* what;
        std::string script; // a control line in force for this case only
        std::wstring name;
        std::wstring password;
        std::function<void(const LoginKey::TwoFactorResponder&)> tfa;
        bool result;     // the result callback (an aborted two-factor step) instead of the error callback
        int id;
        int category;
        std::wstring message; // checked when not empty
        std::size_t frames;   // login frames this case sends
    };
    const auto code = [](std::int32_t c) {
        return [c](const LoginKey::TwoFactorResponder& r) { r(c, false); };
    };
    const auto abort = [](const LoginKey::TwoFactorResponder& r) { r(0, true); };
    const std::vector<Case> cases = {
        {"wrong password", "", L"ann@example.org", L"not-it", nullptr, false, 1, 2, L"", 2},
        {"wrong code", "", L"tfa@example.org", L"pw-tfa", code(111111), false, 87, 2, L"", 3},
        {"abort at the two-factor step", "", L"tfa@example.org", L"pw-tfa", abort, true, 0, 0, L"", 2},
        {"41 with 11", R"({"op":"login_script","step":1,"do":"error","code":41,"result_text":"x","times":1})",
         L"ann@example.org", L"pw-ann", nullptr, false, 41, 2, L"The server refused the request: x", 1},
        {"40 with 11", R"({"op":"login_script","step":2,"do":"error","code":40,"result_text":"y","times":1})",
         L"ann@example.org", L"pw-ann", nullptr, false, 40, 2, L"The server refused the sign-in: y", 2},
        {"34", R"({"op":"login_script","step":1,"do":"error","code":34,"text":"busy","times":1})", L"ann@example.org",
         L"pw-ann", nullptr, false, 34, 2, L"No answer from the server. Please try again later.", 1},
        {"66 keeps the handler's text", R"({"op":"login_script","step":1,"do":"error","code":66,"times":1})",
         L"ann@example.org", L"pw-ann", nullptr, false, 66, 2, L"The server refused the request (error 66).", 1},
        {"unknown step", R"({"op":"login_script","step":1,"do":"wrong_step","answer_step":3,"times":1})",
         L"ann@example.org", L"pw-ann", nullptr, false, 7, 1, L"", 1},
        {"321-character name", "", std::wstring(321, L'n'), L"pw-ann", nullptr, false, 3, 1, L"", 0},
        {"no password", "", L"ann@example.org", L"", nullptr, false, 4, 1, L"", 0},
        {"final answer without a session id", "", L"half@example.org", L"pw-half", nullptr, false, 8, 1, L"", 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (!c.script.empty())
            Script(c.script);
        const std::size_t before = LoginFrames();
        tfaAnswer_ = c.tfa;
        Start(Key(c.name, c.password));
        ASSERT_TRUE(RunToEnd()) << session_->Diagnostics();
        Settle();
        EXPECT_EQ(outcome_.Count(), 1);
        if (c.result)
        {
            EXPECT_EQ(outcome_.results, 1);
            EXPECT_EQ(outcome_.sessionId, 0u);
            EXPECT_TRUE(outcome_.secret.empty());
            EXPECT_FALSE(outcome_.encryption);
            EXPECT_FALSE(outcome_.answer);
        }
        else
        {
            ASSERT_EQ(outcome_.errors, 1);
            EXPECT_EQ(outcome_.error.GetId(), c.id);
            EXPECT_EQ(outcome_.error.GetCategory(), c.category);
            if (!c.message.empty())
            {
                EXPECT_EQ(outcome_.error.GetMessage(), c.message);
            }
        }
        EXPECT_EQ(LoginFrames() - before, c.frames);
    }
}

// A token registered after a password login logs in by itself: step 1 carries
// the name and the token id, the SRP secret is the token text (the master
// holds only the token's verifier), and the key ring opens the account key
// that the token request wrapped with the token text.
TEST_F(AccountLoginOverLink, TokenLoginUsesTheTokenTextAsSecret)
{
    Start(Key(L"ann@example.org", L"pw-ann"));
    ASSERT_TRUE(RunToEnd()) << session_->Diagnostics();
    ASSERT_EQ(outcome_.results, 1);
    ASSERT_TRUE(outcome_.encryption);
    qxguibackend::Detail::SessionIdentity identity;
    identity.accountId = 4711;
    identity.sessionId = outcome_.sessionId;
    const std::vector<std::uint8_t> secret = qxpeers::HexToBytes(outcome_.secret);
    identity.sessionSecret = qxhelper::CreateByteArrayTupleCopy(secret.data(), secret.size());
    sender_->SetSessionIdentity(identity);

    const std::wstring tokenText(96, L'T');
    const std::uint8_t saltBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const qxhelper::ByteArrayTuple salt = qxhelper::CreateByteArrayTupleCopy(saltBytes, sizeof saltBytes);
    qxhelper::BCommand request(97);
    request.AddParamByteArray(97, salt);
    request.AddParamByteArray(99, qxencrypt::SRP::CreatePasswordVerifier(salt, L"4711", tokenText));
    request.AddParamString(101, std::wstring(16, L'S'));
    request.AddParamByteArray(90, outcome_.encryption->ExportAccountKeyWrappedByPassword(tokenText));
    const std::string expectedKey = Hex(outcome_.encryption->GetAccountKey()->ExportKey());
    std::uint32_t tokenId = 0;
    ASSERT_TRUE(sender_->SendSessionBuddyCommand(
        request,
        [&](const BCommandPtr& answer, const std::wstring&) {
            tokenId = answer->GetParamValue<std::uint32_t>(100).second;
        },
        [](const BCommandPtr&, const ErrorCode&) {}, [](std::uint8_t) {}));
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&] {
            dispatcher_->RunAll();
            return tokenId != 0;
        },
        kWait))
        << session_->Diagnostics();

    auto key = Key(L"ann@example.org", L"");
    qxguibackend::Account::LoginToken token;
    token.TokenId = static_cast<std::int32_t>(tokenId);
    token.TokenText = tokenText;
    token.TokenSecret = std::wstring(16, L'S');
    key->SetLoginToken(token);
    const std::size_t before = LoginFrames();
    Start(key);
    ASSERT_TRUE(RunToEnd()) << session_->Diagnostics();
    Settle();
    EXPECT_EQ(outcome_.results, 1) << outcome_.error.GetId();
    ASSERT_TRUE(outcome_.encryption);
    EXPECT_EQ(Hex(outcome_.encryption->GetAccountKey()->ExportKey()), expectedKey);

    std::vector<DeviceServiceRecord> steps;
    for (const auto& r : Service().Records())
        if (IsFrame(3, 4)(r))
            steps.push_back(r);
    ASSERT_EQ(steps.size(), before + 2);
    const DeviceServiceRecord& first = steps[before];
    EXPECT_EQ(first.Param(4), HexWide("ann@example.org"));
    EXPECT_EQ(first.Param(100), HexU32(tokenId));
    EXPECT_EQ(steps[before + 1].Param(100), HexU32(tokenId));
}

// Without a login name the account id goes as 6, and 4 stays out.
TEST_F(AccountLoginOverLink, AccountIdStandsInForAMissingName)
{
    auto key = Key(L"", L"pw-ann");
    key->SetAccountId(4711);
    Start(key);
    ASSERT_TRUE(RunToEnd()) << session_->Diagnostics();
    EXPECT_EQ(outcome_.results, 1);
    DeviceServiceRecord first;
    ASSERT_TRUE(Service().WaitFor(IsFrame(3, 4), kWait, &first));
    EXPECT_FALSE(first.Has(4));
    EXPECT_EQ(first.Param(6), HexU32(4711));
}

// A name of 320 characters still goes out; the limit is on the 321st.
TEST_F(AccountLoginOverLink, NameOfTheLongestLengthIsSent)
{
    Start(Key(std::wstring(320, L'n'), L"pw"));
    ASSERT_TRUE(RunToEnd()) << session_->Diagnostics();
    DeviceServiceRecord first;
    ASSERT_TRUE(Service().WaitFor(IsFrame(3, 4), kWait, &first));
    EXPECT_EQ(first.Param(4).size(), (320u + 1u) * 4u);
    EXPECT_EQ(outcome_.error.GetCategory(), 2); // the stand-in knows no such account
}

// The master's silence ends the login after 30 s of the handler's clock, not
// before, with the time-out's text.
TEST_F(AccountLoginOverLink, SilenceEndsTheLoginAfterThirtySeconds)
{
    for (int step : {1, 2})
    {
        SCOPED_TRACE(step);
        Script(R"({"op":"login_script","step":)" + std::to_string(step) + R"(,"do":"silence","times":1})");
        const std::size_t silences = Service().Count(IsEvent("login_not_answered"));
        Start(Key(L"ann@example.org", L"pw-ann"));
        ASSERT_TRUE(qxpeers::WaitForCondition(
            [&] {
                dispatcher_->RunAll();
                return Service().Count(IsEvent("login_not_answered")) > silences;
            },
            kWait))
            << session_->Diagnostics();
        dispatcher_->RunAll();
        timers_->Advance(pt::seconds(29));
        dispatcher_->RunAll();
        EXPECT_EQ(outcome_.Count(), 0);
        timers_->Advance(pt::seconds(1));
        ASSERT_TRUE(RunToEnd());
        timers_->Advance(pt::seconds(60));
        Settle();
        EXPECT_EQ(outcome_.errors, 1);
        EXPECT_EQ(outcome_.results, 0);
        EXPECT_EQ(outcome_.error.GetId(), 2);
        EXPECT_EQ(outcome_.error.GetCategory(), 1);
        EXPECT_EQ(outcome_.error.GetMessage(), L"No answer from the master server in time.");
    }
}

// A final answer with an empty key blob is still a login, without a key ring;
// the account decides what that means.
TEST_F(AccountLoginOverLink, EmptyKeyBlobGivesAResultWithoutEncryption)
{
    Script(R"({"op":"login_script","step":2,"do":"drop_key","times":1})");
    Start(Key(L"ann@example.org", L"pw-ann"));
    ASSERT_TRUE(RunToEnd()) << session_->Diagnostics();
    Settle();
    EXPECT_EQ(outcome_.results, 1);
    EXPECT_NE(outcome_.sessionId, 0u);
    EXPECT_FALSE(outcome_.encryption);
}

// Without the device's id, a sender or an online state nothing is sent.
TEST_F(AccountLoginOverLink, PreconditionsFailBeforeAnythingIsSent)
{
    struct Case
    {
        const char* what;
        std::uint32_t device;
        bool sender;
        std::int32_t onlineState;
        int id;
    };
    for (const Case& c : {Case{"device id 0", 0, true, 1, 7}, Case{"no sender", kDevice, false, 1, 3},
                          Case{"online state 0", kDevice, true, 0, 3}})
    {
        SCOPED_TRACE(c.what);
        outcome_ = Outcome();
        login_ = std::make_shared<AccountLogin>(c.sender ? sender_ : nullptr, dispatcher_, dispatcher_,
                                                Key(L"ann@example.org", L"pw-ann"), c.onlineState, 1u, c.device,
                                                kCaps1, kCaps2, nullptr, false);
        login_->Start([this](std::uint32_t, const qxhelper::ByteArrayTuple&,
                             const std::shared_ptr<qxencrypt::IBuddyDataEncryption>&,
                             const BCommandPtr&) { outcome_.results++; },
                      [this](const ErrorCode& e) {
                          outcome_.errors++;
                          outcome_.error = e;
                      });
        ASSERT_TRUE(RunToEnd());
        EXPECT_EQ(outcome_.Count(), 1);
        EXPECT_EQ(outcome_.error.GetId(), c.id);
    }
    Settle();
    EXPECT_EQ(LoginFrames(), 0u);
}

} // namespace
