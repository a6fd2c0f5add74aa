// The account session's transitions: which state follows, which log line a
// refused transition writes, and which signals run, in which order.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/session/AccountSession.h"
#include "account/session/ISender.h"
#include "foundation/commands/BCommand.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/WaitUntil.h"

using qxguibackend::Account::IAccountSessionData;
using qxguibackend::Detail::AccountSession;
using qxguibackend::Detail::ConnectionRecord;

namespace
{

// Drives an AccountSession through its four states and checks the snapshot it hands out, the log
// and the signals after each step. Record and LoginAnswer supply the input of a connection,
// MakeSession brings a session to a chosen start state, and Signals records what that session
// emits from then on. States appear as numbers: 0 initializing, 1 connected, 2 suspended, 3
// terminated. Snapshots are shared pointers, so comparing two of them tells whether the state
// object was replaced. The last test reads snapshots on three threads while the main thread
// switches states.
ConnectionRecord Record(std::uint32_t accountId)
{
    ConnectionRecord record;
    record.accountId = accountId;
    record.deviceMarrockId = 1234;
    record.sessionId = 77;
    const std::string secret(32, '\x5a');
    // The first element of the tuple is the length, 32 here, and the second points to the bytes.
    // The local string ends with this function, so the record needs bytes of its own.
    record.sessionSecret = qxhelper::CreateByteArrayTupleCopy(secret.data(), secret.size());
    // Account 42 gives "token-42", the same token that MakeSession passes when it builds a
    // suspended session.
    record.loginToken = L"token-" + std::to_wstring(accountId);
    return record;
}

qxhelper::BCommandPtr LoginAnswer()
{
    auto answer = boost::make_shared<qxhelper::BCommand>(20);
    answer->SetCommandClass(3);
    return answer;
}

// What the session's signals delivered, in order.
struct Signals
{
    // The handlers capture this object and the session by reference, so a Signals must stay where
    // it was built. The tests declare it after the session, so it is destroyed first.
    explicit Signals(AccountSession& session)
    {
        // The handler reads the session again while the transition is still signalling, so a
        // transition must not hold a non-recursive lock that GetSessionData needs.
        connections.push_back(session.ConnectStateChanged([this, &session](const auto& state) {
            order.push_back("state");
            states.push_back(state);
            // The new state is already current when the signal runs.
            currentAtSignal = session.GetSessionData() == state;
        }));
        connections.push_back(session.ConnectConnected([this](const qxhelper::BCommandConstPtr& answer) {
            order.push_back("connected");
            answers.push_back(answer);
        }));
        connections.push_back(session.ConnectDisconnectAnnounced([this] { order.push_back("announced"); }));
    }
    // A plain boost::signals2::connection does not disconnect when destroyed, so without this loop
    // the handlers could outlive the vectors they write to.
    ~Signals()
    {
        for (auto& connection : connections)
            connection.disconnect();
    }
    std::vector<std::string> order;
    std::vector<std::shared_ptr<const IAccountSessionData>> states;
    std::vector<qxhelper::BCommandConstPtr> answers;
    // Stays false if no state signal ran, and otherwise holds the result of the latest one; read
    // it only after checking that states is not empty.
    bool currentAtSignal = false;
    std::vector<boost::signals2::connection> connections;
};

// Only its identity matters here.
class NullSender : public qxguibackend::Detail::ISender
{
public:
    bool SendCommand(qxhelper::BCommand&, AnswerCallback, ErrorCallback, FailureCallback) override { return false; }
    bool SendSessionBuddyCommand(qxhelper::BCommand&, AnswerCallback, ErrorCallback, FailureCallback) override
    {
        return false;
    }
    bool SendSecureCommand(qxhelper::BCommand&, std::uint32_t, SecureAnswerCallback, SecureErrorCallback) override
    {
        return false;
    }
    boost::signals2::connection ConnectRequestTimeout(TimeoutHandler) override { return {}; }
    void Shutdown() override {}
    void SetSessionIdentity(const boost::optional<qxguibackend::Detail::SessionIdentity>&) override {}
};

// The number in a name is the account ID the session already holds at the start.
enum class Start
{
    Initializing,
    Suspended42,
    Connected42,
    Terminated42
};
enum class Op
{
    Connect42,
    Connect43,
    Suspend,
    Terminate
};

// The one-argument constructor starts in state 0 with account 0; the one with an ID and a token
// starts suspended, in state 2. The other two starts are reached by a real transition from there,
// whose signals go unrecorded because no Signals is attached yet.
std::unique_ptr<AccountSession> MakeSession(Start start, const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher)
{
    std::unique_ptr<AccountSession> session;
    if (start == Start::Initializing || start == Start::Connected42)
        session = std::make_unique<AccountSession>(dispatcher);
    else
        session = std::make_unique<AccountSession>(dispatcher, 42, L"token-42");
    if (start == Start::Connected42)
        session->NewConnection(Record(42), LoginAnswer());
    // Terminating from suspended leaves account 42 in the final state. From initializing, the
    // account would be 0, as the third row of the transition table shows.
    if (start == Start::Terminated42)
        session->Terminate();
    return session;
}

} // namespace

TEST(AccountSession, NewSessionDescribesNoSessionAndRefusesCommands)
{
    qxtestlog::LogCapture log;
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    AccountSession session(dispatcher);
    EXPECT_EQ(dispatcher, session.GetDispatcher());

    const auto data = session.GetSessionData();
    ASSERT_TRUE(data);
    EXPECT_EQ(0, data->GetState());
    EXPECT_EQ(0u, data->GetAccountId());
    EXPECT_EQ(0u, data->GetSessionId());
    // Element 0 is the length of the secret, so this expects an empty one.
    EXPECT_EQ(0u, std::get<0>(data->GetSessionSecret()));
    EXPECT_TRUE(data->GetLoginToken().empty());
    EXPECT_FALSE(data->GetSender());
    EXPECT_FALSE(data->GetCompany());
    EXPECT_FALSE(data->GetBuddyDataEncryption());

    auto command = boost::make_shared<qxhelper::BCommand>(99);
    command->SetCommandClass(3);
    // Lines() returns what was logged after the latest mark, so output from building the session
    // does not count.
    log.Mark();
    EXPECT_FALSE(session.VerifyIncomingCommand(command));
    const auto lines = log.Lines();
    ASSERT_EQ(1u, lines.size()) << log.Since();
    EXPECT_NE(std::string::npos, lines[0].find("!! VerifyIncomingCommand: rejected command")) << lines[0];
    EXPECT_TRUE(session.CreateOnlineAuthToken("AccountStorageProvider", 4, boost::none).GetData().IsEmpty());
}

TEST(AccountSession, TransitionTable)
{
    // Not every logged refusal leaves the state alone. A suspended session for 42 that gets
    // account 43, or a connected one that gets another connection, logs a line but still moves to
    // 3, keeps account 42 and emits both signals. Suspending an initializing session is the
    // opposite case: nothing changes and nothing is logged.
    const struct
    {
        const char* name;
        Start start;
        Op op;
        int state;
        std::uint32_t accountId;
        // Matched as a substring, so the text around it in the log line may vary. An empty string
        // demands that the transition logs nothing at all.
        const char* logLine; // with its level mark; "" for none
        // Serves two checks: the exact names in their order, and, when empty, that the state
        // object was not replaced.
        std::vector<std::string> signals;
    } cases[] = {
        {"initializing connects", Start::Initializing, Op::Connect42, 1, 42, "", {"state", "connected"}},
        {"initializing suspend", Start::Initializing, Op::Suspend, 0, 0, "", {}},
        {"initializing terminates with 0", Start::Initializing, Op::Terminate, 3, 0, "", {"state"}},
        {"suspended 42 reconnects with 42", Start::Suspended42, Op::Connect42, 1, 42, "", {"state", "connected"}},
        {"suspended 42 gets 43", Start::Suspended42, Op::Connect43, 3, 42,
         "!!!StateSuspended::NewConnection: account ID mismatch", {"state", "connected"}},
        {"suspended suspend", Start::Suspended42, Op::Suspend, 2, 42, "!! StateSuspended::Suspend: already suspended",
         {}},
        {"suspended terminates", Start::Suspended42, Op::Terminate, 3, 42, "", {"state"}},
        {"connected connects again", Start::Connected42, Op::Connect43, 3, 42,
         "!! StateConnected::NewConnection: already connected", {"state", "connected"}},
        {"connected suspends", Start::Connected42, Op::Suspend, 2, 42, "", {"state"}},
        {"connected terminates", Start::Connected42, Op::Terminate, 3, 42, "", {"state"}},
        {"terminated connect", Start::Terminated42, Op::Connect42, 3, 42,
         "!! StateTerminated::NewConnection: already terminated", {}},
        {"terminated suspend", Start::Terminated42, Op::Suspend, 3, 42,
         "!! StateTerminated::Suspend: already terminated", {}},
        {"terminated terminate", Start::Terminated42, Op::Terminate, 3, 42,
         "!! StateTerminated::Terminate: already terminated", {}},
    };

    qxtestlog::LogCapture log;
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh session per row keeps the rows independent of their order.
        auto session = MakeSession(c.start, dispatcher);
        // Holding this pointer keeps the old state alive, so a new state cannot reuse its address
        // and pass for the same object in the comparison below.
        const auto before = session->GetSessionData();
        // Attached after MakeSession, so for a connected start the setup's own "state" and
        // "connected" are not in the list.
        Signals signals(*session);
        const auto answer = LoginAnswer();
        log.Mark();
        switch (c.op)
        {
        case Op::Connect42:
            session->NewConnection(Record(42), answer);
            break;
        case Op::Connect43:
            session->NewConnection(Record(43), answer);
            break;
        case Op::Suspend:
            session->Suspend();
            break;
        case Op::Terminate:
            session->Terminate();
            break;
        }

        const auto after = session->GetSessionData();
        EXPECT_EQ(c.state, after->GetState());
        EXPECT_EQ(c.accountId, after->GetAccountId());
        EXPECT_EQ(c.signals, signals.order);
        // A refused transition keeps the very same state object.
        EXPECT_EQ(c.signals.empty(), before == after);
        // A failed EXPECT above does not end the test, so this guard is needed: front() on an
        // empty vector is undefined.
        if (!signals.states.empty())
        {
            EXPECT_EQ(after, signals.states.front());
            EXPECT_TRUE(signals.currentAtSignal);
        }
        // Compares addresses: subscribers must get the very command given to NewConnection, not an
        // equal one.
        if (!signals.answers.empty())
        {
            EXPECT_EQ(answer.get(), signals.answers.front().get());
        }

        const auto lines = log.Lines();
        if (*c.logLine == '\0')
            EXPECT_TRUE(lines.empty()) << log.Since();
        else
        {
            // ASSERT rather than EXPECT, because lines[0] below needs an element. A failure here
            // ends the whole test, so later rows are not run.
            ASSERT_EQ(1u, lines.size()) << log.Since();
            EXPECT_NE(std::string::npos, lines[0].find(c.logLine)) << lines[0];
        }
    }
    // Nothing here runs the dispatcher, so a signal posted by any row would still be queued at
    // this point.
    EXPECT_EQ(0u, dispatcher->Queued()) << "transitions signal on the calling thread";
}

TEST(AccountSession, StatesCarryWhatTheirReadersNeed)
{
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    AccountSession session(dispatcher);
    ConnectionRecord record = Record(42);
    const std::shared_ptr<qxguibackend::Detail::ISender> sender = std::make_shared<NullSender>();
    // The test keeps its own pointer to the sender, so that it can compare identity after the
    // session has taken the record.
    record.sender = sender;
    session.NewConnection(record, LoginAnswer());

    const auto connected = session.GetSessionData();
    EXPECT_EQ(1, connected->GetState());
    EXPECT_EQ(42u, connected->GetAccountId());
    EXPECT_EQ(77u, connected->GetSessionId());
    EXPECT_EQ(32u, std::get<0>(connected->GetSessionSecret()));
    EXPECT_EQ(std::get<1>(record.sessionSecret), std::get<1>(connected->GetSessionSecret())) << "shared, not copied";
    EXPECT_EQ(L"token-42", connected->GetLoginToken());
    EXPECT_EQ(sender, connected->GetSender());

    // Suspending drops what belongs to the connection (session ID, secret and sender) but keeps
    // the account ID and login token.
    session.Suspend();
    const auto suspended = session.GetSessionData();
    EXPECT_EQ(2, suspended->GetState());
    EXPECT_EQ(42u, suspended->GetAccountId());
    EXPECT_EQ(L"token-42", suspended->GetLoginToken());
    EXPECT_EQ(0u, suspended->GetSessionId());
    EXPECT_EQ(0u, std::get<0>(suspended->GetSessionSecret()));
    EXPECT_FALSE(suspended->GetSender());

    // A reader that kept the connected state still reads it whole.
    EXPECT_EQ(1, connected->GetState());
    EXPECT_EQ(77u, connected->GetSessionId());

    // Terminating clears the login token as well; the account ID is all that remains of the
    // connection.
    session.Terminate();
    EXPECT_EQ(3, session.GetSessionData()->GetState());
    EXPECT_EQ(42u, session.GetSessionData()->GetAccountId());
    EXPECT_TRUE(session.GetSessionData()->GetLoginToken().empty());
}

TEST(AccountSession, OnlyAConnectedSessionAnnouncesADisconnect)
{
    qxtestlog::LogCapture log;
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    // The three states other than connected; each must write exactly one log line and emit no
    // signal.
    for (const Start start : {Start::Initializing, Start::Suspended42, Start::Terminated42})
    {
        auto session = MakeSession(start, dispatcher);
        Signals signals(*session);
        log.Mark();
        session->AnnounceDisconnect();
        EXPECT_TRUE(signals.order.empty());
        const auto lines = log.Lines();
        ASSERT_EQ(1u, lines.size()) << log.Since();
        EXPECT_NE(std::string::npos, lines[0].find("!! AccountSession::AnnounceDisconnect: not connected"));
    }

    auto session = MakeSession(Start::Connected42, dispatcher);
    Signals signals(*session);
    log.Mark();
    session->AnnounceDisconnect();
    EXPECT_EQ(std::vector<std::string>{"announced"}, signals.order);
    EXPECT_EQ(1, session->GetSessionData()->GetState()) << "announcing changes no state";
    EXPECT_TRUE(log.Lines().empty()) << log.Since();
}

TEST(AccountSession, OnlyAConnectedSessionSignsTokens)
{
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    auto session = MakeSession(Start::Suspended42, dispatcher);
    // The session already has an account ID and a login token here, yet without a connection the
    // token's data is empty.
    EXPECT_TRUE(session->CreateOnlineAuthToken("p", 0, boost::none).GetData().IsEmpty());
    session->NewConnection(Record(42), LoginAnswer());
    // The three parameters come from the record: device 1234, account 42 and session 77.
    const auto token = session->CreateOnlineAuthToken("p", 0, boost::none);
    EXPECT_TRUE(token.IsValid());
    EXPECT_EQ(1234u, token.GetParameter1());
    EXPECT_EQ(42u, token.GetParameter2());
    EXPECT_EQ(77u, token.GetParameter3());
    session->Suspend();
    EXPECT_TRUE(session->CreateOnlineAuthToken("p", 0, boost::none).GetData().IsEmpty());
}

// Readers on other threads always see one whole state while the account
// switches between connected and suspended.
TEST(AccountSession, ReadersOnOtherThreadsSeeWholeStates)
{
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    AccountSession session(dispatcher);
    const ConnectionRecord record = Record(42);
    session.NewConnection(record, LoginAnswer());

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    // Destroying a joinable std::thread ends the process. The checks before the join therefore use
    // EXPECT, since a failing ASSERT would return past it.
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop.load())
            {
                // One snapshot serves all the checks of a pass. Calling GetSessionData again for a
                // later field could return the next state and count as torn although both states
                // were whole.
                const auto data = session.GetSessionData();
                // Account 42 holds in both states. State 1 must come with session 77 and a 32-byte
                // secret, and anything else must be state 2 with session 0; a mix such as state 2
                // with session 77 counts as torn.
                const bool whole = data->GetAccountId() == 42 &&
                                   (data->GetState() == 1 ? data->GetSessionId() == 77 &&
                                                                std::get<0>(data->GetSessionSecret()) == 32
                                                          : data->GetState() == 2 && data->GetSessionId() == 0);
                if (!whole)
                    ++torn;
                // Counted after the check, so a count above 0 means that a reader has finished a
                // full pass.
                ++reads;
            }
        });
    // The switching starts once the readers read: a busy machine may start
    // them only after it would have ended.
    EXPECT_TRUE(testwait::WaitUntil([&] { return reads.load() > 0; }));
    std::atomic<int> changes{0};
    // Connected after the first NewConnection, so that change is not counted.
    auto connection = session.ConnectStateChanged([&](const auto&) { ++changes; });
    // Each round starts and ends connected. The record must keep account 42, because a different
    // one would terminate the suspended session and the later rounds would change nothing.
    for (int i = 0; i < 500; ++i)
    {
        session.Suspend();
        session.NewConnection(record, LoginAnswer());
    }
    // The readers use the session and the counters by reference, so they must be stopped and
    // joined before these go out of scope.
    stop = true;
    for (auto& reader : readers)
        reader.join();
    connection.disconnect();
    EXPECT_EQ(0, torn.load());
    // 500 rounds of two transitions each. The signals run on this thread during the calls, so the
    // count is final without waiting.
    EXPECT_EQ(1000, changes.load());
    EXPECT_GT(reads.load(), 0);
}
