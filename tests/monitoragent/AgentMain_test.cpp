// telltale end to end: the built program against the real mosquitto broker,
// the stand-in cloud and certificates made by keysmith. The cloud's request
// log (every topic and payload it received) is the witness.

#include "AgentTestSupport.h"
#include "PluginRunSupport.h"
#include "tests/support/PeerHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
using Clock = std::chrono::steady_clock;

std::string Binary(const std::string& relative)
{
    const char* dir = std::getenv("QX_BINARY_DIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : QX_BINARY_DIR) + "/" + relative;
}

// The PKI, broker and cloud shared by every test of this file.
struct Peers
{
    qxpeers::TempDir dir;
    std::string pki;
    // Held for the whole file, so that a broker started again after a stop
    // gets its ports back and the agent's reconnects meet nobody else.
    qxpeers::ReservedPort mainHeld{"broker"};
    qxpeers::ReservedPort provHeld{"broker"};
    const int mainPort = mainHeld.Port();
    const int provPort = provHeld.Port();
    qxpeers::Process responder;

    Peers()
    {
        pki = dir / "pki";
        int status = 0;
        const std::string out = qxpeers::Run({"/bin/bash", qxpeers::SourceDir() + "/tests/monitoragent/keysmith_pki.sh",
                                              Binary("certtool/keysmith"), pki},
                                             &status, "", true);
        if (status != 0)
            throw std::runtime_error("keysmith_pki.sh failed: " + out);
        StartBroker();
        responder.Start({"/usr/bin/python3", qxpeers::PeersDir() + "/cloud_responder.py", "--port",
                         std::to_string(mainPort), "--pki", pki, "--dir", dir / "cloud", "--keysmith",
                         Binary("certtool/keysmith"), "--store", pki + "/store"},
                        dir / "responder.out");
        if (!qxpeers::WaitUntil([&] { return std::filesystem::exists(dir / "cloud/ready"); },
                                std::chrono::milliseconds(60000)))
            throw std::runtime_error("cloud responder did not start: " + qxpeers::ReadFile(dir / "responder.out"));
    }
    ~Peers()
    {
        responder.Stop();
        StopBroker();
    }

    void StartBroker()
    {
        int status = 0;
        const std::string out = qxpeers::Run({"/usr/bin/python3", qxpeers::PeersDir() + "/broker/ctl.py", "start",
                                              "--dir", dir / "broker", "--pki", pki, "--main-port",
                                              std::to_string(mainPort), "--prov-port", std::to_string(provPort)},
                                             &status);
        if (status != 0)
            throw std::runtime_error("broker did not start: " + out);
    }
    void StopBroker()
    {
        qxpeers::Run({"/usr/bin/python3", qxpeers::PeersDir() + "/broker/ctl.py", "stop", "--dir", dir / "broker"});
    }

    void SetMode(const std::string& json) { qxpeers::WriteFile(dir / "cloud/mode.json", json); }

    std::vector<qxpeers::Request> Requests() { return qxpeers::ReadRequests(dir / "cloud/requests.jsonl"); }
};

Peers* g_peers = nullptr;

// One device: its folder, configuration and sensors file, and telltale runs.
struct Device
{
    agenttest::TempDir dir;
    pid_t pid = -1;

    explicit Device(const std::string& sensors, int logLevel = 3)
    {
        ::chmod(dir.Path().c_str(), 0700);
        const std::string plugin = dir / "plugin.sh";
        agenttest::WriteFile(plugin, "#!/bin/sh\nprintf '{\"level\": 3}'\n");
        ::chmod(plugin.c_str(), 0755);
        std::string text = sensors;
        for (size_t at = text.find("@PLUGIN@"); at != std::string::npos; at = text.find("@PLUGIN@"))
            text.replace(at, 8, plugin);
        agenttest::WriteFile(dir / "sensors.json", text);
        agenttest::WriteFile(dir / "sensors.default.json", text);
        agenttest::WriteFile(dir / "connector.conf", "MqttHost localhost\nMqttProvisionPort " +
                                                         std::to_string(g_peers->provPort) + "\nMqttPort " +
                                                         std::to_string(g_peers->mainPort) + "\nCaFile " +
                                                         g_peers->pki + "/ca.crt\nCertFolder " + dir / "certs" + "\n");
        agenttest::WriteFile(dir / "telltale.conf",
                             "LOGFILE " + dir / "telltale.log" + "\nLOGLEVEL " + std::to_string(logLevel) +
                                 "\nLOGFILEMAXSIZE 10485760\nPIDFILE " + dir / "telltale.pid" + "\nSYSTEMMONITORS " +
                                 dir / "sensors.json" + "\nOLDSYSTEMMONITORS " + dir / "sensors.old.json" +
                                 "\nDEFAULTSYSTEMMONITORS " + dir / "sensors.default.json" + "\nCONNECTORCONFFILE " +
                                 dir / "connector.conf" + "\n");
    }
    ~Device()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // shell: lines that a bash runs before it execs telltale in its place, as
    // a wrapper script would.
    void Start(bool reset = false, const std::string& shell = "")
    {
        std::vector<std::string> argv = {Binary("monitoragent/telltale"), "-C", dir / "telltale.conf", "-d"};
        if (reset)
            argv.push_back("-r");
        if (!shell.empty())
            argv.insert(argv.begin(), {"/bin/bash", "-c", shell + "\nexec \"$0\" \"$@\""});
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir / "telltale.out").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // Exit status once it ends by itself within the time, -1 otherwise.
    int WaitForExit(std::chrono::milliseconds timeout)
    {
        int status = 0;
        const bool ended = qxpeers::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
        if (!ended)
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int Stop()
    {
        ::kill(pid, SIGTERM);
        return WaitForExit(std::chrono::milliseconds(20000));
    }

    std::string Log() { return agenttest::ReadFile(dir / "telltale.log") + agenttest::ReadFile(dir / "telltale.out"); }
    // The client id is the CN the cloud gave the device's certificate
    // (read with openssl: the log may not be written yet).
    std::string ClientId()
    {
        std::string cn = agenttest::Capture("openssl x509 -in " + dir / "certs/cert.crt" +
                                            " -noout -subject -nameopt multiline 2>/dev/null");
        const size_t at = cn.find("commonName");
        if (at == std::string::npos)
            return std::string();
        cn = cn.substr(cn.find('=', at) + 1);
        cn.erase(0, cn.find_first_not_of(' '));
        return cn.substr(0, cn.find('\n'));
    }

    // name -> sensor id in the sensors file ("" for none).
    std::map<std::string, std::string> Ids()
    {
        std::map<std::string, std::string> ids;
        json_object* root = json_tokener_parse(agenttest::ReadFile(dir / "sensors.json").c_str());
        json_object* sensors = nullptr;
        if (root != nullptr && json_object_object_get_ex(root, "sensors", &sensors))
            for (size_t i = 0; i < json_object_array_length(sensors); ++i)
            {
                json_object* entry = json_object_array_get_idx(sensors, i);
                json_object* value = nullptr;
                json_object_object_get_ex(entry, "name", &value);
                const std::string name = json_object_get_string(value);
                ids[name] = json_object_object_get_ex(entry, "sensorId", &value) ? json_object_get_string(value) : "";
            }
        json_object_put(root);
        return ids;
    }
    bool AllRegistered(size_t count)
    {
        const auto ids = Ids();
        return ids.size() == count &&
               std::all_of(ids.begin(), ids.end(), [](const auto& entry) { return !entry.second.empty(); });
    }
    // The inventory answer the cloud would give for the sensors file.
    std::string Inventory(const std::set<std::string>& leaveOut, const std::string& extraId)
    {
        json_object* list = json_object_new_array();
        json_object* root = json_tokener_parse(agenttest::ReadFile(dir / "sensors.json").c_str());
        json_object* sensors = nullptr;
        json_object_object_get_ex(root, "sensors", &sensors);
        for (size_t i = 0; i < json_object_array_length(sensors); ++i)
        {
            json_object* entry = json_object_array_get_idx(sensors, i);
            json_object *name = nullptr, *id = nullptr, *metrics = nullptr;
            json_object_object_get_ex(entry, "name", &name);
            json_object_object_get_ex(entry, "sensorId", &id);
            json_object_object_get_ex(entry, "metrics", &metrics);
            if (leaveOut.count(json_object_get_string(name)) != 0)
                continue;
            json_object* sensor = json_object_new_object();
            json_object_object_add(sensor, "name", json_object_get(name));
            json_object_object_add(sensor, "sensorId", json_object_get(id));
            json_object* cloudMetrics = json_object_new_array();
            for (size_t m = 0; m < json_object_array_length(metrics); ++m)
            {
                json_object* metricId = nullptr;
                if (!json_object_object_get_ex(json_object_array_get_idx(metrics, m), "id", &metricId))
                    continue;
                json_object* cloudMetric = json_object_new_object();
                json_object_object_add(cloudMetric, "metricId", json_object_get(metricId));
                json_object_array_add(cloudMetrics, cloudMetric);
            }
            json_object_object_add(sensor, "metrics", cloudMetrics);
            json_object_array_add(list, sensor);
        }
        if (!extraId.empty())
        {
            json_object* sensor = json_object_new_object();
            json_object_object_add(sensor, "name", json_object_new_string("gone"));
            json_object_object_add(sensor, "sensorId", json_object_new_string(extraId.c_str()));
            json_object_object_add(sensor, "metrics", json_object_new_array());
            json_object_array_add(list, sensor);
        }
        const std::string text = json_object_to_json_string_ext(list, JSON_C_TO_STRING_PLAIN);
        json_object_put(list);
        json_object_put(root);
        return text;
    }
};

const char* const kAllSix = R"({"sensors": [
 {"name": "cpu", "frequency": 1, "monitoringService": "cpumon",
  "metrics": [{"key": "user", "name": "user"}, {"key": "idle", "name": "idle"}]},
 {"name": "memory", "frequency": 1, "monitoringService": "memorymon",
  "metrics": [{"key": "memfree", "name": "free"}]},
 {"name": "load", "frequency": 1, "monitoringService": "loadavgmon",
  "metrics": [{"key": "load1", "name": "load1"}]},
 {"name": "disk", "frequency": 1, "monitoringService": "diskmon", "drivePath": "/",
  "metrics": [{"key": "free", "name": "free"}]},
 {"name": "process", "frequency": 1, "monitoringService": "processmon", "processname": "telltale",
  "metrics": [{"key": "rss", "name": "rss"}]},
 {"name": "plugin", "frequency": 1, "monitoringService": "pluginmon", "pluginPath": "@PLUGIN@",
  "metrics": [{"key": "level", "name": "level", "valueType": "integer", "valueAnnotation": "steps"}]}
]})";

const char* const kOneSensor = R"({"sensors": [
 {"name": "load", "frequency": 1, "monitoringService": "loadavgmon",
  "metrics": [{"key": "load1", "name": "load1"}]}
]})";

size_t CountTopic(const std::vector<qxpeers::Request>& requests, const std::string& topic, size_t from = 0)
{
    size_t count = 0;
    for (size_t i = from; i < requests.size(); ++i)
        count += requests[i].topic == topic;
    return count;
}

class EndToEnd : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { g_peers = new Peers(); }
    static void TearDownTestSuite()
    {
        delete g_peers;
        g_peers = nullptr;
    }
    void SetUp() override { g_peers->SetMode("{}"); }
};
} // namespace

TEST_F(EndToEnd, ProvisionsRegistersPushesRestartsAndDeprovisions)
{
    Device device(kAllSix);
    device.Start();
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return device.AllRegistered(6); }, std::chrono::milliseconds(60000)))
        << device.Log();
    const std::string cid = device.ClientId();
    ASSERT_FALSE(cid.empty());
    auto ids = device.Ids();
    const std::string prefix = "/v1.0/" + cid + "/";

    // Every sensor type pushes values under its registered id.
    ASSERT_TRUE(qxpeers::WaitUntil(
        [&] {
            const auto requests = g_peers->Requests();
            return std::all_of(ids.begin(), ids.end(), [&](const auto& entry) {
                return CountTopic(requests, prefix + "sensor/" + entry.second) > 0;
            });
        },
        std::chrono::milliseconds(20000)))
        << device.Log();
    EXPECT_TRUE(std::filesystem::exists(device.dir / "sensors.json.back"));

    // Registration ran one request at a time: each creation is followed by
    // its metrics before the next creation, and the ping came first.
    std::vector<std::string> steps;
    for (const auto& request : g_peers->Requests())
    {
        if (request.topic.rfind(prefix, 0) != 0)
            continue;
        const std::string rest = request.topic.substr(prefix.size());
        if (rest == "ping" || rest == "sensor/create" ||
            (rest.size() > 7 && rest.compare(rest.size() - 7, 7, "/metric") == 0))
            steps.push_back(rest == "sensor/create" ? "create" : rest == "ping" ? "ping" : "metric");
    }
    const std::vector<std::string> expected = {"ping",   "create", "metric", "create", "metric", "create", "metric",
                                               "create", "metric", "create", "metric", "create", "metric"};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(device.Stop(), 0);

    // Restart: the inventory lists all but "load" and one sensor this device
    // does not have. Known ids are kept, "load" is registered anew, the
    // stranger is deleted in the cloud.
    g_peers->SetMode(R"({"inventory": )" + device.Inventory({"load"}, "s-stranger") + "}");
    const size_t before = g_peers->Requests().size();
    device.Start();
    ASSERT_TRUE(qxpeers::WaitUntil(
        [&] {
            auto now = device.Ids();
            return !now["load"].empty() && now["load"] != ids["load"];
        },
        std::chrono::milliseconds(30000)))
        << device.Log();
    const auto requests = g_peers->Requests();
    EXPECT_EQ(CountTopic(requests, prefix + "inventory", before), 1u);
    EXPECT_EQ(CountTopic(requests, prefix + "sensor/create", before), 1u);
    EXPECT_EQ(CountTopic(requests, prefix + "sensor/s-stranger/delete", before), 1u);
    auto after = device.Ids();
    for (const auto& entry : ids)
        if (entry.first != "load")
        {
            EXPECT_EQ(after[entry.first], entry.second) << entry.first;
        }
    ASSERT_TRUE(qxpeers::WaitUntil(
        [&] { return CountTopic(g_peers->Requests(), prefix + "sensor/" + after["load"], before) > 0; },
        std::chrono::milliseconds(20000)));
    EXPECT_EQ(device.Stop(), 0);

    // Deprovisioning: the delete reaches the cloud, the certificate files go,
    // the sensors file is back to the defaults; status 0.
    g_peers->SetMode(R"({"inventory": )" + device.Inventory({}, "") + "}");
    device.Start(true);
    EXPECT_EQ(device.WaitForExit(std::chrono::milliseconds(60000)), 0) << device.Log();
    EXPECT_EQ(CountTopic(g_peers->Requests(), prefix + "delete"), 1u);
    EXPECT_FALSE(std::filesystem::exists(device.dir / "certs/cert.crt"));
    EXPECT_FALSE(std::filesystem::exists(device.dir / "certs/priv_key.key"));
    for (const auto& entry : device.Ids())
        EXPECT_EQ(entry.second, "") << entry.first;
}

TEST_F(EndToEnd, ErrorAnswerToACreationEndsTheStartWithAFailure)
{
    for (const char* kind : {"sensor/create", "metric/create"})
    {
        SCOPED_TRACE(kind);
        g_peers->SetMode(std::string(R"({"errors": {")") + kind + R"(": 7}})");
        Device device(kOneSensor);
        device.Start();
        EXPECT_EQ(device.WaitForExit(std::chrono::milliseconds(60000)), 1) << device.Log();
        EXPECT_NE(device.Log().find("RegisterSensors failed"), std::string::npos) << device.Log();
    }
}

// A loss all sensors share is told by the connection's own lines: one at
// the loss, one at the return with the pushes each sensor lost meanwhile, by
// its name and id; standard error has both, as faults, and no line of a
// sensor's own.
TEST_F(EndToEnd, BrokerRestartWhileRunning)
{
    Device device(kOneSensor, ILogger::LevelCheck);
    device.Start();
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return device.AllRegistered(1); }, std::chrono::milliseconds(60000)))
        << device.Log();
    const std::string id = device.Ids()["load"];
    const std::string push = "/v1.0/" + device.ClientId() + "/sensor/" + id;
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return CountTopic(g_peers->Requests(), push) > 0; },
                                   std::chrono::milliseconds(20000)))
        << push << "\n"
        << device.Log();

    // Pushes during the outage are refused at once (nothing piles up in
    // memory); afterwards they arrive again. Two checks after the loss: one
    // at least has pushed into it.
    g_peers->StopBroker();
    const std::string check = "(" + id + ") MakeCheck: LoadAvgMon";
    size_t checks = 0;
    ASSERT_TRUE(qxpeers::WaitUntil(
        [&]
        {
            const std::string log = agenttest::ReadFile(device.dir / "telltale.log");
            const size_t lost = log.find("]\tConnection lost: ");
            checks = lost == std::string::npos ? 0 : agenttest::CountOf(log.substr(lost), check);
            return checks >= 2;
        },
        std::chrono::milliseconds(20000)))
        << device.Log();
    g_peers->StartBroker();
    const size_t pushes = CountTopic(g_peers->Requests(), push);
    EXPECT_TRUE(qxpeers::WaitUntil([&] { return CountTopic(g_peers->Requests(), push) > pushes + 1; },
                                   std::chrono::milliseconds(30000)))
        << device.Log();
    EXPECT_EQ(device.Stop(), 0);
    // The outage is told once each way, as stamped lines; the reconnect
    // attempts in between add no line each.
    const std::string log = agenttest::ReadFile(device.dir / "telltale.log");
    EXPECT_EQ(agenttest::CountOf(log, "]\tConnection lost: "), 1u) << log;
    EXPECT_EQ(agenttest::CountOf(log, "]\tConnection back: "), 1u) << log;
    const std::string lostPushes = " sensor(s) failed meanwhile with 13 (not connected): \"load\" (" + id + ") ";
    EXPECT_EQ(agenttest::CountOf(log, lostPushes), 1u) << log;
    EXPECT_EQ(agenttest::CountOf(log, "QXCMI_PushMetricValues failed: 13"), 0u) << log;
    const std::string errors = agenttest::ReadFile(device.dir / "telltale.out");
    EXPECT_EQ(agenttest::CountOf(errors, "Connection lost: "), 1u) << errors;
    EXPECT_EQ(agenttest::CountOf(errors, lostPushes), 1u) << errors;
    for (const char* result : {"Connecting: host - ", "OnConnect: id - "})
        EXPECT_EQ(errors.find(result), std::string::npos) << result << "\n" << errors;
    // A write that meets the broker's close raises SIGPIPE, or does not, as
    // the two happen to fall: at most one stamped line for it. The log
    // holds standard error too, where the foreground echoes that line.
    EXPECT_LE(agenttest::CountOf(log, "]\tSignal 13 Received. Ignoring"), 1u) << log;
    // Failed attempts in between are not counted: how many fall into the
    // outage depends on how fast the broker starts again, which a loaded
    // machine stretches (their lines are checked by the CMI connection tests).
}

// The cloud refuses every push of a sensor (over its quota): the agent logs
// the refusal with the sensor, the cloud's code and text once, not at every
// push of the sensor's one-second interval.
TEST_F(EndToEnd, TheCloudsRefusalOfValuesIsLoggedOnce)
{
    Device device(kOneSensor);
    device.Start();
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return device.AllRegistered(1); }, std::chrono::milliseconds(60000)))
        << device.Log();
    const std::string id = device.Ids()["load"];
    const std::string push = "/v1.0/" + device.ClientId() + "/sensor/" + id;
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return CountTopic(g_peers->Requests(), push) > 0; },
                                   std::chrono::milliseconds(20000)));
    g_peers->SetMode(R"({"errors": {"push": 9}, "errorMessage": "quota exceeded"})");
    const std::string line = "The cloud refused the values of sensor \"load\" (" + id + "): code 9, quota exceeded";
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return device.Log().find(line) != std::string::npos; },
                                   std::chrono::milliseconds(20000)))
        << device.Log();
    const size_t refused = CountTopic(g_peers->Requests(), push);
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return CountTopic(g_peers->Requests(), push) >= refused + 3; },
                                   std::chrono::milliseconds(20000)));
    EXPECT_EQ(device.Stop(), 0);
    // Once in the log; the foreground's echo of error lines may say it once
    // more on standard error.
    EXPECT_EQ(agenttest::CountOf(agenttest::ReadFile(device.dir / "telltale.log"),
                                 "The cloud refused the values of sensor"),
              1u)
        << device.Log();
    EXPECT_LE(agenttest::CountOf(device.Log(), "The cloud refused the values of sensor"), 2u) << device.Log();
}

// The cloud loses a sensor and answers its pushes with "unknown sensor": the
// agent registers it again (a new sensor/create with its name and its
// metrics), keeps the new id in the sensors file and pushes to it, without
// a restart.
TEST_F(EndToEnd, ASensorTheCloudForgotIsRegisteredAgain)
{
    Device device(kOneSensor);
    device.Start();
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return device.AllRegistered(1); }, std::chrono::milliseconds(60000)))
        << device.Log();
    const std::string old = device.Ids()["load"];
    const std::string client = device.ClientId();
    const std::string prefix = "/v1.0/" + client + "/sensor/";
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return CountTopic(g_peers->Requests(), prefix + old) > 0; },
                                   std::chrono::milliseconds(20000)));
    const size_t from = g_peers->Requests().size();
    g_peers->SetMode(R"({"forget": [")" + old + R"("]})");
    std::string renewed;
    ASSERT_TRUE(qxpeers::WaitUntil(
        [&] {
            renewed = device.Ids()["load"];
            return !renewed.empty() && renewed != old &&
                   CountTopic(g_peers->Requests(), prefix + renewed, from) >= 2;
        },
        std::chrono::milliseconds(30000)))
        << device.Log();
    g_peers->SetMode("{}");
    const auto requests = g_peers->Requests();
    size_t creations = 0;
    for (size_t i = from; i < requests.size(); ++i)
        if (requests[i].topic == prefix + "create")
        {
            ++creations;
            EXPECT_NE(requests[i].payload.find("\"load\""), std::string::npos) << requests[i].payload;
        }
    EXPECT_EQ(creations, 1u) << "registered once, not at every refused push";
    EXPECT_EQ(CountTopic(requests, prefix + renewed + "/metric", from), 1u);
    EXPECT_EQ(device.Stop(), 0);
    EXPECT_NE(device.Log().find("SensorManager (load): registered again: id - " + renewed), std::string::npos)
        << device.Log();
}

// A provisioned device whose broker is down when it starts: the attempts go
// on until the broker answers, and the device then runs as usual.
TEST_F(EndToEnd, BrokerDownAtStart)
{
    Device device(kOneSensor);
    device.Start();
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return device.AllRegistered(1); }, std::chrono::milliseconds(60000)))
        << device.Log();
    ASSERT_EQ(device.Stop(), 0) << device.Log();
    const std::string push = "/v1.0/" + device.ClientId() + "/sensor/" + device.Ids()["load"];
    g_peers->SetMode(R"({"inventory": )" + device.Inventory({}, "") + "}");
    g_peers->StopBroker();
    // The log and the recording go on from the first run: only what comes
    // after the restart counts.
    const size_t connects = agenttest::CountOf(device.Log(), "Connecting: host - ");
    const size_t pushes = CountTopic(g_peers->Requests(), push);
    device.Start();
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return agenttest::CountOf(device.Log(), "Connecting: host - ") > connects; },
                                   std::chrono::milliseconds(20000)));
    g_peers->StartBroker();
    EXPECT_TRUE(qxpeers::WaitUntil([&] { return CountTopic(g_peers->Requests(), push) > pushes; },
                                   std::chrono::milliseconds(30000)))
        << device.Log();
    EXPECT_EQ(device.Stop(), 0) << device.Log();
}

namespace
{
// Resident figures of a process from /proc, in kB ("VmRSS", "VmHWM").
long StatusKb(pid_t pid, const std::string& key)
{
    const std::string text = agenttest::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = text.find(key + ":");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size() + 1);
}
} // namespace

// An event plug-in that prints without pause ("yes"): what waits to be
// published stays bounded, so the agent's memory stays near its figure at
// the start of the run, and the cloud receives values at the sensor's rate
// rather than a backlog. QX_SOAK_SECONDS sets the length (10 s by default).
TEST_F(EndToEnd, FastEventPluginKeepsMemoryBounded)
{
    const char* soak = std::getenv("QX_SOAK_SECONDS");
    const int seconds = soak != nullptr && std::atoi(soak) > 0 ? std::atoi(soak) : 10;
    Device device(R"({"sensors": [
 {"name": "chatty", "monitoringService": "pluginmon", "pluginPath": "@FAST@",
  "metrics": [{"key": "answer", "name": "answer", "valueType": "integer", "valueAnnotation": "n"}]}]})");
    const std::string fast = device.dir / "fast.sh";
    agenttest::WriteFile(fast, "#!/bin/sh\nexec yes '{\"answer\": 1}'\n");
    ::chmod(fast.c_str(), 0755);
    std::string sensors = agenttest::ReadFile(device.dir / "sensors.json");
    sensors.replace(sensors.find("@FAST@"), 6, fast);
    agenttest::WriteFile(device.dir / "sensors.json", sensors);
    // The sanitizer's quarantine would hold freed memory and hide the figure.
    ::setenv("ASAN_OPTIONS", "quarantine_size_mb=1:detect_leaks=0", 1);
    device.Start();
    ::unsetenv("ASAN_OPTIONS");
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return device.AllRegistered(1); }, std::chrono::milliseconds(60000)))
        << device.Log();
    const std::string push = "/v1.0/" + device.ClientId() + "/sensor/" + device.Ids()["chatty"];
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return CountTopic(g_peers->Requests(), push) > 0; },
                                   std::chrono::milliseconds(20000)))
        << device.Log();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the measured window starts settled
    const long startRss = StatusKb(device.pid, "VmRSS");
    const size_t startPushes = CountTopic(g_peers->Requests(), push);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds)); // the window itself is what is measured
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long endRss = StatusKb(device.pid, "VmRSS");
    const long peak = StatusKb(device.pid, "VmHWM");
    const size_t pushes = CountTopic(g_peers->Requests(), push) - startPushes;
    std::printf("fast event plug-in for %.0f s: VmRSS %ld kB -> %ld kB, VmHWM %ld kB, %zu pushes received\n",
                elapsed, startRss, endRss, peak, pushes);
    ASSERT_GT(startRss, 0);
    EXPECT_LT(endRss - startRss, 32 * 1024) << "resident memory grew";
    EXPECT_LT(peak - startRss, 32 * 1024) << "peak resident memory";
    // The sensor's rate (10 a second, a burst of 20) bounds what arrives.
    EXPECT_LE(static_cast<double>(pushes), 10.0 * (elapsed + 3) + 20);
    EXPECT_NE(device.Log().find("writes faster than its values are sent"), std::string::npos);
    EXPECT_EQ(device.Stop(), 0) << device.Log();
}

// Started as wrapper scripts start it, `exec telltale -d 2> >(reader)`: the
// reader is the agent's child from the start and is never signalled, nor is
// what the processes the agent had from the start leave it, while what the
// plug-in runs leave behind (an orphaned grandchild in a session of its own)
// ends with each run. Once the reader is gone, the log says so.
TEST_F(EndToEnd, AReaderOfStandardErrorOutlivesThePluginRuns)
{
    Device device(R"({"sensors": [
 {"name": "plugin", "frequency": 1, "monitoringService": "pluginmon", "pluginPath": "@PLUGIN@",
  "metrics": [{"key": "level", "name": "level", "valueType": "integer", "valueAnnotation": "steps"}]},
 {"name": "failing", "frequency": 1, "monitoringService": "pluginmon", "pluginPath": "@FAILING@",
  "metrics": [{"key": "level", "name": "level", "valueType": "integer", "valueAnnotation": "steps"}]}]})");
    const std::string leaves = device.dir / "left.pids";
    agenttest::WriteFile(device.dir / "plugin.sh",
                         "#!/bin/sh\ncount() { cat " + leaves + " 2>/dev/null | wc -l; }\nbefore=$(count)\n"
                         "( setsid sh -c 'echo $$ >> " + leaves + "; exec sleep 600' & )\n"
                         "until [ $(count) -gt $before ]; do sleep 0.01; done\nprintf '{\"level\": 3}'\n");
    const std::string failing = device.dir / "failing.sh";
    agenttest::WriteFile(failing, "#!/bin/sh\nexit 3\n");
    ::chmod(failing.c_str(), 0755);
    std::string sensors = agenttest::ReadFile(device.dir / "sensors.json");
    sensors.replace(sensors.find("@FAILING@"), 9, failing);
    agenttest::WriteFile(device.dir / "sensors.json", sensors);
    const std::string heard = device.dir / "reader.out";
    // Once told to (by the file go), the reader leaves an orphan of its own,
    // in the agent's session; so does another process the agent had from the
    // start, in a session of its own, with one it started in a further
    // session before the agent's first run. All three become the agent's
    // children, as a run's orphans do.
    const std::string go = device.dir / "go";
    const std::string orphanFile = device.dir / "orphan.pid";
    const std::string early = device.dir / "early.pid";
    const std::string late = device.dir / "late.pid";
    // (The waits end with the test's folder too, should the test end first.)
    const std::string untilGo = "until [ -e " + go + " ] || [ ! -d " + device.dir.Path() + " ]; do sleep 0.05; done; ";
    device.Start(false, "setsid sh -c 'setsid sleep 600 <&- >&- 2>&- & echo $! > " + early + "; " + untilGo +
                            "sleep 600 <&- >&- 2>&- & echo $! > " + late + "' &\n" +
                            "exec 2> >(sh -c '" + untilGo + "sleep 600 & echo $! > " +
                            orphanFile + "' & exec cat >> " + heard + ")\necho $! > " + device.dir / "reader.pid");
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return device.AllRegistered(2); }, std::chrono::milliseconds(60000)))
        << device.Log();
    agenttest::WriteFile(go, "");
    const auto parentOf = [](pid_t pid) {
        const std::string stat = agenttest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        return stat.empty() ? 0L : std::atol(stat.c_str() + stat.rfind(')') + 4);
    };
    std::vector<pid_t> orphans;
    ASSERT_TRUE(qxpeers::WaitUntil(
        [&] {
            orphans.clear();
            for (const auto& file : {orphanFile, early, late})
                orphans.push_back(static_cast<pid_t>(std::atol(agenttest::ReadFile(file).c_str())));
            return std::all_of(orphans.begin(), orphans.end(), [&](pid_t orphan) {
                return orphan > 0 && parentOf(orphan) == static_cast<long>(device.pid);
            });
        },
        std::chrono::milliseconds(30000)))
        << "the orphans did not become the agent's children";
    const std::string push = "/v1.0/" + device.ClientId() + "/sensor/" + device.Ids()["plugin"];
    const std::size_t pushesBefore = CountTopic(g_peers->Requests(), push);
    ASSERT_TRUE(qxpeers::WaitUntil([&] { return CountTopic(g_peers->Requests(), push) >= pushesBefore + 3; },
                                   std::chrono::milliseconds(30000)))
        << device.Log();
    const char* const whose[] = {"the reader's orphan", "the orphan from before the first run",
                                 "the orphan in the session of a process from the start"};
    for (size_t i = 0; i < orphans.size(); ++i)
    {
        EXPECT_EQ(parentOf(orphans[i]), static_cast<long>(device.pid)) << "a plug-in run's clean-up ended " << whose[i];
        ::kill(orphans[i], SIGKILL);
    }
    // Once they end, the agent reaps them: no zombie is kept.
    for (size_t i = 0; i < orphans.size(); ++i)
        EXPECT_TRUE(qxpeers::WaitUntil([&] { return ::kill(orphans[i], 0) != 0; }, std::chrono::milliseconds(10000)))
            << whose[i] << " was not reaped once it ended";
    ASSERT_TRUE(qxpeers::WaitUntil(
        [&] { return agenttest::ReadFile(heard).find("failing") != std::string::npos; },
        std::chrono::milliseconds(30000)))
        << device.Log();

    const pid_t reader = static_cast<pid_t>(std::atol(agenttest::ReadFile(device.dir / "reader.pid").c_str()));
    ASSERT_GT(reader, 0);
    const std::string stat = agenttest::ReadFile("/proc/" + std::to_string(reader) + "/stat");
    ASSERT_FALSE(stat.empty()) << "the reader was ended";
    EXPECT_EQ(std::atol(stat.c_str() + stat.rfind(')') + 4), static_cast<long>(device.pid)) << stat;

    // Every run's orphan ended with its run (the newest one with the run under
    // way, if any, at the latest with the next).
    std::istringstream lines(agenttest::ReadFile(leaves));
    std::vector<pid_t> left;
    for (long pid = 0; lines >> pid;)
        left.push_back(static_cast<pid_t>(pid));
    ASSERT_GE(left.size(), 3u);
    for (const pid_t pid : left)
        EXPECT_TRUE(qxpeers::WaitUntil([&] { return ::kill(pid, 0) != 0; }, std::chrono::milliseconds(10000)))
            << pid << " outlived its run";

    // A new cause after the reader is gone (the echo folds repeats of the old one).
    ::kill(reader, SIGKILL);
    ::chmod(failing.c_str(), 0644);
    EXPECT_TRUE(qxpeers::WaitUntil(
        [&] {
            return agenttest::ReadFile(device.dir / "telltale.log").find("Logger: standard error cannot be written any more") !=
                   std::string::npos;
        },
        std::chrono::milliseconds(30000)))
        << device.Log();
    EXPECT_EQ(device.Stop(), 0) << device.Log();
}

// The helpers a plug-in starts to escape its run (pluginrun::EscapingShapes:
// a cleared environment, a session of their own, a double fork, a daemon,
// a 128-leaf tree) end with their run, each run's before the next run of
// the same sensor starts, while what an event plug-in that goes on started
// lives on through all those ends; at the agent's stop everything ends.
// Once with the processes alone to go by, once with the agent in a control
// group delegated to it (as the unit delegates one), where each run gets a
// group of its own and none is left behind.
TEST_F(EndToEnd, PluginHelpersEndWithTheirRunAndNotWithAnother)
{
    const auto shapes = pluginrun::EscapingShapes();
    std::string skipped;
    for (const bool delegated : {false, true})
    {
        SCOPED_TRACE(delegated ? "in a delegated control group" : "without a control group");
        std::unique_ptr<pluginrun::DelegatedGroup> group;
        if (delegated)
        {
            group = std::make_unique<pluginrun::DelegatedGroup>();
            if (!group->Usable())
            {
                skipped = group->Why();
                break;
            }
        }
        std::string sensors = R"({"sensors": [
 {"name": "going", "monitoringService": "pluginmon", "pluginPath": "@DIR@/going.sh",
  "metrics": [{"key": "level", "name": "level", "valueType": "integer", "valueAnnotation": "steps"}]})";
        for (size_t i = 0; i < shapes.size(); ++i)
            sensors += R"(,
 {"name": "shape)" + std::to_string(i) + R"(", "frequency": 1, "monitoringService": "pluginmon",
  "pluginPath": "@DIR@/shape)" + std::to_string(i) + R"(.sh",
  "metrics": [{"key": "level", "name": "level", "valueType": "integer", "valueAnnotation": "steps"}]})";
        Device device(sensors + "]}");
        const std::string dir = device.dir.Path();
        agenttest::WriteFile(device.dir / "sensors.json",
                             pluginrun::Replaced(agenttest::ReadFile(device.dir / "sensors.json"), "@DIR@", dir));
        pluginrun::WriteTree(dir);
        const std::string print = "printf '{\"level\": 3}'";
        std::vector<pluginrun::Witness> left;
        for (size_t i = 0; i < shapes.size(); ++i)
        {
            const std::string script = device.dir / ("shape" + std::to_string(i) + ".sh");
            left.emplace_back(device.dir / ("shape" + std::to_string(i) + ".pids"));
            agenttest::WriteFile(script, pluginrun::Plugin({shapes[i]}, device.dir / ("shape" + std::to_string(i) + ".pids"),
                                                           dir, print));
            ::chmod(script.c_str(), 0755);
        }
        const std::string going = device.dir / "going.sh";
        pluginrun::Witness kept(device.dir / "going.pids");
        agenttest::WriteFile(going, pluginrun::Plugin({shapes[0], shapes[1], shapes[2]}, device.dir / "going.pids", dir,
                                                      print + "\necho\nexec sleep 600"));
        ::chmod(going.c_str(), 0755);

        // An agent before this one in the same group left empty groups of
        // its first runs, which the runs of this one take over.
        for (size_t run = 1; delegated && run <= 1 + shapes.size(); ++run)
            ASSERT_EQ(::mkdir((group->Folder() + "/plugin-run-" + std::to_string(run)).c_str(), 0755), 0);
        device.Start(false, delegated ? "echo $$ > " + group->Folder() + "/cgroup.procs" : "");
        ASSERT_TRUE(qxpeers::WaitUntil([&] { return device.AllRegistered(1 + shapes.size()); },
                                       std::chrono::milliseconds(60000)))
            << device.Log();
        ASSERT_TRUE(qxpeers::WaitUntil([&] { return kept.Update() == 3; }, std::chrono::milliseconds(30000)))
            << device.Log();
        // Three more runs of each shape once the event plug-in's helpers are in place.
        std::vector<size_t> from;
        for (auto& witness : left)
            from.push_back(witness.Update());
        for (size_t i = 0; i < shapes.size(); ++i)
        {
            SCOPED_TRACE(shapes[i].what);
            auto& witness = left[i];
            ASSERT_TRUE(qxpeers::WaitUntil([&] { return witness.Update() >= from[i] + 3 * shapes[i].count; },
                                           std::chrono::milliseconds(60000)))
                << device.Log();
            // The newest run may still be under way; every one before it has been cleaned up.
            const size_t done = (witness.Size() - 1) / shapes[i].count * shapes[i].count;
            for (size_t p = 0; p < done; ++p)
                EXPECT_FALSE(witness.Running(p)) << witness.Pid(p) << " outlived its run";
        }
        for (size_t p = 0; p < kept.Size(); ++p)
        {
            EXPECT_TRUE(kept.Running(p)) << kept.Pid(p) << " of the plug-in that goes on ended with another run";
            // A group that is not delegated is not the agent's to divide.
            const std::string in = pluginrun::GroupOf(kept.Pid(p));
            if (delegated)
            {
                EXPECT_EQ(in.rfind(group->Path() + "/plugin-run-", 0), 0u) << kept.Pid(p) << " is not in its run's group";
            }
            else
            {
                EXPECT_EQ(in.find("/plugin-run-"), std::string::npos) << kept.Pid(p) << " is in " << in;
            }
        }

        // What the runs left is reaped, not kept as zombies: a moment comes
        // when the agent has none.
        const auto zombies = [&] {
            size_t count = 0;
            for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(device.pid) + "/task"))
                for (const pid_t pid : pluginrun::ReadPids(task.path().string() + "/children"))
                    count += !pluginrun::Running(pid) && pluginrun::StartOf(pid) != 0;
            return count;
        };
        EXPECT_TRUE(qxpeers::WaitUntil([&] { return zombies() == 0; }, std::chrono::milliseconds(20000)))
            << zombies() << " zombies";

        EXPECT_EQ(device.Stop(), 0) << device.Log();
        for (auto* witness : {&kept, &left[0], &left[1], &left[2], &left[3], &left[4]})
        {
            witness->Update();
            for (size_t p = 0; p < witness->Size(); ++p)
                EXPECT_FALSE(witness->Running(p)) << witness->Pid(p) << " outlived the agent";
        }
        EXPECT_EQ(device.Log().find("control group"), std::string::npos) << device.Log();
        if (delegated)
        {
            EXPECT_TRUE(group->Runs().empty()) << "a run's control group outlived the agent";
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << "without a control group passed; in a delegated one: " << skipped;
}
