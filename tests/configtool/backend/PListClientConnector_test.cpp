// The partner list's connector: the request completed with the running
// session, passed to the connector of its mode, and the one-time report of a
// connection that marks the list's computers of that machine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configtool/backend/ClientConnectParams.h"
#include "configtool/backend/IClientConnector.h"
#include "configtool/backend/IInviteToRemoteControlConnector.h"
#include "configtool/backend/IMeetingConnector.h"
#include "configtool/backend/PListClientConnector.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PartnerListFixture.h"

using qxguibackend::ClientConnector::ClientConnectParams;
using qxmodellocator::IPListClientConnector;
using qxmodellocator::PListClientConnector;

namespace
{

// Checks how a connect request is completed, routed by its mode and reported on, with doubles that
// note what reaches them in place of real connectors. Each test builds a PListClientConnector
// through shared ownership, hands it requests made by Params, and then reads the recorded calls,
// the captured log or the changes sent by a partner list fixture. Session data and the partner
// list are set on the connector before a request is prepared, as they are read from it at that
// point. The callback attached to a request is called by hand, as a later connection would do.
class RecordingConnector : public qxmodellocator::IClientConnector
{
public:
    // Keeps the shared pointers as given, so a test can check that the very same request object
    // arrived and not an equal copy.
    void Connect(const std::shared_ptr<ClientConnectParams>& params, std::int32_t first,
                 const std::shared_ptr<void>& second, std::int32_t third) override
    {
        calls.push_back({params, first, second, third});
    }
    struct Call
    {
        std::shared_ptr<ClientConnectParams> params;
        std::int32_t first;
        std::shared_ptr<void> second;
        std::int32_t third;
    };
    std::vector<Call> calls;
};

class ScriptedInviteConnector : public qxmodellocator::IInviteToRemoteControlConnector
{
public:
    // Answers before it returns, on the caller's thread. A test must therefore set the answer
    // before it invites, and may let its callback write to local variables by reference.
    void Invite(const ParamsList& partners, int count, Callback callback) override
    {
        invited = partners.size();
        lastCount = count;
        callback(answer);
    }
    InviteToRemoteControlErrorCode answer = InviteToRemoteControlErrorCode::Success;
    std::size_t invited = 0;
    int lastCount = 0;
};

// One recorder per mode, named after the mode it expects, so a request that took the wrong way
// leaves its own recorder empty.
struct Connectors
{
    std::shared_ptr<RecordingConnector> mode5 = std::make_shared<RecordingConnector>();
    std::shared_ptr<RecordingConnector> mode1 = std::make_shared<RecordingConnector>();
    std::shared_ptr<RecordingConnector> mode6 = std::make_shared<RecordingConnector>();
};

// A target session of 0 means that none is set yet; the block for the target is filled only in
// that state.
std::shared_ptr<ClientConnectParams> Params(std::int32_t mode, std::uint32_t target = 0, std::int32_t targetSession = 0)
{
    auto params = std::make_shared<ClientConnectParams>();
    params->connectionMode = mode;
    params->targetId = target;
    params->targetSessionId = targetSession;
    return params;
}

// Gives the account, session and secret distinct values, so a field filled from the wrong source
// shows up in the comparisons.
std::shared_ptr<qxpltest::FakeSessionData> SessionData()
{
    auto data = std::make_shared<qxpltest::FakeSessionData>();
    data->accountId = 4711;
    data->sessionId = 99;
    const unsigned char secret[] = {1, 2, 3};
    // The array lives on the stack and ends with this function, so the session data needs a copy
    // of its three bytes.
    data->secret = qxhelper::CreateByteArrayTupleCopy(secret, sizeof secret);
    data->encryption = qxpltest::MakeKeyRing();
    return data;
}

} // namespace

TEST(PListClientConnector, EachModeGoesToItsConnectorAndAMissingOneIsLogged)
{
    const Connectors set;
    // The constructor takes the connectors in the order of modes 5, 1 and 6, all of one type, so
    // the compiler would accept a swap; the table below would catch it. The empty dispatcher is
    // enough here because no report is called.
    const auto connector = std::make_shared<PListClientConnector>(set.mode5, set.mode1, set.mode6, nullptr, nullptr,
                                                                  boost::weak_ptr<qxclientbase::IDispatcher>());
    // Only the address counts: the pointer is passed on as shared_ptr<void> and compared by
    // identity, never by the value 3.
    const auto passed = std::make_shared<int>(3);
    const struct
    {
        std::int32_t mode;
        RecordingConnector* expected;
    } cases[] = {{5, set.mode5.get()}, {1, set.mode1.get()}, {6, set.mode6.get()}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        const auto params = Params(c.mode);
        connector->ConnectWithConnectParams(params, false, 7, passed, 8);
        // Stops the test when nothing arrived, since the checks below index the first call.
        ASSERT_EQ(1u, c.expected->calls.size());
        EXPECT_EQ(params, c.expected->calls[0].params);
        EXPECT_EQ(7, c.expected->calls[0].first);
        EXPECT_EQ(passed, c.expected->calls[0].second);
        EXPECT_EQ(8, c.expected->calls[0].third);
        EXPECT_TRUE(params->hadConnectionCallback);
    }
    // The short form passes an empty second argument.
    connector->ConnectWithConnectParams(Params(5), true, 1, 2);
    // One call from the table and one from the short form make two. A request of mode 1 or 6 that
    // had also reached this recorder would make it three.
    ASSERT_EQ(2u, set.mode5->calls.size());
    EXPECT_FALSE(set.mode5->calls[1].second);

    const auto none = std::make_shared<PListClientConnector>(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             boost::weak_ptr<qxclientbase::IDispatcher>());
    // Two different failures: mode 5 is known but its connector is null, which logs one line,
    // while modes 3 and 0 are not served at all and log the wrong type as well as the missing
    // connector.
    const struct
    {
        std::int32_t mode;
        bool wrongType;
    } missing[] = {{3, true}, {5, false}, {0, true}};
    for (const auto& c : missing)
    {
        SCOPED_TRACE(c.mode);
        // A new capture for each row, because the expected counts are those of a single call.
        qxtestlog::LogCapture log;
        none->ConnectWithConnectParams(Params(c.mode), false, 0, 0);
        EXPECT_EQ(c.wrongType ? 1u : 0u,
                  log.Count("PListClientConnector::ConnectWithConnectParams: Wrong connection type"));
        // The mode is part of the expected text, so the line must name the request that failed.
        EXPECT_EQ(1u, log.Count("PListClientConnector::ConnectWithConnectParams: \t\t\tClientConnector not available, "
                                "connectionMode: " +
                                std::to_string(c.mode)));
    }
}

TEST(PListClientConnector, TheSessionFillsTheBlocksItIsAskedFor)
{
    const auto connector = std::make_shared<PListClientConnector>(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                  boost::weak_ptr<qxclientbase::IDispatcher>());
    // Without session data only the report is attached.
    auto params = Params(5, 31, 0);
    // Asks for the target block to be filled, yet there is no session to fill it from: the flag
    // alone must change nothing.
    connector->PrepareConnectParams(params, true);
    EXPECT_FALSE(params->accountSession.present);
    EXPECT_EQ(0, params->targetSession.kind);
    EXPECT_TRUE(std::get<0>(params->targetSession.session) == 0);
    EXPECT_TRUE(params->hadConnectionCallback);

    const auto data = SessionData();
    connector->SetSessionData(data);
    // The account block is filled in all three rows. The target block needs both the flag and a
    // target session of 0: the first row has both, the second fails on the 12 and the third on the
    // flag.
    const struct
    {
        const char* what;
        bool fill;
        std::int32_t targetSessionId;
        bool targetFilled;
    } cases[] = {
        {"fill, no target session yet", true, 0, true},
        {"fill, target session already set", true, 12, false},
        {"no fill", false, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new request for every row, because preparing writes into the object. A reused one
        // would carry the kind 4 of the first row into the two rows that expect 0.
        params = Params(1, 31, c.targetSessionId);
        connector->PrepareConnectParams(params, c.fill);
        EXPECT_TRUE(params->accountSession.present);
        EXPECT_EQ(4711u, params->accountSession.accountId);
        EXPECT_EQ(99u, params->accountSession.sessionId);
        EXPECT_EQ(data->secret, params->accountSession.session);
        EXPECT_TRUE(params->accountSession.key);
        if (c.targetFilled)
        {
            EXPECT_EQ(4, params->targetSession.kind);
            EXPECT_EQ(4711u, params->targetSession.accountId);
            // The target id comes from the request itself, while the account, session and secret
            // around it come from the session data.
            EXPECT_EQ(31u, params->targetSession.targetId);
            EXPECT_EQ(99u, params->targetSession.sessionId);
            EXPECT_EQ(data->secret, params->targetSession.session);
        }
        else
        {
            EXPECT_EQ(0, params->targetSession.kind);
            EXPECT_EQ(0u, params->targetSession.accountId);
            EXPECT_TRUE(std::get<0>(params->targetSession.session) == 0);
        }
    }

    connector->ClearSessionData();
    // Prepared anew after the clearing, since a block filled earlier in the old request would hide
    // whether the session is really gone. The report does not depend on a session and is still
    // attached.
    params = Params(1, 31, 0);
    connector->PrepareConnectParams(params, true);
    EXPECT_FALSE(params->accountSession.present);
    EXPECT_TRUE(params->hadConnectionCallback);
}

TEST(PListClientConnector, AConnectionReportMarksTheMachinesComputersOnce)
{
    qxpltest::PartnerListFixture fixture;
    fixture.Hold(fixture.MakeGroup(1));
    // Computers 10 and 11 share machine 555 and computer 12 is alone on 556, so the number of
    // changes tells which machine was marked.
    fixture.Hold(fixture.MakeComputer(10, 555, 1));
    fixture.Hold(fixture.MakeComputer(11, 555, 1));
    fixture.Hold(fixture.MakeComputer(12, 556, 1));
    // The connector gets the dispatcher as a weak pointer, so the fixture must outlive the reports
    // that are to have an effect.
    const auto connector = std::make_shared<PListClientConnector>(
        nullptr, nullptr, nullptr, nullptr, nullptr, boost::weak_ptr<qxclientbase::IDispatcher>(fixture.gui));
    connector->SetPartnerList(fixture.list);

    auto params = Params(5);
    connector->PrepareConnectParams(params, false);
    ASSERT_TRUE(params->hadConnectionCallback);
    // Both reports come before the queue is run, so the count below includes whatever either of
    // them left to do.
    params->hadConnectionCallback->Call(555u);
    params->hadConnectionCallback->Call(555u);
    fixture.RunAll();
    // One change per computer of the machine, for the first report only.
    EXPECT_EQ(2u, fixture.sender->sent.size());

    // A later request gets a report of its own.
    params = Params(5);
    // The limit of one report belongs to the request, not to the connector: this new callback
    // works although the first one is used up.
    connector->PrepareConnectParams(params, false);
    params->hadConnectionCallback->Call(556u);
    fixture.RunAll();
    // The sender's list keeps growing: two changes from machine 555 plus one for computer 12 make
    // three.
    EXPECT_EQ(3u, fixture.sender->sent.size());
}

TEST(PListClientConnector, ALateReportFindsNothingToMark)
{
    qxpltest::PartnerListFixture fixture;
    fixture.Hold(fixture.MakeGroup(1));
    fixture.Hold(fixture.MakeComputer(10, 555, 1));
    auto connector = std::make_shared<PListClientConnector>(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                            boost::weak_ptr<qxclientbase::IDispatcher>(fixture.gui));
    connector->SetPartnerList(fixture.list);
    auto params = Params(5);
    connector->PrepareConnectParams(params, false);
    // Drops the only owner while the request still holds its callback. Computer 10 is still in the
    // list and would be marked if the callback kept the connector alive, so this also checks that
    // it does not.
    connector.reset();
    params->hadConnectionCallback->Call(555u);
    fixture.RunAll();
    EXPECT_TRUE(fixture.sender->sent.empty());

    // The list gone: nothing either.
    connector = std::make_shared<PListClientConnector>(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                       boost::weak_ptr<qxclientbase::IDispatcher>(fixture.gui));
    {
        // This inner fixture ends with the block, whereas the dispatcher belongs to the outer one
        // and lives on. The report can thus still run, but the list it was meant for has ended.
        qxpltest::PartnerListFixture other;
        connector->SetPartnerList(other.list);
    }
    params = Params(5);
    connector->PrepareConnectParams(params, false);
    params->hadConnectionCallback->Call(555u);
    fixture.RunAll();
    EXPECT_TRUE(fixture.sender->sent.empty());
}

TEST(PListClientConnector, OnlyAnOwnedConnectorCanAttachTheReport)
{
    // An object on the stack has no shared_ptr that owns it, so the connector cannot obtain a
    // pointer to itself for the callback and std::bad_weak_ptr comes out. The other tests own
    // theirs through make_shared.
    PListClientConnector unowned(nullptr, nullptr, nullptr, nullptr, nullptr,
                                 boost::weak_ptr<qxclientbase::IDispatcher>());
    EXPECT_THROW(unowned.AddHadConnectionCallback(Params(5)), std::bad_weak_ptr);
}

TEST(PListClientConnector, EveryInvitationReportsOneOutcome)
{
    using Code = qxmodellocator::IInviteToRemoteControlConnector::InviteToRemoteControlErrorCode;
    const auto invite = std::make_shared<ScriptedInviteConnector>();
    const auto connector = std::make_shared<PListClientConnector>(nullptr, nullptr, nullptr, nullptr, invite,
                                                                  boost::weak_ptr<qxclientbase::IDispatcher>());
    // Failed and Cancelled both reach the caller as 1; only Success gives 0. The outcomes are
    // lists so that a callback called twice, say {0, 0}, fails as well as a wrong code.
    const struct
    {
        Code answer;
        std::vector<int> reported;
    } cases[] = {{Code::Success, {0}}, {Code::Failed, {1}}, {Code::Cancelled, {1}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.answer));
        invite->answer = c.answer;
        std::vector<int> reported;
        connector->InviteToRemoteControl({Params(5), Params(5)}, 2,
                                         [&](IPListClientConnector::InviteToRemoteControlErrorCode code)
                                         { reported.push_back(static_cast<int>(code)); });
        EXPECT_EQ(c.reported, reported);
        EXPECT_EQ(2u, invite->invited);
        EXPECT_EQ(2, invite->lastCount);
    }

    const auto none = std::make_shared<PListClientConnector>(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             boost::weak_ptr<qxclientbase::IDispatcher>());
    qxtestlog::LogCapture log;
    std::vector<int> reported;
    // With no connector to ask, the caller still has to get its answer, once and as a failure, or
    // it would wait for an outcome that never comes.
    none->InviteToRemoteControl({Params(5)}, 1,
                                [&](IPListClientConnector::InviteToRemoteControlErrorCode code)
                                { reported.push_back(static_cast<int>(code)); });
    // Has no callback, so the log line is the only trace of the missing meeting connector. One
    // capture serves both calls because their messages differ.
    none->MeetingConnect(nullptr, 1, L"meeting", nullptr, false, true);
    EXPECT_EQ(std::vector<int>{1}, reported);
    EXPECT_EQ(1u, log.Count("PListClientConnector::InviteToRemoteControl: m_inviteToRemoteControlConnector is null"));
    EXPECT_EQ(1u, log.Count("PListClientConnector::MeetingConnect: m_meetingConnector is null"));
}
