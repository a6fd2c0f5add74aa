// A component of one feature: how a push becomes typed values, and when its
// handler runs.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/commands/BCommand.h"
#include "ipc/link/ConfigurationAdapter.h"
#include "ipc/link/ConfigurationHub.h"

using namespace qxconfiguration;
using qxhelper::BCommand;
using qxhelper::ByteArrayTuple;

namespace
{

// Feeds hand-built pushes into a hub that records outgoing commands instead of sending them, and
// checks the values an adapter makes of them. A push enters through HandleIPCResponse, the adapter
// reads its records by the declared value types, and GetValue returns the result at once. The
// values handler is only queued, and runs when the test calls RunAll, so the state between push
// and handler can be examined. An adapter has to register its feature before a push can reach it,
// which Fixture does.
class QuietHub : public InterProcessConfigurationHub
{
public:
    static std::shared_ptr<QuietHub> Make() { return std::shared_ptr<QuietHub>(new QuietHub()); }
    void SendToConfigurationHandler(BCommand& command, const qxinterprocessbase::AnswerCallback&) override
    {
        sent.push_back(command);
    }
    std::vector<BCommand> sent;
};

// Work posted here runs only when the test says so.
class ManualIOService : public qxhelper::IIOService
{
public:
    void Post(std::function<void()>&& handler) override { queue.push_back(std::move(handler)); }
    void Post(const std::function<void()>& handler) override { queue.push_back(handler); }
    int RunAll()
    {
        int ran = 0;
        // Checks the queue again after each item, so work posted by a running handler runs, and is
        // counted, in the same call.
        while (!queue.empty())
        {
            // Taken out of the queue before it runs, because the handler may itself post and
            // change the queue.
            auto next = std::move(queue.front());
            queue.pop_front();
            next();
            ++ran;
        }
        return ran;
    }
    std::deque<std::function<void()>> queue;
};

class TestAdapter : public ConfigurationAdapter
{
public:
    using ConfigurationAdapter::ConfigurationAdapter;
    std::map<std::uint32_t, std::uint32_t> GetValueTypes() override
    {
        // One id for each value type. Ids 5 and 9 are left undeclared for the tests that ask for
        // them.
        return {{1, ValueType_ByteArray}, {2, ValueType_Bool}, {3, ValueType_Integer}, {4, ValueType_String}};
    }
};

ByteArrayTuple Bytes(const std::string& text)
{
    ByteArrayTuple out = qxhelper::CreateByteArrayTuple(text.size());
    if (!text.empty())
        std::memcpy(std::get<1>(out).get(), text.data(), text.size());
    return out;
}

std::string Text(const ByteArrayTuple& bytes)
{
    // Passes the length explicitly, so zero bytes inside the value survive: 00 01 comes back as
    // two characters.
    return std::get<0>(bytes) == 0 ? std::string()
                                   : std::string(reinterpret_cast<const char*>(std::get<1>(bytes).get()),
                                                 std::get<0>(bytes));
}

// The defaults for cls and type form a record the adapter accepts; the malformed cases change one
// of them at a time.
ByteArrayTuple Record(std::uint32_t id, const std::string& value, std::uint8_t cls = 37, std::uint8_t type = 6)
{
    BCommand record(type, cls, nullptr);
    record.AddParamValue(1, id);
    // An empty value has to be written as a present parameter, since a record with empty text must
    // later read as a valid empty string.
    record.AddParamByteStringOrEmpty(2, value);
    return record.Serialize();
}

BCommand Push(FeatureID feature, const std::vector<ByteArrayTuple>& records)
{
    // Parameter 4 selects the feature and parameter 5 carries the serialized records.
    BCommand push(110, 1, nullptr);
    push.AddParamValue(1, std::uint32_t{7});
    push.AddParamValue(4, feature);
    push.AddParamVectorOfByteArray(5, records);
    return push;
}

struct Fixture
{
    std::shared_ptr<QuietHub> hub = QuietHub::Make();
    std::shared_ptr<ManualIOService> io = std::make_shared<ManualIOService>();
    // Declared last because members are initialised in declaration order and the adapter needs hub
    // and io.
    std::shared_ptr<TestAdapter> adapter = std::make_shared<TestAdapter>(21, hub, io);
    // Registering sends the announcement, so hub->sent already holds one command when a test body
    // starts.
    Fixture() { adapter->RegisterFeature(); }
};

} // namespace

TEST(ConfigurationAdapter, RegisteringKeepsTheRegistrationAndAnnouncesTheFeature)
{
    Fixture f;
    EXPECT_TRUE(f.adapter->IsRegistered());
    ASSERT_EQ(1u, f.hub->sent.size());
    EXPECT_EQ(21u, f.hub->sent[0].GetParamValue<std::uint32_t>(4).second);
    // The fixture holds the only reference, so this destroys the adapter and with it the
    // registration.
    f.adapter.reset();
    ASSERT_EQ(2u, f.hub->sent.size()) << "the adapter's registration ends with it";
    EXPECT_EQ(6u, f.hub->sent[1].GetParamValue<std::uint32_t>(1).second);
}

TEST(ConfigurationAdapter, RecordsAreReadByTheirDeclaredTypes)
{
    Fixture f;
    // The explicit lengths keep zero bytes in the value; built from the bare literal, the first
    // string would end before its first byte.
    f.hub->HandleIPCResponse(Push(21, {Record(1, std::string("\x00\x01", 2)), Record(2, "\x01"),
                                       Record(3, std::string("\xfe\xff\xff\xff", 4)), Record(4, "text"),
                                       Record(9, "undeclared")}));
    const ConfigurationValue bytes = f.adapter->GetValue(1);
    ASSERT_EQ(1, bytes.type);
    EXPECT_EQ(std::string("\x00\x01", 2), Text(boost::get<ByteArrayTuple>(bytes.value)));
    const ConfigurationValue flag = f.adapter->GetValue(2);
    ASSERT_EQ(2, flag.type);
    EXPECT_TRUE(boost::get<bool>(flag.value));
    const ConfigurationValue number = f.adapter->GetValue(3);
    ASSERT_EQ(3, number.type);
    // The bytes fe ff ff ff are read low byte first as 0xFFFFFFFE, which is -2 as a signed 32-bit
    // number.
    EXPECT_EQ(-2, boost::get<std::int32_t>(number.value));
    const ConfigurationValue text = f.adapter->GetValue(4);
    ASSERT_EQ(4, text.type);
    EXPECT_EQ("text", boost::get<std::string>(text.value));
    EXPECT_FALSE(f.adapter->GetValue(9).IsValid()) << "undeclared id";
    EXPECT_FALSE(f.adapter->GetValue(5).IsValid()) << "no record";
}

TEST(ConfigurationAdapter, MalformedRecordsGiveInvalidValues)
{
    struct Case
    {
        const char* what;
        // In the first two rows the value is a well-formed four-byte integer, so only the type or
        // the class can be the reason for rejecting it.
        ByteArrayTuple record;
        std::uint32_t id;
    } cases[] = {
        {"class 37 type 5 lands under id 0", Record(3, std::string("\x01\x00\x00\x00", 4), 37, 5), 0},
        {"class 36 type 6 lands under id 0", Record(3, std::string("\x01\x00\x00\x00", 4), 36, 6), 0},
        {"bytes that do not parse land under id 0", Bytes("\x06\x05\x01"), 0},
        {"a bool of two bytes", Record(2, std::string("\x01\x00", 2)), 2},
        {"an integer of three bytes", Record(3, std::string("\x01\x00\x00", 3)), 3},
    };
    for (const Case& c : cases)
    {
        Fixture f;
        f.hub->HandleIPCResponse(Push(21, {c.record}));
        EXPECT_FALSE(f.adapter->GetValue(c.id).IsValid()) << c.what;
        // Also asks for id 3, the id written in the first two records, to show that they were not
        // accepted under it either.
        EXPECT_FALSE(f.adapter->GetValue(3).IsValid()) << c.what;
    }
}

TEST(ConfigurationAdapter, FirstRecordOfAnIdWinsAndEachPushReplacesTheValues)
{
    Fixture f;
    // Four zero bytes are the integer 0, which counts as a valid value, unlike an id without a
    // record.
    f.hub->HandleIPCResponse(Push(21, {Record(4, "first"), Record(4, "second"), Record(3, std::string(4, '\0'))}));
    EXPECT_EQ("first", boost::get<std::string>(f.adapter->GetValue(4).value));
    EXPECT_TRUE(f.adapter->GetValue(3).IsValid());

    f.hub->HandleIPCResponse(Push(21, {Record(4, "")}));
    const ConfigurationValue empty = f.adapter->GetValue(4);
    ASSERT_TRUE(empty.IsValid());
    EXPECT_EQ("", boost::get<std::string>(empty.value));
    EXPECT_FALSE(f.adapter->GetValue(3).IsValid()) << "values of an earlier push are gone";
}

TEST(ConfigurationAdapter, HandlerRunsOnTheIoServiceAfterEachPush)
{
    Fixture f;
    f.hub->HandleIPCResponse(Push(21, {Record(4, "a")}));
    // Nothing is queued for this push, and setting a handler later does not make up for it: RunAll
    // below counts 1, for the push of "b" alone.
    EXPECT_EQ(0, f.io->RunAll()) << "no handler set yet";

    int runs = 0;
    std::string seen;
    f.adapter->SetValuesHandler([&] {
        ++runs;
        // Reads through GetValue to show that the new values are already stored when the handler
        // runs.
        seen = boost::get<std::string>(f.adapter->GetValue(4).value);
    });
    f.hub->HandleIPCResponse(Push(21, {Record(4, "b")}));
    // No adapter is registered for feature 22, so this push must neither queue a run nor replace
    // "b".
    f.hub->HandleIPCResponse(Push(22, {Record(4, "other feature")}));
    EXPECT_EQ(0, runs) << "the handler runs on the io service, not inside the push";
    EXPECT_EQ(1, f.io->RunAll());
    EXPECT_EQ(1, runs);
    EXPECT_EQ("b", seen);
}

TEST(ConfigurationAdapter, PushAfterTheAdapterIsGoneDoesNothing)
{
    auto hub = QuietHub::Make();
    auto io = std::make_shared<ManualIOService>();
    auto adapter = std::make_shared<TestAdapter>(21, hub, io);
    adapter->RegisterFeature();
    // Ends the registration before the push arrives, while hub and io stay alive in the test.
    adapter.reset();
    hub->HandleIPCResponse(Push(21, {Record(4, "late")}));
    EXPECT_EQ(0, io->RunAll());
}

TEST(ConfigurationAdapter, NeedsAnIoService)
{
    EXPECT_ANY_THROW(TestAdapter(1, QuietHub::Make(), nullptr));
}
