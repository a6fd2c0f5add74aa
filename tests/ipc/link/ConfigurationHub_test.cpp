// The configuration hub without a link: what it sends for features and
// decision data, and how pushes reach the components of a feature.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "foundation/commands/BCommand.h"
#include "ipc/link/ConfigurationHub.h"
#include "ipc/link/InterProcessBase.h"
#include "tests/support/DeviceServicePeer.h"
#include "tests/support/LogCapture.h"

using namespace qxconfiguration;
using qxhelper::BCommand;
using qxhelper::ByteArrayTuple;

namespace
{

// The hub with its transport replaced by a list of what it would send.
class RecordingHub : public InterProcessConfigurationHub
{
public:
    static std::shared_ptr<RecordingHub> Make() { return std::shared_ptr<RecordingHub>(new RecordingHub()); }

    void SendToConfigurationHandler(BCommand& command, const qxinterprocessbase::AnswerCallback& callback) override
    {
        // Commands arrive from several threads in the last test. Both lists grow under one lock,
        // so the same index in sent and callbacks belongs to the same command.
        std::lock_guard<std::mutex> lock(sentMutex);
        sent.push_back(command);
        callbacks.push_back(callback);
    }

    std::mutex sentMutex;

    std::vector<BCommand> sent;
    // Empty callbacks are stored too, which lets a test tell a command that waits for an answer
    // from one that does not.
    std::vector<qxinterprocessbase::AnswerCallback> callbacks;
};

std::string HubHex(const ByteArrayTuple& bytes)
{
    return qxpeers::BytesToHex(bytes);
}

std::uint32_t U32(const BCommand& command, std::uint8_t id)
{
    // The first member is the size of the value. A size other than 4 is reported here with the
    // parameter id, and the test goes on with whatever value came back.
    const auto value = command.GetParamValue<std::uint32_t>(id);
    EXPECT_EQ(4u, value.first) << "parameter " << int(id);
    return value.second;
}

std::vector<std::uint8_t> Ids(const BCommand& command) { return command.GetParamIds(); }

ByteArrayTuple HubBytes(const std::string& text)
{
    ByteArrayTuple out = qxhelper::CreateByteArrayTuple(text.size());
    if (!text.empty())
        std::memcpy(std::get<1>(out).get(), text.data(), text.size());
    return out;
}

// Hands the registration to the caller as its owner: dropping the last reference unregisters it.
// The default values callback ignores pushes, for tests that look only at what the hub sends.
std::shared_ptr<FeatureRegistration> Register(const std::shared_ptr<ConfigurationHub>& hub, FeatureID feature,
                                              ValuesCallback values = [](const std::vector<ByteArrayTuple>&) {})
{
    std::shared_ptr<FeatureRegistration> kept;
    // The lambda writes to a local variable by reference, so the hub has to call it before
    // RegisterFeature returns; otherwise the result would be null.
    hub->RegisterFeature(feature, [&](const std::shared_ptr<FeatureRegistration>& r) { kept = r; }, values);
    return kept;
}

// Builds a push the hub accepts. Another action turns it into an unexpected command, as one test
// does with 4.
BCommand HubPush(FeatureID feature, const std::vector<ByteArrayTuple>& records, std::uint32_t action = 7)
{
    BCommand push(110, 1, nullptr);
    push.AddParamValue(1, action);
    push.AddParamValue(4, feature);
    push.AddParamVectorOfByteArray(5, records);
    return push;
}

bool GetRegistrationIdIsNil(ConfigurationHub& hub, FeatureID feature)
{
    // A nil id means that the hub has no live registration for the feature.
    return hub.GetRegistrationId(feature).is_nil();
}

} // namespace

TEST(ConfigurationHub, ClearDecisionDataSendsTheKeysLittleEndianInTheCallersOrder)
{
    struct Case
    {
        std::vector<std::uint32_t> keys;
        // Needed beside hex, because a missing parameter and a present one of length 0 both read
        // as an empty string.
        bool has4;
        // Four bytes per key, low byte first, joined in the order given: 16 is 0x10 and gives
        // 10000000, 17 gives 11000000. The second row shows that the keys are not sorted.
        std::string hex;
    } cases[] = {
        {{16, 17}, true, "1000000011000000"},
        {{17, 16}, true, "1100000010000000"},
        {{0x01020304}, true, "04030201"},
        {{}, false, ""},
    };
    for (const Case& c : cases)
    {
        auto hub = RecordingHub::Make();
        hub->ClearDecisionDataValue(c.keys);
        ASSERT_EQ(1u, hub->sent.size());
        const BCommand& sent = hub->sent[0];
        EXPECT_EQ(1, sent.GetCommandClass());
        EXPECT_EQ(110, sent.GetCommandType());
        EXPECT_EQ(2u, U32(sent, 1));
        EXPECT_EQ(c.has4, sent.HasParam(4));
        EXPECT_EQ(c.hex, HubHex(sent.GetParam(4)));
        // The same number that the set command carries in parameter 5 and that its log lines show
        // in brackets.
        EXPECT_EQ(1337u, U32(sent, 5));
        // Clearing expects no answer, so the hub passes an empty callback.
        EXPECT_FALSE(hub->callbacks[0]);
    }
}

TEST(ConfigurationHub, SetDecisionDataBuildsOneInnerCommandPerKeyInAscendingOrder)
{
    auto hub = RecordingHub::Make();
    DecisionDataValue unsupported;
    // A type the hub cannot encode. The key is still sent with this type number, but without a
    // value parameter.
    unsupported.type = 9;
    // Given as 17, 16, 26, 27, 3 and expected as 3, 16, 17, 26, 27, so the order written here has
    // no influence on the command.
    hub->SetDecisionDataValue({{17, DecisionDataValue::Number(0x2A)},
                               {16, DecisionDataValue::Number(7)},
                               {26, DecisionDataValue::Text("")},
                               {27, DecisionDataValue::Text("10.0.0.1")},
                               {3, unsupported}});
    ASSERT_EQ(1u, hub->sent.size());
    const BCommand& sent = hub->sent[0];
    EXPECT_EQ(1u, U32(sent, 1));
    EXPECT_EQ(1337u, U32(sent, 5));
    // Parameter 4 is a list in which each element is a complete serialized command for one key.
    const auto inner = sent.GetParamVectorOfByteArray(4).second;
    // Has to stop the test on a mismatch, because the loop below uses the index of inner to read
    // expected, which has five rows.
    ASSERT_EQ(5u, inner.size());

    struct Expected
    {
        std::uint32_t key;
        std::uint32_t type;
        // Separates key 26, whose empty text is present with length 0, from key 3, which has no
        // value at all. Their hex5 is the same.
        bool has5;
        std::string hex5;
    } expected[] = {
        {3, 9, false, ""},                      // unsupported type: 4 and 6 only
        {16, 1, true, "07000000"},
        {17, 1, true, "2a000000"},
        {26, 2, true, ""},                      // empty string: present, length 0
        {27, 2, true, HubHex(HubBytes("10.0.0.1"))},  // UTF-8 bytes, no terminator
    };
    for (std::size_t i = 0; i < inner.size(); ++i)
    {
        BCommand record;
        // Stops at an inner command that does not parse; the checks after it would only read an
        // unfilled record.
        ASSERT_TRUE(record.TryDeserialize(inner[i]));
        EXPECT_EQ(1, record.GetCommandType());
        EXPECT_EQ(0, record.GetCommandClass()) << "no class parameter";
        EXPECT_EQ(expected[i].key, U32(record, 4));
        EXPECT_EQ(expected[i].type, U32(record, 6));
        EXPECT_EQ(expected[i].has5, record.HasParam(5)) << i;
        EXPECT_EQ(expected[i].hex5, HubHex(record.GetParam(5))) << i;
    }
}

TEST(ConfigurationHub, SetDecisionDataWithAnEmptyMapSendsNoParameterFour)
{
    auto hub = RecordingHub::Make();
    hub->SetDecisionDataValue({});
    ASSERT_EQ(1u, hub->sent.size());
    // 2 and 3 are added by the transport; the hub itself sends 1, 5 and the class.
    EXPECT_EQ((std::vector<std::uint8_t>{1, 5, 254}), Ids(hub->sent[0]));
}

TEST(ConfigurationHub, DecisionDataLogLinesNameTheKey)
{
    qxtestlog::LogCapture log;
    auto hub = RecordingHub::Make();
    // Type 3 leads to the "Cannot set" line for key 17, while the other three entries are still
    // logged as set.
    DecisionDataValue unsupported;
    unsupported.type = 3;
    hub->SetDecisionDataValue({{16, DecisionDataValue::Number(5)},
                               {40, DecisionDataValue::Number(1)},
                               {27, DecisionDataValue::Text("a b")},
                               {17, unsupported}});
    EXPECT_TRUE(log.Contains("ConfigurationHub::SetDecisionDataValueInternal(1337): Setting AccountID to 5"));
    // Key 40 has no name and is logged as Invalid, yet its value is logged like that of a known
    // key.
    EXPECT_TRUE(log.Contains("ConfigurationHub::SetDecisionDataValueInternal(1337): Setting Invalid to 1"));
    // Text is logged in quotation marks and numbers are not.
    EXPECT_TRUE(log.Contains("ConfigurationHub::SetDecisionDataValueInternal(1337): Setting ClientIP to \"a b\""));
    EXPECT_TRUE(log.Contains(
        "ConfigurationHub::SetDecisionDataValueInternal(1337): Cannot set CompanyID because type 3 is not supported"));
    // Key 31 lies just past 30, which still has a name, and gets the same fallback name as key 40
    // above.
    EXPECT_EQ(L"Invalid", GetDecisionDataKeyName(31));
    EXPECT_EQ(L"NumberOfMonitoringV1Installations", GetDecisionDataKeyName(30));
}

TEST(ConfigurationHub, OneAnnouncementPerFeatureAndWithdrawalWhenTheLastRegistrationEnds)
{
    auto hub = RecordingHub::Make();
    auto first = Register(hub, 5);
    auto second = Register(hub, 5);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Both registrations share one announcement, so they also share one registration id.
    ASSERT_EQ(1u, hub->sent.size());
    const BCommand& announce = hub->sent[0];
    EXPECT_EQ(4u, U32(announce, 1));
    EXPECT_EQ(5u, U32(announce, 4));
    const std::string id = HubHex(announce.GetParam(5));
    // The id is 16 bytes, written as 32 hex digits.
    EXPECT_EQ(32u, id.size());
    EXPECT_NE(0u, U32(announce, 255));
    EXPECT_TRUE(hub->callbacks[0]) << "the announcement waits for an answer";

    first.reset();
    // The hub must withdraw only when the last registration ends, or second would silently stop
    // receiving pushes.
    EXPECT_EQ(1u, hub->sent.size()) << "another registration of the feature is alive";
    second.reset();
    ASSERT_EQ(2u, hub->sent.size());
    const BCommand& withdraw = hub->sent[1];
    EXPECT_EQ(6u, U32(withdraw, 1));
    // The withdrawal carries the id in parameter 4 and the feature in 5, the reverse of the
    // announcement. Code that reads both kinds has to look at the action first.
    EXPECT_EQ(id, HubHex(withdraw.GetParam(4)));
    EXPECT_EQ(5u, U32(withdraw, 5));
    EXPECT_FALSE(hub->callbacks[1]);

    // The feature is new again: a fresh id.
    auto again = Register(hub, 5);
    ASSERT_EQ(3u, hub->sent.size());
    // The withdrawn id must not be used again, so that an old withdrawal cannot be taken for the
    // new registration's.
    EXPECT_NE(id, HubHex(hub->sent[2].GetParam(5)));
}

TEST(ConfigurationHub, ReconnectAnnouncesEveryLiveFeatureWithItsIdAndANewCommandId)
{
    auto hub = RecordingHub::Make();
    auto b = Register(hub, 9);
    auto a = Register(hub, 3);
    auto gone = Register(hub, 4);
    // Feature 4 is announced and withdrawn before the reconnect, so it must not show up among the
    // commands that follow.
    gone.reset();
    ASSERT_EQ(4u, hub->sent.size()); // 9, 3, 4 announced, 4 withdrawn
    const std::string id9 = HubHex(hub->sent[0].GetParam(5));
    const std::string id3 = HubHex(hub->sent[1].GetParam(5));
    const std::uint32_t first255 = U32(hub->sent[0], 255);

    hub->HandleIPCConnect();
    // Four commands before and two after: features 3 and 9 are announced again at index 4 and 5.
    ASSERT_EQ(6u, hub->sent.size());
    // ascending feature order
    EXPECT_EQ(3u, U32(hub->sent[4], 4));
    // The registration keeps its id across a reconnect, although the announcement is a new
    // command.
    EXPECT_EQ(id3, HubHex(hub->sent[4].GetParam(5)));
    EXPECT_EQ(9u, U32(hub->sent[5], 4));
    EXPECT_EQ(id9, HubHex(hub->sent[5].GetParam(5)));
    // Compares the two announcements of feature 9, the first at index 0 and the repeated one at
    // index 5. The next line shows that announcements of one reconnect do not share a command id
    // either.
    EXPECT_NE(first255, U32(hub->sent[5], 255));
    EXPECT_NE(U32(hub->sent[4], 255), U32(hub->sent[5], 255));
}

TEST(ConfigurationHub, RegistrationAnswerIsLoggedAndNotRetried)
{
    qxtestlog::LogCapture log;
    auto hub = RecordingHub::Make();
    auto registration = Register(hub, 12);
    ASSERT_EQ(1u, hub->callbacks.size());
    // The test plays the part of the link and calls the recorded callback itself, first with an
    // answer and then with a time-out, to see both log lines.
    hub->callbacks[0](BCommand(), qxclientbase::BCommandCallback::ResultAnswer);
    hub->callbacks[0](BCommand(), qxclientbase::BCommandCallback::ResultTimeout);
    EXPECT_TRUE(log.Contains("ConfigurationHub::HandleRegistrationResponse(): feature 12 registered successfully"));
    EXPECT_TRUE(log.Contains(
        "ConfigurationHub::HandleRegistrationResponse(): registering for feature 12 failed with error 1"));
    // Still only the first announcement: neither result makes the hub send again.
    EXPECT_EQ(1u, hub->sent.size());
}

TEST(ConfigurationHub, PushesReachTheFeaturesCallbacksInConnectionOrder)
{
    auto hub = RecordingHub::Make();
    std::vector<std::string> calls;
    auto first = Register(hub, 5, [&](const std::vector<ByteArrayTuple>& r) {
        calls.push_back("first:" + std::to_string(r.size()));
    });
    auto second = Register(hub, 5, [&](const std::vector<ByteArrayTuple>& r) {
        calls.push_back("second:" + std::to_string(r.size()));
    });
    // Belongs to feature 6, so a call here would show that pushes are not filtered by feature.
    auto other = Register(hub, 6, [&](const std::vector<ByteArrayTuple>&) { calls.push_back("other"); });

    hub->HandleIPCResponse(HubPush(5, {HubBytes("ab"), HubBytes("c")}));
    // Each callback gets the whole list of two records, in the order in which the registrations
    // were made.
    EXPECT_EQ((std::vector<std::string>{"first:2", "second:2"}), calls);

    // Unknown feature: dropped without a call; a gone registration gets nothing.
    calls.clear();
    hub->HandleIPCResponse(HubPush(77, {HubBytes("x")}));
    first.reset();
    // A push without records is still delivered, as an empty list, so a component can learn that
    // its values are gone.
    hub->HandleIPCResponse(HubPush(5, {}));
    EXPECT_EQ((std::vector<std::string>{"second:0"}), calls);
}

TEST(ConfigurationHub, UnexpectedCommandsAreLoggedAndIgnored)
{
    qxtestlog::LogCapture log;
    auto hub = RecordingHub::Make();
    int calls = 0;
    auto registration = Register(hub, 5, [&](const std::vector<ByteArrayTuple>&) { ++calls; });

    // Starts from a push that would reach the registered callback and changes one property. The
    // class and the action are treated the same way below, so each rejection has a single cause.
    BCommand wrongType = HubPush(5, {});
    wrongType.SetCommandType(111);
    BCommand wrongClass = HubPush(5, {});
    wrongClass.SetCommandClass(2);
    BCommand noAction(110, 1, nullptr);
    // Names a registered feature but has no parameter 1, which must not pass for a valid action.
    noAction.AddParamValue(4, std::uint32_t{5});
    for (const BCommand& command : {HubPush(5, {}, 4), wrongType, wrongClass, noAction})
        hub->HandleIPCResponse(command);
    EXPECT_EQ(0, calls);
    EXPECT_EQ(4u, log.Count("ConfigurationHub::HandleIPCResponse(): Unexpected command"));
}

TEST(ConfigurationHub, RegistrationOutlivingTheHubEndsQuietly)
{
    auto hub = RecordingHub::Make();
    auto registration = Register(hub, 5);
    // The registration is still alive but does not own the hub, so this destroys the hub first.
    hub.reset();
    registration.reset(); // the unregister callback finds no hub
    SUCCEED();
}

TEST(ConfigurationHub, EmptyRegistrationCallbackThrows)
{
    auto hub = RecordingHub::Make();
    // This is the exception the standard library throws when an empty std::function is called, so
    // the hub calls the callback during RegisterFeature and lets the exception through.
    EXPECT_THROW(hub->RegisterFeature(5, RegistrationCallback(), [](const std::vector<ByteArrayTuple>&) {}),
                 std::bad_function_call);
}

TEST(ConfigurationHub, WithoutIpcObjectCommandsAreDroppedAndTheAnswerCallbackFails)
{
    qxtestlog::LogCapture log;
    // With no process instance and an empty transport passed to Create, the hub has nothing left
    // to send through.
    qxinterprocessbase::InterProcessBase::SetProcessInstance(nullptr);
    auto hub = InterProcessConfigurationHub::Create({}, qxinterprocessbase::OwnProcessTypeOfTool);
    int failures = 0;
    BCommand command(110, 1, nullptr);
    hub->SendToConfigurationHandler(command, [&](const BCommand&, qxclientbase::BCommandCallback::CallbackResult r) {
        // Adds 1 only for ResultFailed, so a call with another result would leave the counter at
        // 0.
        failures += r == qxclientbase::BCommandCallback::ResultFailed;
    });
    // Checked right after the send: the failure is reported before SendToConfigurationHandler
    // returns, not later from another thread.
    EXPECT_EQ(1, failures);
    EXPECT_TRUE(log.Contains("InterProcessConfigurationHub::SendToConfigurationHandler(): IPC not available, could "
                             "not send command: CC=1 CT=110"));
}

// What the hub needs of the link is its interface: a sender of commands that
// is no link object carries the hub's commands to the router.
class HubTransport : public qxinterprocessbase::IInterProcessBase
{
public:
    std::uint32_t SendCommand(BCommand& command, std::uint32_t destinationMask,
                              const qxinterprocessbase::AnswerCallback& callback, std::uint32_t timeoutSeconds,
                              bool onlyIfRunning) override
    {
        // Keeps whether a callback was given, not the callback itself, so the announcement in this
        // test stays unanswered.
        sent.push_back({command, destinationMask, timeoutSeconds, onlyIfRunning, static_cast<bool>(callback)});
        return 7;
    }
    // Does nothing, because the test that uses this transport looks only at outgoing commands.
    void RegisterHandlerForCommand(std::uint8_t, const std::set<std::uint8_t>&,
                                   const qxinterprocessbase::PrioritizedHandler&) override
    {
    }
    struct Sent
    {
        BCommand command;
        std::uint32_t destination;
        std::uint32_t timeout;
        bool onlyIfRunning;
        bool withCallback;
    };
    std::vector<Sent> sent;
};

TEST(ConfigurationHub, SendsThroughTheLinksInterfaceWithTheOwnProcessType)
{
    auto transport = std::make_shared<HubTransport>();
    // The process type is handed over here once and must then appear in each command the hub
    // sends, without the caller adding it.
    auto hub = InterProcessConfigurationHub::Create(transport, 0x100000);
    // Set before the registration, since the announcement takes its time-out from the hub when it
    // is sent.
    hub->SetAnswerTimeoutSeconds(9);
    hub->ClearDecisionDataValue({DecisionDataKey_AccountID});
    // Kept in a variable on purpose: a registration dropped at once would add a withdrawal and
    // make three commands.
    auto registration = Register(hub, 12);
    ASSERT_EQ(2u, transport->sent.size());
    for (const auto& sent : transport->sent)
    {
        EXPECT_EQ(qxinterprocessbase::RouterProcessType, sent.destination);
        EXPECT_EQ(0x100000u, U32(sent.command, qxinterprocessbase::ConfigurationHubWire::ParamProcessType));
        EXPECT_FALSE(sent.onlyIfRunning);
    }
    // Only the announcement waits for its answer, for the hub's time-out.
    EXPECT_FALSE(transport->sent[0].withCallback);
    EXPECT_EQ(0u, transport->sent[0].timeout);
    EXPECT_TRUE(transport->sent[1].withCallback);
    EXPECT_EQ(9u, transport->sent[1].timeout);
    EXPECT_EQ(static_cast<std::uint32_t>(ConfigurationAction_RegisterFeature),
              U32(transport->sent[1].command, qxinterprocessbase::ConfigurationHubWire::ParamAction));
}

// Components come and go on several threads while pushes arrive and the link
// comes back: every id the handler heard of is withdrawn exactly once, and
// nothing announces an id after its withdrawal.
TEST(ConfigurationHub, RegistrationsOnSeveralThreadsLeaveNoFeatureBehind)
{
    auto hub = RecordingHub::Make();
    std::atomic<bool> stop{false};
    std::atomic<int> pushesSeen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
            {
                // Four threads share the three features 0 to 2, so registrations of one feature
                // overlap and the last one to end may be on any thread.
                auto registration = Register(hub, static_cast<FeatureID>(i % 3), [&](const std::vector<ByteArrayTuple>&) {
                    ++pushesSeen;
                });
                // About half of the registrations are dropped here and the others at the end of
                // the loop body. None outlives its iteration, so none is left when the threads are
                // joined.
                if ((i + t) % 2 == 0)
                    registration.reset();
            }
        });
    std::thread pusher([&] {
        // Pushes keep coming for the same three features, so callbacks are looked up while
        // registrations are being added and removed.
        while (!stop)
            for (FeatureID f = 0; f < 3; ++f)
                hub->HandleIPCResponse(HubPush(f, {}));
    });
    std::thread reconnects([&] {
        // Each reconnect announces the live features again, which may run into a withdrawal on
        // another thread.
        while (!stop)
            hub->HandleIPCConnect();
    });
    for (auto& thread : threads)
        thread.join();
    // Set only after the registering threads have ended, so pushes and reconnects go on during
    // their whole run.
    stop = true;
    pusher.join();
    reconnects.join();

    std::map<std::string, std::vector<std::uint32_t>> actionsById;
    {
        std::lock_guard<std::mutex> lock(hub->sentMutex);
        for (const BCommand& command : hub->sent)
        {
            const std::uint32_t action = command.GetParamValue<std::uint32_t>(1).second;
            // The id is in parameter 5 of an announcement and in parameter 4 of a withdrawal.
            // Grouping by it gives the history of each registration in sending order.
            actionsById[HubHex(command.GetParam(action == 4 ? 5 : 4))].push_back(action);
        }
    }
    ASSERT_FALSE(actionsById.empty());
    for (const auto& entry : actionsById)
    {
        // A history of 4, 4, 6 is fine, since a reconnect may repeat the announcement. With 4, 6,
        // 4 the last check fails on an announcement after the withdrawal, and 4, 6, 6 fails the
        // count.
        const auto& actions = entry.second;
        EXPECT_EQ(4u, actions.front()) << entry.first;
        EXPECT_EQ(6u, actions.back()) << entry.first;
        EXPECT_EQ(1, std::count(actions.begin(), actions.end(), 6u)) << entry.first;
    }
    // With the registrations gone, the hub must hold no id for any of the three features.
    for (FeatureID f = 0; f < 3; ++f)
        EXPECT_TRUE(GetRegistrationIdIsNil(*hub, f));
}
