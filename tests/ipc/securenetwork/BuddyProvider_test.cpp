// Buddy-key requests: the outcome each acknowledgement gives the caller (with
// a secure network the test answers itself), then the same requests through a
// real link to the stand-in device service, whose buddy provider decodes them
// and checks the login token's signature on its own
// (tests/peers/device_service/provider.py).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "SecureNetworkTestSupport.h"
#include "crypto/OnlineAuthToken.h"
#include "crypto/SecureNetworkErrorCode.h"
#include "foundation/commands/BCommand.h"
#include "ipc/link/InterProcessBase.h"
#include "ipc/link/IpcAuthValues.h"
#include "ipc/securenetwork/BuddyProvider.h"
#include "ipc/securenetwork/ProviderRequest.h"
#include "tests/support/DeviceServicePeer.h"
#include "tests/support/LogCapture.h"

namespace
{

using qxhelper::BCommand;
using qxhelper::ByteArrayTuple;
using qxprovidercommunication::BuddyProvider::GetBuddyEncryptionKey;
using qxprovidercommunication::BuddyProvider::SetBuddyEncryptionKey;
using namespace std::chrono_literals;
namespace SecureNetworkErrorCode = qxencrypt::SecureNetworkErrorCode;

// Sends get and set requests for buddy keys and checks the result code and key that reach the
// caller. With ScriptedSecureNetwork a request is only recorded, the test calls the recorded
// acknowledgement callback by hand, and the result goes through a callback wrapper to a
// QueueDispatcher, whose queue the test must run before Outcomes holds anything. The link tests
// keep the token, wrapper and dispatcher but send to a running service. This secret serves both
// ends: MakeToken builds the token with it, and Start gives it to the service for checking the
// signature.
const std::string SessionSecretHex = "00112233445566778899aabbccddeeff0123456789abcdef0123456789abcdef";

// The token has to be valid for a request to get as far as the network: with an invalid one
// Execute ends in result 2 and sends nothing. The parameters are fixed, so each call describes the
// same login.
qxencrypt::OnlineAuthToken MakeToken()
{
    const std::vector<std::uint8_t> secret = qxpeers::HexToBytes(SessionSecretHex);
    qxencrypt::OnlineAuthTokenParameters parameters(1001, 2002, "session text",
                                                    qxhelper::CByteArrayWrapper(secret.data(), secret.size()));
    parameters.SetParameter2(3003);
    return qxencrypt::OnlineAuthToken(parameters);
}

// Copies the text, so a temporary string may be passed. The length comes from the string and not
// from a terminator; an empty text gives the empty key that SetBuddyEncryptionKey refuses.
ByteArrayTuple Bytes(const std::string& text) { return qxhelper::CreateByteArrayTupleCopy(text.data(), text.size()); }

std::string Text(const qxhelper::CByteArrayWrapper& bytes)
{
    return bytes.IsEmpty() ? std::string()
                           : std::string(reinterpret_cast<const char*>(bytes.GetData().get()), bytes.GetSize());
}

// A failed request hands over a tuple without data. The pointer is tested first because a string
// must not be built from a null pointer; such a tuple reads as empty text. The explicit length
// keeps keys that are not text, such as the bytes a1 b2 c3, whole.
std::string Text(const ByteArrayTuple& bytes)
{
    return std::get<1>(bytes) ? std::string(reinterpret_cast<const char*>(std::get<1>(bytes).get()), std::get<0>(bytes))
                              : std::string();
}

// The caller's dispatcher: handlers queue up and run on the test thread.
class QueueDispatcher : public qxclientbase::IDispatcher
{
public:
    // May be called from any thread, such as one that delivers an answer from the link; the lock
    // covers the queue and the notification wakes a RunUntil that is waiting.
    void Post(Handler handler) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(handler));
        m_changed.notify_all();
    }
    // Queues as well instead of running the handler in place. Together with IsCurrent answering
    // false, this leaves RunUntil as the one place where handlers run, so what they write on the
    // test thread needs no lock.
    void Dispatch(Handler handler) override { Post(std::move(handler)); }
    bool IsCurrent() override { return false; }

    // Runs queued handlers until the condition holds or the time-out passes.
    bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s)
    {
        // Fixed once for the whole call, so the time-out covers all the waiting together and does
        // not start again with each handler.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Checked before each handler and without the lock held. As soon as it holds the loop
        // ends, and handlers still queued stay there for a later call.
        while (!condition())
        {
            Handler next;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (!m_changed.wait_until(lock, deadline, [&] { return !m_queue.empty(); }))
                    return condition();
                next = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Runs after the lock is released, because a handler may post another one and Post
            // takes the same mutex, which is not recursive.
            next();
        }
        return true;
    }
    // Runs what is queued now and what that queues in turn.
    void Drain()
    {
        // The deadline has passed at once, yet queued handlers still run: wait_until looks at its
        // predicate before it gives up, and a queue with something in it satisfies it. With two
        // handlers queued, the first of which posts a third, the loop runs three and then finds
        // the queue empty.
        RunUntil(
            [&]
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                return m_queue.empty();
            },
            0ms);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Handler> m_queue;
};

// A secure network the test answers by hand.
class ScriptedSecureNetwork : public qxencrypt::ISecureNetwork
{
public:
    struct Send
    {
        std::uint32_t destination;
        BCommand command;
        AcknowledgeCallback callback;
    };

    void SendBCommand(std::uint32_t destination, const BCommand& command, AcknowledgeCallback callback) override
    {
        // The command is copied, so the test can inspect it after Execute has returned. The
        // callback stays here uncalled until the test takes it out and answers.
        sends.push_back(Send{destination, command, std::move(callback)});
    }
    std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface> RegisterBCommandCallback(
        std::uint8_t, CommandHandler) override
    {
        return {};
    }

    std::vector<Send> sends;
};

// What the caller received, in order.
struct Outcomes
{
    // The result code and the key as text. A set request has no key to return and records an empty
    // one, which lets one table of cases serve both kinds.
    std::vector<std::pair<int, std::string>> got;

    // The handler keeps a plain pointer to this object, so the object has to outlive the handlers
    // still queued for it. The trackee stands for the caller's owner: once it is gone, the result
    // is no longer delivered.
    boost::shared_ptr<GetBuddyEncryptionKey::CallbackWrapperType> GetWrapper(
        const boost::shared_ptr<QueueDispatcher>& dispatcher, const boost::shared_ptr<void>& trackee)
    {
        return GetBuddyEncryptionKey::CallbackWrapperType::Factory(
            dispatcher, trackee,
            [this](GetBuddyEncryptionKey::ResultCode result, ByteArrayTuple key)
            { got.emplace_back(result, Text(key)); },
            L"test get");
    }
    boost::shared_ptr<SetBuddyEncryptionKey::CallbackWrapperType> SetWrapper(
        const boost::shared_ptr<QueueDispatcher>& dispatcher, const boost::shared_ptr<void>& trackee)
    {
        return SetBuddyEncryptionKey::CallbackWrapperType::Factory(
            dispatcher, trackee, [this](SetBuddyEncryptionKey::ResultCode result) { got.emplace_back(result, ""); },
            L"test set");
    }
};

// Builds an acknowledgement of command class 26. Parameter 1, the error code, is read as a decimal
// number and stored as a signed 32-bit value, while the others go in as plain bytes: {1, "5"}, {2,
// "k3"} becomes the number 5 and the two bytes k3.
BCommand Answer(std::uint8_t type, const std::vector<std::pair<std::uint8_t, std::string>>& params)
{
    BCommand answer(type, 26, nullptr);
    for (const auto& p : params)
    {
        if (p.first == 1)
            answer.AddParamValue(1, static_cast<std::int32_t>(std::stoi(p.second)));
        else
            answer.AddParamByteString(p.first, p.second);
    }
    return answer;
}

class BuddyProviderTest : public ::testing::Test
{
protected:
    // Declared first, so it is constructed before the other members and destroyed after them.
    qxtestlog::LogCapture m_log;
    boost::shared_ptr<QueueDispatcher> m_dispatcher = boost::make_shared<QueueDispatcher>();
    // Only its lifetime matters; the number in it is not read.
    boost::shared_ptr<int> m_trackee = boost::make_shared<int>(0);
    std::shared_ptr<ScriptedSecureNetwork> m_network = std::make_shared<ScriptedSecureNetwork>();
    Outcomes m_outcomes;
};

TEST_F(BuddyProviderTest, RequestsCarryTokenBuddyAndKeyToDestination18)
{
    const qxencrypt::OnlineAuthToken token = MakeToken();
    ASSERT_TRUE(token.IsValid());
    GetBuddyEncryptionKey(m_network).Execute(token, {m_outcomes.GetWrapper(m_dispatcher, m_trackee), 4711});
    SetBuddyEncryptionKey(m_network).Execute(token,
                                             {m_outcomes.SetWrapper(m_dispatcher, m_trackee), 4712, Bytes("the key")});
    ASSERT_EQ(2u, m_network->sends.size());

    struct Expected
    {
        std::uint8_t type;
        std::vector<std::uint8_t> ids;
        std::uint32_t buddy;
    };
    // In the order of the two calls above. Both carry the token's data in 1, its signature in 2
    // and the buddy in 3; only the set request adds the key as 4. The matching answers are one
    // type higher: 132 for 131 and 130 for 129.
    const Expected expected[] = {{131, {1, 2, 3, 254}, 4711}, {129, {1, 2, 3, 4, 254}, 4712}};
    for (std::size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        const auto& sent = m_network->sends[i];
        EXPECT_EQ(18u, sent.destination);
        EXPECT_EQ(expected[i].type, sent.command.GetCommandType());
        EXPECT_EQ(26, sent.command.GetCommandClass());
        EXPECT_EQ(expected[i].ids, sent.command.GetParamIds());
        EXPECT_EQ(Text(token.GetData()), Text(sent.command.GetParam(1)));
        EXPECT_EQ(Text(token.GetSignature()), Text(sent.command.GetParam(2)));
        EXPECT_EQ(expected[i].buddy, sent.command.GetParamValue<std::uint32_t>(3).second);
    }
    EXPECT_EQ("the key", Text(m_network->sends[1].command.GetParam(4)));
}

TEST_F(BuddyProviderTest, EachAcknowledgementGivesOneResult)
{
    const auto timeout = SecureNetworkErrorCode::make_error_code(SecureNetworkErrorCode::Timeout);
    struct Case
    {
        const char* name;
        bool get;
        boost::system::error_code error;
        BCommand answer;
        int result;
        std::string key;
        std::vector<std::string> lines;
    };
    // A missing error code counts as success, but a get answer without a key is a failure even
    // with code 0. An error code outweighs a key that comes with it: code 5 with k3 gives result 1
    // and no key. The type must fit the request, so 132, right for a get, fails a set. The lines
    // are fragments that must each be logged once; other log output does not matter, save for the
    // check at the end of the loop.
    const Case cases[] = {
        {"key", true, {}, Answer(132, {{1, "0"}, {2, "k1"}}), 0, "k1", {}},
        {"key without error code", true, {}, Answer(132, {{2, "k2"}}), 0, "k2", {}},
        {"no key",
         true,
         {},
         Answer(132, {{1, "0"}}),
         1,
         "",
         {"GetBuddyEncryptionKey::ExecutegetKeyCallback: missing key parameter",
          "GetBuddyEncryptionKey::ExecutegetKeyCallback: get key failed"}},
        {"provider error",
         true,
         {},
         Answer(132, {{1, "5"}, {2, "k3"}}),
         1,
         "",
         {"GetBuddyEncryptionKey::ExecutegetKeyCallback: Provider returned ErrorCode 5"}},
        {"wrong type",
         true,
         {},
         Answer(133, {{1, "0"}, {2, "k4"}}),
         1,
         "",
         {"ProviderRequest::HandleAck: [Context: GetBuddyEncryptionKey::Execute] protocol error, expected "
          "commandclass 26, commandtype 132, received commandclass 26 commandtype 133 "}},
        {"transport error",
         true,
         timeout,
         BCommand(),
         1,
         "",
         {"GetBuddyEncryptionKey::ExecutegetKeyCallback: unexpected system error 8 (Timeout)"}},
        {"stored", false, {}, Answer(130, {{1, "0"}}), 0, "", {}},
        {"store refused",
         false,
         {},
         Answer(130, {{1, "5"}}),
         1,
         "",
         {"SetBuddyEncryptionKey::ExecutesetKeyCallback: Provider returned ErrorCode 5",
          "SetBuddyEncryptionKey::ExecutesetKeyCallback: set key failed"}},
        {"store answered as get",
         false,
         {},
         Answer(132, {{1, "0"}}),
         1,
         "",
         {"expected commandclass 26, commandtype 130, received commandclass 26 commandtype 132"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Counting starts again here, so a line logged by an earlier case cannot satisfy or spoil
        // this one.
        m_log.Mark();
        m_network->sends.clear();
        m_outcomes.got.clear();
        if (c.get)
            GetBuddyEncryptionKey(m_network).Execute(MakeToken(), {m_outcomes.GetWrapper(m_dispatcher, m_trackee), 7});
        else
            SetBuddyEncryptionKey(m_network).Execute(MakeToken(),
                                                     {m_outcomes.SetWrapper(m_dispatcher, m_trackee), 7, Bytes("k")});
        ASSERT_EQ(1u, m_network->sends.size());
        // The callback is taken out and the record cleared, so the test holds it alone. Setting it
        // to null after the call destroys it and what it owns before the log is read, which gives
        // a complaint about an uncalled wrapper the chance to show up.
        auto callback = std::move(m_network->sends[0].callback);
        m_network->sends.clear();
        callback(c.error, c.answer);
        callback = nullptr;
        ASSERT_TRUE(m_dispatcher->RunUntil([&] { return !m_outcomes.got.empty(); }));
        // The wait above ends with the first result. Running the rest of the queue brings out a
        // second one, if there is any, before the count is checked.
        m_dispatcher->Drain();
        ASSERT_EQ(1u, m_outcomes.got.size());
        EXPECT_EQ(c.result, m_outcomes.got[0].first);
        EXPECT_EQ(c.key, m_outcomes.got[0].second);
        for (const std::string& line : c.lines)
            EXPECT_EQ(1u, m_log.Count(line)) << line << "\n" << m_log.Since();
        EXPECT_EQ(0u, m_log.Count("was not called")) << m_log.Since();
    }
}

TEST_F(BuddyProviderTest, InvalidArgumentsAreRefusedWithoutSending)
{
    const qxencrypt::OnlineAuthToken invalidToken;
    struct Case
    {
        const char* name;
        bool get;
        bool validToken;
        std::uint32_t buddy;
        std::string key;
        const char* line;
    };
    const Case cases[] = {
        {"get, invalid token", true, false, 7, "", "GetBuddyEncryptionKey::Execute: loginToken is not valid"},
        {"get, buddy 0", true, true, 0, "", "GetBuddyEncryptionKey::Execute: buddyID is not valid"},
        {"set, invalid token", false, false, 7, "k", "SetBuddyEncryptionKey::Execute: loginToken is not valid"},
        {"set, buddy 0", false, true, 0, "k", "SetBuddyEncryptionKey::Execute: buddyID is not valid"},
        {"set, empty key", false, true, 7, "", "SetBuddyEncryptionKey::Execute: key is empty"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_log.Mark();
        m_outcomes.got.clear();
        const qxencrypt::OnlineAuthToken token = c.validToken ? MakeToken() : invalidToken;
        if (c.get)
            GetBuddyEncryptionKey(m_network).Execute(token, {m_outcomes.GetWrapper(m_dispatcher, m_trackee), c.buddy});
        else
            SetBuddyEncryptionKey(m_network).Execute(
                token, {m_outcomes.SetWrapper(m_dispatcher, m_trackee), c.buddy, Bytes(c.key)});
        // Nothing here answers from another thread, so the refusal has to be in the queue by the
        // time Execute returns, and no waiting is needed.
        m_dispatcher->Drain();
        EXPECT_TRUE(m_network->sends.empty());
        ASSERT_EQ(1u, m_outcomes.got.size());
        // Result 2 is for arguments refused up front; a request that fails later gives 1.
        EXPECT_EQ(2, m_outcomes.got[0].first);
        EXPECT_EQ("", m_outcomes.got[0].second);
        EXPECT_EQ(1u, m_log.Count(c.line)) << m_log.Since();
    }

    // Without a wrapper there is nobody to tell: a log line, nothing sent.
    m_log.Mark();
    GetBuddyEncryptionKey(m_network).Execute(MakeToken(), {nullptr, 7});
    SetBuddyEncryptionKey(m_network).Execute(MakeToken(), {nullptr, 7, Bytes("k")});
    EXPECT_TRUE(m_network->sends.empty());
    EXPECT_EQ(1u, m_log.Count("GetBuddyEncryptionKey::Execute: cbWrapper is null"));
    EXPECT_EQ(1u, m_log.Count("SetBuddyEncryptionKey::Execute: cbWrapper is null"));
}

TEST_F(BuddyProviderTest, NoSecureNetworkFailsThroughTheResultHandler)
{
    // Neither an own secure network nor a process-wide one (none installed,
    // then one that has none to give).
    const qxinterprocessbase::SecureNetworkAccessorFunction accessors[] = {
        {}, [] { return std::shared_ptr<qxinterprocessbase::SecureNetwork>(); }};
    for (const auto& accessor : accessors)
    {
        qxinterprocessbase::SetSecureNetworkAccessor(accessor);
        m_log.Mark();
        m_outcomes.got.clear();
        // With no network of its own, the request asks the process-wide accessor set above.
        // Finding none there is a failure, result 1, and not a refused argument, and it still
        // arrives through the dispatcher.
        GetBuddyEncryptionKey(nullptr).Execute(MakeToken(), {m_outcomes.GetWrapper(m_dispatcher, m_trackee), 7});
        SetBuddyEncryptionKey(nullptr).Execute(MakeToken(),
                                               {m_outcomes.SetWrapper(m_dispatcher, m_trackee), 7, Bytes("k")});
        ASSERT_TRUE(m_dispatcher->RunUntil([&] { return m_outcomes.got.size() == 2; }));
        EXPECT_EQ(1, m_outcomes.got[0].first);
        EXPECT_EQ(1, m_outcomes.got[1].first);
        EXPECT_EQ(1u, m_log.Count("SendToProvider: [Context: GetBuddyEncryptionKey::Execute] invalid SecureNetwork"));
        EXPECT_EQ(1u, m_log.Count("SendToProvider: [Context: SetBuddyEncryptionKey::Execute] invalid SecureNetwork"));
        EXPECT_EQ(1u, m_log.Count("get key failed"));
        EXPECT_EQ(1u, m_log.Count("set key failed"));
    }
    // The accessor is shared by the whole process, so it is cleared for the tests that run after
    // this one.
    qxinterprocessbase::SetSecureNetworkAccessor({});
}

TEST_F(BuddyProviderTest, ResultForAGoneOwnerIsDropped)
{
    GetBuddyEncryptionKey(m_network).Execute(MakeToken(), {m_outcomes.GetWrapper(m_dispatcher, m_trackee), 7});
    ASSERT_EQ(1u, m_network->sends.size());
    // Released between sending and answering. The answer below is a good one with a key, so an
    // empty record can only come from the missing owner.
    m_trackee.reset();
    auto callback = std::move(m_network->sends[0].callback);
    m_network->sends.clear();
    callback({}, Answer(132, {{1, "0"}, {2, "k"}}));
    callback = nullptr;
    // Whatever was posted runs now, so the check that follows shows a dropped result and not one
    // still waiting in the queue.
    m_dispatcher->Drain();
    EXPECT_TRUE(m_outcomes.got.empty());
}

// ---- through the link, against the stand-in's buddy provider ----------------------------------------------------

class BuddyProviderOverLinkTest : public ::testing::Test
{
protected:
    // The argument is pasted into the JSON object right after the secret, so it has to be empty or
    // begin with a comma, as in the tests below, where it adds a "keys" member. The service is
    // made first because the link is started against it.
    void Start(const std::string& providerMembers)
    {
        m_service = std::make_unique<qxpeers::DeviceService>(qxpeers::MakeDeviceServiceScenario(
            qxinterprocessbase::IpcAuthValues::GetVerificationValueHex(),
            qxinterprocessbase::IpcAuthValues::GetAnswerValueHex(),
            R"("provider": {"session_secret": ")" + SessionSecretHex + "\"" + providerMembers + "}"));
        m_link = std::make_shared<securenetworktest::SecureNetworkLink>();
        securenetworktest::StartLink(*m_service, m_link);
    }

    void TearDown() override
    {
        // The test for null covers a Start that did not get as far as making the link. The
        // shutdown comes while the service still exists, as the members are destroyed only after
        // TearDown.
        if (m_link)
            m_link->ShutdownIPC(qxinterprocessbase::DisconnectReason_Logoff);
        qxinterprocessbase::InterProcessBase::SetProcessInstance(nullptr);
    }

    // Sends one request and runs the dispatcher until its result is in, for at most 20 seconds. If
    // none comes, the expectation fails and the pair holds -1, which is none of the result codes
    // 0, 1 and 2 that these tests expect.
    std::pair<int, std::string> Get(std::uint32_t buddy)
    {
        Outcomes outcomes;
        GetBuddyEncryptionKey(m_link->m_secureNetwork)
            .Execute(m_token, {outcomes.GetWrapper(m_dispatcher, m_trackee), buddy});
        EXPECT_TRUE(m_dispatcher->RunUntil([&] { return !outcomes.got.empty(); })) << m_service->RecordText();
        return outcomes.got.empty() ? std::make_pair(-1, std::string()) : outcomes.got[0];
    }

    int Set(std::uint32_t buddy, const std::string& key)
    {
        Outcomes outcomes;
        SetBuddyEncryptionKey(m_link->m_secureNetwork)
            .Execute(m_token, {outcomes.SetWrapper(m_dispatcher, m_trackee), buddy, Bytes(key)});
        EXPECT_TRUE(m_dispatcher->RunUntil([&] { return !outcomes.got.empty(); })) << m_service->RecordText();
        return outcomes.got.empty() ? -1 : outcomes.got[0].first;
    }

    const qxencrypt::OnlineAuthToken m_token = MakeToken();
    boost::shared_ptr<QueueDispatcher> m_dispatcher = boost::make_shared<QueueDispatcher>();
    boost::shared_ptr<int> m_trackee = boost::make_shared<int>(0);
    // Declared before the link, so it is destroyed after the fixture has let go of the link.
    std::unique_ptr<qxpeers::DeviceService> m_service;
    std::shared_ptr<securenetworktest::SecureNetworkLink> m_link;
};

TEST_F(BuddyProviderOverLinkTest, KeysAreStoredAndFetchedWithAVerifiedToken)
{
    Start(R"(, "keys": {"4711": "a1b2c3"})");
    // The service is given the key as hex, and the caller gets it as raw bytes: a1b2c3 arrives as
    // three bytes.
    EXPECT_EQ(std::make_pair(0, std::string("\xa1\xb2\xc3")), Get(4711));
    EXPECT_EQ(0, Set(4712, "new key"));
    EXPECT_EQ(std::make_pair(0, std::string("new key")), Get(4712));

    ASSERT_TRUE(m_service->Sync());
    std::vector<qxpeers::DeviceServiceRecord> requests;
    for (const auto& r : m_service->Records())
        if (r.kind == "event" && r.name == "provider_request")
            requests.push_back(r);
    // One record for each call above: get 4711, set 4712, get 4712. Each call waits for its result
    // before the next is sent, so the order is fixed and index 1 below is the set request.
    ASSERT_EQ(3u, requests.size()) << m_service->RecordText();
    const std::vector<long long> getIds = {1, 2, 3, 254};
    const std::vector<long long> setIds = {1, 2, 3, 4, 254};
    for (const auto& request : requests)
    {
        EXPECT_TRUE(request.json["signature_ok"].Bool()) << m_service->RecordText();
        EXPECT_EQ(26, request.json["command_class"].Int());
        const bool isSet = request.json["command_type"].Int() == 129;
        std::vector<long long> ids;
        for (std::size_t i = 0; i < request.json["param_ids"].Size(); ++i)
            ids.push_back(request.json["param_ids"][i].Int());
        EXPECT_EQ(isSet ? setIds : getIds, ids);
    }
    EXPECT_EQ(4712, requests[1].json["buddy_id"].Int());
    // The service records the key as hex, so the expected text is converted the same way.
    EXPECT_EQ(qxpeers::BytesToHex(std::vector<std::uint8_t>{'n', 'e', 'w', ' ', 'k', 'e', 'y'}),
              requests[1].json["key"].Str());
}

TEST_F(BuddyProviderOverLinkTest, ProviderFailuresGiveResult1)
{
    Start(R"(, "keys": {"7": "aa"})");
    // Well below the 20 seconds that Get waits, so in the silent mode the time-out's result
    // arrives while Get is still running the dispatcher.
    m_link->m_secureNetwork->SetAcknowledgeTimeout(1500ms);
    struct Case
    {
        const char* mode;
        const char* line;
    };
    // The scripted failures again, this time produced by the service: error code 5, type 133 where
    // 132 is expected, an answer without the key, and no answer at all. Each gives result 1 with
    // an empty key, so the log line is what tells them apart.
    const Case cases[] = {
        {"error", "Provider returned ErrorCode 5"},
        {"wrong_type", "received commandclass 26 commandtype 133"},
        {"no_key", "missing key parameter"},
        {"silent", "unexpected system error 8 (Timeout)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        // New for each mode, so that the count of one covers this request alone.
        qxtestlog::LogCapture log;
        m_service->Control(std::string(R"({"op":"provider_mode","mode":")") + c.mode + "\"}");
        ASSERT_TRUE(m_service->Sync());
        EXPECT_EQ(std::make_pair(1, std::string()), Get(7));
        EXPECT_EQ(1u, log.Count(c.line)) << log.Since();
    }
    // Same link, same key: after four failures, the time-out among them, the next request must
    // still succeed and return the byte aa.
    m_service->Control(R"({"op":"provider_mode","mode":"normal"})");
    ASSERT_TRUE(m_service->Sync());
    EXPECT_EQ(std::make_pair(0, std::string("\xaa")), Get(7));
}

} // namespace
