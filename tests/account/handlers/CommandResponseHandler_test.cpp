// The response handler of account requests: answers matched by parameter 1,
// error answers with the master's texts, per-request time-outs on a manual
// clock, and one round over a real link to the stand-in device service with
// the real timers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>

#include "account/handlers/CommandResponseHandler.h"
#include "account/handlers/MasterErrorTextTable.h"
#include "foundation/resources/StringTable.h"
#include "foundation/text/TextConversion.h"
#include "settings/schemas/UserSettingsGUI.h"
#include "tests/support/LineLog.h"
#include "tests/support/ManualDeadlineTimer.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/RegistrationRecordingIpc.h"
#include "tests/support/ToolIpcSession.h"
#include "tests/support/WaitUntil.h"

using qxguibackend::ErrorCode;
using qxguibackend::Detail::CommandResponseHandler;
using qxguibackend::Detail::MasterErrorTextTable;
using qxhelper::BCommand;
using qxhelper::BCommandPtr;
namespace pt = boost::posix_time;

namespace
{

const std::string kEnglish = std::string(QX_BINARY_DIR) + "/resources/QXResource_en.so";

using FakeIpc = qxpeers::RegistrationRecordingIpc;

// Parameter 1 is left out on purpose: the tests add the request id themselves, since several of
// them need an answer with a wrong, short or missing id.
BCommandPtr Answer(std::uint8_t type = 20) { return boost::make_shared<BCommand>(type, 3, nullptr); }

// Every outcome as one line, in the order the dispatcher ran them.
using Outcomes = testsupport::LineLog;

// Types 7, 8 and 6 give "signal 7 8 6". The order and any repeats are kept, so a test can check
// both. std::to_string takes the byte as an int, so it prints as a number and not as a character.
std::string Types(const std::vector<std::uint8_t>& types)
{
    std::string text = "signal";
    for (auto type : types)
        text += " " + std::to_string(type);
    return text;
}

// The handler under test runs on a clock and a dispatcher that move only when told to. A time-out
// therefore needs two steps, advancing the timers and then running the dispatcher, and the helpers
// At and Deliver do the running and hand back the lines gathered since the last take.
class CommandResponseHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qxhelper::LoadStringTable(kEnglish));
        m_handler = CommandResponseHandler::Create(m_ipc, m_dispatcher, m_timers);
        m_handler->ConnectPendingChangesTimeout([this](const std::vector<std::uint8_t>& types)
                                                { m_outcomes.Add(Types(types)); });
        // Fixed once for the whole test: the times given to At are counted from here and not from
        // the previous call.
        m_start = m_timers->Now();
    }

    // Registers a request whose three callbacks each write one line beginning with their kind and
    // then the id and tag. The tag tells apart two registrations under the same id, which the id
    // alone could not.
    void Register(std::uint32_t id, std::uint8_t type, const std::string& tag = "")
    {
        const std::string name = std::to_string(id) + tag;
        m_handler->RegisterRequest(
            id, type,
            [this, name](const BCommandPtr& answer, const std::wstring& text)
            {
                // Kept as the pointer itself, so that a test can tell the received command from a
                // copy of it.
                m_lastAnswer = answer;
                m_outcomes.Add("answer " + name + " " + qxstd::ToUtf8(text));
            },
            [this, name](const BCommandPtr& answer, const ErrorCode& error)
            {
                m_lastAnswer = answer;
                m_outcomes.Add("error " + name + " " + std::to_string(error.GetId()) + "/" +
                               std::to_string(error.GetCategory()) + " " + qxstd::ToUtf8(error.GetMessage()));
            },
            [this, name](std::uint8_t type) { m_outcomes.Add("timeout " + name + " " + std::to_string(type)); });
    }

    // Moves the clock to start + seconds and runs what the dispatcher got.
    std::vector<std::string> At(double seconds)
    {
        // At(5) followed by At(10) moves the clock by five seconds, not ten. The cast drops
        // anything below a millisecond. The clock has to move before the dispatcher runs, because
        // the expired waits are what put the time-out work in its queue.
        m_timers->AdvanceTo(m_start + pt::milliseconds(static_cast<long>(seconds * 1000)));
        m_dispatcher->RunAll();
        return m_outcomes.Take();
    }

    // Hands over one answer and runs what it posted. The handler must return true here even for an
    // answer that matches no request, so an empty result means "taken, but without effect".
    std::vector<std::string> Deliver(const BCommandPtr& answer)
    {
        EXPECT_TRUE(m_handler->HandleIpcCommand(answer));
        m_dispatcher->RunAll();
        return m_outcomes.Take();
    }

    std::shared_ptr<FakeIpc> m_ipc = std::make_shared<FakeIpc>();
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> m_dispatcher =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    std::shared_ptr<qxtesttimer::ManualDeadlineTimerFactory> m_timers =
        std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>();
    // The fixture's own reference. The recording IPC object keeps a weak one, so resetting this
    // member is enough to end the handler, which the shutdown test relies on.
    std::shared_ptr<CommandResponseHandler> m_handler;
    Outcomes m_outcomes;
    BCommandPtr m_lastAnswer;
    pt::ptime m_start;
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(CommandResponseHandlerTest, RegistersForTheAnswerTypesOfAccountCommands)
{
    // The one registration was made by Create in SetUp; nothing else in the fixture registers.
    ASSERT_EQ(m_ipc->registrations.size(), 1u);
    const auto& registration = m_ipc->registrations[0];
    EXPECT_EQ(registration.commandClass, 3);
    EXPECT_EQ(registration.types, (std::set<std::uint8_t>{1, 20, 21, 22, 57, 85, 130, 133, 139, 157}));
    EXPECT_EQ(registration.handler.priority, 4);
    EXPECT_EQ(registration.handler.handler.lock(), m_handler);

    // No IPC object: nothing registered, the handler still works.
    auto alone = CommandResponseHandler::Create(nullptr, m_dispatcher, m_timers);
    ASSERT_TRUE(alone);
    EXPECT_EQ(m_ipc->registrations.size(), 1u);

    // No dispatcher: refused before anything is registered.
    EXPECT_FALSE(CommandResponseHandler::Create(m_ipc, nullptr, m_timers));
    EXPECT_EQ(m_ipc->registrations.size(), 1u);
}

TEST_F(CommandResponseHandlerTest, AnswersReachTheirCallbackWithTheMastersText)
{
    // Text 191 is fetched by its own id, so the case with code 41 also checks that the table maps
    // 41 to 191. The text for code 7 goes through the table, so that case checks only that the
    // handler uses it.
    const std::string text41 = qxhelper::GetLocalizedTextUtf8(191);
    const std::string text7 = qxhelper::GetLocalizedTextUtf8(MasterErrorTextTable::GetTextId(7));
    ASSERT_FALSE(text41.empty());
    ASSERT_FALSE(text7.empty());

    struct Case
    {
        const char* what;
        const char* isError; // parameter 2 as hex, nullptr: absent
        const char* code;    // parameter 3 as decimal, nullptr: absent
        std::string expected;
    };
    // Codes 1 to 91 have a table text, which replaces the text sent in parameter 14. Codes 0, 92
    // and -3 lie outside, so "srv" stays while the code itself is still reported. In the expected
    // lines "41/2" is the error id followed by its category.
    const Case cases[] = {
        {"error with a table code", "1", "41", "error 1 41/2 " + text41},
        {"error code 0 keeps the server text", "1", "0", "error 1 0/2 srv"},
        {"error code above the table keeps it", "1", "92", "error 1 92/2 srv"},
        {"negative code keeps it", "1", "-3", "error 1 -3/2 srv"},
        {"error without a code: id 0", "1", nullptr, "error 1 0/2 srv"},
        {"any non-zero 2 is an error", "7", "91", "error 1 91/2 " + qxhelper::GetLocalizedTextUtf8(4224)},
        {"success with a table code takes its text", "0", "7", "answer 1 " + text7},
        {"success without 2 or 3", nullptr, nullptr, "answer 1 srv"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Registered anew in each round, because the answer of the round before has used up the
        // record for id 1.
        Register(1, 6);
        // The type varies with the case but does not decide the outcome. A type 1 answer with
        // parameter 2 at zero still ends as "answer", and a type 157 answer with parameter 2 at
        // one ends as "error".
        BCommandPtr answer = Answer(c.code ? 1 : 157);
        answer->AddParamValue(1, std::uint32_t(1));
        if (c.isError)
            answer->AddParamValue(2, static_cast<std::uint32_t>(std::stoul(c.isError)));
        // Written as a signed value so that -3 arrives as -3.
        if (c.code)
            answer->AddParamValue(3, static_cast<std::int32_t>(std::stol(c.code)));
        answer->AddParamString(14, L"srv");
        EXPECT_EQ(Deliver(answer), Lines{c.expected});
        EXPECT_EQ(m_lastAnswer, answer); // the received command itself
        EXPECT_EQ(m_handler->PendingCount(), 0u);
    }
    // The record went with its answer: a repeat finds nothing.
    BCommandPtr again = Answer();
    again->AddParamValue(1, std::uint32_t(1));
    EXPECT_EQ(Deliver(again), Lines{});
}

TEST_F(CommandResponseHandlerTest, AnswersWithoutAPendingIdAreConsumedWithoutEffect)
{
    Register(5, 6);
    // If a missing parameter 1 were read as id 0, the answer without an id would wrongly complete
    // this request.
    Register(0, 6, "zero"); // even a record under 0 is not reached by a missing id

    BCommandPtr unknown = Answer();
    unknown->AddParamValue(1, std::uint32_t(6));
    BCommandPtr missing = Answer();
    missing->AddParamValue(2, std::uint32_t(1));
    BCommandPtr shortId = Answer();
    // The number matches the pending request 5, but it is one byte wide where the other answers
    // carry the id in four. It must not be widened and matched.
    shortId->AddParamValue(1, std::uint8_t(5));
    for (const auto& answer : {unknown, missing, shortId})
        EXPECT_EQ(Deliver(answer), Lines{});
    EXPECT_EQ(m_dispatcher->Posted(), 0);
    // Both requests survive the three stray answers and could still be answered or time out.
    EXPECT_EQ(m_handler->PendingCount(), 2u);
    // A null command is also reported as taken, and must not be dereferenced on the way.
    EXPECT_TRUE(m_handler->HandleIpcCommand(nullptr));
}

TEST_F(CommandResponseHandlerTest, AnUnansweredRequestTimesOutAtItsOwnDeadline)
{
    // A stays unanswered while a later B is answered: A still times out.
    Register(1, 6, "A");
    // A is due at 10 s and B, registered now, at 15 s. Answering B must leave the wait for A
    // armed.
    At(5);
    Register(2, 6, "B");
    BCommandPtr answer = Answer();
    answer->AddParamValue(1, std::uint32_t(2));
    EXPECT_EQ(Deliver(answer), Lines{"answer 2B "});
    // One millisecond before the deadline nothing may happen yet.
    EXPECT_EQ(At(9.999), Lines{});
    // The request's own callback comes first, then the signal that sums up the types.
    EXPECT_EQ(At(10), (Lines{"timeout 1A 6", "signal 6"}));
    EXPECT_EQ(m_handler->PendingCount(), 0u);
    EXPECT_EQ(m_timers->PendingWaits(), 0u);
    // This passes the 15 s at which B would have been due, so it also shows that an answered
    // request does not time out later.
    EXPECT_EQ(At(60), Lines{});
}

TEST_F(CommandResponseHandlerTest, RequestsDueTogetherTimeOutInAscendingIdAndTheSignalListsTheirTypes)
{
    // Registered out of order, so that ascending ids cannot be mistaken for the order of
    // registration. The signal comes once for the whole batch and lists the types in the order of
    // the ids: 10, 20, 30 give 7, 8, 6.
    Register(30, 6);
    Register(10, 7);
    Register(20, 8);
    EXPECT_EQ(At(9.9), Lines{});
    EXPECT_EQ(At(10), (Lines{"timeout 10 7", "timeout 20 8", "timeout 30 6", "signal 7 8 6"}));

    // Ids are ordered as signed numbers, so the upper half of the range first.
    Register(5, 6);
    // 0x80000001 is 2147483649 unsigned but -2147483647 as a signed 32-bit number, so it sorts
    // before 5. Both requests are registered at 10 s and fall due at 20 s.
    Register(0x80000001u, 9);
    EXPECT_EQ(At(20), (Lines{"timeout 2147483649 9", "timeout 5 6", "signal 9 6"}));
}

TEST_F(CommandResponseHandlerTest, TheLoginRequestWaitsThirtySecondsAndEachKeepsItsDeadline)
{
    Register(1, 6);
    Register(2, 6);
    Register(3, 4); // login
    // Two requests of the same type give "signal 6 6": the list has one entry for each request and
    // is not reduced to distinct types.
    EXPECT_EQ(At(10), (Lines{"timeout 1 6", "timeout 2 6", "signal 6 6"}));
    EXPECT_EQ(m_timers->NextExpiry(), m_start + pt::seconds(30)); // re-armed for the earliest left
    EXPECT_EQ(At(29.9), Lines{});
    EXPECT_EQ(At(30), (Lines{"timeout 3 4", "signal 4"}));

    // A shorter deadline registered after a longer one is not held up by it.
    Register(4, 4);
    // Request 4 was registered at 30 s and waits until 60 s. Request 5 comes at 31 s with a ten
    // second wait, so the timer has to be brought forward from 60 s to 41 s.
    At(31);
    Register(5, 6);
    EXPECT_EQ(m_timers->NextExpiry(), m_start + pt::seconds(41));
    EXPECT_EQ(At(41), (Lines{"timeout 5 6", "signal 6"}));
    EXPECT_EQ(At(60), (Lines{"timeout 4 4", "signal 4"}));

    // Staggered requests go one by one.
    Register(6, 6);
    // Request 6 is due at 70 s and request 7 at 75 s, so the first time-out must leave the second
    // waiting.
    At(65);
    Register(7, 6);
    EXPECT_EQ(At(70), (Lines{"timeout 6 6", "signal 6"}));
    EXPECT_EQ(At(75), (Lines{"timeout 7 6", "signal 6"}));
}

TEST_F(CommandResponseHandlerTest, ReRegisteringAnIdReplacesCallbacksAndDeadline)
{
    Register(9, 6, "old");
    At(5);
    // The second registration moves the deadline from 10 s to 15 s and replaces the type as well.
    // If the old record or its wait were left behind, a line tagged "old" would show up at 10 s.
    Register(9, 21, "new");
    EXPECT_EQ(At(10), Lines{});
    EXPECT_EQ(At(15), (Lines{"timeout 9new 21", "signal 21"}));
}

TEST_F(CommandResponseHandlerTest, TimeOutsWithoutSignalHandlersOrCallbacks)
{
    auto quiet = CommandResponseHandler::Create(m_ipc, m_dispatcher, m_timers);
    int failures = 0;
    // The answer and error callbacks are empty, which is allowed as long as the handler checks
    // before calling.
    quiet->RegisterRequest(1, 6, {}, {}, [&](std::uint8_t) { ++failures; });
    // Here even the time-out callback is empty. The request must still be removed at its deadline,
    // which the pending count of zero confirms.
    quiet->RegisterRequest(2, 6, {}, {}, {});
    At(10);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(quiet->PendingCount(), 0u);

    // A disconnected handler gets nothing; the callbacks still run.
    auto connection = quiet->ConnectPendingChangesTimeout([&](const std::vector<std::uint8_t>&) { ++failures; });
    connection.disconnect();
    quiet->RegisterRequest(3, 6, {}, {}, [&](std::uint8_t) { ++failures; });
    At(20);
    // One from the first request and one from the third. A third count would mean that the
    // disconnected signal handler had still been called.
    EXPECT_EQ(failures, 2);
}

TEST_F(CommandResponseHandlerTest, NothingRunsAfterClearPendingRequests)
{
    Register(1, 6);
    Register(2, 6);
    BCommandPtr first = Answer();
    first->AddParamValue(1, std::uint32_t(1));
    EXPECT_TRUE(m_handler->HandleIpcCommand(first)); // posted, not run yet
    // Clearing has to reach both the record still waiting and the answer already handed to the
    // dispatcher.
    m_handler->ClearPendingRequests();
    EXPECT_EQ(m_handler->PendingCount(), 0u);
    EXPECT_EQ(m_timers->PendingWaits(), 0u);
    // Gives the posted answer its chance to run. A line written here would stay in m_outcomes and
    // make the next Deliver return more than nothing.
    m_dispatcher->RunAll();
    BCommandPtr second = Answer();
    second->AddParamValue(1, std::uint32_t(2));
    EXPECT_EQ(Deliver(second), Lines{});
    EXPECT_EQ(At(60), Lines{});

    // Requests registered afterwards work as before.
    Register(3, 6);
    // Registered at 60 s, so due at 70 s: clearing does not stop the handler from arming its timer
    // again.
    EXPECT_EQ(At(70), (Lines{"timeout 3 6", "signal 6"}));
}

TEST_F(CommandResponseHandlerTest, NothingRunsOnceTheHandlerIsGone)
{
    // The sender's shutdown clears the handler and drops it.
    Register(1, 6);
    std::weak_ptr<CommandResponseHandler> weak = m_handler;
    m_handler->ClearPendingRequests();
    m_handler.reset();
    // Neither the dispatcher nor the timers may hold a strong reference, otherwise the handler
    // would live on after its owner let go.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(At(60), Lines{});

    // Dropped with requests pending and a time-out signal queued: nothing.
    m_handler = CommandResponseHandler::Create(m_ipc, m_dispatcher, m_timers);
    m_handler->ConnectPendingChangesTimeout([this](const std::vector<std::uint8_t>&) { m_outcomes.Add("signal"); });
    // With the callbacks empty, the signal is the one outcome that could show.
    m_handler->RegisterRequest(2, 6, {}, {}, {});
    // The clock is moved without running the dispatcher, unlike in At. The time-out of request 2,
    // due at 70 s, is thus still queued when the handler is dropped.
    m_timers->AdvanceTo(m_start + pt::seconds(70));
    m_handler.reset();
    m_dispatcher->RunAll();
    EXPECT_EQ(m_outcomes.Take(), Lines{});
    EXPECT_EQ(m_timers->PendingWaits(), 0u);
}

TEST_F(CommandResponseHandlerTest, SecureNetworkAnswersGoToTheirFunctions)
{
    BCommand answer(9, 31, nullptr);
    answer.AddParamValue(1, std::uint32_t(77));
    BCommandPtr received;
    boost::system::error_code failure;
    int calls = 0;
    auto onAnswer = [&](const BCommandPtr& a) { received = a, ++calls; };
    auto onError = [&](const boost::system::error_code& e) { failure = e, ++calls; };

    // A default error code means success, so the answer function is chosen. No request is
    // registered for this: the two functions come with the call, and parameter 1 is not looked up
    // among the pending ids.
    m_handler->HandleSecureNetworkResponse({}, answer, onAnswer, onError);
    EXPECT_EQ(calls, 0); // posted, never inline
    m_dispatcher->RunAll();
    ASSERT_TRUE(received);
    EXPECT_NE(received.get(), &answer); // a copy that outlives the caller's
    EXPECT_EQ(received->GetCommandType(), 9);
    EXPECT_EQ(received->GetCommandClass(), 31);
    EXPECT_EQ(received->GetParamValue<std::uint32_t>(1).second, 77u);

    m_handler->HandleSecureNetworkResponse(boost::asio::error::connection_reset, answer, onAnswer, onError);
    m_dispatcher->RunAll();
    EXPECT_EQ(failure, boost::asio::error::connection_reset);
    // Two calls in all, one for each response. The failed response must reach the error function
    // alone, although an answer was passed along with it.
    EXPECT_EQ(calls, 2);
}

// Requests registered, answered and timed out from several threads at once:
// every request gets exactly one outcome.
TEST_F(CommandResponseHandlerTest, EachRequestHasOneOutcomeUnderConcurrentUse)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    // Indexed by request id. The ids start at 1, so slot 0 stays unused and the size is one more
    // than the 1200 requests.
    std::vector<std::atomic<int>> outcomes(kThreads * kPerThread + 1);
    std::atomic<bool> done{false};
    std::thread clock(
        [&]
        {
            while (!done)
            {
                // Time runs while requests are being registered and answered, so deadlines may
                // expire in the middle of either. An answer and a time-out can then compete for
                // the same record.
                m_timers->Advance(pt::milliseconds(50));
                std::this_thread::yield();
            }
        });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kPerThread; ++i)
                {
                    // Gives each thread its own range: thread 0 has ids 1 to 300, thread 1 has 301
                    // to 600 and thread 3 ends at 1200. No id is registered twice, which would
                    // replace a record and lose its outcome.
                    const std::uint32_t id = static_cast<std::uint32_t>(t * kPerThread + i + 1);
                    auto count = [&outcomes, id]() { ++outcomes[id]; };
                    m_handler->RegisterRequest(
                        id, i % 5 == 0 ? 4 : 6, [count](const BCommandPtr&, const std::wstring&) { count(); },
                        [count](const BCommandPtr&, const ErrorCode&) { count(); }, [count](std::uint8_t) { count(); });
                    // Requests with an even index are answered at once, the others are left to
                    // time out. The test does not care which outcome wins, only that there is
                    // exactly one.
                    if (i % 2 == 0)
                    {
                        BCommandPtr answer = Answer();
                        answer->AddParamValue(1, id);
                        m_handler->HandleIpcCommand(answer);
                    }
                }
            });
    for (auto& worker : workers)
        worker.join();
    // Set only after the workers have joined, so the clock keeps moving as long as requests are
    // being made.
    done = true;
    clock.join();
    // Longer than the longest wait of 30 s, so whatever is still pending falls due now.
    m_timers->Advance(pt::seconds(31));
    m_dispatcher->RunAll();
    for (std::size_t id = 1; id < outcomes.size(); ++id)
        ASSERT_EQ(outcomes[id].load(), 1) << "request " << id;
    EXPECT_EQ(m_handler->PendingCount(), 0u);
}

TEST(MasterErrorTexts, EveryCodeHasAnEnglishText)
{
    ASSERT_TRUE(qxhelper::LoadStringTable(kEnglish));
    EXPECT_EQ(MasterErrorTextTable::GetTextId(0), 0);
    EXPECT_EQ(MasterErrorTextTable::GetTextId(92), 0);
    EXPECT_EQ(MasterErrorTextTable::GetTextId(1), 551);
    EXPECT_EQ(MasterErrorTextTable::GetTextId(34), 770);
    EXPECT_EQ(MasterErrorTextTable::GetTextId(91), 4224);
    // Walks the whole range of the table, so a code without an English text is reported together
    // with its text id.
    for (std::int32_t code = MasterErrorTextTable::FirstCode; code <= MasterErrorTextTable::LastCode; ++code)
    {
        const std::int32_t id = MasterErrorTextTable::GetTextId(code);
        const std::string text = qxhelper::GetLocalizedTextUtf8(id);
        EXPECT_FALSE(text.empty()) << "code " << code << " text " << id;
        // The login fills one argument into the texts of codes 34, 40, 41.
        const bool formatted = id == 190 || id == 191 || id == 770;
        // The placeholder must be there exactly when an argument is filled in. Text 770, for code
        // 34, needs it; text 551, for code 1, must not have it.
        EXPECT_EQ(text.find("%1%") != std::string::npos, formatted) << "text " << id;
        EXPECT_EQ(text.find("%2%"), std::string::npos) << "text " << id;
    }
    // The yes and no words have ids of their own.
    EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(1582), "Yes");
    EXPECT_EQ(qxhelper::GetLocalizedTextUtf8(1583), "No");
}

// Over the real link and the real timers: the stand-in answers one request
// with an error and never answers the other, which times out after 10 s.
TEST(CommandResponseHandlerOverLink, AnswersAndTheRealTimeOut)
{
    ASSERT_TRUE(qxhelper::LoadStringTable(kEnglish));
    // Parameter values are little-endian hex bytes: "01000000" is 1, which marks an error, and
    // "29000000" is 0x29, which is code 41. The "srv" in parameter 14 should not be seen later,
    // since code 41 has a table text.
    const std::string rules =
        R"("answers": [)"
        R"({"match": {"class": 3, "type": 6}, "by": "255", "reply": {"class": 3, "type": 1, "params": )"
        R"({"2": "01000000", "3": "29000000", "14": ")" +
        qxpeers::HexWide("srv") +
        R"("}}},)"
        R"({"match": {"class": 3, "type": 7}, "silent": true}])";
    qxpeers::ToolIpcSession session(qxpeers::MakeToolSettings(), rules);
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    ASSERT_TRUE(service.WaitFor(qxpeers::IsEvent("ipc_connected"), std::chrono::seconds(20)));

    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    // Created without a timer factory, so the handler uses its real timers.
    auto handler = CommandResponseHandler::Create(session.Ipc(), dispatcher);
    Outcomes outcomes;
    handler->ConnectPendingChangesTimeout([&](const std::vector<std::uint8_t>& types) { outcomes.Add(Types(types)); });

    auto send = [&](std::uint8_t type)
    {
        BCommand request(type, 3, nullptr);
        const std::uint32_t id = qxhelper::GenerateCommandId();
        request.AddParamValue(255, id);
        // Registered before sending. The answer may arrive as soon as the command is out, and
        // without a record it would be consumed without effect.
        handler->RegisterRequest(
            id, type,
            [&outcomes, type](const BCommandPtr&, const std::wstring&)
            { outcomes.Add("answer " + std::to_string(type)); },
            [&outcomes, type](const BCommandPtr& answer, const ErrorCode& error)
            {
                outcomes.Add("error " + std::to_string(type) + " " + std::to_string(error.GetId()) + "/" +
                             std::to_string(error.GetCategory()) + " " + qxstd::ToUtf8(error.GetMessage()) + " " +
                             std::to_string(answer->GetCommandType()));
            },
            [&outcomes](std::uint8_t t) { outcomes.Add("timeout " + std::to_string(t)); });
        EXPECT_EQ(session.Ipc()->SendCommand(request, 1, {}, 0, false), id);
    };
    // Runs the dispatcher until enough lines have come or the limit is over, and returns what it
    // has either way, so a failed comparison shows the lines that did arrive. Each call starts
    // with an empty list and does not count lines returned earlier.
    auto waitFor = [&](std::size_t count, std::chrono::seconds limit)
    {
        std::vector<std::string> all;
        testwait::WaitUntil(
            [&]
            {
                dispatcher->RunAll();
                for (auto& line : outcomes.Take())
                    all.push_back(line);
                return all.size() >= count;
            },
            limit);
        return all;
    };

    // Taken before the requests go out, so the measured time covers the full wait of request 7.
    const auto start = std::chrono::steady_clock::now();
    send(7); // never answered
    send(6); // answered at once with an error
    // The limit of 8 s is below the ten second wait, so the time-out of request 7 should not mix
    // into this result. The last "1" is the command type of the answer.
    EXPECT_EQ(waitFor(1, std::chrono::seconds(8)), Lines{"error 6 41/2 " + qxhelper::GetLocalizedTextUtf8(191) + " 1"})
        << session.Diagnostics();
    EXPECT_EQ(waitFor(2, std::chrono::seconds(20)), (Lines{"timeout 7", "signal 7"})) << session.Diagnostics();
    const auto waited = std::chrono::steady_clock::now() - start;
    // Slightly less than 10 s, which leaves a tenth of a second of slack between the timer and the
    // clock used here.
    EXPECT_GE(waited, std::chrono::milliseconds(9900));
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_TRUE(service.WaitFor(qxpeers::IsEvent("not_answered"), std::chrono::seconds(5)));
    EXPECT_EQ(handler->PendingCount(), 0u);
}
