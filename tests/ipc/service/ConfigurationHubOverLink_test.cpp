// The configuration hub through the tool's IPC object against the stand-in
// device service, whose configuration-handler module
// (tests/peers/device_service/confighub.py) decodes Control 110 in python
// and pushes feature values.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "foundation/threads/AsioIOServiceRef.h"
#include "ipc/link/ConfigurationAdapter.h"
#include "settings/schemas/UserSettingsGUI.h"
#include "tests/support/ToolIpcSession.h"

using qxpeers::DeviceServiceRecord;
using qxpeers::IsEvent;
using qxpeers::ToolIpcSession;

namespace
{
// Each wait gets this limit of its own, so a test with several waits can run for a multiple of it
// before it fails.
constexpr auto kWait = std::chrono::seconds(20);

using qxpeers::MakeToolSettings;

// Builds a predicate for WaitFor and Count that picks Control 110 frames by their decoded action.
// With conn left at 0 a frame from any connection matches; the reconnect tests pass 1 or 2 to tell
// the first announcement from the repeated one. The kind, class and type checks come first, so the
// decoded action is looked up for 110 frames alone.
std::function<bool(const DeviceServiceRecord&)> IsHubAction(int action, int conn = 0)
{
    return [action, conn](const DeviceServiceRecord& r) {
        return r.kind == "frame" && r.cls == 1 && r.type == 110 && r.json["decoded"]["action"].Int() == action &&
               (conn == 0 || r.conn == conn);
    };
}

// Turns the boost pointer into a std one without giving up shared ownership. The deleter's body is
// empty, but its captured copy of ref holds the boost reference until the std control block goes
// away, so a leftover std::weak_ptr also prolongs it. Without the capture the result could dangle
// once ref leaves scope.
std::shared_ptr<qxhelper::IIOService> GlobalIoService()
{
    boost::shared_ptr<qxhelper::IIOService> ref = qxhelper::MakeGlobalIOServiceRef();
    return std::shared_ptr<qxhelper::IIOService>(ref.get(), [ref](qxhelper::IIOService*) {});
}

class UrlAdapter : public qxconfiguration::ConfigurationAdapter
{
public:
    using ConfigurationAdapter::ConfigurationAdapter;
    // Ids 1 and 2 get a type and id 0 is left out; the push in the first test relies on both
    // facts.
    std::map<std::uint32_t, std::uint32_t> GetValueTypes() override
    {
        return {{1, qxconfiguration::ValueType_String}, {2, qxconfiguration::ValueType_Integer}};
    }
};

std::string StringValue(const qxconfiguration::ConfigurationValue& value)
{
    const std::string* text = boost::get<std::string>(&value.value);
    return text ? *text : std::string("<none>");
}
} // namespace

TEST(ConfigurationHubOverLink, FeatureIsAnnouncedAnsweredPushedAndAnnouncedAgainAfterAReconnect)
{
    ToolIpcSession session(MakeToolSettings());
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    ASSERT_TRUE(service.WaitFor(IsEvent("ipc_connected", 1), kWait));

    const auto hub = session.Ipc()->GetConfigurationHub();
    ASSERT_EQ(hub, session.Ipc()->GetConfigurationHub()) << "one hub per IPC object";
    auto adapter = std::make_shared<UrlAdapter>(33, hub, GlobalIoService());
    // Atomic because the test thread polls the count while the handler may run on another thread.
    std::atomic<int> handled{0};
    // Set before RegisterFeature, so that no push can arrive while the handler is still missing.
    adapter->SetValuesHandler([&] { ++handled; });
    adapter->RegisterFeature();

    DeviceServiceRecord announce;
    ASSERT_TRUE(service.WaitFor(IsHubAction(4, 1), kWait, &announce)) << session.Diagnostics();
    const auto& decoded = announce.json["decoded"];
    EXPECT_EQ(33, decoded["feature"].Int());
    EXPECT_EQ(32u, decoded["registration"].Str().size());
    EXPECT_NE(0, decoded["request"].Int());
    EXPECT_EQ(0x100000, decoded["process_type"].Int());
    EXPECT_EQ(1337, decoded["session"].Int());
    // The push below has to wait for this line: it shows that the answer to the announcement has
    // reached the tool, not merely that the service saw the frame.
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&] { return session.LogContains("feature 33 registered successfully"); }, kWait))
        << session.Diagnostics();

    // Two records of id 1: the first wins; a class-37 type-5 record lands under id 0.
    service.Control(R"({"op":"config_push","feature":33,"records":[)"
                    R"({"id":1,"value_hex":"6669727374"},{"id":1,"value_hex":"7365636f6e64"},)"
                    R"({"id":2,"value_hex":"2a000000"},)"
                    R"({"class":37,"type":5,"params":{"1":"02000000","2":"07000000"}}]})");
    // One push with four records counts as one handler call. The values are raw bytes in hex:
    // 6669727374 is "first", 7365636f6e64 is "second", and 2a000000 read as a little-endian 32-bit
    // integer is 0x2a, or 42.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return handled.load() == 1; }, kWait)) << session.Diagnostics();
    EXPECT_EQ("first", StringValue(adapter->GetValue(1)));
    // Must be an ASSERT, since boost::get by value on the next line throws if the variant holds
    // another type.
    ASSERT_TRUE(adapter->GetValue(2).IsValid());
    EXPECT_EQ(42, boost::get<std::int32_t>(adapter->GetValue(2).value));
    EXPECT_FALSE(adapter->GetValue(0).IsValid());

    // The link comes back on a new connection: the same id, a new command id.
    service.Control(R"({"op":"close","reset":true})");
    ASSERT_TRUE(service.WaitFor(IsEvent("ipc_connected", 2), kWait)) << session.Log();
    DeviceServiceRecord again;
    ASSERT_TRUE(service.WaitFor(IsHubAction(4, 2), kWait, &again)) << session.Diagnostics();
    EXPECT_EQ(33, again.json["decoded"]["feature"].Int());
    EXPECT_EQ(decoded["registration"].Str(), again.json["decoded"]["registration"].Str());
    EXPECT_NE(decoded["request"].Int(), again.json["decoded"]["request"].Int());

    // The last registration ends: action 6 with the ids the other way round.
    adapter.reset();
    DeviceServiceRecord withdraw;
    ASSERT_TRUE(service.WaitFor(IsHubAction(6, 2), kWait, &withdraw)) << session.Diagnostics();
    EXPECT_EQ(decoded["registration"].Str(), withdraw.json["decoded"]["registration"].Str());
    EXPECT_EQ(33, withdraw.json["decoded"]["feature"].Int());
    // Checked after the withdrawal has been seen, so a duplicate announcement sent before it on
    // the second connection would be counted too.
    EXPECT_EQ(1u, service.Count(IsHubAction(4, 2)));
}

TEST(ConfigurationHubOverLink, DecisionDataAsTheServiceDecodesIt)
{
    ToolIpcSession session(MakeToolSettings());
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    const auto hub = session.Ipc()->GetConfigurationHub();

    hub->ClearDecisionDataValue({16, 17});
    DeviceServiceRecord clear;
    ASSERT_TRUE(service.WaitFor(IsHubAction(2), kWait, &clear)) << session.Diagnostics();
    // Keys are packed as little-endian 32-bit integers back to back: 16 is 10000000 and 17 is
    // 11000000.
    EXPECT_EQ("1000000011000000", clear.Param(4));
    EXPECT_EQ(2u, clear.json["decoded"]["keys"].Size());
    EXPECT_EQ(17, clear.json["decoded"]["keys"][1].Int());
    EXPECT_EQ(1337, clear.json["decoded"]["session_5"].Int());

    // Key 17 is listed before 16 on purpose: the entries are expected in ascending key order, 16,
    // 17, 27, whatever the order here.
    hub->SetDecisionDataValue({{17, qxconfiguration::DecisionDataValue::Number(900)},
                               {16, qxconfiguration::DecisionDataValue::Number(4711)},
                               {27, qxconfiguration::DecisionDataValue::Text("")}});
    DeviceServiceRecord set;
    ASSERT_TRUE(service.WaitFor(IsHubAction(1), kWait, &set)) << session.Diagnostics();
    const auto& entries = set.json["decoded"]["entries"];
    // Stops the test on a wrong count, because the checks below index entries 0 to 2.
    ASSERT_EQ(3u, entries.Size()) << service.RecordText();
    const struct
    {
        int key, type;
        long long value;
    } expected[] = {{16, 1, 4711}, {17, 1, 900}};
    for (std::size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(1, entries[i]["type"].Int());
        EXPECT_FALSE(entries[i]["has_class"].Bool());
        EXPECT_EQ(expected[i].key, entries[i]["key"].Int());
        EXPECT_EQ(expected[i].type, entries[i]["value_type"].Int());
        EXPECT_EQ(expected[i].value, entries[i]["value"].Int());
    }
    EXPECT_EQ(27, entries[2]["key"].Int());
    EXPECT_EQ(2, entries[2]["value_type"].Int());
    // An empty text is still sent as a value: has_value is true while the hex is empty, which
    // differs from an entry without one.
    EXPECT_TRUE(entries[2]["has_value"].Bool());
    EXPECT_EQ("", entries[2]["value_hex"].Str());

    // An empty map: action 1 with the session, no 4.
    hub->SetDecisionDataValue({});
    // The three-entry command above is also action 1, so the absence of parameter 4 is what keeps
    // that older record from satisfying this wait.
    ASSERT_TRUE(service.WaitFor(
        [](const DeviceServiceRecord& r) { return IsHubAction(1)(r) && !r.Has(4); }, kWait))
        << service.RecordText();
}

TEST(ConfigurationHubOverLink, UnansweredRegistrationIsOnlyLoggedAndAnnouncedAgainOnReconnect)
{
    // The extra settings make the service record announcements without replying to them.
    ToolIpcSession session(MakeToolSettings(), R"("config_hub": {"answer_registrations": false})");
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    const auto hub = session.Ipc()->GetConfigurationHub();
    // One second keeps the time-out well inside kWait, and it is set before registering so that it
    // covers this announcement.
    hub->SetAnswerTimeoutSeconds(1);
    // Nothing reads this pointer; it keeps the registration alive, since a feature whose last
    // registration ends is withdrawn and would not be announced again.
    std::shared_ptr<qxconfiguration::FeatureRegistration> registration;
    hub->RegisterFeature(
        8, [&](const std::shared_ptr<qxconfiguration::FeatureRegistration>& r) { registration = r; },
        [](const std::vector<qxhelper::ByteArrayTuple>&) {});
    ASSERT_TRUE(service.WaitFor(IsHubAction(4, 1), kWait));

    // Unanswered: the announcement ends with a time-out (1), the feature
    // stays and comes back with the link.
    ASSERT_TRUE(qxpeers::WaitForCondition(
        [&] { return session.LogContains("registering for feature 8 failed with error 1"); }, kWait))
        << session.Log();
    service.Control(R"({"op":"close","reset":true})");
    ASSERT_TRUE(service.WaitFor(IsHubAction(4, 2), kWait)) << session.Diagnostics();
}

TEST(ConfigurationHubOverLink, FeatureRegisteredBeforeTheLinkIsUpGoesOutQueuedAndAgainOnConnected)
{
    ToolIpcSession session(MakeToolSettings());
    auto& service = session.Service();
    // The hub is available before Connect, which lets the registration below be made with no link
    // to send it on.
    const auto hub = session.Ipc()->GetConfigurationHub();
    std::shared_ptr<qxconfiguration::FeatureRegistration> registration;
    hub->RegisterFeature(
        11, [&](const std::shared_ptr<qxconfiguration::FeatureRegistration>& r) { registration = r; },
        [](const std::vector<qxhelper::ByteArrayTuple>&) {});
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();

    // The queued one is flushed before the link reports itself up; the
    // re-announcement follows it.
    DeviceServiceRecord connected;
    ASSERT_TRUE(service.WaitFor(IsEvent("ipc_connected", 1), kWait, &connected));
    // The event's detail names frames as class/type, so "1/110" shows that the queued announcement
    // arrived ahead of the connected report.
    EXPECT_NE(std::string::npos, connected.detail.find("1/110")) << connected.detail;
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return service.Count(IsHubAction(4, 1)) == 2; }, kWait))
        << service.RecordText();
    std::vector<std::string> ids;
    for (const auto& r : service.Records())
        if (IsHubAction(4, 1)(r))
            ids.push_back(r.json["decoded"]["registration"].Str());
    // Both announcements must carry one registration id, as they stand for a single registration
    // sent twice. The size is asserted first because ids is indexed next.
    ASSERT_EQ(2u, ids.size());
    EXPECT_EQ(ids[0], ids[1]);
}

// No call to GetConfigurationHub is made here, and that is the condition under test; adding one
// would turn this into a different case.
TEST(ConfigurationHubOverLink, PushWithoutHubIsDroppedQuietly)
{
    ToolIpcSession session(MakeToolSettings());
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    service.Control(R"({"op":"config_push","feature":5,"records":[{"id":1,"value_hex":"01"}]})");
    // Control 107 is processed on the same strand after the push and leaves
    // a line: once it is there, the push has been handled.
    service.Control(R"({"op":"send","class":1,"type":107,"params":{}})");
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return session.LogContains("Receive_RouterTime() No clock."); }, kWait))
        << session.Diagnostics();
    // A check for a missing line passes trivially if made too early, so it has to stay after the
    // wait above.
    EXPECT_FALSE(session.LogContains("Command 110 not handled"));
}
