// The account storage connector: when commands leave and what they carry (with
// a secure network that records them), feature keys wrapped with the account
// key (opened again with openssl), and every operation over a real link to the
// stand-in device service, whose account store decodes the commands and checks
// the token's signature with python's hmac (tests/peers/device_service/storage.py).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/uuid/uuid.hpp>

#include "account/session/AccountSession.h"
#include "account/storage/AccountStorageConnector.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/ICipher.h"
#include "foundation/commands/BCommand.h"
#include "ipc/securenetwork/SecureNetwork.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::AccountStorageConnector;
using qxguibackend::Detail::AccountSession;
using qxguibackend::Detail::ConnectionRecord;

namespace
{

constexpr auto kWait = std::chrono::seconds(20);
constexpr std::uint32_t kAccount = 4711;
constexpr std::uint32_t kSession = 0x01020304;
constexpr std::uint32_t kDevice = 987654;
const std::string kSecretHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::wstring kPassword = L"St\u00f6rage-pw";

boost::uuids::uuid Uuid(std::uint8_t first)
{
    boost::uuids::uuid id;
    for (std::size_t i = 0; i < id.size(); ++i)
        id.data[i] = static_cast<std::uint8_t>(first + i);
    return id;
}

std::string HexOf(const boost::uuids::uuid& id) { return qxpeers::BytesToHex(id.data, id.size()); }

qxhelper::ByteArrayTuple Tuple(const std::string& text)
{
    return qxhelper::CreateByteArrayTupleCopy(text.data(), text.size());
}

std::string HexOf(const qxhelper::ByteArrayTuple& bytes)
{
    return std::get<1>(bytes) ? qxpeers::BytesToHex(std::get<1>(bytes).get(), std::get<0>(bytes)) : std::string();
}

ConnectionRecord Record()
{
    ConnectionRecord record;
    record.accountId = kAccount;
    record.deviceMarrockId = kDevice;
    record.sessionId = kSession;
    const auto secret = qxpeers::HexToBytes(kSecretHex);
    record.sessionSecret = qxhelper::CreateByteArrayTupleCopy(secret.data(), secret.size());
    record.loginToken = L"token";
    return record;
}

qxhelper::BCommandPtr LoginAnswer()
{
    auto answer = boost::make_shared<qxhelper::BCommand>(20);
    answer->SetCommandClass(3);
    return answer;
}

// A session as the account holds it: connected unless told otherwise.
std::shared_ptr<AccountSession> MakeSession(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher,
                                            bool connected = true)
{
    auto session = std::make_shared<AccountSession>(dispatcher);
    if (connected)
        session->NewConnection(Record(), LoginAnswer());
    return session;
}

// The account's key ring with a fresh account key pair, made once.
std::shared_ptr<qxencrypt::BuddyDataEncryption> MakeRing()
{
    static const qxhelper::ByteArrayTuple accountKey = []
    {
        qxhelper::ByteArrayTuple publicKey, forPassword, first, forMaster, second;
        qxencrypt::BuddyDataEncryption::CreateAccountKeys(kPassword, 1, publicKey, forPassword, first, forMaster,
                                                          second);
        return forPassword;
    }();
    auto ring = std::make_shared<qxencrypt::BuddyDataEncryption>(kPassword);
    ring->ImportAccountKey(accountKey);
    return ring;
}

// Keeps what the connector hands to the secure network.
class RecordingNetwork : public qxencrypt::ISecureNetwork
{
public:
    struct Sent
    {
        std::uint32_t destination;
        qxhelper::BCommand command;
        bool hasCallback;
    };
    void SendBCommand(std::uint32_t destination, const qxhelper::BCommand& command,
                      AcknowledgeCallback callback) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sent.push_back(Sent{destination, command, static_cast<bool>(callback)});
    }
    std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface> RegisterBCommandCallback(
        std::uint8_t, CommandHandler) override
    {
        return {};
    }
    std::vector<Sent> Sent_()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sent;
    }

private:
    std::mutex m_lock;
    std::vector<Sent> m_sent;
};

// The nine operations, each with what its command must carry.
struct Operation
{
    const char* name;
    std::uint8_t type;
    std::int32_t p3;
    std::vector<std::uint8_t> ids; // besides 1, 2, 3 and 254
    std::function<bool(qxguibackend::IAccountStorageConnector&, qxguibackend::IAccountStorageConnector::AnswerCallback)>
        call;
};

const boost::uuids::uuid kArea = Uuid(0x10);
const boost::uuids::uuid kVersion = Uuid(0xA0);
const std::wstring kKey = L"Schl\u00fcssel/\u00e4";
const char* const kKeyUtf8 = "Schl\xc3\xbcssel/\xc3\xa4";

std::vector<Operation> NineOperations()
{
    using C = qxguibackend::IAccountStorageConnector;
    using CB = C::AnswerCallback;
    return {
        {"StoreValueVersioned", 1, 2, {4, 5, 6, 7},
         [](C& c, CB cb) { return c.StoreValueVersioned(kArea, kKey, Tuple("value v"), kVersion, cb); }},
        {"StoreValueUnversioned", 1, 1, {4, 5, 6},
         [](C& c, CB cb) { return c.StoreValueUnversioned(kArea, kKey, Tuple("value u"), cb); }},
        {"LoadVersionedValue", 3, 2, {4, 5}, [](C& c, CB cb) { return c.LoadVersionedValue(kArea, kKey, cb); }},
        {"LoadUnversionedValue", 3, 1, {4, 5}, [](C& c, CB cb) { return c.LoadUnversionedValue(kArea, kKey, cb); }},
        {"ListVersionedKeys", 5, 2, {4}, [](C& c, CB cb) { return c.ListVersionedKeys(kArea, cb); }},
        {"ListUnversionedKeys", 5, 1, {4}, [](C& c, CB cb) { return c.ListUnversionedKeys(kArea, cb); }},
        {"DeleteVersionedKey", 8, 2, {4, 5, 6},
         [](C& c, CB cb) { return c.DeleteVersionedKey(kArea, kKey, kVersion, cb); }},
        {"DeleteUnversionedKey", 8, 1, {4, 5}, [](C& c, CB cb) { return c.DeleteUnversionedKey(kArea, kKey, cb); }},
        {"ListValues", 10, 2, {4, 5},
         [](C& c, CB cb) { return c.ListValues(kArea, true, Tuple("\x01\x02filter"), cb); }},
    };
}

std::vector<std::uint8_t> WithTokenAndClass(std::vector<std::uint8_t> ids)
{
    ids.insert(ids.begin(), {1, 2, 3});
    ids.push_back(254);
    return ids;
}

} // namespace

TEST(AccountStorageConnector, CommandsLeaveOnlyWithTokenAndKeyRing)
{
    qxtestlog::LogCapture log;
    auto network = std::make_shared<RecordingNetwork>();
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    AccountStorageConnector connector([network] { return network; });
    int signalled = 0;
    auto connection = connector.Connect([&] { ++signalled; });

    const auto tryAll = [&](const std::string& when, bool expected)
    {
        for (const Operation& op : NineOperations())
            EXPECT_EQ(expected, op.call(connector, {})) << when << ": " << op.name;
    };

    tryAll("new", false);
    connector.SetBuddyDataEncryption(MakeRing());
    tryAll("key ring only", false);
    connector.SetAccountSession(MakeSession(dispatcher, false));
    tryAll("a session that is not connected", false);
    connector.SetAccountSession(nullptr);
    tryAll("an empty session changes nothing", false);
    EXPECT_TRUE(network->Sent_().empty());

    connector.SetAccountSession(MakeSession(dispatcher));
    connector.SetAccountSession(nullptr);
    log.Mark();
    tryAll("ready", true);
    EXPECT_EQ(9u, network->Sent_().size());

    connector.SetBuddyDataEncryption(nullptr);
    tryAll("key ring dropped", false);
    connector.SetBuddyDataEncryption(MakeRing());
    tryAll("key ring again", true);
    EXPECT_EQ(18u, network->Sent_().size());

    connector.Invalidate();
    tryAll("invalidated", false);
    connector.SetBuddyDataEncryption(MakeRing());
    tryAll("a key ring alone after invalidating", false);
    EXPECT_EQ(18u, network->Sent_().size());
    EXPECT_EQ(1u, log.Count("AccountStorageConnector: Invalidated")) << log.Since();
    EXPECT_EQ(1u, log.Lines().size()) << "nothing else is logged: " << log.Since();

    // Without a secure network nothing is sent either.
    AccountStorageConnector lonely([] { return std::shared_ptr<qxencrypt::ISecureNetwork>(); });
    lonely.SetBuddyDataEncryption(MakeRing());
    lonely.SetAccountSession(MakeSession(dispatcher));
    for (const Operation& op : NineOperations())
        EXPECT_FALSE(op.call(lonely, {})) << op.name;

    EXPECT_EQ(0, signalled) << "the connector never emits its signal";
    EXPECT_TRUE(connection.connected());
}

TEST(AccountStorageConnector, EachOperationBuildsItsCommand)
{
    auto network = std::make_shared<RecordingNetwork>();
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    AccountStorageConnector connector([network] { return network; });
    connector.SetBuddyDataEncryption(MakeRing());
    connector.SetAccountSession(MakeSession(dispatcher));

    const auto operations = NineOperations();
    for (const Operation& op : operations)
        ASSERT_TRUE(op.call(connector, [](const boost::system::error_code&, const qxhelper::BCommand&) {}));
    const auto sent = network->Sent_();
    ASSERT_EQ(operations.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
    {
        const Operation& op = operations[i];
        const qxhelper::BCommand& c = sent[i].command;
        SCOPED_TRACE(op.name);
        EXPECT_EQ(24u, sent[i].destination);
        EXPECT_TRUE(sent[i].hasCallback);
        EXPECT_EQ(31, c.GetCommandClass());
        EXPECT_EQ(op.type, c.GetCommandType());
        EXPECT_EQ(WithTokenAndClass(op.ids), c.GetParamIds());
        EXPECT_EQ((std::pair<std::uint64_t, std::int32_t>(4, op.p3)), c.GetParamValue<std::int32_t>(3));
        EXPECT_EQ(HexOf(kArea), HexOf(c.GetParam(4)));
        // The token of the session for the storage provider, without optional values.
        qxhelper::BCommand token;
        token.Deserialize(c.GetParam(2));
        EXPECT_EQ(11, token.GetCommandType());
        EXPECT_EQ("AccountStorageProvider", token.GetParamByteString(5).second);
        EXPECT_FALSE(token.HasParam(9) || token.HasParam(10) || token.HasParam(12) || token.HasParam(15));
        EXPECT_EQ(64u, std::get<0>(c.GetParam(1)));
    }
    // Parameters 6/7 by operation: value and version where they belong.
    EXPECT_EQ(HexOf(Tuple("value v")), HexOf(sent[0].command.GetParam(6)));
    EXPECT_EQ(HexOf(kVersion), HexOf(sent[0].command.GetParam(7)));
    EXPECT_EQ(HexOf(Tuple("value u")), HexOf(sent[1].command.GetParam(6)));
    EXPECT_EQ(HexOf(kVersion), HexOf(sent[6].command.GetParam(6)));
    EXPECT_EQ(HexOf(Tuple("\x01\x02filter")), HexOf(sent[8].command.GetParam(5)));

    // ListValues: 3 follows the flag, and an empty argument sends no 5.
    ASSERT_TRUE(connector.ListValues(kArea, false, qxhelper::ByteArrayTuple(), {}));
    ASSERT_TRUE(connector.ListValues(kArea, true, qxhelper::CreateByteArrayTuple(0), {}));
    const auto more = network->Sent_();
    ASSERT_EQ(sent.size() + 2, more.size());
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 4, 254}), more[sent.size()].command.GetParamIds());
    EXPECT_EQ(1, more[sent.size()].command.GetParamValue<std::int32_t>(3).second);
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 4, 254}), more[sent.size() + 1].command.GetParamIds());
    EXPECT_EQ(2, more[sent.size() + 1].command.GetParamValue<std::int32_t>(3).second);
    // An empty value is still a value: 6 is sent, empty.
    ASSERT_TRUE(connector.StoreValueUnversioned(kArea, L"", qxhelper::ByteArrayTuple(), {}));
    const auto last = network->Sent_().back().command;
    EXPECT_TRUE(last.HasParam(6));
    EXPECT_EQ(0u, std::get<0>(last.GetParam(6)));
    EXPECT_EQ("0000", HexOf(last.GetParam(5))) << "an empty key is its terminating zero";
}

TEST(AccountStorageConnector, FeatureKeysRoundTripAndOpenWithOpenssl)
{
    qxtestlog::LogCapture log;
    AccountStorageConnector connector([] { return std::shared_ptr<qxencrypt::ISecureNetwork>(); });
    const auto featureKey = qxencrypt::StoredDataKeyHandle::CreateKey(false, false);
    qxhelper::ByteArrayTuple bytes;

    // Without a key ring: nothing to wrap with, nothing logged.
    EXPECT_FALSE(connector.EncodeAccountStorageFeatureKey(featureKey, bytes));
    EXPECT_FALSE(connector.DecodeAccountStorageFeatureKey(Tuple("whatever")).HasKey());
    EXPECT_TRUE(log.Lines().empty()) << log.Since();

    const auto ring = MakeRing();
    connector.SetBuddyDataEncryption(ring);
    ASSERT_TRUE(connector.EncodeAccountStorageFeatureKey(featureKey, bytes));
    ASSERT_GT(std::get<0>(bytes), 0u);

    const qxencrypt::StoredDataKeyHandle decoded = connector.DecodeAccountStorageFeatureKey(bytes);
    ASSERT_TRUE(decoded.HasKey());
    EXPECT_NE(featureKey.GetKeyId(), decoded.GetKeyId());
    const auto plain = Tuple("the feature's data, more than one block long");
    EXPECT_EQ(HexOf(plain), HexOf(decoded.Decrypt(featureKey.Encrypt(plain, qxencrypt::BlockCipherModeCBC),
                                                  qxencrypt::BlockCipherModeCBC)));
    EXPECT_TRUE(log.Lines().empty()) << log.Since();

    // The stored bytes are the key blob under RSA-OAEP (SHA-1) with the account key.
    using namespace cryptotest;
    const std::string pem = Temp().File("account.pem");
    ASSERT_EQ(0, RunPython("crypto_keyblob.py", "pem '" + pem + "'", ToBytes(ring->GetAccountKey()->ExportKey())).status);
    const ToolResult opened = RunTool("openssl pkeyutl -decrypt -inkey '" + pem +
                                          "' -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1",
                                      ToBytes(bytes));
    ASSERT_EQ(0, opened.status);
    EXPECT_EQ(Hex(ToBytes(featureKey.GetKey()->ExportKey())), Hex(opened.output));

    // An encoding failure is logged and answered false.
    log.Mark();
    EXPECT_FALSE(connector.EncodeAccountStorageFeatureKey(qxencrypt::StoredDataKeyHandle(), bytes));
    EXPECT_EQ(1u, log.Count("AccountStorageConnector: Encryption error exception: ")) << log.Since();
}

TEST(AccountStorageConnector, ForeignBytesGiveAnEmptyHandleAndTheDecodeLine)
{
    qxtestlog::LogCapture log;
    AccountStorageConnector connector([] { return std::shared_ptr<qxencrypt::ISecureNetwork>(); });
    connector.SetBuddyDataEncryption(MakeRing());

    // A key wrapped with another account's key, as well as bytes that are no key at all.
    qxhelper::ByteArrayTuple wrappedElsewhere;
    {
        qxhelper::ByteArrayTuple publicKey, forPassword, first, forMaster, second;
        qxencrypt::BuddyDataEncryption::CreateAccountKeys(L"other", 1, publicKey, forPassword, first, forMaster, second);
        wrappedElsewhere = first;
    }
    const struct
    {
        const char* name;
        qxhelper::ByteArrayTuple bytes;
    } cases[] = {
        {"another account's key", wrappedElsewhere},
        {"text", Tuple("not a wrapped key")},
        {"256 zero bytes", qxhelper::CreateZeroedByteArrayTuple(256)},
        {"nothing", qxhelper::ByteArrayTuple()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Mark();
        EXPECT_FALSE(connector.DecodeAccountStorageFeatureKey(c.bytes).HasKey());
        const auto lines = log.Lines();
        ASSERT_EQ(1u, lines.size()) << log.Since();
        EXPECT_NE(std::string::npos, lines[0].find("AccountStorageConnector: Decode error exception: ")) << lines[0];
    }
}

// Every operation through the link to the stand-in's account store, which
// reads the commands with its own codec and checks the signature with the
// session secret the master knows.
TEST(AccountStorageConnector, OperationsReachTheAccountStoreSigned)
{
    qxpeers::ToolIpcSession link(qxpeers::MakeToolSettings());
    ASSERT_TRUE(link.Connect()) << link.Diagnostics();
    auto& service = link.Service();
    ASSERT_TRUE(service.WaitFor(qxpeers::IsEvent("ipc_connected"), kWait)) << link.Diagnostics();
    ASSERT_TRUE(service.Script({R"({"op":"account_identity","account":4711,"session":16909060,"secret":")" +
                                kSecretHex + R"("})"}));

    struct Answers
    {
        std::mutex lock;
        std::condition_variable changed;
        std::map<std::string, std::vector<std::pair<bool, qxhelper::BCommand>>> got;
    };
    auto answers = std::make_shared<Answers>();
    const auto callback = [answers](const std::string& name)
    {
        return [answers, name](const boost::system::error_code& error, const qxhelper::BCommand& answer)
        {
            std::lock_guard<std::mutex> guard(answers->lock);
            answers->got[name].emplace_back(error.failed(), answer);
            answers->changed.notify_all();
        };
    };
    const auto waitForAnswers = [answers](std::size_t count)
    {
        std::unique_lock<std::mutex> guard(answers->lock);
        return answers->changed.wait_for(guard, kWait,
                                         [&]
                                         {
                                             std::size_t n = 0;
                                             for (const auto& g : answers->got)
                                                 n += g.second.size();
                                             return n >= count;
                                         });
    };
    const auto stored = [&service] { return service.Count(qxpeers::IsEvent("store_request")); };

    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    const std::shared_ptr<qxencrypt::ISecureNetwork> network = link.Ipc()->GetSecureNetwork();
    auto connector = std::make_shared<AccountStorageConnector>([network] { return network; });
    connector->SetBuddyDataEncryption(MakeRing());
    const auto operations = NineOperations();

    // Nothing leaves before the session is set.
    for (const Operation& op : operations)
        EXPECT_FALSE(op.call(*connector, callback(op.name))) << op.name;

    connector->SetAccountSession(MakeSession(dispatcher));
    for (const Operation& op : operations)
        ASSERT_TRUE(op.call(*connector, callback(op.name))) << op.name;
    ASSERT_TRUE(waitForAnswers(operations.size())) << link.Diagnostics();

    std::vector<qxpeers::DeviceServiceRecord> requests;
    for (const auto& r : service.Records())
        if (qxpeers::IsEvent("store_request")(r))
            requests.push_back(r);
    ASSERT_EQ(operations.size(), requests.size()) << link.Diagnostics();
    for (std::size_t i = 0; i < operations.size(); ++i)
    {
        const Operation& op = operations[i];
        const qxpeers::Json& e = requests[i].json;
        SCOPED_TRACE(op.name);
        EXPECT_EQ(31, e["command_class"].Int());
        EXPECT_EQ(op.type, e["command_type"].Int());
        EXPECT_EQ(op.p3, e["p3"].Int());
        EXPECT_TRUE(e["signature_ok"].Bool());
        std::vector<std::uint8_t> ids;
        for (const auto& id : e["param_ids"].items)
            ids.push_back(static_cast<std::uint8_t>(id.Int()));
        EXPECT_EQ(WithTokenAndClass(op.ids), ids);
        EXPECT_EQ(HexOf(kArea), e["area"].Str());
        if (op.type != 10 && op.type != 5)
        {
            EXPECT_EQ(kKeyUtf8, e["key"].Str());
        }
        EXPECT_EQ("AccountStorageProvider", e["token"]["purpose"].Str());
        EXPECT_EQ(kAccount, e["token"]["account"].Int());
        EXPECT_EQ(kSession, e["token"]["session"].Int());
        EXPECT_EQ(kDevice, e["token"]["device"].Int());
        EXPECT_EQ(0, e["trailing"].Int());

        std::lock_guard<std::mutex> guard(answers->lock);
        const auto& got = answers->got[op.name];
        ASSERT_EQ(1u, got.size());
        EXPECT_FALSE(got[0].first);
        EXPECT_EQ(31, got[0].second.GetCommandClass());
        EXPECT_EQ(op.type + 1, got[0].second.GetCommandType());
    }
    EXPECT_EQ(HexOf(kVersion), requests[0].json["p7"].Str());
    EXPECT_EQ(HexOf(Tuple("value v")), requests[0].json["p6"].Str());
    EXPECT_EQ(HexOf(kVersion), requests[6].json["p6"].Str());
    EXPECT_EQ(HexOf(Tuple("\x01\x02filter")), requests[8].json["key_hex"].Str());
    {
        // The store answered the loads with what the stores before them put there.
        std::lock_guard<std::mutex> guard(answers->lock);
        EXPECT_EQ(HexOf(Tuple("value v")), HexOf(answers->got["LoadVersionedValue"][0].second.GetParam(6)));
        EXPECT_EQ(HexOf(kVersion), HexOf(answers->got["LoadVersionedValue"][0].second.GetParam(7)));
        EXPECT_EQ(HexOf(Tuple("value u")), HexOf(answers->got["LoadUnversionedValue"][0].second.GetParam(6)));
    }

    // The store refuses a token signed with another secret: its check is real.
    ASSERT_TRUE(service.Script({R"({"op":"store_secret","secret":"ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"})"}));
    ASSERT_TRUE(connector->ListUnversionedKeys(kArea, callback("refused")));
    ASSERT_TRUE(waitForAnswers(operations.size() + 1)) << link.Diagnostics();
    {
        std::lock_guard<std::mutex> guard(answers->lock);
        EXPECT_EQ(9, answers->got["refused"][0].second.GetParamValue<std::int32_t>(1).second);
    }
    ASSERT_TRUE(service.Script({R"({"op":"store_secret","secret":""})"}));
    EXPECT_EQ(operations.size() + 1, stored());

    // Nothing leaves after the session ended.
    connector->Invalidate();
    for (const Operation& op : operations)
        EXPECT_FALSE(op.call(*connector, callback(op.name))) << op.name;
    ASSERT_TRUE(link.WaitUntilProcessed()) << link.Diagnostics();
    EXPECT_EQ(operations.size() + 1, stored());
    EXPECT_EQ(operations.size() + 1, service.Count(qxpeers::IsFrame(1, 75)));
    EXPECT_TRUE(link.LogContains("AccountStorageConnector: Invalidated")) << link.Log();
}

// Sessions start and end on other threads while callers store values: each
// send sees a whole state, and nothing crashes or races.
TEST(AccountStorageConnector, SessionChangesWhileOtherThreadsSend)
{
    auto network = std::make_shared<RecordingNetwork>();
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    auto connector = std::make_shared<AccountStorageConnector>([network] { return network; });
    const auto session = MakeSession(dispatcher);
    const auto ring = MakeRing();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto sentTrue = std::make_shared<std::atomic<int>>(0);

    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back(
            [connector, stop, sentTrue]
            {
                while (!stop->load())
                {
                    if (connector->StoreValueUnversioned(kArea, L"k", Tuple("v"), {}))
                        ++*sentTrue;
                    qxhelper::ByteArrayTuple bytes;
                    connector->EncodeAccountStorageFeatureKey(qxencrypt::StoredDataKeyHandle(), bytes);
                }
            });
    for (int round = 0; round < 200; ++round)
    {
        connector->SetBuddyDataEncryption(ring);
        connector->SetAccountSession(session);
        connector->Invalidate();
    }
    connector->SetBuddyDataEncryption(ring);
    connector->SetAccountSession(session);
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return sentTrue->load() > 0; }, kWait));
    stop->store(true);
    for (auto& t : senders)
        t.join();
    for (const auto& sent : network->Sent_())
    {
        EXPECT_EQ(64u, std::get<0>(sent.command.GetParam(1)));
        EXPECT_TRUE(sent.command.HasParam(2));
    }
    EXPECT_EQ(static_cast<std::size_t>(sentTrue->load()), network->Sent_().size());
}
