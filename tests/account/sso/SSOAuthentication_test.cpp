// The single sign-on exchange over a secure network the test drives by hand:
// the query and its answers, the login URL, and the notifications with the
// replies they get. Notifications arrive on other threads than the calls of
// the login (tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/system/error_code.hpp>

#include "account/sso/SSOAuthentication.h"
#include "foundation/commands/BCommand.h"
#include "foundation/text/TextConversion.h"
#include "settings/schemas/ProcessSettings.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/FixedRandomSource.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingUserSettings.h"
#include "tests/support/ScriptedSecureNetwork.h"

namespace
{

using cryptotest::FromHex;
using cryptotest::Hex;
using cryptotest::Tuple;
using qxguibackend::Detail::SSOAuthentication;
using qxhelper::BCommand;

// Plays the network's part around an SSOAuthentication and records what the object reports. Make()
// creates the object on a scripted network with a fixed correlation id, and StartLogin() begins a
// login that waits; both route their callbacks into a shared Reported list. QueryAnswer() builds
// the class 66 answers to IsSSOActive(), and Notify() the class 61 notifications, whose
// acknowledgement ReplyOf() decodes. A notification completes a login only if it carries the
// object's correlation id, so the defaults of Notification match the id fixed in Make().
constexpr std::uint32_t kClientId = 4000000000u;

// Everything the object reported, from whichever thread.
struct Reported
{
    std::mutex mutex;
    std::vector<std::string> calls;

    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A copy made under the lock, so a comparison never reads the list while another thread
        // adds to it.
        return calls;
    }
};

class SsoAuthenticationTest : public ::testing::Test
{
protected:
    // Correlation id -2 (bytes fe ff ff ff, little-endian).
    std::shared_ptr<SSOAuthentication> Make()
    {
        // The fixed bytes become the correlation id, so each object made here has the same one and
        // the expected URLs and notifications can be written out in full.
        auto made =
            SSOAuthentication::Create(kClientId, network_, qxtestrandom::FixedRandomSource(FromHex("feffffff")));
        // The callback holds its own shared pointer and not the fixture: when a test replaces
        // reported_, an object made earlier goes on writing to the list it began with.
        const auto reported = reported_;
        made->SetStateCallback([reported](std::int32_t state, const std::wstring& text)
                               { reported->Add("state " + std::to_string(state) + " '" + qxstd::ToUtf8(text) + "'"); });
        return made;
    }

    void StartLogin(const std::shared_ptr<SSOAuthentication>& auth, const std::string& name)
    {
        // The name prefixes what this login reports, as in "login result a1b2 key text", so that
        // two logins started on one object can be told apart.
        const auto reported = reported_;
        auth->Start(
            L"ann@example.test",
            [reported, name](const qxhelper::ByteArrayTuple& token, const std::wstring& keyText)
            { reported->Add(name + " result " + Hex(token) + " " + qxstd::ToUtf8(keyText)); },
            [reported, name] { reported->Add(name + " cancel"); });
    }

    std::shared_ptr<qxsntest::ScriptedSecureNetwork> network_ = std::make_shared<qxsntest::ScriptedSecureNetwork>();
    std::shared_ptr<Reported> reported_ = std::make_shared<Reported>();
};

// The defaults describe a valid success for the object from Make(), and a test changes single
// fields to spoil it. boost::none, or an empty tokenHex, leaves the parameter out altogether,
// which is not the same as sending a zero.
struct Notification
{
    boost::optional<std::int32_t> result = 0;
    std::string tokenHex = "a1b2";
    boost::optional<std::int32_t> correlation = -2;
    std::wstring keyText = L"key text";
    std::uint8_t type = 1;
};

BCommand Notify(const Notification& n)
{
    BCommand command(n.type);
    command.SetCommandClass(61);
    if (n.result)
        command.AddParamValue(1, *n.result);
    if (!n.tokenHex.empty())
        command.AddParamByteArray(2, Tuple(FromHex(n.tokenHex)));
    if (n.correlation)
        command.AddParamValue(3, *n.correlation);
    command.AddParamString(4, n.keyText);
    return command;
}

// Parameter 1 of the 61/2 reply a delivery was acknowledged with; -1 when
// none was given.
std::int32_t ReplyOf(const qxsntest::ScriptedSecureNetwork::Acknowledged& ack)
{
    // -1 stays apart from the two replies the tests expect, 0 for accepted and 1 for refused.
    if (!ack.given)
        return -1;
    EXPECT_EQ(1, ack.result);
    const BCommand reply = BCommand::CreateFromByteArray(ack.data);
    EXPECT_EQ(61, reply.GetCommandClass());
    EXPECT_EQ(2, reply.GetCommandType());
    return reply.GetParamValue<std::int32_t>(1).second;
}

// The URL is a pointer so that a missing one (nullptr) and an empty one (pointer to an empty
// string) can both be sent. In the same way boost::none leaves out the error code or the flag. An
// empty dataHex means no data parameter.
BCommand QueryAnswer(boost::optional<std::int32_t> error, boost::optional<bool> active, const std::wstring* url,
                     const std::string& dataHex = "", std::uint8_t type = 2)
{
    BCommand answer(type);
    answer.SetCommandClass(66);
    if (error)
        answer.AddParamValue(1, *error);
    if (active)
        answer.AddParamValue(2, *active);
    if (url)
        answer.AddParamString(3, *url);
    if (!dataHex.empty())
        answer.AddParamByteArray(4, Tuple(FromHex(dataHex)));
    return answer;
}

TEST_F(SsoAuthenticationTest, QueryAnswersGiveTheLoginUrlOrOneFailure)
{
    const std::wstring https = L"https://sso.test/login";
    const std::wstring http = L"http://sso.test/login";
    const std::wstring empty;
    // The @ of the login name becomes %40. The client id is above 2147483647 and would show as
    // -294967296 if it passed through a signed 32-bit value; the correlation id is signed and
    // shows as -2.
    const std::string built =
        "https://sso.test/login?email=ann%40example.test&correlationId=-2&clientMarrockId=4000000000";
    const auto transport = boost::system::errc::make_error_code(boost::system::errc::timed_out);
    // The expected text is what the callback below writes down: "ok", the flag, the URL and the
    // data in hex. An inactive answer has no URL, which leaves two spaces in "ok inactive  07".
    // Only an active answer needs a URL, and it must be non-empty and https.
    const struct
    {
        const char* what;
        BCommand answer;
        boost::system::error_code error;
        std::string expected;
        const char* line;
    } cases[] = {
        {"active", QueryAnswer(0, true, &https, "0506"), {}, "ok active " + built + " 0506", ""},
        {"not active, no URL", QueryAnswer(0, false, nullptr, "07"), {}, "ok inactive  07", ""},
        {"not active, no data", QueryAnswer(0, false, nullptr), {}, "ok inactive  none", ""},
        {"active, empty URL", QueryAnswer(0, true, &empty), {}, "failed", "Received invalid command!"},
        {"active, no URL", QueryAnswer(0, true, nullptr), {}, "failed", "Received invalid command!"},
        {"no error code", QueryAnswer(boost::none, true, &https), {}, "failed", "Received invalid command!"},
        {"no active flag", QueryAnswer(0, boost::none, &https), {}, "failed", "Received invalid command!"},
        {"server error",
         QueryAnswer(3, true, &https),
         {},
         "failed",
         "Unable to determine if SSO is active! received error 3"},
        {"other type", QueryAnswer(0, true, &https, "", 3), {}, "failed", "Received invalid type of command!"},
        {"transport", BCommand(), transport, "failed", "Unable to determine if SSO is active! Error was:"},
        // The user would be sent to an unencrypted page.
        {"plain http", QueryAnswer(0, true, &http), {}, "failed", "Received login URL is not https, refused"},
    };
    // One object serves all rows, so a failed query must not hinder the next one.
    const auto auth = Make();
    for (const auto& c : cases)
    {
        std::vector<std::string> outcomes;
        auth->IsSSOActive(
            L"ann@example.test",
            [&](bool ok, bool active, const std::wstring& url, const boost::optional<qxhelper::ByteArrayTuple>& data)
            {
                // A failure comes as inactive, without URL or data, even where the answer itself
                // held an active flag and a URL, as in the row with server error 3.
                if (!ok)
                {
                    EXPECT_FALSE(active);
                    EXPECT_TRUE(url.empty());
                    EXPECT_FALSE(data);
                    outcomes.push_back("failed");
                    return;
                }
                outcomes.push_back(std::string("ok ") + (active ? "active " : "inactive ") + qxstd::ToUtf8(url) + " " +
                                   (data ? Hex(*data) : "none"));
            });
        qxtestlog::LogCapture log;
        // TakeSent() hands over the query with its callback, and calling that callback is the
        // network's answer. The capture is opened first so that lines logged while answering fall
        // inside it.
        const auto sent = network_->TakeSent();
        sent.callback(c.error, c.answer);
        EXPECT_EQ(25u, sent.destination);
        EXPECT_EQ(66, sent.command.GetCommandClass());
        EXPECT_EQ(1, sent.command.GetCommandType());
        EXPECT_EQ(L"ann@example.test", sent.command.GetParamString(1).second);
        // Comparing with a one-element list also catches a callback that is never called or is
        // called twice.
        EXPECT_EQ(std::vector<std::string>{c.expected}, outcomes) << c.what;
        if (*c.line)
        {
            EXPECT_TRUE(log.Contains(c.line)) << c.what << ": " << log.Since();
        }
    }
}

TEST_F(SsoAuthenticationTest, LoginNameIsEscapedSoItCannotAddUrlParameters)
{
    const auto auth = Make();
    EXPECT_EQ(-2, auth->GetCorrelationId());
    std::wstring url;
    // Unescaped, the & and = in this name would add a second correlationId and clientMarrockId to
    // the URL. As %26 and %3D they stay part of the email value, and the only correlationId
    // parameter is the object's own -2.
    auth->IsSSOActive(L"x@y.z&correlationId=1&clientMarrockId=2",
                      [&](bool, bool, const std::wstring& built, const boost::optional<qxhelper::ByteArrayTuple>&)
                      { url = built; });
    const std::wstring base = L"https://sso.test/login";
    network_->Answer(QueryAnswer(0, true, &base));
    EXPECT_EQ(L"https://sso.test/login?email=x%40y.z%26correlationId%3D1%26clientMarrockId%3D2&correlationId=-2"
              L"&clientMarrockId=4000000000",
              url);
}

TEST_F(SsoAuthenticationTest, AnswerForAGoneObjectFails)
{
    auto auth = Make();
    std::vector<bool> outcomes;
    auth->IsSSOActive(L"ann@example.test",
                      [&](bool ok, bool, const std::wstring&, const boost::optional<qxhelper::ByteArrayTuple>&)
                      { outcomes.push_back(ok); });
    // Gives up the test's only pointer while the query is still open. The pending query must not
    // keep the object alive, yet its caller still has to hear of the failure, or it would wait
    // without end.
    auth.reset();
    qxtestlog::LogCapture log;
    const std::wstring base = L"https://sso.test/login";
    network_->Answer(QueryAnswer(0, true, &base));
    EXPECT_EQ(std::vector<bool>{false}, outcomes);
    EXPECT_TRUE(log.Contains("SSOAuthentication::IsSSOActive(): object no longer valid"));
}

TEST_F(SsoAuthenticationTest, NotificationsAreRepliedToAndReachTheWaitingLoginOnce)
{
    Notification valid;
    Notification mismatch;
    mismatch.correlation = -3;
    Notification noToken;
    noToken.tokenHex.clear();
    Notification noResult;
    noResult.result = boost::none;
    Notification noCorrelation;
    noCorrelation.correlation = boost::none;
    Notification failed;
    failed.result = 2;
    failed.tokenHex.clear();
    Notification reply;
    reply.type = 2;

    // A reply of 0 means accepted, 1 refused and -1 no acknowledgement. The failed login is
    // accepted without a token, since only a result of 0 needs one, and it reports state 4 before
    // the cancel callback. A 61/2 command is itself a reply and is not answered with another.
    const struct
    {
        const char* what;
        Notification notification;
        std::int32_t reply;
        std::vector<std::string> calls;
        const char* line;
    } cases[] = {
        {"valid",
         valid,
         0,
         {"login result a1b2 key text"},
         "SSO Login received for user ann@example.test with correlationID -2"},
        // Not this login's: refused, and the login keeps waiting.
        {"other correlation id", mismatch, 1, {}, "mismatch of user correlationID: -3 != -2"},
        {"success without a token", noToken, 1, {}, "Invalid command received!"},
        {"no result", noResult, 1, {}, "Invalid command received!"},
        {"no correlation id", noCorrelation, 1, {}, "Invalid command received!"},
        {"login failed at the provider", failed, 0, {"state 4 ''", "login cancel"}, "SsoLoginCancelled"},
        {"reply type", reply, -1, {}, ""},
    };
    for (const auto& c : cases)
    {
        // Must come before Make() and StartLogin(), which copy the pointer into their callbacks.
        // Each row thus starts with an empty list.
        reported_ = std::make_shared<Reported>();
        const auto auth = Make();
        StartLogin(auth, "login");
        qxtestlog::LogCapture log;
        EXPECT_EQ(c.reply, ReplyOf(network_->Deliver(Notify(c.notification)))) << c.what;
        EXPECT_EQ(c.calls, reported_->Calls()) << c.what;
        if (*c.line)
        {
            EXPECT_TRUE(log.Contains(c.line)) << c.what << ": " << log.Since();
        }
        // The key text goes to the login's callback but must stay out of the log, whether the
        // notification was accepted or refused.
        EXPECT_FALSE(log.Contains("key text")) << c.what;
        // A refused notification leaves the login waiting for the right one.
        const std::size_t before = reported_->Calls().size();
        EXPECT_EQ(0, ReplyOf(network_->Deliver(Notify(valid)))) << c.what;
        // After a refusal the count goes from 0 to 1, because the login is still there to receive
        // the valid notification. After the valid row it stays at 1 and after the failed one at 2,
        // as those logins are already over; the late notification is still accepted.
        EXPECT_EQ(before + (c.calls.empty() ? 1u : 0u), reported_->Calls().size()) << c.what;
    }
}

TEST_F(SsoAuthenticationTest, CancelAndASecondStartDropTheWaitingLogin)
{
    const auto auth = Make();
    // Nothing waits: accepted, nothing else happens.
    EXPECT_EQ(0, ReplyOf(network_->Deliver(Notify(Notification()))));
    EXPECT_TRUE(reported_->Calls().empty());

    StartLogin(auth, "first");
    // Cancel() reports state 4 but does not call the login's own cancel callback, unlike a failure
    // at the provider, which gives both.
    auth->Cancel();
    EXPECT_EQ(0, ReplyOf(network_->Deliver(Notify(Notification()))));
    EXPECT_EQ(std::vector<std::string>{"state 4 ''"}, reported_->Calls());

    reported_->calls.clear();
    StartLogin(auth, "first");
    // The second start replaces the first silently: neither "first cancel" nor a state is
    // reported, and the one notification goes to the second login.
    StartLogin(auth, "second");
    EXPECT_EQ(0, ReplyOf(network_->Deliver(Notify(Notification()))));
    EXPECT_EQ(std::vector<std::string>{"second result a1b2 key text"}, reported_->Calls());
}

TEST_F(SsoAuthenticationTest, ConcurrentNotificationsCompleteTheLoginOnce)
{
    const auto auth = Make();
    // Repeating on one object gives the threads more chances to overlap, and shows that a finished
    // login can be followed by another.
    for (int round = 0; round < 20; ++round)
    {
        reported_->calls.clear();
        StartLogin(auth, "login");
        std::atomic<int> accepted{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back(
                [&]
                {
                    // The EXPECTs inside ReplyOf() run on the worker threads here as well.
                    if (ReplyOf(network_->Deliver(Notify(Notification()))) == 0)
                        ++accepted;
                });
        // The threads refer to locals of this round, so they must end before it does. Joining also
        // makes sure that their reports are in the list before it is compared.
        for (auto& thread : threads)
            thread.join();
        // All four get 0, since a notification that finds no waiting login is accepted too. It is
        // the single result in the list that shows that just one of them completed the login.
        EXPECT_EQ(4, accepted.load());
        EXPECT_EQ(std::vector<std::string>{"login result a1b2 key text"}, reported_->Calls());
    }
}

TEST_F(SsoAuthenticationTest, CreationNeedsAClientIdAndRegistersForNotifications)
{
    // Client id 0 yields a null pointer instead of an object.
    EXPECT_FALSE(SSOAuthentication::Create(0, network_));
    network_->refuseRegistrations = true;
    qxtestlog::LogCapture log;
    // A refused registration is logged but does not stop creation: the caller still gets an
    // object.
    EXPECT_TRUE(SSOAuthentication::Create(1, network_));
    EXPECT_TRUE(log.Contains("SSOAuthentication::RegisterNotificationHandler(): registration"));
    // Two objects draw two ids.
    network_->refuseRegistrations = false;
    // Created without the fixed bytes of Make(), with which both ids would be -2.
    EXPECT_NE(SSOAuthentication::Create(1, network_)->GetCorrelationId(),
              SSOAuthentication::Create(1, network_)->GetCorrelationId());
}

TEST_F(SsoAuthenticationTest, ClearUserTokenEmptiesTheStoredToken)
{
    auto settings = std::make_shared<qxpeers::RecordingUserSettings>();
    // A two-byte token is stored first, so that the size of 0 at the end comes from the clearing
    // and not from a setting that was never there.
    settings->SetValue(L"SsoUserToken", qxhelper::PropertyValue(Tuple(FromHex("0102"))), 0, qxhelper::ChangedByLogic);
    SSOAuthentication::Create(kClientId, network_, settings)->ClearUserToken();
    // Element 0 of the tuple is the size. The object that did the clearing is already gone, so
    // this reads what it left in the shared settings.
    EXPECT_EQ(0u, std::get<0>(settings->GetByteArrayPtrTuple(L"SsoUserToken")));
}

} // namespace
