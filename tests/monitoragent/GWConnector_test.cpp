// Gateway connector and sensor manager against a scripted client: the
// connection schedule, the waits that must end, and registration one
// request at a time. Times are scaled down through the connector's unit.

#include "AgentTestSupport.h"

#include "monitoragent/ErrorEcho.h"
#include "monitoragent/GWConnector.h"
#include "monitoragent/PluginMon.h"
#include "monitoragent/SensorManager.h"
#include "monitoragent/SensorsConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <sys/stat.h>

using agenttest::RecordingLogger;
using Clock = std::chrono::steady_clock;

namespace
{
using Config = agenttest::FolderConfig;

// A client whose answers the test scripts; answers come on a thread of
// their own, as the library's would.
class ScriptedClient : public agenttest::FakeClient
{
public:
    std::weak_ptr<IQxcmiClientCallbacks> callbacks;
    std::atomic<int> failConnects{0};
    std::atomic<int> pingAnswer{QXCMI_API_SUCCESS}; // 99: no answer
    std::atomic<int> inventoryAnswer{QXCMI_API_SUCCESS};
    std::string inventoryId; // the one sensor the cloud lists, none when empty
    std::atomic<int> sensorAnswer{QXCMI_API_SUCCESS};   // 98: answer for another name
    std::atomic<int> metricsAnswer{QXCMI_API_SUCCESS};
    // How a creation request fares: answered at once, not sent (the library
    // refused it, as when not connected), sent without an answer, or sent
    // with its answer held until the test releases it; or the call itself
    // waits until Unblock, then is sent without an answer, or not sent.
    enum class Fate
    {
        Answered,
        NotSent,
        Silent,
        Held,
        Blocked
    };
    std::atomic<Fate> sensorFate{Fate::Answered};
    std::atomic<Fate> metricsFate{Fate::Answered};
    std::vector<std::string> deleted;                           // sensor ids the agent deleted in the cloud
    std::vector<std::pair<std::string, uint64_t>> failedPushes; // what TakeFailedPushes hands out
    QXCMI_ErrorTag provisionCode = QXCMI_ERR_ALREADY_PROVISIONED;
    int provisionAnswer = -2; // -2: the callback repeats provisionCode
    std::mutex mutex;
    std::vector<Clock::time_point> connects;
    std::vector<Clock::time_point> pings;
    std::vector<std::string> creations;
    std::vector<Clock::time_point> sensorRequests;
    std::vector<bool> traces;
    int next = 0;

    bool LogTraceSet(bool enabled) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        traces.push_back(enabled);
        return true;
    }

    ~ScriptedClient() override { JoinAll(); }
    // The last reference may be dropped on one of the answer threads.
    void JoinAll()
    {
        std::vector<std::thread> all;
        {
            std::lock_guard<std::mutex> lock(mutex);
            all.swap(threads);
        }
        for (auto& t : all)
        {
            if (t.get_id() == std::this_thread::get_id())
                t.detach();
            else
                t.join();
        }
    }
    std::atomic<int> provisionCalls{0};
    std::atomic<int> deprovisionCalls{0};
    bool DeprovisionClient() override
    {
        ++deprovisionCalls;
        return true;
    }
    QXCMI_ErrorTag ProvisionClient() override
    {
        ++provisionCalls;
        const auto answer = static_cast<QXCMI_ErrorTag>(provisionAnswer == -2 ? provisionCode : provisionAnswer);
        Later([answer](auto& c) { c->OnProvisionClient(answer); });
        return provisionCode;
    }
    bool Connect() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            connects.push_back(Clock::now());
        }
        if (failConnects-- > 0)
            return false;
        Later([](auto& c) { c->OnConnect(QXCMI_SUCCESS); });
        return true;
    }
    bool CheckConnection() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pings.push_back(Clock::now());
        }
        const int answer = pingAnswer;
        if (answer != 99)
            Later([answer](auto& c) { c->OnCheckConnection(static_cast<QXCMI_ApiErrorTag>(answer)); });
        return true;
    }
    bool ListSensors() override
    {
        const int answer = inventoryAnswer;
        const std::string id = inventoryId;
        Later([answer, id](auto& c) {
            QXCMI_SensorsInfoTag* list = nullptr;
            if (answer == QXCMI_API_SUCCESS)
                list = static_cast<QXCMI_SensorsInfoTag*>(std::calloc(1, sizeof(QXCMI_SensorsInfoTag)));
            if (list != nullptr && !id.empty())
            {
                list->count = 1;
                list->sensors = static_cast<QXCMI_SensorInfoTag*>(std::calloc(1, sizeof(QXCMI_SensorInfoTag)));
                list->sensors[0].name = strdup("x");
                list->sensors[0].sensorId = strdup(id.c_str());
            }
            c->OnListSensors(list, static_cast<QXCMI_ApiErrorTag>(answer));
        });
        return true;
    }
    bool CreateSensor(const char* name) override
    {
        std::string id;
        {
            std::lock_guard<std::mutex> lock(mutex);
            creations.push_back(std::string("sensor ") + name);
            sensorRequests.push_back(Clock::now());
            if (sensorFate == Fate::NotSent)
                return false;
            id = "s-" + std::to_string(++next);
        }
        if (sensorFate == Fate::Blocked)
        {
            std::unique_lock<std::mutex> lock(mutex);
            blocked = true;
            unblocked.wait(lock, [this] { return !blocked; });
            return blockedSent;
        }
        const int answer = sensorAnswer;
        const std::string sensorName = answer == 98 ? std::string("other") : std::string(name);
        Answer(sensorFate,
               [answer, sensorName, id](auto& c)
               {
                   if (answer == QXCMI_API_SUCCESS || answer == 98)
                       c->OnCreateSensor(sensorName.c_str(), id.c_str(), QXCMI_API_SUCCESS);
                   else
                       c->OnCreateSensor(nullptr, nullptr, static_cast<QXCMI_ApiErrorTag>(answer));
               });
        return true;
    }
    bool DeleteSensor(const char* sensorId) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        deleted.push_back(sensorId);
        return true;
    }
    std::vector<std::pair<std::string, uint64_t>> TakeFailedPushes(QXCMI_ErrorTag code) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::pair<std::string, uint64_t>> taken;
        if (code == QXCMI_ERR_NO_CONN)
            taken.swap(failedPushes);
        return taken;
    }
    bool Blocked()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return blocked;
    }
    void Unblock(bool sent)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            blocked = false;
            blockedSent = sent;
        }
        unblocked.notify_all();
    }
    // Lets the oldest held answer come; false when none is held.
    bool ReleaseOne()
    {
        std::function<void(std::shared_ptr<IQxcmiClientCallbacks>&)> action;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (held.empty())
                return false;
            action = held.front();
            held.erase(held.begin());
        }
        Later(action);
        return true;
    }
    size_t Held()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size();
    }
    size_t SensorRequests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sensorRequests.size();
    }
    std::vector<std::string> Deleted()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deleted;
    }
    bool CreateMetrics(const char* sensorId, QXCMI_MetricSchemaContainerTag* schemas) override
    {
        std::vector<std::string> keys;
        json_object* metrics = schemas->metrics;
        for (size_t i = 0; i < json_object_array_length(metrics); ++i)
        {
            json_object* matching = nullptr;
            json_object_object_get_ex(json_object_array_get_idx(metrics, i), "matchingId", &matching);
            keys.push_back(json_object_get_string(matching));
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            creations.push_back(std::string("metrics ") + sensorId);
            if (metricsFate == Fate::NotSent)
                return false;
        }
        const int answer = metricsAnswer;
        const std::string id = sensorId;
        Answer(metricsFate,
               [answer, id, keys](auto& c)
               {
                   if (answer != QXCMI_API_SUCCESS)
                   {
                       c->OnCreateMetrics(nullptr, static_cast<QXCMI_ApiErrorTag>(answer));
                       return;
                   }
                   auto* list = static_cast<QXCMI_CreatedMetricsTag*>(std::calloc(1, sizeof(QXCMI_CreatedMetricsTag)));
                   list->sensorId = strdup(id.c_str());
                   list->count = static_cast<int32_t>(keys.size());
                   list->metrics =
                       static_cast<QXCMI_CreatedMetricTag*>(std::calloc(keys.size(), sizeof(QXCMI_CreatedMetricTag)));
                   for (size_t i = 0; i < keys.size(); ++i)
                   {
                       list->metrics[i].matchingId = strdup(keys[i].c_str());
                       list->metrics[i].metricId = strdup(("m-" + keys[i]).c_str());
                   }
                   c->OnCreateMetrics(list, QXCMI_API_SUCCESS);
               });
        return true;
    }

private:
    void Answer(Fate fate, std::function<void(std::shared_ptr<IQxcmiClientCallbacks>&)> action)
    {
        if (fate == Fate::Silent)
            return;
        if (fate == Fate::Held)
        {
            std::lock_guard<std::mutex> lock(mutex);
            held.push_back(std::move(action));
            return;
        }
        Later(std::move(action));
    }
    std::vector<std::function<void(std::shared_ptr<IQxcmiClientCallbacks>&)>> held;
    bool blocked = false;
    bool blockedSent = false;
    std::condition_variable unblocked;
    void Later(std::function<void(std::shared_ptr<IQxcmiClientCallbacks>&)> action)
    {
        std::lock_guard<std::mutex> lock(mutex);
        threads.emplace_back([this, action] {
            if (auto c = callbacks.lock())
                action(c);
        });
    }
    std::vector<std::thread> threads;
};

struct ConnectorFixture
{
    agenttest::TempDir dir;
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>(7);
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
    std::shared_ptr<Config> config = std::make_shared<Config>(dir.Path());
    std::shared_ptr<SensorsConfig> sensors;
    std::shared_ptr<SensorManager> manager;
    std::shared_ptr<GWConnector> connector = std::make_shared<GWConnector>(std::chrono::milliseconds(20));

    explicit ConnectorFixture(const std::string& sensorsText = R"({"sensors":[
      {"name":"a","frequency":60,"monitoringService":"loadavgmon","metrics":[{"key":"load1","name":"l"}]},
      {"name":"b","frequency":60,"monitoringService":"loadavgmon","metrics":[{"key":"load5","name":"l"}]}]})")
    {
        agenttest::WriteFile(dir / "sensors.json", sensorsText);
        ::chmod((dir / "sensors.json").c_str(), 0644);
        client->callbacks = connector;
        sensors = std::make_shared<SensorsConfig>(client, logger);
        manager = SensorManager::CreateSensorManager(client, logger, config, sensors);
        manager->SetAnswerTimeout(std::chrono::milliseconds(3000));
    }
    ~ConnectorFixture() { client->JoinAll(); }
    bool Init(bool reset = false) { return connector->Init(logger, client, config, manager, reset); }
};
} // namespace

TEST(GWConnector, FailedConnectionsFollowTheRetrySchedule)
{
    ConnectorFixture f;
    f.client->failConnects = 8;
    ASSERT_TRUE(f.Init());
    std::vector<Clock::time_point> connects;
    {
        std::lock_guard<std::mutex> lock(f.client->mutex);
        connects = f.client->connects;
    }
    ASSERT_EQ(connects.size(), 9u);
    const int units[] = {5, 5, 5, 5, 5, 5, 10, 10};
    for (size_t i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(connects[i + 1] - connects[i]);
        EXPECT_GE(gap.count(), units[i] * 20);
        // A loaded machine wakes the retry late; a wrong unit or step of the
        // schedule (seconds for ticks, a step skipped) still stands out.
        EXPECT_LT(gap.count(), units[i] * 20 + 1000);
    }
    // Both sensors registered, one request at a time, ids saved.
    const std::vector<std::string> expected = {"sensor a", "metrics s-1", "sensor b", "metrics s-2"};
    std::lock_guard<std::mutex> lock(f.client->mutex);
    EXPECT_EQ(f.client->creations, expected);
    EXPECT_NE(agenttest::ReadFile(f.dir / "sensors.json").find("\"m-load5\""), std::string::npos);
    // Eight failures within the minute: one line, not one each.
    EXPECT_EQ(f.logger->Count("GWConnector: connection attempt "), 1u);
}

// The library's packet trace is asked for at the most verbose level only:
// below it, a log line per packet and value would push the errors out.
TEST(GWConnector, PacketTraceOnlyAtTheMostVerboseLevel)
{
    for (const int32_t level : {0, 1, 6, 7})
    {
        ConnectorFixture f;
        f.config->level = level;
        ASSERT_TRUE(f.Init()) << level;
        std::lock_guard<std::mutex> lock(f.client->mutex);
        EXPECT_EQ(f.client->traces, std::vector<bool>{level >= 7}) << level;
    }
}

// The trace carries every payload, certificates among them: it is written
// at the values' level only, so that it never counts as an error line (which
// a foreground agent echoes to standard error).
TEST(GWConnector, TraceLinesAreValuesNotErrors)
{
    for (const int32_t level : {1, 6, 7})
    {
        ConnectorFixture f;
        f.logger->SetLogLevel(level);
        ASSERT_TRUE(f.Init());
        f.logger->Clear();
        f.connector->OnTrace("Publish on /v1.0/dev1/checkExpireDate: -----BEGIN CERTIFICATE-----");
        f.connector->OnLog("Connection lost: Connection refused");
        EXPECT_EQ(f.logger->Has("-----BEGIN CERTIFICATE-----"), level >= 7) << level;
        EXPECT_TRUE(f.logger->Has("Connection lost: ")) << level;
    }
}

TEST(GWConnector, WaitsEndWithAFailure)
{
    struct Case
    {
        const char* what;
        std::function<void(ScriptedClient&)> script;
        const char* logged;
    };
    const Case cases[] = {
        {"ping error", [](ScriptedClient& c) { c.pingAnswer = 7; }, "PingTheAPI failed"},
        {"inventory error", [](ScriptedClient& c) { c.inventoryAnswer = 7; }, "GetSensors failed"},
        {"sensor creation error", [](ScriptedClient& c) { c.sensorAnswer = 7; }, "RegisterSensors failed"},
        {"metrics creation error", [](ScriptedClient& c) { c.metricsAnswer = 7; }, "RegisterSensors failed"},
        {"answer for another sensor", [](ScriptedClient& c) { c.sensorAnswer = 98; }, "no answer within"},
        // The library takes the request and reports the refusal later.
        {"provisioning refused",
         [](ScriptedClient& c) {
             c.provisionCode = QXCMI_SUCCESS;
             c.provisionAnswer = 15;
         },
         "GWConnector: provisioning failed: err: 15 (reply unreadable or refused)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ConnectorFixture f;
        c.script(*f.client);
        const auto before = Clock::now();
        EXPECT_FALSE(f.Init());
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(f.logger->Has(c.logged));
        }
    }
}

// The ping's outcome as the log has always named it: the state it ends in,
// success at the progress level, error at the error level.
TEST(GWConnector, PingOutcomeIsLoggedByItsState)
{
    struct Case
    {
        int answer;
        int32_t level;
        const char* line;
        bool logged;
    };
    const Case cases[] = {
        {QXCMI_API_SUCCESS, 3, "GWConnector: CheckConnection: PingState_Success", true},
        {QXCMI_API_SUCCESS, 1, "GWConnector: CheckConnection: PingState_Success", false},
        {7, 1, "GWConnector: CheckConnection: PingState_Error", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.answer) + " at level " + std::to_string(c.level));
        ConnectorFixture f;
        f.logger->SetLogLevel(c.level);
        f.client->pingAnswer = c.answer;
        EXPECT_EQ(f.Init(), c.answer == QXCMI_API_SUCCESS);
        const auto lines = f.logger->Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(c.line)), c.logged ? 1 : 0);
    }
}

TEST(GWConnector, UnansweredPingIsRepeatedUntilExit)
{
    ConnectorFixture f;
    f.client->pingAnswer = 99;
    auto init = std::async(std::launch::async, [&] { return f.Init(); });
    ASSERT_TRUE(agenttest::WaitFor([&] {
        std::lock_guard<std::mutex> lock(f.client->mutex);
        return f.client->pings.size() >= 3;
    }));
    f.connector->Exit();
    ASSERT_EQ(init.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_FALSE(init.get());
    std::lock_guard<std::mutex> lock(f.client->mutex);
    const auto gap = f.client->pings[2] - f.client->pings[1];
    EXPECT_GE(gap, std::chrono::milliseconds(100));
}

TEST(GWConnector, ExitEndsASensorCreationWait)
{
    ConnectorFixture f;
    f.client->sensorAnswer = 98; // never the awaited answer
    f.manager->SetAnswerTimeout(std::chrono::milliseconds(60000));
    auto init = std::async(std::launch::async, [&] { return f.Init(); });
    ASSERT_TRUE(agenttest::WaitFor([&] {
        std::lock_guard<std::mutex> lock(f.client->mutex);
        return !f.client->creations.empty();
    }));
    f.connector->Exit();
    ASSERT_EQ(init.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(init.get());
}

TEST(SensorManager, DuplicateIdsFailTheRegistration)
{
    ConnectorFixture f(R"({"sensors":[
      {"name":"a","sensorId":"same","frequency":60,"monitoringService":"loadavgmon","metrics":[{"key":"load1","name":"l","id":"m1"}]},
      {"name":"b","sensorId":"same","frequency":60,"monitoringService":"loadavgmon","metrics":[{"key":"load5","name":"l","id":"m2"}]}]})");
    f.client->inventoryId = "same";
    EXPECT_FALSE(f.Init());
    EXPECT_TRUE(f.logger->Has("Sensor: failed to add to the map: name - b, id - same"));
    EXPECT_TRUE(f.logger->Has("RegisterSensors failed"));
}

// The start stops at the first sensor that cannot start (one without an id)
// and says so; the sensors before it run.
TEST(SensorManager, StartStopsAtTheFirstSensorThatCannotStart)
{
    ConnectorFixture f(R"({"sensors":[
      {"name":"a","sensorId":"s-a","frequency":60,"monitoringService":"loadavgmon","metrics":[{"key":"load1","name":"l","id":"m1"}]},
      {"name":"b","frequency":60,"monitoringService":"loadavgmon","metrics":[{"key":"load5","name":"l"}]},
      {"name":"c","sensorId":"s-c","frequency":60,"monitoringService":"loadavgmon","metrics":[{"key":"load15","name":"l","id":"m3"}]}]})");
    ASSERT_TRUE(f.sensors->GetConfigFromFile(f.dir / "sensors.json"));
    EXPECT_FALSE(f.manager->StartMonitoring());
    EXPECT_TRUE(agenttest::WaitFor([&] {
        const auto pushes = f.client->Pushes();
        return std::any_of(pushes.begin(), pushes.end(), [](const agenttest::Push& p) { return p.sensorId == "s-a"; });
    }));
    f.manager->StopMonitoring();
}

TEST(SensorManager, StaleIdsAreRegisteredAnew)
{
    ConnectorFixture f(R"({"sensors":[
      {"name":"a","sensorId":"kept","frequency":60,"monitoringService":"loadavgmon","metrics":[{"key":"load1","name":"l","id":"m1"}]},
      {"name":"b","sensorId":"stale","frequency":60,"monitoringService":"loadavgmon","metrics":[{"key":"load5","name":"l","id":"m2"}]}]})");
    f.client->inventoryId = "kept";
    ASSERT_TRUE(f.Init());
    const std::vector<std::string> expected = {"metrics kept", "sensor b", "metrics s-1"};
    {
        std::lock_guard<std::mutex> lock(f.client->mutex);
        EXPECT_EQ(f.client->creations, expected);
    }
    const std::string text = agenttest::ReadFile(f.dir / "sensors.json");
    EXPECT_EQ(text.find("stale"), std::string::npos);
    EXPECT_NE(text.find("\"s-1\""), std::string::npos);
}

// A reset waits for its broker and the cloud only so long: with a broker
// that never takes the connection it gives up, deprovisions nothing and says
// what it waited for.
TEST(GWConnector, ResetGivesUpInTime)
{
    ConnectorFixture f;
    f.client->failConnects = 1000;
    agenttest::WriteFile(f.dir / "defaults.json", agenttest::ReadFile(f.dir / "sensors.json"));
    ::chmod((f.dir / "defaults.json").c_str(), 0644);
    const auto before = Clock::now();
    auto init = std::async(std::launch::async, [&] { return f.Init(true); });
    if (init.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
        f.connector->Exit();
        init.wait();
        FAIL() << "the reset waited on";
    }
    EXPECT_FALSE(init.get());
    const auto took = Clock::now() - before;
    EXPECT_GE(took, std::chrono::milliseconds(GWConnector::ResetWaitUnits * 20));
    EXPECT_LT(took, std::chrono::milliseconds(GWConnector::ResetWaitUnits * 20 + 5000));
    EXPECT_TRUE(f.logger->Has("GWConnector: the reset is given up after 1 s without a connection to the broker; "
                              "nothing was reset"))
        << ::testing::PrintToString(f.logger->Lines());
    EXPECT_EQ(f.client->deprovisionCalls, 0);
}

// Before anything is provisioned or sent: a reset of a device without key
// and certificate does nothing and says so; a sensors file that cannot be
// read ends the start.
TEST(GWConnector, NothingIsProvisionedForAResetWithoutIdentityOrAnUnusableSensorsFile)
{
    struct Case
    {
        const char* what;
        bool reset;
        bool provisioned;
        const char* sensors; // nullptr: the fixture's
        bool result;
        const char* logged;
    };
    const Case cases[] = {
        {"reset without identity", true, false, nullptr, true, "nothing to reset"},
        {"sensors file not JSON", false, false, R"({"sensors": [)", false, "is not valid JSON: line 1, column 14: "},
        {"defaults not JSON for a reset", true, true, nullptr, false, "defaults.json\" is not valid JSON"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ConnectorFixture> f =
            c.sensors != nullptr ? std::make_unique<ConnectorFixture>(c.sensors) : std::make_unique<ConnectorFixture>();
        f->client->provisioned = c.provisioned;
        agenttest::WriteFile(f->dir / "defaults.json", "{");
        ::chmod((f->dir / "defaults.json").c_str(), 0644);
        const std::string sensorsBefore = agenttest::ReadFile(f->dir / "sensors.json");
        EXPECT_EQ(f->Init(c.reset), c.result);
        EXPECT_TRUE(f->logger->Has(c.logged)) << ::testing::PrintToString(f->logger->Lines());
        EXPECT_EQ(f->client->provisionCalls, 0);
        EXPECT_EQ(f->client->deprovisionCalls, 0);
        std::lock_guard<std::mutex> lock(f->client->mutex);
        EXPECT_TRUE(f->client->connects.empty());
        EXPECT_EQ(agenttest::ReadFile(f->dir / "sensors.json"), sensorsBefore);
    }
}

// The cloud's -1 is its success: a healthy start says so at the progress
// level, not as an error line; a failure stays an error.
TEST(GWConnector, AnswersOfSuccessAreProgressNotes)
{
    ConnectorFixture f;
    f.logger = std::make_shared<RecordingLogger>(ILogger::LevelError);
    f.sensors = std::make_shared<SensorsConfig>(f.client, f.logger);
    f.manager = SensorManager::CreateSensorManager(f.client, f.logger, f.config, f.sensors);
    ASSERT_TRUE(f.Init());
    for (const char* healthy : {"OnCheckConnection:", "OnListSensors:", "OnProvisionClient:"})
        EXPECT_FALSE(f.logger->Has(healthy)) << healthy << ::testing::PrintToString(f.logger->Lines());
    f.connector->OnCheckConnection(static_cast<QXCMI_ApiErrorTag>(7));
    EXPECT_TRUE(f.logger->Has("OnCheckConnection: ret: 7"));
}

// The cloud's refusals of pushed values are logged with the sensor, the code
// and the cloud's text (made harmless for the log), once per cause within a
// minute; ids that are no sensor of this device share one line per code.
TEST(GWConnector, RefusedValuesAreLoggedOncePerSensor)
{
    ConnectorFixture f;
    ASSERT_TRUE(f.Init());
    const std::string longText(300, 'x');
    struct Call
    {
        const char* id;
        int code;
        const char* message;
    };
    const Call calls[] = {
        {"s-1", 7, "rate limited\n[01/01/2030:00:00:00]\tforged"},
        {"s-1", 7, "rate limited\n[01/01/2030:00:00:00]\tforged"},
        {"s-2", 7, nullptr},
        {"s-2", QXCMI_API_SUCCESS, nullptr},
        {"s-99", 0, longText.c_str()},
        {"s-98", 0, "other"},
    };
    for (const auto& call : calls)
        f.connector->OnPushMetricValues(call.id, static_cast<QXCMI_ApiErrorTag>(call.code), call.message);
    EXPECT_EQ(f.logger->Count("The cloud refused the values of sensor "), 3u);
    EXPECT_EQ(f.logger->Count("The cloud refused the values of sensor \"a\" (s-1): code 7, "
                              "rate limited?[01/01/2030:00:00:00]?forged"),
              1u);
    EXPECT_EQ(f.logger->Count("The cloud refused the values of sensor \"b\" (s-2): code 7, no text"), 1u);
    EXPECT_EQ(f.logger->Count("The cloud refused the values of sensor no sensor of this device (s-99): code 0, " +
                              std::string(200, 'x') + "..."),
              1u);
}

// The three places that fold a cause repeated: the cloud's refusals of a
// sensor's values, a plug-in's refusal by the trust check, and the echo of
// error lines on standard error. Each says a cause that differs (another
// code, text, folder or sensor) at once and folds only the same cause.
TEST(RepeatedCauses, OnlyTheSameCauseIsFolded)
{
    struct Limiter
    {
        const char* name;
        // Makes cause 0, 1 or 2 happen; true when a line said it.
        std::function<bool(int)> offer;
    };
    ConnectorFixture f;
    ASSERT_TRUE(f.Init());
    const auto refusals = [&](int cause) {
        const struct
        {
            const char* id;
            int code;
            const char* text;
        } calls[] = {{"s-1", 7, "rate limited"}, {"s-1", 9, "quota exceeded"}, {"s-2", 7, "rate limited"}};
        const size_t before = f.logger->Count("The cloud refused the values of sensor");
        f.connector->OnPushMetricValues(calls[cause].id, static_cast<QXCMI_ApiErrorTag>(calls[cause].code),
                                        calls[cause].text);
        return f.logger->Count("The cloud refused the values of sensor") > before;
    };

    // One plug-in path, refused for three reasons in turn.
    const std::string good = f.dir / "good";
    const std::string open = f.dir / "open";
    ASSERT_EQ(::mkdir(good.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const std::string path = good + "/plugin.sh";
    auto plugin = std::make_shared<PluginMon>(f.client, f.logger);
    agenttest::JsonValue entry(R"({"name":"p","sensorId":"s-p","frequency":60,"monitoringService":"pluginmon",)"
                               R"("pluginPath":")" + path + R"(","metrics":[]})");
    ASSERT_TRUE(plugin->Init(entry.get()));
    const auto trust = [&](int cause) {
        ::chmod(good.c_str(), 0755);
        std::filesystem::remove(path);
        agenttest::WriteFile(path, "#!/bin/sh\nprintf '{}'\n");
        ::chmod(path.c_str(), 0755);
        if (cause == 0)
            ::chmod(good.c_str(), 0777);
        else if (cause == 1)
            ::chmod(path.c_str(), 0777);
        else
        {
            std::filesystem::remove(path);
            agenttest::WriteFile(open + "/plugin.sh", "#!/bin/sh\nprintf '{}'\n");
            ::chmod((open + "/plugin.sh").c_str(), 0755);
            std::filesystem::create_symlink(open + "/plugin.sh", path);
        }
        const size_t before = f.logger->Count("PluginMon: will not run");
        plugin->MakeCheck();
        return f.logger->Count("PluginMon: will not run") > before;
    };

    ErrorEcho echo(-1);
    const auto echoed = [&](int cause)
    {
        const char* lines[] = {
            "Adding error result for plugin 'disk1': (The plugin disk1 exited with status 1)",
            "Adding error result for plugin 'disk2': (The plugin disk2 exited with status 1)",
            "The cloud refused the values of sensor \"a\" (s-1): code 9, quota exceeded",
        };
        std::string shown;
        return echo.Offer(lines[cause], ErrorEcho::Clock::now(), shown);
    };

    const Limiter limiters[] = {{"cloud refusals", refusals}, {"plug-in trust", trust}, {"error echo", echoed}};
    const struct
    {
        int cause;
        bool said;
    } steps[] = {{0, true}, {0, false}, {1, true}, {2, true}, {1, false}, {0, false}};
    for (const auto& limiter : limiters)
        for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i)
        {
            SCOPED_TRACE(std::string(limiter.name) + ", step " + std::to_string(i));
            EXPECT_EQ(limiter.offer(steps[i].cause), steps[i].said);
        }
    EXPECT_EQ(f.client->Errors().size(), 6u) << "the cloud hears of every refused run";
}

namespace
{
std::shared_ptr<Sensor> SensorNamed(SensorsConfig& sensors, const std::string& name)
{
    for (const auto& s : sensors.GetSensors())
        if (s->GetName() == name)
            return s;
    return std::shared_ptr<Sensor>();
}

std::string MetricId(const std::shared_ptr<Sensor>& sensor, const std::string& key)
{
    for (const auto& metric : sensor->GetMetrics())
        if (metric->GetKey() == key)
            return metric->GetId();
    return "no metric " + key;
}

void Forget(GWConnector& connector, const char* sensorId)
{
    connector.OnPushMetricValues(sensorId, static_cast<QXCMI_ApiErrorTag>(GWConnector::UnknownSensor),
                                 "unknown sensor");
}

const char* const kBack = "Connection back: the broker accepted the connection again";
const char* const kLost = "Connection lost: The connection was lost.";
} // namespace

// The cloud forgets a sensor (it answers its pushes with "unknown sensor"):
// the sensor is registered again as at the start, its new id saved, and
// its pushes go to that id. While the cloud refuses the registration, or
// keeps forgetting the sensor, the tries are spaced by a back-off that
// doubles up to its bound.
TEST(SensorManager, AForgottenSensorIsRegisteredAgainWithABoundedBackoff)
{
    ConnectorFixture f;
    ASSERT_TRUE(f.Init());
    f.manager->SetRegistrationBackoff(std::chrono::milliseconds(200), std::chrono::milliseconds(400));
    const auto creations = [&] {
        std::lock_guard<std::mutex> lock(f.client->mutex);
        return f.client->creations;
    };
    const auto sensor = [&](const std::string& name) { return SensorNamed(*f.sensors, name); };
    ASSERT_EQ(sensor("a")->GetId(), "s-1");
    for (int i = 0; i < 3; ++i) // every push meanwhile is refused too
        Forget(*f.connector, "s-1");
    ASSERT_TRUE(agenttest::WaitFor([&] { return creations().size() == 6 && sensor("a")->GetId() == "s-3"; }))
        << ::testing::PrintToString(creations());
    EXPECT_EQ(creations()[4], "sensor a");
    EXPECT_EQ(creations()[5], "metrics s-3");
    ASSERT_TRUE(agenttest::WaitFor([&] {
        const std::string file = agenttest::ReadFile(f.dir / "sensors.json");
        return file.find("\"s-3\"") != std::string::npos && file.find("\"s-1\"") == std::string::npos;
    }));
    EXPECT_EQ(sensor("b")->GetId(), "s-2");
    EXPECT_TRUE(agenttest::WaitFor([&] { return f.logger->Noted("SensorManager (a): registered again: id - s-3"); }))
        << "a return is no fault";
    // Another code, an old id and a foreign one change nothing; a refusal
    // of the old id still names its sensor.
    f.connector->OnPushMetricValues("s-1", static_cast<QXCMI_ApiErrorTag>(4), "no such sensor");
    f.connector->OnPushMetricValues("s-2", static_cast<QXCMI_ApiErrorTag>(9), "quota exceeded");
    Forget(*f.connector, "s-99");
    EXPECT_TRUE(f.logger->Has("The cloud refused the values of sensor \"a\" (s-1, its id before it was registered "
                              "again): code 4, no such sensor"))
        << ::testing::PrintToString(f.logger->Lines());

    // Forgotten again at once, and the cloud now refuses the registration.
    f.client->sensorAnswer = 7;
    const size_t before = f.client->SensorRequests();
    const auto forgotten = Clock::now();
    Forget(*f.connector, "s-3");
    ASSERT_TRUE(agenttest::WaitFor([&] { return f.client->SensorRequests() >= before + 5; }))
        << ::testing::PrintToString(creations()) << ::testing::PrintToString(f.logger->Lines());
    std::vector<Clock::time_point> tries;
    {
        std::lock_guard<std::mutex> lock(f.client->mutex);
        tries.assign(f.client->sensorRequests.begin() + static_cast<std::ptrdiff_t>(before),
                     f.client->sensorRequests.end());
    }
    f.manager->StopMonitoring();
    // 200 ms after it was forgotten again soon, then 400 after each refusal
    // (the bound); doubling on would wait 800 and 1600 for the last two, and
    // a back-off that never grew 200 each time.
    const std::chrono::milliseconds least[] = {std::chrono::milliseconds(200), std::chrono::milliseconds(400),
                                               std::chrono::milliseconds(400), std::chrono::milliseconds(400),
                                               std::chrono::milliseconds(400)};
    for (size_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_GE(tries[i] - (i == 0 ? forgotten : tries[i - 1]), least[i]);
    }
    EXPECT_LT(tries[4] - tries[2], std::chrono::milliseconds(1800)) << "the back-off stops growing";
    EXPECT_TRUE(f.logger->Has("ForgottenSensors (a): registering it again failed; the next try in "));
    EXPECT_TRUE(f.logger->Has("SensorManager (a): the cloud does not know the sensor id s-3 any more"));
}

// A try that fails for the link (not sent, or no answer before the
// connection was lost) is no refusal: the back-off stays where it was, one
// line says so, and the broker's return tries at once, although the
// back-off would wait far longer. A refusal after them starts at the first
// step.
TEST(SensorManager, ALinkFailureLeavesTheBackoffAndTheBrokersReturnRetriesAtOnce)
{
    using Fate = ScriptedClient::Fate;
    ConnectorFixture f;
    ASSERT_TRUE(f.Init());
    f.manager->SetRegistrationBackoff(std::chrono::seconds(30), std::chrono::seconds(480));
    f.manager->SetAnswerTimeout(std::chrono::seconds(60));
    const auto tried = [&](size_t count)
    { return agenttest::WaitFor([&] { return f.client->SensorRequests() >= count; }); };
    const size_t start = f.client->SensorRequests();

    f.client->sensorFate = Fate::NotSent;
    Forget(*f.connector, "s-1");
    ASSERT_TRUE(tried(start + 1));
    ASSERT_TRUE(agenttest::WaitFor(
        [&]
        {
            return f.logger->Has(
                "ForgottenSensors (a): registering it again failed for the link to the broker; the next "
                "try once the connection is back, at the latest in 30 s");
        }))
        << ::testing::PrintToString(f.logger->Lines());
    f.connector->OnLog(kBack);
    ASSERT_TRUE(tried(start + 2)) << "the return tries at once";

    // Sent, and then the connection goes: the wait ends with the loss, not
    // after its minute.
    f.client->sensorFate = Fate::Silent;
    f.connector->OnLog(kBack);
    ASSERT_TRUE(tried(start + 3));
    f.connector->OnLog(kLost);
    ASSERT_TRUE(agenttest::WaitFor(
        [&] { return f.logger->Has("SensorManager (a): sensor creation: the connection was lost while waiting"); }))
        << ::testing::PrintToString(f.logger->Lines());

    // The loss comes while the request is being handed over, before the
    // wait has begun; and the broker is back before the try has ended.
    f.client->sensorFate = Fate::Blocked;
    f.connector->OnLog(kBack);
    ASSERT_TRUE(agenttest::WaitFor([&] { return f.client->Blocked(); }));
    f.connector->OnLog(kLost);
    f.client->Unblock(true);
    ASSERT_TRUE(agenttest::WaitFor(
        [&]
        { return f.logger->Count("SensorManager (a): sensor creation: the connection was lost while waiting") == 2; }))
        << ::testing::PrintToString(f.logger->Lines());
    f.connector->OnLog(kBack);
    ASSERT_TRUE(agenttest::WaitFor([&] { return f.client->Blocked(); }));
    f.connector->OnLog(kBack);
    f.client->sensorFate = Fate::Answered;
    f.client->sensorAnswer = 7;
    f.client->Unblock(false);
    ASSERT_TRUE(tried(start + 6)) << "a return during the try brings the next at once";

    ASSERT_TRUE(agenttest::WaitFor(
        [&] { return f.logger->Has("ForgottenSensors (a): registering it again failed; the next try in "); }));
    EXPECT_TRUE(f.logger->Has("ForgottenSensors (a): registering it again failed; the next try in 30 s"))
        << ::testing::PrintToString(f.logger->Lines());
    EXPECT_EQ(f.logger->Count("failed for the link to the broker"), 1u) << "said once while it lasts";

    // A sensor the cloud refused waits for its back-off, the broker's return
    // or not: another sensor forgotten later goes first.
    const auto requestsOf = [&](const std::string& name)
    {
        std::lock_guard<std::mutex> lock(f.client->mutex);
        return std::count(f.client->creations.begin(), f.client->creations.end(), "sensor " + name);
    };
    const auto ofA = requestsOf("a");
    f.connector->OnLog(kBack);
    Forget(*f.connector, "s-2");
    ASSERT_TRUE(agenttest::WaitFor([&] { return requestsOf("b") == 2; }));
    f.manager->StopMonitoring();
    EXPECT_EQ(requestsOf("a"), ofA);
}

// The ids a sensor had before it was registered again name it in the
// refusals of pushes still under way: the newest MaxFormerIds of them.
TEST(SensorManager, FormerIdsAreKeptUpToTheirBound)
{
    ConnectorFixture f;
    ASSERT_TRUE(f.Init());
    f.manager->SetRegistrationBackoff(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
    std::vector<std::string> former;
    for (size_t i = 0; i <= SensorManager::MaxFormerIds; ++i)
    {
        const std::string id = SensorNamed(*f.sensors, "a")->GetId();
        former.push_back(id);
        Forget(*f.connector, id.c_str());
        ASSERT_TRUE(agenttest::WaitFor(
            [&]
            {
                const std::string now = SensorNamed(*f.sensors, "a")->GetId();
                return !now.empty() && now != id;
            }))
            << i;
    }
    f.manager->StopMonitoring();
    EXPECT_EQ(f.manager->FormerSensorName(former[0]), "") << "the oldest went";
    EXPECT_EQ(f.manager->FormerSensorName(former[1]), "a");
    EXPECT_EQ(f.manager->FormerSensorName(former.back()), "a");
    EXPECT_EQ(f.manager->FormerSensorName(SensorNamed(*f.sensors, "a")->GetId()), "") << "its own id is current";
}

// An answer that comes after its request was given up serves a request of
// the same sensor that waits, or the sensor it made is deleted in the cloud:
// the cloud keeps one sensor of the name, the one the agent uses.
TEST(SensorManager, ALateAnswerIsUsedOrItsSensorDeleted)
{
    using Fate = ScriptedClient::Fate;
    struct Case
    {
        const char* what;
        bool tryAgainFirst; // a new request waits when the late answer comes
        const char* used;
        const char* deleted;
        const char* logged;
    };
    const Case cases[] = {
        {"nothing waits", false, "s-4", "s-3",
         "SensorManager (a): the answer to a registration given up came late with the id s-3; deleted in the cloud "
         "(the sensor has none yet and is registered anew)"},
        {"a new request waits", true, "s-3", "s-4",
         "SensorManager (a): the answer to a registration given up came late with the id s-4; deleted in the cloud "
         "(the sensor keeps s-3)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ConnectorFixture f;
        ASSERT_TRUE(f.Init());
        f.manager->SetRegistrationBackoff(std::chrono::seconds(30), std::chrono::seconds(30));
        f.manager->SetAnswerTimeout(std::chrono::milliseconds(300));
        const size_t start = f.client->SensorRequests();
        f.client->sensorFate = Fate::Held;
        Forget(*f.connector, "s-1");
        ASSERT_TRUE(agenttest::WaitFor(
            [&] { return f.logger->Has("SensorManager (a): sensor creation: no answer within 300 ms"); }));
        if (c.tryAgainFirst)
        {
            f.manager->SetAnswerTimeout(std::chrono::seconds(60));
            f.connector->OnLog(kBack);
            ASSERT_TRUE(agenttest::WaitFor([&] { return f.client->Held() == 2; }));
        }
        f.client->sensorFate = Fate::Answered;
        ASSERT_TRUE(f.client->ReleaseOne());
        if (c.tryAgainFirst)
        {
            ASSERT_TRUE(agenttest::WaitFor([&] { return SensorNamed(*f.sensors, "a")->GetId() == c.used; }));
            ASSERT_TRUE(f.client->ReleaseOne());
        }
        else
        {
            ASSERT_TRUE(agenttest::WaitFor([&] { return !f.client->Deleted().empty(); }));
            f.connector->OnLog(kBack);
        }
        ASSERT_TRUE(agenttest::WaitFor(
            [&]
            {
                return SensorNamed(*f.sensors, "a")->GetId() == c.used && f.client->Deleted().size() == 1 &&
                       agenttest::ReadFile(f.dir / "sensors.json").find(std::string("\"") + c.used + "\"") !=
                           std::string::npos;
            }))
            << ::testing::PrintToString(f.client->Deleted());
        f.manager->StopMonitoring();
        EXPECT_EQ(f.client->Deleted(), std::vector<std::string>{c.deleted});
        EXPECT_EQ(f.client->SensorRequests(), start + 2);
        EXPECT_TRUE(f.logger->Noted(c.logged)) << ::testing::PrintToString(f.logger->Lines());
    }
}

// The answer to another sensor's metrics request (given up earlier) neither
// ends the wait for this sensor's metrics nor changes the other's ids.
TEST(SensorManager, AMetricsAnswerForAnotherSensorDoesNotEndTheWait)
{
    using Fate = ScriptedClient::Fate;
    ConnectorFixture f;
    ASSERT_TRUE(f.Init());
    f.manager->SetAnswerTimeout(std::chrono::seconds(60));
    f.client->metricsFate = Fate::Held;
    Forget(*f.connector, "s-1");
    ASSERT_TRUE(agenttest::WaitFor([&] { return f.client->Held() == 1; }));

    auto* late = static_cast<QXCMI_CreatedMetricsTag*>(std::calloc(1, sizeof(QXCMI_CreatedMetricsTag)));
    late->sensorId = strdup("s-2");
    late->count = 1;
    late->metrics = static_cast<QXCMI_CreatedMetricTag*>(std::calloc(1, sizeof(QXCMI_CreatedMetricTag)));
    late->metrics[0].matchingId = strdup("load5");
    late->metrics[0].metricId = strdup("m-stale");
    f.connector->OnCreateMetrics(late, QXCMI_API_SUCCESS);
    EXPECT_TRUE(f.logger->Noted("(s-2) OnCreateMetrics: the answer to a request given up came late; its 1 metric ids "
                                "are not used"));
    ASSERT_TRUE(f.client->ReleaseOne());
    ASSERT_TRUE(agenttest::WaitFor([&] { return f.logger->Has("SensorManager (a): registered again: id - s-3"); }))
        << ::testing::PrintToString(f.logger->Lines());
    f.manager->StopMonitoring();
    EXPECT_EQ(MetricId(SensorNamed(*f.sensors, "a"), "load1"), "m-load1");
    EXPECT_EQ(MetricId(SensorNamed(*f.sensors, "b"), "load5"), "m-load5");
    const std::string file = agenttest::ReadFile(f.dir / "sensors.json");
    EXPECT_NE(file.find("\"m-load1\""), std::string::npos) << file;
    EXPECT_EQ(file.find("m-stale"), std::string::npos) << file;
}

// What the library says reaches standard error only when it tells of a
// fault; the log keeps each line at its level. The connection's return
// names what its loss cost, sensor by sensor (at most eight by name), and
// is a fault then.
TEST(GWConnector, LibraryLinesReachStandardErrorOnlyForFaults)
{
    struct Case
    {
        const char* text;
        int32_t level;
        std::vector<std::pair<std::string, uint64_t>> failed;
        const char* line; // the line as logged, nullptr: the text
        bool logged;
        bool echoed;
    };
    std::vector<std::pair<std::string, uint64_t>> nine;
    for (int i = 1; i <= 9; ++i)
        nine.emplace_back("s-" + std::to_string(i), 1);
    const Case cases[] = {
        {kLost, 1, {}, nullptr, true, true},
        {kBack, 1, {}, nullptr, true, false},
        {kBack, 0, {}, nullptr, true, false},
        {"Certificate check: nothing to renew", 1, {}, nullptr, true, false},
        {"Certificate check: certificate renewed", 1, {}, nullptr, true, false},
        {"Certificate check: nothing to renew", 0, {}, nullptr, false, false},
        {"Connecting: host - localhost, port - 8883, keep_alive - 0", 1, {}, nullptr, true, false},
        {"Failed to renew the Certificate: error - 13", 1, {}, nullptr, true, true},
        {"Provisioning connection lost: The connection was lost.", 1, {}, nullptr, true, true},
        {"Provisioning connection back: the broker accepted the connection again", 1, {}, nullptr, true, false},
        {kBack,
         1,
         {{"s-1", 3}, {"s-2", 2}},
         "Connection back: the broker accepted the connection again; 5 pushes of 2 sensor(s) failed meanwhile with 13 "
         "(not connected): \"a\" (s-1) 3, \"b\" (s-2) 2",
         true,
         true},
        {kBack, 1, nine,
         "Connection back: the broker accepted the connection again; 9 pushes of 9 sensor(s) failed meanwhile with 13 "
         "(not connected): \"a\" (s-1) 1, \"b\" (s-2) 1, (s-3) 1, (s-4) 1, (s-5) 1, (s-6) 1, (s-7) 1, (s-8) 1, and 1 "
         "more",
         true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " at level " + std::to_string(c.level) + " with " +
                     std::to_string(c.failed.size()) + " sensor(s) failed");
        ConnectorFixture f;
        agenttest::EchoedLog log(c.level);
        ASSERT_TRUE(f.connector->Init(log.logger, f.client, f.config, f.manager, false));
        {
            std::lock_guard<std::mutex> lock(f.client->mutex);
            f.client->failedPushes = c.failed;
        }
        f.connector->OnLog(c.text);
        ASSERT_TRUE(log.Settle());
        const std::string line = c.line != nullptr ? c.line : c.text;
        EXPECT_EQ(agenttest::CountOf(log.File(), "\t" + line + "\n"), c.logged ? 1u : 0u) << log.File();
        EXPECT_EQ(agenttest::CountOf(log.Echoed(), line + "\n"), c.echoed ? 1u : 0u) << log.Echoed();
        f.manager->StopMonitoring();
    }
}
