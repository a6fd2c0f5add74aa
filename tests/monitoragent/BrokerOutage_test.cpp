// The agent's cloud side in one process (connector, sensor manager, the CMI
// client and its library) against the real mosquitto broker and the stand-in
// cloud: a sensor the cloud forgot while the broker went away, and answers
// that come after their requests were given up. The cloud's records (what it
// was asked, which sensors it made) are the witness.

#include "AgentTestSupport.h"
#include "tests/support/PeerHarness.h"

#include "monitoragent/GWConnector.h"
#include "monitoragent/QxcmiClient.h"
#include "monitoragent/SensorManager.h"
#include "monitoragent/SensorsConfig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <sys/stat.h>

using agenttest::LibraryScope;
using agenttest::RecordingLogger;
using agenttest::WaitFor;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace
{
// Stops the broker's process where it stands (a link that carries nothing)
// until thawed, at the latest at the end of the scope.
class Frozen
{
public:
    explicit Frozen(pid_t pid) : m_pid(pid) { ::kill(m_pid, SIGSTOP); }
    ~Frozen() { Thaw(); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    void Thaw()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
        m_pid = -1;
    }

private:
    pid_t m_pid;
};

// "dev1" of the test PKI, provisioned, with two load sensors that push every
// second, started as the agent starts them.
struct Agent
{
    qxpeers::Broker broker;
    qxpeers::CloudResponder cloud{broker};
    LibraryScope library;
    agenttest::TempDir dir;
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>(ILogger::LevelValues);
    std::shared_ptr<GWConnector> connector = std::make_shared<GWConnector>();
    std::shared_ptr<agenttest::FolderConfig> config = std::make_shared<agenttest::FolderConfig>(dir.Path());
    std::shared_ptr<QxcmiClient> client;
    std::shared_ptr<SensorsConfig> sensors;
    std::shared_ptr<SensorManager> manager;

    explicit Agent(int keepAlive)
    {
        const std::string certs = dir / "certs";
        ::mkdir(certs.c_str(), 0700);
        std::filesystem::copy_file(qxpeers::TestPki::File("dev1.crt"), certs + "/cert.crt");
        std::filesystem::copy_file(qxpeers::TestPki::File("dev1.key"), certs + "/priv_key.key");
        agenttest::WriteFile(dir / "connector.conf",
                             "MqttHost localhost\nMqttProvisionPort " + std::to_string(broker.ProvPort()) +
                                 "\nMqttPort " + std::to_string(broker.MainPort()) + "\nMqttKeepAlive " +
                                 std::to_string(keepAlive) + "\nCaFile " + qxpeers::TestPki::File("ca.crt") +
                                 "\nCertFolder " + certs + "\n");
        agenttest::WriteFile(dir / "sensors.json", R"({"sensors":[
          {"name":"a","frequency":1,"monitoringService":"loadavgmon","metrics":[{"key":"load1","name":"l"}]},
          {"name":"b","frequency":1,"monitoringService":"loadavgmon","metrics":[{"key":"load5","name":"l"}]}]})");
        ::chmod((dir / "sensors.json").c_str(), 0644);
        client = QxcmiClient::CreateQxcmiClient(dir / "connector.conf", logger, connector);
        if (!client)
            throw std::runtime_error("no CMI client: " + ::testing::PrintToString(logger->Lines()));
        sensors = std::make_shared<SensorsConfig>(client, logger);
        manager = SensorManager::CreateSensorManager(client, logger, config, sensors);
    }
    ~Agent()
    {
        connector->Exit();
        manager->StopMonitoring();
        client->Close();
    }

    bool Start()
    {
        // Every check, without the packet trace of the most verbose level.
        config->level = ILogger::LevelCheck;
        return connector->Init(logger, client, config, manager, false);
    }

    std::string Id(const std::string& name)
    {
        for (const auto& sensor : sensors->GetSensors())
            if (sensor->GetName() == name)
                return sensor->GetId();
        return std::string();
    }
    bool Saved(const std::string& id)
    {
        return agenttest::ReadFile(dir / "sensors.json").find("\"" + id + "\"") != std::string::npos;
    }
    // The sensors of the name the cloud made, in their order; every name's
    // for an empty one.
    std::vector<std::string> Created(const std::string& name = std::string())
    {
        std::vector<std::string> ids;
        std::string text = agenttest::ReadFile(cloud.Dir() + "/created.jsonl");
        text.erase(text.rfind('\n') + 1); // a line being written is left out
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
        {
            agenttest::JsonValue entry(line);
            json_object* value = nullptr;
            if (json_object_object_get_ex(entry.get(), "name", &value) &&
                (name.empty() || json_object_get_string(value) == name) &&
                json_object_object_get_ex(entry.get(), "sensorId", &value))
                ids.emplace_back(json_object_get_string(value));
        }
        return ids;
    }
    std::set<std::string> Deleted()
    {
        std::set<std::string> ids;
        const std::string prefix = "/v1.0/dev1/sensor/";
        const std::string suffix = "/delete";
        for (const auto& request : cloud.Requests())
            if (request.topic.rfind(prefix, 0) == 0 && request.topic.size() > prefix.size() + suffix.size() &&
                request.topic.compare(request.topic.size() - suffix.size(), suffix.size(), suffix) == 0)
                ids.insert(request.topic.substr(prefix.size(), request.topic.size() - prefix.size() - suffix.size()));
        return ids;
    }
};

const char* const kCreate = "/v1.0/dev1/sensor/create";
} // namespace

// The cloud forgets a sensor and its registration waits for an answer when
// the broker goes silent. The loss ends the wait at once, without counting
// as a refusal; the broker's return registers the sensor again at once,
// although its back-off would wait a minute.
TEST(BrokerOutage, AForgottenSensorIsRegisteredAgainWhenTheBrokerIsBack)
{
    Agent agent(2);
    ASSERT_TRUE(agent.Start()) << ::testing::PrintToString(agent.logger->Lines());
    const std::string old = agent.Id("a");
    ASSERT_FALSE(old.empty());
    agent.manager->SetRegistrationBackoff(seconds(60), seconds(60));
    agent.manager->SetAnswerTimeout(seconds(60));
    const size_t creates = agent.cloud.Count(kCreate);
    agent.cloud.SetMode(R"({"forget": [")" + old + R"("], "mute": ["sensor/create"]})");
    ASSERT_TRUE(WaitFor([&] { return agent.cloud.Count(kCreate) > creates; }, milliseconds(30000)))
        << ::testing::PrintToString(agent.logger->Lines());
    {
        // The keep-alive finds the broker silent within three seconds.
        Frozen frozen(agent.broker.Pid());
        ASSERT_TRUE(WaitFor(
            [&]
            {
                return agent.logger->Has("ForgottenSensors (a): registering it again failed for the link to the "
                                         "broker; the next try once the connection is back, at the latest in 60 s");
            },
            milliseconds(30000)))
            << ::testing::PrintToString(agent.logger->Lines());
        agent.cloud.SetMode("{}");
    }
    const auto thawed = std::chrono::steady_clock::now();
    std::string renewed;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            renewed = agent.Id("a");
            return !renewed.empty() && renewed != old && agent.Saved(renewed);
        },
        milliseconds(30000)))
        << ::testing::PrintToString(agent.logger->Lines());
    // A figure, not a bound: how soon after the broker runs again.
    std::printf("registered again %.1f s after the broker ran again\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - thawed).count());
    EXPECT_TRUE(agent.logger->Has("Connection back: "));
    EXPECT_TRUE(WaitFor([&] { return agent.cloud.Count("/v1.0/dev1/sensor/" + renewed) > 0; }, milliseconds(20000)))
        << "its values go to the new id";
    const auto created = agent.Created("a");
    ASSERT_FALSE(created.empty());
    EXPECT_EQ(created.back(), renewed);
    EXPECT_EQ(agent.cloud.Count(kCreate), creates + 2) << "the request the cloud left unanswered, and one more";
    EXPECT_FALSE(agent.logger->Has("ForgottenSensors (a): registering it again failed; the next try in"));
}

// Requests sent into a frozen broker are given up; once it runs again they
// reach the cloud, which answers each. One answer serves the sensor, the
// sensors the others made are deleted in the cloud: it keeps one sensor of
// the name, the one the agent pushes to.
TEST(BrokerOutage, AnswersToRequestsGivenUpLeaveOneSensorInTheCloud)
{
    Agent agent(30);
    ASSERT_TRUE(agent.Start()) << ::testing::PrintToString(agent.logger->Lines());
    const std::string old = agent.Id("a");
    ASSERT_FALSE(old.empty());
    agent.manager->SetAnswerTimeout(milliseconds(1000));
    agent.manager->SetRegistrationBackoff(milliseconds(200), milliseconds(200));
    {
        Frozen frozen(agent.broker.Pid());
        // The cloud's refusal of a push that came just before the freeze.
        agent.connector->OnPushMetricValues(old.c_str(), static_cast<QXCMI_ApiErrorTag>(GWConnector::UnknownSensor),
                                            "unknown sensor");
        ASSERT_TRUE(WaitFor(
            [&] { return agent.logger->Count("SensorManager (a): sensor creation: no answer within 1000 ms") >= 2; }))
            << ::testing::PrintToString(agent.logger->Lines());
    }
    // Every sensor the cloud made for "a" since is the agent's or deleted.
    std::string used;
    const auto settled = [&]
    {
        used = agent.Id("a");
        if (used.empty() || used == old || !agent.Saved(used))
            return false;
        const auto created = agent.Created("a");
        const auto deleted = agent.Deleted();
        std::set<std::string> left;
        for (const auto& id : created)
            if (id != old && deleted.count(id) == 0)
                left.insert(id);
        // Every request has been answered: no late answer is still to come.
        return created.size() >= 3 && left == std::set<std::string>{used} &&
               agent.cloud.Count(kCreate) == agent.Created().size();
    };
    ASSERT_TRUE(WaitFor(settled, milliseconds(30000)))
        << "created " << ::testing::PrintToString(agent.Created("a")) << ", deleted "
        << ::testing::PrintToString(agent.Deleted()) << ", used " << used << "\n"
        << ::testing::PrintToString(agent.logger->Lines());
    EXPECT_EQ(agent.Deleted().count(used), 0u);
    EXPECT_TRUE(agent.logger->Noted("SensorManager (a): the answer to a registration given up came late with the id "));
    EXPECT_TRUE(WaitFor([&] { return agent.cloud.Count("/v1.0/dev1/sensor/" + used) > 0; }, milliseconds(20000)));
}
