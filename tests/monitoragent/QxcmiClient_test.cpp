// The CMI client wrapper against the real library, and one sensor's pushes
// through it to a real broker, seen by mosquitto_sub.
#include "AgentTestSupport.h"
#include "tests/support/PeerHarness.h"

#include "monitoragent/LoadAvgMon.h"
#include "monitoragent/QxcmiClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using agenttest::LibraryScope;
using agenttest::JsonValue;
using agenttest::RecordingLogger;
using agenttest::WaitFor;

namespace
{
// Records the answers; the lists it receives are its own to release.
class Callbacks : public IQxcmiClientCallbacks
{
public:
    void OnConnect(QXCMI_ErrorTag code) override { Note("connect " + std::to_string(code)); }
    void OnProvisionClient(QXCMI_ErrorTag code) override { Note("provision " + std::to_string(code)); }
    void OnLog(const char* text) override
    {
        ++logs;
        Note(std::string("log ") + (text ? text : ""));
    }
    void OnListSensors(QXCMI_SensorsInfoTag* sensors, QXCMI_ApiErrorTag code) override
    {
        Note("list " + std::to_string(code) + " " + std::to_string(sensors ? sensors->count : -1));
        QXCMI_DestroySensorsInfo(sensors);
    }
    void OnCheckConnection(QXCMI_ApiErrorTag code) override { Note("check " + std::to_string(code)); }
    void OnCreateSensor(const char* name, const char* sensorId, QXCMI_ApiErrorTag code) override
    {
        Note(std::string("sensor ") + (name ? name : "-") + " " + (sensorId ? "id" : "-") + " " +
             std::to_string(code));
    }
    void OnCreateMetrics(QXCMI_CreatedMetricsTag* created, QXCMI_ApiErrorTag code) override
    {
        Note("metrics " + std::to_string(code));
        QXCMI_DestroyCreatedMetrics(created);
    }
    // One sensor of this device has a name: "load", s-1.
    std::string SensorName(const std::string& sensorId) override { return sensorId == "s-1" ? "load" : ""; }

    bool Seen(const std::string& event)
    {
        return WaitFor([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
        });
    }
    bool SeenStarting(const std::string& prefix)
    {
        return WaitFor(
            [&]
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                return std::any_of(m_events.begin(), m_events.end(),
                                   [&](const std::string& event) { return event.rfind(prefix, 0) == 0; });
            });
    }
    std::atomic<int> logs{0};

private:
    void Note(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// A connector file and a certificate folder; provisioned as "dev1" of the
// test PKI when asked.
struct ClientDevice
{
    explicit ClientDevice(bool provisioned, int mainPort = 1, int provisionPort = 2)
    {
        connector = dir / "connector.conf";
        certs = dir / "certs";
        ::mkdir(certs.c_str(), 0700);
        if (provisioned)
        {
            std::filesystem::copy_file(qxpeers::TestPki::File("dev1.crt"), certs + "/cert.crt");
            std::filesystem::copy_file(qxpeers::TestPki::File("dev1.key"), certs + "/priv_key.key");
        }
        agenttest::WriteFile(connector, "MqttHost localhost\nMqttProvisionPort " + std::to_string(provisionPort) +
                                            "\nMqttPort " + std::to_string(mainPort) + "\nMqttKeepAlive 10\nCaFile " +
                                            // only a provisioned device needs the test PKI, which takes seconds to make
                                            (provisioned ? qxpeers::TestPki::File("ca.crt") : dir / "ca.crt") +
                                            "\nCertFolder " + certs + "\n");
    }
    agenttest::TempDir dir;
    std::string connector;
    std::string certs;
};

// "dev1" of the test PKI, provisioned, with a client for a broker of its own
// (the client goes first, the library's clean-up after it).
struct ProvisionedClient
{
    qxpeers::Broker broker;
    LibraryScope library;
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<Callbacks> callbacks = std::make_shared<Callbacks>();
    ClientDevice device{true, broker.MainPort(), broker.ProvPort()};
    std::shared_ptr<QxcmiClient> client = QxcmiClient::CreateQxcmiClient(device.connector, logger, callbacks);
};
} // namespace

TEST(QxcmiClient, CreationFailuresGiveAnEmptyPointer)
{
    LibraryScope library;
    auto logger = std::make_shared<RecordingLogger>();
    auto callbacks = std::make_shared<Callbacks>();
    ClientDevice device(false);

    agenttest::WriteFile(device.connector, "MqttHost localhost\nMqttProvisionPort 1\nMqttPort 2\nCertFolder /x\n");
    EXPECT_EQ(QxcmiClient::CreateQxcmiClient(device.connector, logger, callbacks), nullptr);
    EXPECT_TRUE(logger->Has("QXCMI_NewClient failed: 4 (connector file incomplete)"));
    // The file is named with what it lacks: no CaFile, and a port of 0 is none.
    EXPECT_TRUE(logger->Has("Connector file \"" + device.connector + "\" lacks a value for: CaFile"));

    logger->Clear();
    EXPECT_EQ(QxcmiClient::CreateQxcmiClient(device.dir / "missing.conf", logger, callbacks), nullptr);
    EXPECT_TRUE(logger->Has("QXCMI_NewClient failed: 3 (connector file cannot be opened)"));

    ClientDevice good(false);
    EXPECT_EQ(QxcmiClient::CreateQxcmiClient(good.connector, logger, nullptr), nullptr);
    EXPECT_EQ(QxcmiClient::CreateQxcmiClient(good.connector, nullptr, callbacks), nullptr);
    EXPECT_EQ(QxcmiClient::CreateQxcmiClient("", logger, callbacks), nullptr);
    EXPECT_NE(QxcmiClient::CreateQxcmiClient(good.connector, logger, callbacks), nullptr);
}

TEST(QxcmiClient, ResultsBecomeTrueOrFalseWithALogLine)
{
    LibraryScope library;
    auto logger = std::make_shared<RecordingLogger>();
    auto callbacks = std::make_shared<Callbacks>();
    ClientDevice device(false);
    auto client = QxcmiClient::CreateQxcmiClient(device.connector, logger, callbacks);
    ASSERT_NE(client, nullptr);

    EXPECT_TRUE(client->ConnectCallbackSet());
    EXPECT_TRUE(client->ListSensorsCallbackReset());
    EXPECT_EQ(client->GetClientId(), nullptr);
    // Not provisioned: no TLS files, and no client id for requests.
    EXPECT_FALSE(client->Connect());
    EXPECT_TRUE(logger->Has("QXCMI_Connect failed: "));
    EXPECT_FALSE(client->CreateSensor("disk"));
    EXPECT_TRUE(logger->Has("QXCMI_CreateSensor failed: disk, 6 (invalid argument or client id not known)"));
    EXPECT_FALSE(client->DeleteSensor("s-9"));
    EXPECT_TRUE(logger->Has("QXCMI_DeleteSensor failed: s-9 6 (invalid argument or client id not known)"));
    EXPECT_FALSE(client->CheckConnection());
    EXPECT_TRUE(logger->Has("QXCMI_CheckConnection failed: 6 (invalid argument or client id not known)"));
    EXPECT_FALSE(client->ReportSensorError("s-9", 0, "x"));
    EXPECT_TRUE(logger->Has("QXCMI_ReportSensorError failed: 6 (invalid argument or client id not known)"));
    EXPECT_FALSE(client->DeprovisionClient());
    EXPECT_TRUE(logger->Has("DeprovisionClient failed: 6 (invalid argument or client id not known)"));
    client->DestroySensorsInfo(nullptr);
}

TEST(QxcmiClient, AlreadyProvisionedIs34WithoutALogLine)
{
    LibraryScope library;
    auto logger = std::make_shared<RecordingLogger>();
    auto callbacks = std::make_shared<Callbacks>();
    ClientDevice device(true);
    auto client = QxcmiClient::CreateQxcmiClient(device.connector, logger, callbacks);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->ProvisionClientCallbackSet());
    EXPECT_EQ(client->ProvisionClient(), QXCMI_ERR_ALREADY_PROVISIONED);
    EXPECT_TRUE(callbacks->Seen("provision 34"));
    EXPECT_FALSE(logger->Has("QXCMI_ProvisionClient failed"));
    ASSERT_NE(client->GetClientId(), nullptr);
    EXPECT_STREQ(client->GetClientId(), "dev1");
}

TEST(QxcmiClient, AnswersReachTheCallbacksAndStopWhenTheyAreGone)
{
    qxpeers::Broker broker;
    qxpeers::CloudResponder cloud(broker);
    LibraryScope library;
    auto logger = std::make_shared<RecordingLogger>();
    auto callbacks = std::make_shared<Callbacks>();
    ClientDevice device(true, broker.MainPort(), broker.ProvPort());
    auto client = QxcmiClient::CreateQxcmiClient(device.connector, logger, callbacks);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->ProvisionClient(), QXCMI_ERR_ALREADY_PROVISIONED);
    ASSERT_TRUE(client->LogCallbackSet());
    ASSERT_TRUE(client->ConnectCallbackSet());
    ASSERT_TRUE(client->CheckConnectionCallbackSet());
    ASSERT_TRUE(client->ListSensorsCallbackSet());
    ASSERT_TRUE(client->CreateSensorCallbackSet());
    ASSERT_TRUE(client->Connect());
    ASSERT_TRUE(callbacks->Seen("connect 0"));
    EXPECT_GT(callbacks->logs.load(), 0);

    ASSERT_TRUE(client->CheckConnection());
    EXPECT_TRUE(callbacks->Seen("check -1"));
    ASSERT_TRUE(client->ListSensors());
    EXPECT_TRUE(callbacks->Seen("list -1 0"));
    ASSERT_TRUE(client->CreateSensor("disk"));
    EXPECT_TRUE(callbacks->Seen("sensor disk id -1"));

    // Once the callbacks object is gone, answers are dropped (the sanitizers
    // would see a use after free otherwise).
    // A callback under way on the library's thread (a log line can come at
    // any time) holds the object until it returns.
    std::weak_ptr<Callbacks> gone = callbacks;
    callbacks.reset();
    ASSERT_TRUE(WaitFor([&] { return gone.expired(); }));
    ASSERT_TRUE(client->ListSensors());
    ASSERT_TRUE(client->CheckConnection());
    ASSERT_TRUE(cloud.WaitForRequest("/v1.0/dev1/ping"));
    EXPECT_TRUE(WaitFor([&] {
        size_t answered = 0;
        for (const auto& request : cloud.Requests())
            answered += request.topic == "/v1.0/dev1/ping" && request.answered;
        return answered >= 2;
    }));
    client.reset(); // joins the library's threads
}

// While the broker is away every sensor's push fails at every check: each
// sensor says so once, and once its values go out again how many failed.
// (Before the first connection the library refuses with 6, during an outage
// with 13: the same path.)
// A failing push is said once per sensor and cause, by the sensor's name and
// id, and how many failed once its values go out again. Pushes that fail
// because the connection is lost say nothing of their own: the connection's
// lines tell it, and its return takes their counts.
TEST(QxcmiClient, FailedPushesAreSaidOncePerSensorAndCountedWhenTheyGoOutAgain)
{
    ProvisionedClient f;
    auto& client = f.client;
    auto& logger = f.logger;
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->ProvisionClient(), QXCMI_ERR_ALREADY_PROVISIONED);
    const auto push = [&](const char* sensorId) {
        QXCMI_MetricValueContainerTag* values = QXCMI_CreateMetricValueContainer();
        QXCMI_AddDoubleMetricValue(values, 1.5, "m-1");
        const bool pushed = client->PushMetricValues(sensorId, values);
        QXCMI_DestroyMetricValueContainer(values);
        return pushed;
    };
    // s-3 pushes again only after the outage: its failure of another cause
    // is its own to tell, not the outage's.
    for (const char* id : {"s-1", "s-2", "s-1", "s-1", "s-2", "s-3"})
        EXPECT_FALSE(push(id));
    for (const char* sensor : {"\"load\" (s-1)", "s-2", "s-3"})
        EXPECT_EQ(logger->Count(std::string("QXCMI_PushMetricValues failed: 6 (invalid argument or client id not "
                                            "known), sensor ") +
                                sensor),
                  1u)
            << ::testing::PrintToString(logger->Lines());
    EXPECT_EQ(logger->Count("QXCMI_PushMetricValues"), 3u) << ::testing::PrintToString(logger->Lines());

    ASSERT_TRUE(client->LogCallbackSet());
    ASSERT_TRUE(client->ConnectCallbackSet());
    ASSERT_TRUE(client->Connect());
    ASSERT_TRUE(f.callbacks->Seen("connect 0"));
    EXPECT_TRUE(push("s-1"));
    EXPECT_TRUE(push("s-1"));
    EXPECT_EQ(logger->Count("QXCMI_PushMetricValues: sensor \"load\" (s-1): 3 pushes failed with 6 (invalid "
                            "argument or client id not known); its values go out again"),
              1u);
    EXPECT_FALSE(logger->Has("sensor s-2: "));
    EXPECT_TRUE(push("s-2"));
    EXPECT_EQ(logger->Count("QXCMI_PushMetricValues: sensor s-2: 2 pushes failed"), 1u);
    EXPECT_EQ(logger->Count("QXCMI_PushMetricValues"), 5u);

    f.broker.Stop();
    ASSERT_TRUE(f.callbacks->SeenStarting("log Connection lost: "));
    EXPECT_FALSE(push("s-1"));
    EXPECT_FALSE(push("s-1"));
    EXPECT_FALSE(push("s-2"));
    EXPECT_EQ(logger->Count("QXCMI_PushMetricValues"), 5u) << ::testing::PrintToString(logger->Lines());
    // A registration tried again meanwhile says so at the progress level only.
    logger->SetLogLevel(ILogger::LevelError);
    EXPECT_FALSE(client->CreateSensor("load"));
    logger->SetLogLevel(ILogger::LevelProgress);
    EXPECT_FALSE(client->CreateSensor("load"));
    logger->SetLogLevel(ILogger::LevelValues);
    EXPECT_EQ(logger->Count("QXCMI_CreateSensor failed: load, 13 (not connected)"), 1u)
        << ::testing::PrintToString(logger->Lines());
    f.broker.Start();
    ASSERT_TRUE(f.callbacks->SeenStarting("log Connection back: "));
    const std::vector<std::pair<std::string, uint64_t>> lost = {{"s-1", 2}, {"s-2", 1}};
    EXPECT_EQ(client->TakeFailedPushes(QXCMI_ERR_NO_CONN), lost);
    EXPECT_TRUE(client->TakeFailedPushes(QXCMI_ERR_NO_CONN).empty()) << "taken once";
    EXPECT_TRUE(push("s-1"));
    EXPECT_TRUE(push("s-2"));
    EXPECT_EQ(logger->Count("QXCMI_PushMetricValues"), 5u) << "the return has told them";
    EXPECT_TRUE(push("s-3"));
    EXPECT_EQ(logger->Count("QXCMI_PushMetricValues: sensor s-3: 1 pushes failed with 6 (invalid argument or client "
                            "id not known); its values go out again"),
              1u)
        << ::testing::PrintToString(logger->Lines());
    client.reset();
}

TEST(SensorPush, OneContainerPerCheckReachesTheBroker)
{
    ProvisionedClient f;
    auto& broker = f.broker;
    auto& client = f.client;
    auto& logger = f.logger;
    auto& callbacks = f.callbacks;
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->ProvisionClient(), QXCMI_ERR_ALREADY_PROVISIONED);
    ASSERT_TRUE(client->ConnectCallbackSet());
    ASSERT_TRUE(client->Connect());
    ASSERT_TRUE(callbacks->Seen("connect 0"));

    // The witness: mosquitto_sub with the cloud's identity on the sensor's topic.
    qxpeers::TempDir watch;
    qxpeers::Process subscriber;
    subscriber.Start({"/usr/bin/mosquitto_sub", "-h", "localhost", "-p", std::to_string(broker.MainPort()),
                      "--cafile", qxpeers::TestPki::File("ca.crt"), "--cert", qxpeers::TestPki::File("cloud.crt"),
                      "--key", qxpeers::TestPki::File("cloud.key"), "-i", "push-witness", "-q", "2", "-t",
                      "/v1.0/dev1/sensor/s-load", "-C", "2", "-W", "30"},
                     watch / "seen");
    ASSERT_TRUE(broker.WaitForLog("push-witness"));

    auto sensor = std::make_shared<LoadAvgMon>(client, logger);
    JsonValue entry(R"({"name":"load","sensorId":"s-load","frequency":1,"metrics":[)"
                    R"({"key":"load1","name":"l1","id":"m-1"},{"key":"load15","name":"l15","id":"m-15"}]})");
    ASSERT_TRUE(sensor->Init(entry.get()));
    ASSERT_TRUE(sensor->StartMonitoring());
    ASSERT_TRUE(WaitFor([&] { return !subscriber.Running(); }, std::chrono::milliseconds(20000)))
        << qxpeers::ReadFile(watch / "seen");
    sensor.reset();

    std::istringstream lines(qxpeers::ReadFile(watch / "seen"));
    std::string line;
    int messages = 0;
    while (std::getline(lines, line))
    {
        JsonValue payload(line);
        json_object* metrics = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(payload.get(), "metrics", &metrics)) << line;
        ASSERT_EQ(json_object_array_length(metrics), 2u) << line;
        json_object* first = json_object_array_get_idx(metrics, 0);
        json_object* id = nullptr;
        json_object* value = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(first, "metricId", &id));
        ASSERT_TRUE(json_object_object_get_ex(first, "value", &value));
        EXPECT_STREQ(json_object_get_string(id), "m-1");
        EXPECT_TRUE(json_object_is_type(value, json_type_double)) << line;
        ++messages;
    }
    EXPECT_EQ(messages, 2);
    client.reset();
}

// The CA file decides which broker the agent trusts, the key and certificate
// who it is: the library gets them only when root and the agent's user alone
// could have changed them, a link by what it leads to.
TEST(QxcmiClient, TlsFilesOthersCouldChangeAreRefused)
{
    LibraryScope library;
    struct Case
    {
        const char* what;
        bool needsRoot;
        // Plants the fault; answers the refused path and its cause.
        std::function<std::pair<std::string, std::string>(ClientDevice&)> plant;
    };
    const auto ownCa = [](ClientDevice& device, mode_t mode)
    {
        const std::string ca = device.dir / "ca.crt";
        std::filesystem::copy_file(qxpeers::TestPki::File("ca.crt"), ca);
        ::chmod(ca.c_str(), mode);
        agenttest::WriteFile(device.connector, "MqttHost localhost\nMqttProvisionPort 2\nMqttPort 1\nCaFile " + ca +
                                                   "\nCertFolder " + device.certs + "\n");
        return ca;
    };
    const Case cases[] = {
        {"a CA file others may write", false,
         [&](ClientDevice& device)
         { return std::make_pair(ownCa(device, 0666), std::string("it is writable by its group or by others")); }},
        {"a certificate folder its group may write", false,
         [&](ClientDevice& device)
         {
             ownCa(device, 0644);
             ::chmod(device.certs.c_str(), 0770);
             return std::make_pair(device.certs, std::string("it is writable by its group or by others"));
         }},
        {"a key that is a link into a folder others may write", false,
         [&](ClientDevice& device)
         {
             ownCa(device, 0644);
             const std::string shared = device.dir / "shared";
             ::mkdir(shared.c_str(), 0700);
             ::chmod(shared.c_str(), 01777);
             const std::string key = device.certs + "/priv_key.key";
             std::filesystem::rename(key, shared + "/key");
             ::symlink((shared + "/key").c_str(), key.c_str());
             return std::make_pair(key, "the folder " + shared +
                                            " of its link target is writable by its group or by others");
         }},
        {"a certificate of another user", true,
         [&](ClientDevice& device)
         {
             ownCa(device, 0644);
             const std::string crt = device.certs + "/cert.crt";
             EXPECT_EQ(::chown(crt.c_str(), 65534, 65534), 0);
             return std::make_pair(crt,
                                   std::string("it is owned by user 65534, neither by root nor by the invoking user"));
         }},
    };
    const bool root = ::geteuid() == 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root)
            continue;
        auto logger = std::make_shared<RecordingLogger>();
        auto callbacks = std::make_shared<Callbacks>();
        ClientDevice device(true);
        const auto refused = c.plant(device);
        auto client = QxcmiClient::CreateQxcmiClient(device.connector, logger, callbacks);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(client->ProvisionClientCallbackSet());
        const std::string line = "Certificates: \"" + refused.first + "\" is refused: " + refused.second;
        EXPECT_EQ(client->ProvisionClient(), QXCMI_ERR_TLS_SETUP);
        EXPECT_TRUE(logger->Has(line)) << line;
        EXPECT_EQ(client->GetClientId(), nullptr);
        logger->Clear();
        EXPECT_FALSE(client->Connect());
        EXPECT_TRUE(logger->Has(line)) << line;
    }
    // The same device with its files as they were made is taken.
    auto logger = std::make_shared<RecordingLogger>();
    ClientDevice device(true);
    auto client = QxcmiClient::CreateQxcmiClient(device.connector, logger, std::make_shared<Callbacks>());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->ProvisionClient(), QXCMI_ERR_ALREADY_PROVISIONED);
    EXPECT_FALSE(logger->Has("is refused"));
    if (!root)
        GTEST_SKIP() << "a file of another owner needs root; the other cases passed";
}
