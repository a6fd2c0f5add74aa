// The command sender on its own: which sends a session lets through, what
// reaches the account sender, the account record and the error category.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include <boost/make_shared.hpp>

#include "foundation/version/Flavour.h"
#include "partnerlist/commands/PListCommandSender.h"
#include "partnerlist/commands/SenderError.h"
#include "tests/partnerlist/commands/SenderTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/ProgramIdentityScope.h"

using qxpartnerlist::Detail::PListCommandSender;
using qxpartnerlist::Detail::PListOnlineRequest;
using qxpartnerlist::Detail::PListServiceToken;
using qxpltest::FakeSessionData;
using qxpltest::SecureRecordingSender;

namespace
{
// The line that each refused send is expected to log exactly once.
const char* const kNotLoggedIn = "PListCommandSender::SendSessionBuddyCommand: not logged in";

// A sender with a manual dispatcher and a session that could be used but is not yet handed over:
// each test calls Init itself, so the time before Init can be tested too. The members declared
// below the constructor are ready when its body runs, and identity, declared first, is destroyed
// last.
struct Fixture
{
    // Puts back the flavour each test sets.
    qxtestidentity::ProgramIdentityScope identity;

    Fixture()
    {
        qxversion::SetFlavour(29);
        // Neither an IPC object nor a device management channel, so only the paths that need no
        // link can be tested here.
        sender = boost::make_shared<PListCommandSender>(dispatcher, nullptr,
                                                        std::weak_ptr<PListCommandSender::DeviceManagementChannel>());
        // Tests that look into account see what the sender hands to the session, because both
        // names mean the same object.
        data->sender = account;
        data->accountId = 4711;
        data->sessionId = 99;
        data->secret = qxpltest::Bytes({1, 2, 3, 4});
    }

    boost::shared_ptr<qxtestdispatch::ManualDispatcher> dispatcher =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    std::shared_ptr<SecureRecordingSender> account = std::make_shared<SecureRecordingSender>();
    std::shared_ptr<FakeSessionData> data = std::make_shared<FakeSessionData>();
    boost::shared_ptr<PListCommandSender> sender;
};

// Each callback counts into shared state, so that a late call cannot reach a
// destroyed test.
struct Calls
{
    // Shared by both send forms; the client form has no timeout callback, so it leaves timeouts at
    // 0.
    std::atomic<int> answers{0}, errors{0}, timeouts{0};
};

bool SendSessionCommand(PListCommandSender& sender, const std::shared_ptr<Calls>& calls)
{
    qxhelper::BCommand command(13, 0, nullptr);
    return sender.SendSessionBuddyCommand(
        command, [calls](const qxhelper::BCommandPtr&, const std::wstring&) { ++calls->answers; },
        [calls](const qxhelper::BCommandPtr&, const qxguibackend::ErrorCode&) { ++calls->errors; },
        [calls](std::uint8_t) { ++calls->timeouts; });
}

// The second overload: it takes a destination and reports failures as a system error code.
bool SendClient(PListCommandSender& sender, const std::shared_ptr<Calls>& calls)
{
    qxhelper::BCommand command(5, 14, nullptr);
    return sender.SendSessionBuddyCommand(
        command, 123456789u, [calls](const qxhelper::BCommandPtr&) { ++calls->answers; },
        [calls](const boost::system::error_code&) { ++calls->errors; });
}
} // namespace

TEST(PListCommandSender, RefusesBothSendFormsWithoutAConnectedSession)
{
    struct Case
    {
        const char* name;
        bool init;
        bool withData;
        std::int32_t state;
    };
    // The columns are whether Init is called, whether it gets data, and the session state. The
    // first two cases keep state 1, so the refusal there can only come from the missing data; the
    // other three cover the states 0, 2 and 3.
    const Case cases[] = {
        {"before Init", false, false, 1}, {"Init without data", true, false, 1}, {"initializing", true, true, 0},
        {"suspended", true, true, 2},     {"terminated", true, true, 3},
    };
    qxtestlog::LogCapture log;
    for (const auto& c : cases)
    {
        for (const bool clientForm : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (clientForm ? ", client form" : ", session form"));
            // A new fixture for each form, so that no session data or recorded command is left
            // over from the previous round.
            Fixture f;
            // Starts the log count anew, so that the single line expected below belongs to this
            // case.
            log.Mark();
            f.data->state = c.state;
            if (c.init)
                f.sender->Init(c.withData ? f.data : nullptr);
            const auto calls = std::make_shared<Calls>();
            EXPECT_FALSE(clientForm ? SendClient(*f.sender, calls) : SendSessionCommand(*f.sender, calls));
            // Both forms log the same text, the client form included.
            EXPECT_EQ(log.Count(kNotLoggedIn), 1u);
            EXPECT_TRUE(f.account->sent.empty());
            EXPECT_TRUE(f.account->secure.empty());
            // Runs anything that was queued before the counters are read, so a posted callback
            // would be noticed. A refused send is reported by its return value alone.
            f.dispatcher->RunAll();
            EXPECT_EQ(calls->answers + calls->errors + calls->timeouts, 0);
        }
    }
}

TEST(PListCommandSender, HandsConnectedSendsToTheSessionsAccountSender)
{
    Fixture f;
    f.sender->Init(f.data);
    // One set of counters for the whole test, so later sends add to it.
    const auto calls = std::make_shared<Calls>();

    ASSERT_TRUE(SendSessionCommand(*f.sender, calls));
    ASSERT_EQ(f.account->sent.size(), 1u);
    EXPECT_EQ(f.account->sent[0].command.GetCommandType(), 13);
    // The account sender's callbacks are the caller's own.
    f.account->sent[0].onAnswer(boost::make_shared<qxhelper::BCommand>(), L"");
    // The recorded callbacks are called by hand, once each, so every counter must stand at exactly
    // 1 afterwards.
    f.account->sent[0].onError(boost::make_shared<qxhelper::BCommand>(), qxguibackend::ErrorCode(3, 2));
    f.account->sent[0].onFailure(13);
    EXPECT_EQ(calls->answers.load(), 1);
    EXPECT_EQ(calls->errors.load(), 1);
    EXPECT_EQ(calls->timeouts.load(), 1);

    ASSERT_TRUE(SendClient(*f.sender, calls));
    // The client form arrives in secure, together with its destination, whereas the session form
    // arrives in sent.
    ASSERT_EQ(f.account->secure.size(), 1u);
    EXPECT_EQ(f.account->secure[0].destination, 123456789u);
    EXPECT_EQ(f.account->secure[0].command.GetCommandType(), 5);

    // A refusal of the account sender (its session expired) is passed on.
    f.account->accept = false;
    // The session is still connected, so this false can only be the account sender's own answer.
    EXPECT_FALSE(SendSessionCommand(*f.sender, calls));
    EXPECT_FALSE(SendClient(*f.sender, calls));

    // A later session's data replaces the earlier one.
    auto suspended = std::make_shared<FakeSessionData>(*f.data);
    suspended->state = 2;
    f.sender->Init(suspended);
    // The account sender accepts again, so the refusal below must come from the suspended state.
    f.account->accept = true;
    EXPECT_FALSE(SendSessionCommand(*f.sender, calls));
}

TEST(PListCommandSender, TimeoutSlotFollowsTheSessionsAccountSender)
{
    Fixture f;
    f.sender->Init(f.data);
    auto heard = std::make_shared<std::vector<std::uint8_t>>();
    // The slot is registered through the command sender, yet it is fired below on the session's
    // account sender, which shows that both are connected.
    auto connection =
        f.sender->RegisterCommandTimeoutSlot([heard](const std::vector<std::uint8_t>& types) { *heard = types; });
    ASSERT_TRUE(connection.connected());
    f.account->timeouts(std::vector<std::uint8_t>{6, 10});
    EXPECT_EQ(*heard, (std::vector<std::uint8_t>{6, 10}));
    connection.disconnect();

    // Without session data there is nothing to connect to.
    Fixture empty;
    // This fixture never had Init called. The caller gets a connection that is not connected,
    // which can be asked about like any other.
    EXPECT_FALSE(empty.sender->RegisterCommandTimeoutSlot([](const std::vector<std::uint8_t>&) {}).connected());
}

TEST(PListCommandSender, AccountRecordsCarryTheSessionsIdentity)
{
    Fixture f;
    // Before Init there is no identity to report, and both forms return nothing.
    EXPECT_FALSE(f.sender->CreateAccountInfo(boost::uuids::uuid{}));
    EXPECT_FALSE(f.sender->CreateAccountInfoWithServiceToken(std::make_shared<PListServiceToken>()));

    // The state is not looked at: a suspended session still names itself.
    f.data->state = 2;
    f.sender->Init(f.data);
    boost::uuids::uuid uuid{};
    // Fills the uuid with the bytes 1 to 16, all different, so a lost or moved byte shows.
    for (std::size_t i = 0; i < uuid.size(); ++i)
        uuid.data[i] = static_cast<std::uint8_t>(i + 1);
    const auto info = f.sender->CreateAccountInfo(uuid);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->accountId, 4711u);
    EXPECT_EQ(info->sessionId, 99u);
    EXPECT_EQ(info->contextId, uuid);
    // The length of the fixture's four-byte secret.
    EXPECT_EQ(std::get<0>(info->sessionData), 4u);
    EXPECT_EQ(info->number6, 0u);
    EXPECT_FALSE(info->signatureKey); // no key service in this session

    auto token = std::make_shared<PListServiceToken>();
    // The token gets a real uuid so that the check below means something: the record made for a
    // token still has an all-zero context id and does not take over the token's.
    token->uuid = uuid;
    const auto withToken = f.sender->CreateAccountInfoWithServiceToken(token);
    ASSERT_TRUE(withToken);
    EXPECT_EQ(withToken->accountId, 4711u);
    EXPECT_EQ(withToken->contextId, boost::uuids::uuid{});
    EXPECT_FALSE(withToken->signatureKey);
}

TEST(PListCommandSender, OnlineRequestWithoutSessionFailsAtOnce)
{
    Fixture f;
    auto request = std::make_shared<PListOnlineRequest>();
    // The request is complete apart from the session, so the missing login is what makes it fail.
    request->token = std::make_shared<PListServiceToken>();
    auto result = std::make_shared<boost::system::error_code>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    request->callback = [result, calls](const boost::system::error_code& error, const qxhelper::BCommand& answer)
    {
        *result = error;
        EXPECT_EQ(answer.GetCommandType(), 0);
        ++*calls;
    };
    f.sender->SendToOnlineQuorix(request);
    // Already called, although the dispatcher has not been run: this failure is reported inside
    // the call itself, so the caller must expect its callback before SendToOnlineQuorix returns.
    EXPECT_EQ(calls->load(), 1);
    EXPECT_EQ(result->value(), 1);
    // Error categories are told apart by address, so the sender must return the one shared object
    // and not an equal copy.
    EXPECT_EQ(&result->category(), &qxpartnerlist::SenderError::SendToOnlineQuorixCategory());
    // Nothing is waiting, so the callback cannot be called a second time later.
    EXPECT_EQ(f.dispatcher->Queued(), 0u);
}

TEST(PListCommandSender, SendToOnlineQuorixCategoryTexts)
{
    const auto& category = qxpartnerlist::SenderError::SendToOnlineQuorixCategory();
    EXPECT_STREQ(category.name(), "SendToOnlineQuorixCategory");
    // Only 0 and 1 have a text of their own. Every other value tried here falls back to the text
    // with the number, and the sign is kept: -3 gives "Unknown error: -3".
    EXPECT_EQ(category.message(0), "Success");
    EXPECT_EQ(category.message(1), "No logged-in account!");
    EXPECT_EQ(category.message(7), "Unknown error: 7");
    EXPECT_EQ(category.message(-3), "Unknown error: -3");
}

TEST(PListCommandSender, ChannelAnswersArePostedToTheBackendDispatcher)
{
    Fixture f;
    auto calls = std::make_shared<std::atomic<int>>(0);
    qxhelper::BCommand answer(9, 14, nullptr);
    // Called directly, as if the channel had answered, and without Init, since passing on an
    // answer needs no session. The callback captures a plain pointer to the dispatcher, because a
    // shared one would let the queued work keep its own dispatcher alive; the fixture outlives it.
    f.sender->HandleProviderResponse(
        [calls, dispatcher = f.dispatcher.get()](const boost::system::error_code& error, const qxhelper::BCommand& got)
        {
            EXPECT_TRUE(dispatcher->IsCurrent());
            EXPECT_FALSE(error);
            EXPECT_EQ(got.GetCommandType(), 9);
            ++*calls;
        },
        boost::system::error_code(), answer);
    // Still 0, so the answer was queued and not delivered from inside the call.
    EXPECT_EQ(calls->load(), 0);
    f.dispatcher->RunAll();
    EXPECT_EQ(calls->load(), 1);
}

TEST(PListCommandSender, WithoutDeviceManagementNothingLeaves)
{
    Fixture f;
    // The session is connected, so a missing login cannot be the reason for the refusals below.
    f.sender->Init(f.data);
    // A flavour outside device management and without the provider feature;
    // set before the capture, since the log's place follows the flavour.
    qxversion::SetFlavour(2);
    qxtestlog::LogCapture log;

    struct Case
    {
        const char* name;
        std::function<void(const qxpartnerlist::Detail::ChannelCallback&)> send;
        const char* logLine;
    };
    qxhelper::BCommand command(8, 14, nullptr);
    // Each form has its own log line, and the one with the uuid begins with "Sender::" only. The
    // texts are searched for as they stand.
    const Case cases[] = {
        {"provider id", [&](const auto& cb) { f.sender->SendToProvider(7, command, cb); },
         "PListCommandSender::SendToProvider(): Missing DeviceManagement feature!"},
        {"provider id and uuid",
         [&](const auto& cb) { f.sender->SendToProvider(7, command, boost::uuids::uuid{}, cb); },
         "Sender::SendToProvider(): Missing DeviceManagement feature!"},
        {"device", [&](const auto& cb) { f.sender->SendToDevice(8, 77, boost::uuids::uuid{}, command, cb); },
         "PListCommandSender::SendToDevice(): Missing DeviceManagement feature!"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Forgets the lines of the previous case, so a message from there cannot satisfy this one.
        log.Mark();
        // A plain int will do, as the callback runs on this thread before send returns.
        auto calls = std::make_shared<int>(0);
        auto error = std::make_shared<boost::system::error_code>();
        c.send(
            [calls, error](const boost::system::error_code& e, const qxhelper::BCommand& answer)
            {
                ++*calls;
                *error = e;
                EXPECT_EQ(answer.GetCommandType(), 0);
            });
        // Before the call returns, in the caller's context.
        EXPECT_EQ(*calls, 1);
        // The comparison covers the category as well as the number, so a 95 from another category
        // would fail.
        EXPECT_EQ(*error, boost::system::error_code(95, boost::system::generic_category()));
        EXPECT_TRUE(log.Contains(c.logLine));
    }
    log.Mark();
    // The same session data yields a record under flavour 29, so the flavour is what stops it
    // here.
    EXPECT_FALSE(f.sender->CreateAccountInfo(boost::uuids::uuid{}));
    EXPECT_TRUE(log.Contains("PListCommandSender::CreateAccountInfo(): Missing DeviceManagement feature!"));
    EXPECT_FALSE(f.sender->CreateAccountInfoWithServiceToken(std::make_shared<PListServiceToken>()));
    EXPECT_TRUE(log.Contains("PListCommandSender::CreateAccountInfoWithServiceToken(): Invalid feature!"));

    // The request forms send nothing either and fail at once the same way.
    auto calls = std::make_shared<int>(0);
    // Shared by both request forms below, so the count must end at 2, one call for each.
    auto counting = [calls](const boost::system::error_code& e, const qxhelper::BCommand&)
    {
        EXPECT_EQ(e, boost::system::error_code(95, boost::system::generic_category()));
        ++*calls;
    };
    auto providerRequest = std::make_shared<qxpartnerlist::Detail::PListProviderRequest>();
    providerRequest->callback = counting;
    // The token is set in both requests, so its absence cannot be what makes them fail.
    providerRequest->token = std::make_shared<PListServiceToken>();
    f.sender->SendToProvider(providerRequest);
    EXPECT_TRUE(log.Contains("PListCommandSender::SendToProvider(): Invalid feature!"));
    auto onlineRequest = std::make_shared<PListOnlineRequest>();
    onlineRequest->callback = counting;
    onlineRequest->token = std::make_shared<PListServiceToken>();
    // Under this flavour the error is 95, not the missing-login error 1 that the same call gives
    // without a session.
    f.sender->SendToOnlineQuorix(onlineRequest);
    EXPECT_TRUE(log.Contains("PListCommandSender::SendToOnlineQuorix(): Invalid feature!"));
    EXPECT_EQ(*calls, 2);
    // Both failures were reported directly; nothing is left on the dispatcher that could call back
    // again.
    EXPECT_EQ(f.dispatcher->Queued(), 0u);
}
