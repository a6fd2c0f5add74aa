// The account sender over a real link: the tool's IPC object connected to the
// stand-in device service, whose account-master module decodes every class-3
// command in python and answers as each test scripts it. Callbacks go to a
// manual dispatcher that the test runs, so "on the sender's dispatcher" and
// "exactly once" are both visible.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/session/Sender.h"
#include "foundation/commands/BCommand.h"
#include "ipc/securenetwork/SecureNetwork.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualDeadlineTimer.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::ErrorCode;
using qxguibackend::Detail::Sender;
using qxguibackend::Detail::SessionIdentity;
using qxhelper::BCommand;
using qxhelper::BCommandPtr;
using qxpeers::DeviceServiceRecord;
using qxpeers::HexU32;
using qxpeers::IsEvent;
using qxpeers::IsFrame;
using qxpeers::ToolIpcSession;

namespace
{
constexpr auto kWait = std::chrono::seconds(20);

const std::vector<std::uint8_t> kSecret = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                           0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

using qxtestlog::Occurrences;

std::uint32_t RequestIdOf(const BCommand& command)
{
    return command.GetParamValue<std::uint32_t>(qxhelper::BCmdParamRequestId).second;
}

// What the callbacks saw, in the order they ran; each entry also notes
// whether it ran on the sender's dispatcher.
struct Calls
{
    std::vector<std::string> seen;
    bool allOnDispatcher = true;
    std::vector<std::uint32_t> answeredIds; // parameter 1 of each answer
    std::vector<ErrorCode> errors;
    std::vector<int> secureErrors;
    std::vector<int> secureAnswerClasses;
};

class SenderOverLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        session_ = std::make_unique<ToolIpcSession>(qxpeers::MakeToolSettings());
        ASSERT_TRUE(session_->Connect()) << session_->Diagnostics();
        dispatcher_ = boost::make_shared<qxtestdispatch::ManualDispatcher>();
        sender_ = std::make_shared<Sender>(session_->Ipc(), dispatcher_);
    }

    void TearDown() override
    {
        sender_.reset();
        session_.reset();
    }

    qxpeers::DeviceService& Service() { return session_->Service(); }

    void Script(std::initializer_list<std::string> lines)
    {
        ASSERT_TRUE(Service().Script(lines)) << session_->Diagnostics();
    }

    Sender::AnswerCallback OnAnswer(const std::string& name)
    {
        return [this, name](const BCommandPtr& answer, const std::wstring&) {
            Note("answer " + name);
            calls_.answeredIds.push_back(answer ? answer->GetParamValue<std::uint32_t>(1).second : 0);
        };
    }
    Sender::ErrorCallback OnError(const std::string& name)
    {
        return [this, name](const BCommandPtr&, const ErrorCode& error) {
            Note("error " + name);
            calls_.errors.push_back(error);
        };
    }
    Sender::FailureCallback OnFailure(const std::string& name)
    {
        return [this, name](std::uint8_t) { Note("failure " + name); };
    }
    Sender::SecureAnswerCallback OnSecureAnswer(const std::string& name)
    {
        return [this, name](const BCommandPtr& answer) {
            Note("secure answer " + name);
            calls_.secureAnswerClasses.push_back(answer ? answer->GetCommandClass() : -1);
        };
    }
    Sender::SecureErrorCallback OnSecureError(const std::string& name)
    {
        return [this, name](const boost::system::error_code& error) {
            Note("secure error " + name);
            calls_.secureErrors.push_back(error.value());
        };
    }

    void Note(const std::string& what)
    {
        calls_.seen.push_back(what);
        calls_.allOnDispatcher = calls_.allOnDispatcher && dispatcher_->IsCurrent();
    }

    bool Send(BCommand& command, const std::string& name)
    {
        return sender_->SendCommand(command, OnAnswer(name), OnError(name), OnFailure(name));
    }

    // The first class-3 frame of this command type that reached the stand-in.
    DeviceServiceRecord FrameOfType(int type)
    {
        DeviceServiceRecord frame;
        EXPECT_TRUE(Service().WaitFor(IsFrame(3, type), kWait, &frame))
            << "no class-3 frame of type " << type << "\n"
            << session_->Diagnostics();
        return frame;
    }

    void WaitUntilProcessed() { ASSERT_TRUE(session_->WaitUntilProcessed(kWait)) << session_->Diagnostics(); }

    // Runs the dispatcher until the callbacks seen reach the count (bounded).
    bool RunUntilCalls(std::size_t count)
    {
        return qxpeers::WaitForCondition(
            [&] {
                dispatcher_->RunAll();
                return calls_.seen.size() >= count;
            },
            kWait);
    }

    std::unique_ptr<ToolIpcSession> session_;
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> dispatcher_;
    std::shared_ptr<Sender> sender_;
    Calls calls_;
};

// Class, request id (255) and parameter 249 as the master reads them.
TEST_F(SenderOverLink, AccountCommandsLeaveAsClassThreeWithRequestIdAnd249)
{
    struct Case
    {
        const char* what;
        std::uint8_t type;
        std::uint8_t presetClass; // 0 = none
        bool set255;
        std::uint32_t preset255;
        bool set249;
        std::uint32_t preset249;
        std::uint32_t expected255; // 0 = a fresh id
        std::uint32_t expected249;
    };
    const Case cases[] = {
        {"nothing preset", 40, 0, false, 0, false, 0, 0, 2},
        {"request id 7 and 249 = 5 kept", 41, 3, true, 7, true, 5, 7, 5},
        {"zero request id and zero 249 replaced", 42, 0, true, 0, true, 0, 0, 2},
    };
    std::vector<std::uint32_t> fresh;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BCommand command(c.type);
        if (c.presetClass != 0)
            command.SetCommandClass(c.presetClass);
        if (c.set255)
            command.AddParamValue(qxhelper::BCmdParamRequestId, c.preset255);
        if (c.set249)
            command.SetParam249(c.preset249);
        ASSERT_TRUE(Send(command, c.what));
        EXPECT_EQ(3, command.GetCommandClass());

        const DeviceServiceRecord frame = FrameOfType(c.type);
        EXPECT_EQ("03", frame.Param(254));
        const auto& decoded = frame.json["decoded"];
        const auto requestId = static_cast<std::uint32_t>(decoded["request_id"].Int());
        EXPECT_EQ(RequestIdOf(command), requestId);
        if (c.expected255 == 0)
        {
            EXPECT_NE(0u, requestId);
            fresh.push_back(requestId);
        }
        else
        {
            EXPECT_EQ(c.expected255, requestId);
        }
        EXPECT_EQ(HexU32(c.expected249), frame.Param(249));
        // A plain account command carries no session parameters.
        EXPECT_FALSE(frame.Has(6) || frame.Has(22) || frame.Has(93));
    }
    ASSERT_EQ(2u, fresh.size());
    EXPECT_NE(fresh[0], fresh[1]);
}

// Any class other than 3 is refused before anything is registered or sent.
TEST_F(SenderOverLink, OtherClassesAreRefusedWithoutAnyCallback)
{
    // Whatever reaches the master is answered at once.
    Script({R"({"op":"account_rule","do":"success"})"});
    for (std::uint8_t commandClass : {1, 2, 4, 26})
    {
        SCOPED_TRACE(int(commandClass));
        BCommand command(44);
        command.SetCommandClass(commandClass);
        EXPECT_FALSE(Send(command, "refused"));
        EXPECT_EQ(commandClass, command.GetCommandClass());
        EXPECT_FALSE(command.HasParam(qxhelper::BCmdParamRequestId));
    }
    BCommand marker(45);
    ASSERT_TRUE(Send(marker, "marker"));
    FrameOfType(45);
    WaitUntilProcessed();
    ASSERT_TRUE(RunUntilCalls(1)) << session_->Diagnostics();
    WaitUntilProcessed();
    dispatcher_->RunAll();

    EXPECT_EQ(std::vector<std::string>{"answer marker"}, calls_.seen);
    EXPECT_EQ(0u, Service().Count([](const DeviceServiceRecord& r) { return r.kind == "frame" && r.type == 44; }));
}

// Session commands carry account id, session id and secret; without a
// session they are refused with one log line, and the secret never reaches
// the log.
TEST_F(SenderOverLink, SessionCommandsCarryTheSessionIdentity)
{
    const std::string expired = "Sender::SendSessionBuddyCommand: session expired";
    const std::string secretHex = qxpeers::BytesToHex(kSecret);
    Script({R"({"op":"account_identity","account":10,"session":20,"secret":")" + secretHex + R"("})"});

    BCommand early(46);
    EXPECT_FALSE(sender_->SendSessionBuddyCommand(early, OnAnswer("early"), OnError("early"), OnFailure("early")));
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return session_->LogContains(expired); }, kWait));
    EXPECT_EQ(1u, Occurrences(session_->Log(), expired));

    SessionIdentity identity;
    identity.accountId = 10;
    identity.sessionId = 20;
    identity.sessionSecret = qxhelper::CreateByteArrayTupleCopy(kSecret.data(), kSecret.size());
    sender_->SetSessionIdentity(identity);

    // Earlier values of the three parameters are replaced; a 249 of 5 stays.
    BCommand command(47);
    command.AddParamValue(6, std::uint32_t(99));
    command.AddParamValue(22, std::uint32_t(98));
    command.AddParamValue(93, std::uint32_t(97));
    ASSERT_TRUE(sender_->SendSessionBuddyCommand(command, OnAnswer("a"), OnError("a"), OnFailure("a")));
    BCommand kept249(48);
    kept249.SetParam249(5);
    ASSERT_TRUE(sender_->SendSessionBuddyCommand(kept249, OnAnswer("b"), OnError("b"), OnFailure("b")));

    const DeviceServiceRecord frame = FrameOfType(47);
    EXPECT_EQ("03", frame.Param(254));
    EXPECT_EQ("0a000000", frame.Param(6));
    EXPECT_EQ("14000000", frame.Param(22));
    EXPECT_EQ(secretHex, frame.Param(93));
    EXPECT_EQ("02000000", frame.Param(249));
    EXPECT_EQ(HexU32(5), FrameOfType(48).Param(249));
    DeviceServiceRecord check;
    ASSERT_TRUE(Service().WaitFor(
        [](const DeviceServiceRecord& r) { return IsEvent("account_session")(r) && r.json["command_type"].Int() == 47; },
        kWait, &check));
    EXPECT_EQ("match", check.detail);

    // Clearing the identity refuses the next one again.
    sender_->SetSessionIdentity(boost::none);
    BCommand late(49);
    EXPECT_FALSE(sender_->SendSessionBuddyCommand(late, OnAnswer("late"), OnError("late"), OnFailure("late")));
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return Occurrences(session_->Log(), expired) == 2; }, kWait))
        << session_->Log();

    const std::string log = session_->Log();
    std::string upperHex = secretHex;
    for (char& c : upperHex)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string::npos, log.find(secretHex));
    EXPECT_EQ(std::string::npos, log.find(upperHex));
    EXPECT_EQ(std::string::npos, log.find(std::string(kSecret.begin(), kSecret.end())));
}

// The master's answers and errors reach exactly one callback of their
// request, on the sender's dispatcher and only when it runs.
TEST_F(SenderOverLink, AnswersAndErrorsReachExactlyOneCallbackOnTheDispatcher)
{
    Script({R"({"op":"account_rule","type":50,"do":"success","answer_type":20,"u32s":{"17":5}})",
            R"({"op":"account_rule","type":51,"do":"error","code":41,"text":"srv","answer_type":1})",
            R"({"op":"account_rule","type":52,"do":"success","answer_type":157})"});
    BCommand ok(50), failed(51), other(52);
    ASSERT_TRUE(Send(ok, "ok"));
    ASSERT_TRUE(Send(failed, "failed"));
    ASSERT_TRUE(Send(other, "other"));
    FrameOfType(52);
    WaitUntilProcessed();
    WaitUntilProcessed();
    EXPECT_TRUE(calls_.seen.empty()); // nothing runs outside the dispatcher

    ASSERT_TRUE(RunUntilCalls(3)) << session_->Diagnostics();
    WaitUntilProcessed();
    dispatcher_->RunAll();
    EXPECT_EQ((std::vector<std::string>{"answer ok", "error failed", "answer other"}), calls_.seen) << session_->Diagnostics();
    EXPECT_TRUE(calls_.allOnDispatcher);
    EXPECT_EQ((std::vector<std::uint32_t>{RequestIdOf(ok), RequestIdOf(other)}), calls_.answeredIds);
    ASSERT_EQ(1u, calls_.errors.size());
    EXPECT_EQ(41, calls_.errors[0].GetId());
    EXPECT_EQ(2, calls_.errors[0].GetCategory());
}

// Commands of any class go to a destination through the secure network as
// Control 75; its acknowledgement, or a transport failure, reaches the right
// function on the dispatcher.
TEST_F(SenderOverLink, SecureCommandsGoOutAsControl75)
{
    Script({R"({"op":"sn_rule","match":{"destination":25},"error":5,"category":"system"})"});
    BCommand stored(3);
    stored.SetCommandClass(31);
    ASSERT_TRUE(sender_->SendSecureCommand(stored, 24, OnSecureAnswer("stored"), OnSecureError("stored")));
    EXPECT_EQ(31, stored.GetCommandClass());

    DeviceServiceRecord frame;
    ASSERT_TRUE(Service().WaitFor(IsFrame(1, 75), kWait, &frame)) << session_->Diagnostics();
    const auto& decoded = frame.json["decoded"];
    EXPECT_EQ(24, decoded["destination"].Int());
    EXPECT_EQ(31, decoded["command"]["class"].Int());
    EXPECT_EQ(3, decoded["command"]["type"].Int());
    EXPECT_EQ(HexU32(RequestIdOf(stored)), decoded["command"]["params"]["255"].Str());
    EXPECT_NE(0u, RequestIdOf(stored));
    // The secure path leaves 249 alone.
    EXPECT_FALSE(decoded["command"]["params"].Has("249"));
    ASSERT_TRUE(RunUntilCalls(1)) << session_->Diagnostics();

    BCommand refused(1);
    refused.SetCommandClass(66);
    ASSERT_TRUE(sender_->SendSecureCommand(refused, 25, OnSecureAnswer("refused"), OnSecureError("refused")));
    ASSERT_TRUE(RunUntilCalls(2)) << session_->Diagnostics();

    // No acknowledgement within the secure network's time-out: a transport
    // failure, reported to the error function.
    Script({R"({"op":"sn_rule","match":{"destination":26},"no_ack":true,"first":true})"});
    session_->Ipc()->GetSecureNetwork()->SetAcknowledgeTimeout(std::chrono::milliseconds(200));
    BCommand lost(2);
    lost.SetCommandClass(66);
    ASSERT_TRUE(sender_->SendSecureCommand(lost, 26, OnSecureAnswer("lost"), OnSecureError("lost")));
    ASSERT_TRUE(Service().WaitFor(IsEvent("sn_no_ack"), kWait)) << session_->Diagnostics();
    ASSERT_TRUE(RunUntilCalls(3)) << session_->Diagnostics();

    BCommand classless(1);
    EXPECT_FALSE(sender_->SendSecureCommand(classless, 24, OnSecureAnswer("none"), OnSecureError("none")));
    EXPECT_TRUE(qxpeers::WaitForCondition([&] { return session_->LogContains("Undefined CommandClass"); }, kWait));

    WaitUntilProcessed();
    dispatcher_->RunAll();
    EXPECT_EQ((std::vector<std::string>{"secure answer stored", "secure error refused", "secure error lost"}),
              calls_.seen);
    EXPECT_TRUE(calls_.allOnDispatcher);
    EXPECT_EQ(std::vector<int>{31}, calls_.secureAnswerClasses); // the stand-in echoes the command
    ASSERT_EQ(2u, calls_.secureErrors.size());
    EXPECT_EQ(5, calls_.secureErrors[0]);
    EXPECT_NE(0, calls_.secureErrors[1]);
    EXPECT_EQ(3u, Service().Count(IsFrame(1, 75))); // the class-less one never left
}

// After Shutdown no callback runs, not even one already posted, and every
// send is refused.
TEST_F(SenderOverLink, AfterShutdownNothingRunsAndSendsAreRefused)
{
    Script({R"({"op":"account_rule","type":60,"do":"success"})",
            R"({"op":"account_rule","type":61,"do":"delay","delay":0.3,"then":"error","code":9})",
            R"({"op":"sn_rule","match":{"destination":24},"delay":0.3})"});
    sender_->SetSessionIdentity(SessionIdentity{10, 20, qxhelper::CreateByteArrayTupleCopy(kSecret.data(), 16)});

    BCommand posted(60), late(61), secure(5);
    secure.SetCommandClass(31);
    ASSERT_TRUE(Send(posted, "posted"));
    ASSERT_TRUE(Send(late, "late"));
    ASSERT_TRUE(sender_->SendSecureCommand(secure, 24, OnSecureAnswer("secure"), OnSecureError("secure")));
    // The answer to the first is posted but not yet run.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return dispatcher_->Queued() > 0; }, kWait))
        << session_->Diagnostics();

    sender_->Shutdown();
    BCommand after(62), afterSession(63), afterSecure(6);
    afterSecure.SetCommandClass(31);
    EXPECT_FALSE(Send(after, "after"));
    EXPECT_FALSE(sender_->SendSessionBuddyCommand(afterSession, OnAnswer("s"), OnError("s"), OnFailure("s")));
    EXPECT_FALSE(sender_->SendSecureCommand(afterSecure, 24, OnSecureAnswer("s"), OnSecureError("s")));
    EXPECT_FALSE(sender_->ConnectRequestTimeout([](const std::vector<std::uint8_t>&) {}).connected());

    // The late answer and the late acknowledgement arrive and are handled.
    auto sentNote = [](const std::string& prefix) {
        return [prefix](const DeviceServiceRecord& r) {
            return r.kind == "sent" && r.json["note"].Str().compare(0, prefix.size(), prefix) == 0;
        };
    };
    ASSERT_TRUE(Service().WaitFor(sentNote("late account error"), kWait)) << session_->Diagnostics();
    ASSERT_TRUE(Service().WaitFor(sentNote("late acknowledgement"), kWait)) << session_->Diagnostics();
    WaitUntilProcessed();
    dispatcher_->RunAll();

    EXPECT_TRUE(calls_.seen.empty());
    EXPECT_EQ(0u, Service().Count([](const DeviceServiceRecord& r) {
                  return r.kind == "frame" && r.cls == 3 && r.type >= 62;
              }));
}

// A sender whose IPC object is gone sends nothing and promises nothing.
TEST(Sender, WithoutIpcObjectEverySendIsRefused)
{
    const auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    Sender sender(std::weak_ptr<qxinterprocessbase::IInterProcessBase>(), dispatcher);
    sender.SetSessionIdentity(SessionIdentity{1, 2, qxhelper::CreateByteArrayTupleCopy("0123456789abcdef", 16)});
    int calls = 0;
    BCommand command(7), session(8), secure(9);
    secure.SetCommandClass(31);
    EXPECT_FALSE(sender.SendCommand(
        command, [&](const BCommandPtr&, const std::wstring&) { ++calls; },
        [&](const BCommandPtr&, const ErrorCode&) { ++calls; }, [&](std::uint8_t) { ++calls; }));
    EXPECT_FALSE(sender.SendSessionBuddyCommand(
        session, [&](const BCommandPtr&, const std::wstring&) { ++calls; },
        [&](const BCommandPtr&, const ErrorCode&) { ++calls; }, [&](std::uint8_t) { ++calls; }));
    EXPECT_FALSE(sender.SendSecureCommand(
        secure, 24, [&](const BCommandPtr&) { ++calls; }, [&](const boost::system::error_code&) { ++calls; }));
    dispatcher->RunAll();
    EXPECT_EQ(0, calls);
    EXPECT_EQ(0, dispatcher->Posted());
}

// A link that takes or refuses each send as the test says; nothing leaves.
class SwitchableLink : public qxinterprocessbase::IInterProcessBase
{
public:
    std::uint32_t SendCommand(BCommand&, std::uint32_t, const qxinterprocessbase::AnswerCallback&, std::uint32_t,
                              bool) override
    {
        return accept ? ++sent : 0;
    }
    void RegisterHandlerForCommand(std::uint8_t, const std::set<std::uint8_t>&,
                                   const qxinterprocessbase::PrioritizedHandler&) override
    {
    }
    std::shared_ptr<qxinterprocessbase::SecureNetwork> GetSecureNetwork() override { return network; }
    bool accept = false;
    std::uint32_t sent = 0;
    std::shared_ptr<qxinterprocessbase::SecureNetwork> network;
};

// A send that the link refused leaves no request behind: none of its
// callbacks runs, and nothing of it falls due into the time-out signal that
// the partner list takes for a lost request. An accepted send beside it
// that is never answered does reach that signal.
TEST(Sender, RefusedSendNeverTimesOut)
{
    const auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    const auto timers = std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>();
    const auto link = std::make_shared<SwitchableLink>();
    Sender sender(link, dispatcher, timers);
    std::vector<std::vector<std::uint8_t>> timeouts;
    sender.ConnectRequestTimeout([&](const std::vector<std::uint8_t>& types) { timeouts.push_back(types); });
    int calls = 0;
    const auto send = [&](std::uint8_t type)
    {
        BCommand command(type);
        return sender.SendCommand(
            command, [&](const BCommandPtr&, const std::wstring&) { ++calls; },
            [&](const BCommandPtr&, const ErrorCode&) { ++calls; }, [&](std::uint8_t) { ++calls; });
    };

    EXPECT_FALSE(send(41));
    timers->Advance(boost::posix_time::seconds(60));
    dispatcher->RunAll();
    EXPECT_TRUE(timeouts.empty());
    EXPECT_EQ(0, calls);

    link->accept = true;
    EXPECT_TRUE(send(42));
    timers->Advance(boost::posix_time::seconds(60));
    dispatcher->RunAll();
    EXPECT_EQ((std::vector<std::vector<std::uint8_t>>{{42}}), timeouts);
    EXPECT_EQ(1, calls);
}

// The sender reaches the secure network through the link's interface alone,
// whatever object stands behind it.
TEST(Sender, SecureCommandsUseTheNetworkTheLinkOffers)
{
    const auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    const auto link = std::make_shared<SwitchableLink>();
    link->accept = true;
    Sender sender(link, dispatcher);
    const auto secure = [&]
    {
        BCommand command(5);
        command.SetCommandClass(31);
        return sender.SendSecureCommand(
            command, 24, [](const BCommandPtr&) {}, [](const boost::system::error_code&) {});
    };

    EXPECT_FALSE(secure()) << "a link without a secure network";
    EXPECT_EQ(0u, link->sent);
    link->network = std::make_shared<qxinterprocessbase::SecureNetwork>();
    link->network->AttachInterProcess(link);
    EXPECT_TRUE(secure());
    EXPECT_EQ(1u, link->sent) << "the Control 75 of the secure network went over the link";
    link->network.reset();
}

} // namespace
