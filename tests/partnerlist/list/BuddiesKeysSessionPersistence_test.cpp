// The buddy keys of a login against a secure network the test answers by
// hand: what goes to the buddy provider and when, what the cache keeps, and
// that every operation ends in exactly one of its callbacks. Keys are proven
// with a second key ring of the same account that holds the group keys the
// server would hand out.

#include "partnerlist/list/BuddiesKeysSessionPersistence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/signals2/signal.hpp>

#include "account/session/IAccountSession.h"
#include "crypto/CipherAESGCM.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/OnlineAuthToken.h"
#include "crypto/OnlineAuthTokenParameters.h"
#include "crypto/RandomSource.h"
#include "foundation/commands/BCommand.h"
#include "partnerlist/core/IPListComputerCommandRouter.h"
#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListComputerDependecy.h"
#include "partnerlist/list/PartnerList.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/PListTestBundle.h"
#include "tests/support/ScriptedSecureNetwork.h"
#include "tests/support/SecretLogScan.h"

namespace
{

using qxguibackend::Account::LoginState;
using qxhelper::BCommand;
using qxhelper::ByteArrayTuple;
using qxmodellocator::BuddiesKeysSessionPersistence;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMarrockID;
using qxpartnerlist::Detail::PartnerList;
using qxpartnerlist::Detail::PListComputer;
using qxpartnerlist::Detail::PListComputerData;

constexpr std::uint32_t kKeysBuddy = 1001;
constexpr std::uint32_t kKeysOtherBuddy = 1002;
constexpr std::uint32_t kKeysGroup = 5;
constexpr std::uint32_t kKeysNewGroup = 6;
constexpr std::uint32_t kKeysAbsentBuddy = 77;

ByteArrayTuple TextBytes(const std::string& text) { return qxhelper::CreateByteArrayTupleCopy(text.data(), text.size()); }

std::string Text(const ByteArrayTuple& bytes)
{
    return std::get<1>(bytes) ? std::string(reinterpret_cast<const char*>(std::get<1>(bytes).get()), std::get<0>(bytes))
                              : std::string();
}

bool Same(const ByteArrayTuple& a, const ByteArrayTuple& b) { return Text(a) == Text(b); }

class KeysRouter : public qxpartnerlist::Detail::IPListComputerCommandRouter
{
public:
    void RegisterCommandReceiver(std::uint32_t,
                                 const boost::weak_ptr<qxpartnerlist::Detail::IPListComputerCommandReceiver>&) override
    {
    }
    void DeregisterCommandReceiver(std::uint32_t) override {}
};

// The list as the keys see it: only the computer lookup matters.
class KeysList : public PartnerList
{
public:
    explicit KeysList(const DependencyPtr& dependency) : PartnerList(dependency, nullptr, nullptr, nullptr) {}

    boost::shared_ptr<qxpartnerlist::IPListComputer> GetComputerByID(PListComputerID id) const override
    {
        const auto found = computers.find(id.GetValue());
        return found != computers.end() ? found->second : nullptr;
    }

    std::map<std::uint32_t, boost::shared_ptr<PListComputer>> computers;
};

// The current session: answers run on a hand-run dispatcher; tokens are
// signed unless the test says otherwise.
class KeysSession : public qxguibackend::Account::IAccountSession
{
public:
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> dispatcher =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    std::shared_ptr<const qxguibackend::Account::IAccountSessionData> data;
    bool signTokens = true;
    mutable std::vector<std::string> purposes;

    boost::signals2::connection ConnectStateChanged(StateChangedHandler) override { return {}; }
    boost::signals2::connection ConnectConnected(ConnectedHandler) override { return {}; }
    boost::signals2::connection ConnectDisconnectAnnounced(DisconnectAnnouncedHandler) override { return {}; }
    std::shared_ptr<const qxguibackend::Account::IAccountSessionData> GetSessionData() const override { return data; }
    boost::shared_ptr<qxclientbase::IDispatcher> GetDispatcher() const override { return dispatcher; }
    bool VerifyIncomingCommand(const qxhelper::BCommandPtr&) const override { return false; }
    qxencrypt::OnlineAuthToken CreateOnlineAuthToken(const std::string& purpose, std::uint32_t,
                                                     const boost::optional<std::uint32_t>&) const override
    {
        purposes.push_back(purpose);
        if (!signTokens)
            return {};
        const std::string secret(32, '\x5a');
        qxencrypt::OnlineAuthTokenParameters parameters(4711, 99, purpose,
                                                        qxhelper::CByteArrayWrapper(secret.data(), secret.size()));
        parameters.SetParameter2(1);
        return qxencrypt::OnlineAuthToken(parameters);
    }
};

class KeysRoot : public qxpartnerlist::Detail::IBuddiesKeysBackendRoot
{
public:
    boost::signals2::signal<void(LoginState, const qxguibackend::ErrorCode&)> loginState;
    LoginState state = LoginState::LoggedIn;
    std::shared_ptr<KeysSession> session;
    boost::shared_ptr<qxpartnerlist::IPartnerList> list;

    boost::signals2::connection ConnectLoginStateChanged(LoginStateHandler handler) override
    {
        return loginState.connect(handler);
    }
    LoginState GetLoginState() const override { return state; }
    std::shared_ptr<qxguibackend::Account::IAccountSession> GetCurrentSession() const override { return session; }
    boost::shared_ptr<qxpartnerlist::IPartnerList> GetPartnerList() const override { return list; }

    void Signal(LoginState now)
    {
        state = now;
        loginState(now, qxguibackend::ErrorCode(0));
    }
};

// What a caller heard, in order: "result <bytes>", "key <bytes>", "key empty"
// or "error".
struct Heard
{
    std::vector<std::string> events;
    std::vector<ByteArrayTuple> bytes;

    qxpartnerlist::Detail::IBuddiesEncryptionDecryptionHelper::ResultHandler Result()
    {
        return [this](const ByteArrayTuple& data)
        {
            events.push_back("result");
            bytes.push_back(data);
        };
    }
    qxpartnerlist::Detail::IBuddiesKeysMoveHandler::KeyHandler Key()
    {
        return [this](const qxhelper::CByteArrayWrapper& key)
        {
            events.push_back(key.IsEmpty() ? "key empty" : "key");
            bytes.push_back(key.ToByteArrayTuple());
        };
    }
    std::function<void()> Error()
    {
        return [this] { events.push_back("error"); };
    }
};

class BuddiesKeysTest : public ::testing::Test
{
public:
    qxtestlog::LogCapture log;
    qxpltest::PListTestBundle bundle;
    std::shared_ptr<qxsntest::ScriptedSecureNetwork> network = std::make_shared<qxsntest::ScriptedSecureNetwork>();
    std::shared_ptr<KeysSession> session = std::make_shared<KeysSession>();
    std::shared_ptr<KeysRoot> root = std::make_shared<KeysRoot>();
    boost::shared_ptr<KeysList> list;
    std::shared_ptr<BuddiesKeysSessionPersistence> keys;
    // The group keys as the server hands them out, for the second key ring.
    ByteArrayTuple groupBlob;
    ByteArrayTuple newGroupBlob;
    Heard heard;

    void SetUp() override
    {
        groupBlob = bundle.data->encryption->CreateGroupKey(kKeysGroup);
        newGroupBlob = bundle.data->encryption->CreateGroupKey(kKeysNewGroup);
        list = boost::make_shared<KeysList>(bundle.dependency);
        AddComputer(kKeysBuddy, kKeysGroup);
        AddComputer(kKeysOtherBuddy, kKeysGroup);
        session->data = bundle.data;
        root->session = session;
        root->list = list;
        keys = BuddiesKeysSessionPersistence::Create(network);
        keys->InitializeWithBackendRoot(root);
        root->Signal(LoginState::LoggedIn);
    }

    void AddComputer(std::uint32_t id, std::uint32_t group)
    {
        const PListComputerData data(PListComputerID(id), PListMarrockID(500 + id), PListGroupID(group), L"pc",
                                     qxpartnerlist::PListOnlineStateDetails(0, 0), {}, {}, {}, 1, 0, 0, false,
                                     qxpartnerlist::PListConnectionData());
        list->computers[id] = PListComputer::Create(boost::make_shared<qxpartnerlist::Detail::PListComputerDependecy>(
                                                        bundle.dependency, boost::make_shared<KeysRouter>()),
                                                    data);
    }

    // A second key ring of the account that knows the groups' keys.
    std::shared_ptr<qxencrypt::BuddyDataEncryption> ServerRing()
    {
        auto ring = qxpltest::MakeKeyRing();
        ring->ImportGroupKey(kKeysGroup, groupBlob);
        ring->ImportGroupKey(kKeysNewGroup, newGroupBlob);
        return ring;
    }

    // A buddy key wrapped for a group, as the provider would keep it, and its
    // plain blob.
    std::pair<ByteArrayTuple, ByteArrayTuple> ServerKey(std::uint32_t group)
    {
        const qxencrypt::CryptoKeyAES key(qxencrypt::RandomSource(), true);
        const ByteArrayTuple plain = key.ExportKey();
        return {ServerRing()->EncryptWithGroupKey(group, plain, qxencrypt::BlockCipherModeGCM), plain};
    }

    // The plain blob a wrapped key holds under a group, as the server opens it.
    ByteArrayTuple Unwrap(const ByteArrayTuple& wrapped, std::uint32_t group)
    {
        return ServerRing()->DecryptKeyWithGroupKey(group, wrapped, qxencrypt::BlockCipherModeGCM)->ExportKey();
    }

    BCommand Fail()
    {
        const BCommand request =
            network->Answer(BCommand(), boost::system::errc::make_error_code(boost::system::errc::timed_out));
        session->dispatcher->RunAll();
        return request;
    }
    // Runs the whole exchange for a new key: get answered empty, set answered
    // with result. Returns the key the set request carried.
    ByteArrayTuple AnswerWithNewKey(std::int32_t setResult = 0)
    {
        const BCommand get = AnswerNext(0);
        EXPECT_EQ(get.GetCommandType(), 131);
        const BCommand set = AnswerNext(setResult);
        EXPECT_EQ(set.GetCommandType(), 129);
        return set.GetParam(4);
    }

    // Acknowledges the oldest request with the result; a successful get
    // carries the key, empty when the provider has none.
    BCommand AnswerNext(std::int32_t result, const ByteArrayTuple& key = {}, bool keyParam = true)
    {
        if (network->SentCount() == 0)
        {
            ADD_FAILURE() << "no provider request to answer";
            return BCommand();
        }
        auto sent = network->TakeSent();
        BCommand answer(static_cast<std::uint8_t>(sent.command.GetCommandType() + 1), 26, nullptr);
        answer.AddParamValue(1, result);
        if (sent.command.GetCommandType() == 131 && result == 0 && keyParam)
            answer.AddParamByteArray(2, key);
        sent.callback({}, answer);
        session->dispatcher->RunAll();
        return sent.command;
    }

    // The data an envelope holds, opened by hand with the plain buddy key.
    std::string OpenEnvelope(const ByteArrayTuple& envelopeBytes, const ByteArrayTuple& plainBuddyKey)
    {
        const BCommand envelope = BCommand::CreateFromByteArray(envelopeBytes);
        EXPECT_EQ(envelope.GetCommandType(), 1);
        EXPECT_EQ(envelope.GetCommandClass(), 0);
        EXPECT_EQ(envelope.GetParamIds(), (std::vector<std::uint8_t>{1, 2}));
        const auto open = [](const ByteArrayTuple& keyBlob, const ByteArrayTuple& sealed)
        {
            return qxencrypt::CipherAESGCM(boost::make_shared<qxencrypt::CryptoKeyAES>(keyBlob))
                .Decrypt(sealed, qxencrypt::RandomSource());
        };
        return Text(open(open(plainBuddyKey, envelope.GetParam(1)), envelope.GetParam(2)));
    }
};

TEST_F(BuddiesKeysTest, SealingForABuddyWithoutServerKeyCreatesAndStoresOneUnderItsGroupKey)
{
    keys->EncryptBuddyData(kKeysBuddy, TextBytes("remote secret"), heard.Result(), heard.Error());
    ASSERT_EQ(network->SentCount(), 1u);
    EXPECT_TRUE(heard.events.empty());

    const BCommand get = AnswerNext(0);
    EXPECT_EQ(get.GetCommandType(), 131);
    EXPECT_EQ(get.GetCommandClass(), 26);
    EXPECT_EQ(get.GetParamValue<std::uint32_t>(3).second, kKeysBuddy);
    EXPECT_TRUE(get.HasParam(1) && get.HasParam(2)) << "the request proves the session with its token";
    ASSERT_EQ(network->SentCount(), 1u) << "no key at the server: a new one is stored";
    EXPECT_TRUE(heard.events.empty()) << "nothing is sealed before the key is stored";

    const BCommand set = AnswerNext(0);
    EXPECT_EQ(set.GetCommandType(), 129);
    EXPECT_EQ(set.GetParamValue<std::uint32_t>(3).second, kKeysBuddy);
    // The stored key opens under the buddy's group key (GCM) to an AES-256 key blob.
    const ByteArrayTuple plain = Unwrap(set.GetParam(4), kKeysGroup);
    ASSERT_EQ(std::get<0>(plain), 8u + 32u);
    EXPECT_EQ(std::get<1>(plain)[0], 8);
    EXPECT_EQ(std::get<1>(plain)[2], 32);
    EXPECT_EQ(std::get<1>(plain)[6], 2) << "key type AES";

    ASSERT_EQ(heard.events, (std::vector<std::string>{"result"}));
    EXPECT_EQ(OpenEnvelope(heard.bytes[0], plain), "remote secret");
    EXPECT_EQ(session->purposes, (std::vector<std::string>(2, "JfrslIzjsbymp_JghyxfweexXyd")));

    // The key is cached now: the envelope opens again without a request, at once.
    keys->DecryptBuddyData(kKeysBuddy, heard.bytes[0], heard.Result(), heard.Error());
    EXPECT_EQ(network->SentCount(), 0u);
    ASSERT_EQ(heard.events.size(), 2u);
    EXPECT_EQ(Text(heard.bytes[1]), "remote secret");
    keys->EncryptBuddyData(kKeysBuddy, TextBytes("again"), heard.Result(), heard.Error());
    EXPECT_EQ(network->SentCount(), 0u);
    ASSERT_EQ(heard.events.size(), 3u);
    EXPECT_EQ(OpenEnvelope(heard.bytes[2], plain), "again");

    qxtestlog::SecretLogScan scan;
    scan.AddBytes("buddy key", plain);
    scan.AddBytes("stored key", set.GetParam(4));
    EXPECT_TRUE(scan.Check(log.Lines()));
}

TEST_F(BuddiesKeysTest, AKeyTheServerHoldsOpensWhatWasSealedWithIt)
{
    const auto serverKey = ServerKey(kKeysGroup);
    // An envelope sealed elsewhere under the server's key.
    const auto seal = [](const ByteArrayTuple& keyBlob, const ByteArrayTuple& data)
    {
        return qxencrypt::CipherAESGCM(boost::make_shared<qxencrypt::CryptoKeyAES>(keyBlob))
            .Encrypt(data, qxencrypt::RandomSource());
    };
    const qxencrypt::CryptoKeyAES messageKey(qxencrypt::RandomSource(), false);
    BCommand envelope(1);
    envelope.AddParamByteArray(1, seal(serverKey.second, messageKey.ExportKey()));
    envelope.AddParamByteArray(2, seal(messageKey.ExportKey(), TextBytes("from elsewhere")));

    keys->DecryptBuddyData(kKeysBuddy, envelope.Serialize(), heard.Result(), heard.Error());
    AnswerNext(0, serverKey.first);
    EXPECT_EQ(network->SentCount(), 0u) << "a key the server holds is never replaced";
    ASSERT_EQ(heard.events, (std::vector<std::string>{"result"}));
    EXPECT_EQ(Text(heard.bytes[0]), "from elsewhere");
}

// Envelopes that do not open end in the error callback; one without data
// opens to empty data.
TEST_F(BuddiesKeysTest, EnvelopesThatDoNotOpenEndInError)
{
    const auto serverKey = ServerKey(kKeysGroup);
    keys->EncryptBuddyData(kKeysBuddy, TextBytes("payload"), heard.Result(), heard.Error());
    AnswerNext(0, serverKey.first);
    ASSERT_EQ(heard.events, (std::vector<std::string>{"result"}));
    const BCommand good = BCommand::CreateFromByteArray(heard.bytes[0]);

    BCommand noData(1);
    noData.AddParamByteArray(1, good.GetParam(1));
    BCommand noKey(1);
    noKey.AddParamByteArray(2, good.GetParam(2));
    BCommand wrongTag = good;
    ByteArrayTuple tampered =
        qxhelper::CreateByteArrayTupleCopy(std::get<1>(good.GetParam(2)).get(), std::get<0>(good.GetParam(2)));
    std::get<1>(tampered)[std::get<0>(tampered) - 1] ^= 1;
    wrongTag.AddParamByteArray(2, tampered);

    struct Case
    {
        const char* name;
        ByteArrayTuple envelope;
        std::string expected;
    };
    const Case cases[] = {
        {"no data", noData.Serialize(), "result "},
        {"no key blob", noKey.Serialize(), "error"},
        {"wrong tag", wrongTag.Serialize(), "error"},
        {"no envelope", TextBytes("\x01\x05garbage"), "error"},
    };
    for (const auto& c : cases)
    {
        Heard one;
        log.Mark();
        keys->DecryptBuddyData(kKeysBuddy, c.envelope, one.Result(), one.Error());
        ASSERT_EQ(one.events.size(), 1u) << c.name;
        EXPECT_EQ(one.events[0] == "result" ? "result " + Text(one.bytes[0]) : one.events[0], c.expected) << c.name;
        if (c.expected == "error")
        {
            EXPECT_TRUE(log.Contains("BuddiesKeysSessionPersistence::DecryptBuddyData:  exception: ")) << c.name;
        }
    }
    EXPECT_EQ(network->SentCount(), 0u);
}

// A move of a cached key re-wraps it for the new group without asking the
// provider and forgets it; uncached keys are fetched first and never created.
TEST_F(BuddiesKeysTest, MovesRewrapTheKeyForTheNewGroupAndForgetIt)
{
    const auto serverKey = ServerKey(kKeysGroup);

    // Cached by a first use.
    keys->EncryptBuddyData(kKeysBuddy, TextBytes("x"), heard.Result(), heard.Error());
    AnswerNext(0, serverKey.first);
    keys->HandleMoveBuddy(kKeysBuddy, kKeysNewGroup, heard.Key(), heard.Error());
    EXPECT_EQ(network->SentCount(), 0u) << "a cached key moves without a request";
    ASSERT_EQ(heard.events, (std::vector<std::string>{"result", "key"}));
    EXPECT_TRUE(Same(Unwrap(heard.bytes[1], kKeysNewGroup), serverKey.second));

    // Dropped from the cache: the next use asks again.
    keys->EncryptBuddyData(kKeysBuddy, TextBytes("x"), heard.Result(), heard.Error());
    EXPECT_EQ(network->SentCount(), 1u);
    AnswerNext(0, serverKey.first);

    // Not cached: fetched, re-wrapped, forgotten.
    Heard uncached;
    keys->HandleMoveBuddy(kKeysOtherBuddy, kKeysNewGroup, uncached.Key(), uncached.Error());
    const auto otherKey = ServerKey(kKeysGroup);
    EXPECT_EQ(AnswerNext(0, otherKey.first).GetCommandType(), 131);
    ASSERT_EQ(uncached.events, (std::vector<std::string>{"key"}));
    EXPECT_TRUE(Same(Unwrap(uncached.bytes[0], kKeysNewGroup), otherKey.second));

    // No key at the server: an empty key, nothing created or stored.
    Heard none;
    keys->HandleMoveBuddy(kKeysOtherBuddy, kKeysNewGroup, none.Key(), none.Error());
    AnswerNext(0);
    EXPECT_EQ(network->SentCount(), 0u) << "a move never creates a key";
    EXPECT_EQ(none.events, (std::vector<std::string>{"key empty"}));
    keys->HandleMoveBuddy(kKeysOtherBuddy, kKeysNewGroup, none.Key(), none.Error());
    EXPECT_EQ(network->SentCount(), 1u) << "the empty entry was dropped with the move";
    AnswerNext(0);

    // The server moved the buddy itself: the cached key is forgotten.
    keys->EncryptBuddyData(kKeysBuddy, TextBytes("x"), heard.Result(), heard.Error());
    EXPECT_EQ(network->SentCount(), 0u) << "cached";
    keys->DropCachedKey(kKeysBuddy);
    keys->EncryptBuddyData(kKeysBuddy, TextBytes("x"), heard.Result(), heard.Error());
    EXPECT_EQ(network->SentCount(), 1u);
}

TEST_F(BuddiesKeysTest, AnyLoginStateSignalEmptiesTheCache)
{
    const auto serverKey = ServerKey(kKeysGroup);
    for (const LoginState state : {LoginState::LoggedIn, LoginState::LoggingIn, LoginState::LoggedOut})
    {
        keys->EncryptBuddyData(kKeysBuddy, TextBytes("x"), heard.Result(), heard.Error());
        if (network->SentCount() == 1)
            AnswerNext(0, serverKey.first);
        keys->EncryptBuddyData(kKeysBuddy, TextBytes("x"), heard.Result(), heard.Error());
        EXPECT_EQ(network->SentCount(), 0u) << "cached before the signal";
        root->Signal(state);
        keys->EncryptBuddyData(kKeysBuddy, TextBytes("x"), heard.Result(), heard.Error());
        EXPECT_EQ(network->SentCount(), 1u) << "asked again after signal " << static_cast<int>(state);
        AnswerNext(0, serverKey.first);
        root->Signal(LoginState::LoggedIn);
    }
    for (const auto& e : heard.events)
        EXPECT_EQ(e, "result");
}

// Two loads for one buddy in flight: both ask; the first answer's key stays.
TEST_F(BuddiesKeysTest, TwoLoadsInFlightKeepTheFirstKey)
{
    const auto first = ServerKey(kKeysGroup);
    const auto second = ServerKey(kKeysGroup);
    keys->EncryptBuddyData(kKeysBuddy, TextBytes("one"), heard.Result(), heard.Error());
    keys->EncryptBuddyData(kKeysBuddy, TextBytes("two"), heard.Result(), heard.Error());
    ASSERT_EQ(network->SentCount(), 2u);
    AnswerNext(0, first.first);
    AnswerNext(0, second.first);
    ASSERT_EQ(heard.events, (std::vector<std::string>{"result", "result"}));
    EXPECT_EQ(OpenEnvelope(heard.bytes[0], first.second), "one");
    EXPECT_EQ(OpenEnvelope(heard.bytes[1], first.second), "two");
}

// Every way an operation can fail ends in its error callback, once, with the
// log lines of the failure.
TEST_F(BuddiesKeysTest, FailuresEndInTheErrorCallback)
{
    struct Case
    {
        const char* name;
        std::function<void(BuddiesKeysTest&)> run;
        std::vector<std::string> logged;
    };
    const std::string loadFailed = "BuddiesKeysSessionPersistence::EncryptBuddyData: Failed to load/store key";
    const Case cases[] = {
        {"get refused",
         [](BuddiesKeysTest& t) { t.AnswerNext(5); },
         {"BuddiesKeysSessionPersistence::LoadAndSaveKeyAsynk: Failed to get the encryption key", loadFailed}},
        {"get without key parameter",
         [](BuddiesKeysTest& t) { t.AnswerNext(0, {}, false); },
         {"BuddiesKeysSessionPersistence::LoadAndSaveKeyAsynk: Failed to get the encryption key", loadFailed}},
        {"get not acknowledged",
         [](BuddiesKeysTest& t) { t.Fail(); },
         {"BuddiesKeysSessionPersistence::LoadAndSaveKeyAsynk: Failed to get the encryption key", loadFailed}},
        {"store refused",
         [](BuddiesKeysTest& t) { t.AnswerWithNewKey(1); },
         {"BuddiesKeysSessionPersistence::LoadAndSaveKeyAsynk: Failed to store the encryption key", loadFailed}},
        {"token not signed",
         [](BuddiesKeysTest& t)
         {
             // Refused before sending: no request, a non-zero result.
             t.session->dispatcher->RunAll();
         },
         {"BuddiesKeysSessionPersistence::LoadAndSaveKeyAsynk: Failed to get the encryption key", loadFailed}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Heard one;
        log.Mark();
        session->signTokens = std::string(c.name) != "token not signed";
        keys->EncryptBuddyData(kKeysBuddy, TextBytes("x"), one.Result(), one.Error());
        c.run(*this);
        EXPECT_EQ(one.events, (std::vector<std::string>{"error"}));
        for (const auto& line : c.logged)
            EXPECT_TRUE(log.Contains(line)) << line;
        EXPECT_EQ(network->SentCount(), 0u);
    }
    session->signTokens = true;

    // A failed store leaves nothing cached: the next use asks again.
    Heard next;
    keys->EncryptBuddyData(kKeysBuddy, TextBytes("x"), next.Result(), next.Error());
    EXPECT_EQ(network->SentCount(), 1u);
    AnswerWithNewKey();
    EXPECT_EQ(next.events, (std::vector<std::string>{"result"}));

    // A buddy the list does not hold gets no key made up for it.
    Heard absent;
    log.Mark();
    keys->EncryptBuddyData(kKeysAbsentBuddy, TextBytes("x"), absent.Result(), absent.Error());
    AnswerNext(0);
    EXPECT_EQ(network->SentCount(), 0u) << "nothing stored";
    EXPECT_EQ(absent.events, (std::vector<std::string>{"error"}));
    EXPECT_TRUE(log.Contains("BuddiesKeysSessionPersistence::LoadAndSaveKeyAsynk: Empty encryption key"));

    // A move whose get fails.
    Heard move;
    log.Mark();
    keys->HandleMoveBuddy(kKeysOtherBuddy, kKeysNewGroup, move.Key(), move.Error());
    AnswerNext(3);
    EXPECT_EQ(move.events, (std::vector<std::string>{"error"}));
    EXPECT_TRUE(log.Contains("BuddiesKeysSessionPersistence::HandleMoveBuddy: Failed to load/store key"));
}

// What the keys cannot reach ends the operation in the error callback, never
// in silence: the backend root gone, no current session, the object gone
// while the provider answers, no key ring to re-wrap with.
TEST_F(BuddiesKeysTest, NothingToReachEndsInErrorNeverInSilence)
{
    const auto serverKey = ServerKey(kKeysGroup);
    keys->EncryptBuddyData(kKeysBuddy, TextBytes("x"), heard.Result(), heard.Error());
    AnswerNext(0, serverKey.first);
    ASSERT_EQ(heard.events, (std::vector<std::string>{"result"}));

    // No current session: no request, an error.
    root->session = nullptr;
    Heard noSession;
    keys->EncryptBuddyData(kKeysOtherBuddy, TextBytes("x"), noSession.Result(), noSession.Error());
    keys->HandleMoveBuddy(kKeysOtherBuddy, kKeysNewGroup, noSession.Key(), noSession.Error());
    EXPECT_EQ(noSession.events, (std::vector<std::string>{"error", "error"}));
    EXPECT_EQ(network->SentCount(), 0u);
    root->session = session;

    // The object goes while the provider has the request.
    {
        auto doomed = BuddiesKeysSessionPersistence::Create(network);
        doomed->InitializeWithBackendRoot(root);
        root->Signal(LoginState::LoggedIn);
        Heard gone;
        doomed->HandleMoveBuddy(kKeysOtherBuddy, kKeysNewGroup, gone.Key(), gone.Error());
        ASSERT_EQ(network->SentCount(), 1u);
        doomed.reset();
        AnswerNext(0, serverKey.first);
        EXPECT_EQ(gone.events, (std::vector<std::string>{"error"}));
    }

    // The backend root gone: a cached key's move and a load both end in error.
    keys->EncryptBuddyData(kKeysBuddy, TextBytes("x"), heard.Result(), heard.Error());
    AnswerNext(0, serverKey.first);
    root.reset();
    Heard rootGone;
    keys->HandleMoveBuddy(kKeysBuddy, kKeysNewGroup, rootGone.Key(), rootGone.Error());
    keys->EncryptBuddyData(kKeysOtherBuddy, TextBytes("x"), rootGone.Result(), rootGone.Error());
    keys->DecryptBuddyData(kKeysOtherBuddy, TextBytes("x"), rootGone.Result(), rootGone.Error());
    EXPECT_EQ(rootGone.events, (std::vector<std::string>(3, "error")));
    EXPECT_EQ(network->SentCount(), 0u);
}

TEST_F(BuddiesKeysTest, MovingAKeyBeforeTheFirstLoginHasNoKeyRingAndEndsInError)
{
    auto early = BuddiesKeysSessionPersistence::Create(network);
    auto earlyRoot = std::make_shared<KeysRoot>();
    earlyRoot->session = session;
    earlyRoot->list = list;
    early->InitializeWithBackendRoot(earlyRoot);
    // No login-state signal yet: neither list nor key ring is held.
    Heard move;
    log.Mark();
    early->HandleMoveBuddy(kKeysBuddy, kKeysNewGroup, move.Key(), move.Error());
    AnswerNext(0, ServerKey(kKeysGroup).first);
    EXPECT_EQ(move.events, (std::vector<std::string>{"error"}));
    EXPECT_TRUE(log.Contains("BuddiesKeysSessionPersistence::HandleMoveBuddy:  exception: "));
}

} // namespace
