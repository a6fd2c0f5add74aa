// The cloud's answers as the agent acts on them: the agent starts
// (GWConnector::Init with the real SensorManager and sensors file) against a
// client whose every request is answered at once with the next answer of
// the input, which the CMI library's dispatcher parses and hands to the
// agent's callbacks. The answers are separated by NUL bytes; each is a topic
// below the client's own tree, a line end and the payload, as in
// cmi_answer_fuzz. The sensors file is tests/fuzz/agent_answer_sensors.json
// (the shipped sensors, some of them registered with the stand-in cloud),
// written anew for each input. The answers left when the start has ended
// come while monitoring runs: each that refuses the values of a sensor
// ("sensor/<id>/error/inbox") is delivered as the cloud sends it, and a
// sensor the cloud no longer knows (code 4) is registered again on the
// agent's registration thread with the answers that follow, once for each
// sensor forgotten; the harness waits for that try before it delivers the
// next refusal. Once all has ended, the sensors file the agent saved must
// load again with every id in it a safe one: what the cloud answers may cost
// a registration, never the file.
#include "AgentFuzzSupport.h"
#include "ClientPrivate.h"
#include "monitoragent/GWConnector.h"
#include "monitoragent/IAgentConfig.h"
#include "monitoragent/Sensor.h"
#include "monitoragent/SensorManager.h"
#include "monitoragent/SensorsConfig.h"

#include "foundation/locks/CondVar.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"
#include "tests/support/TestFiles.h"

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef QX_FUZZ_SENSORS_FILE
#error QX_FUZZ_SENSORS_FILE names the sensors file of the start
#endif

namespace
{
constexpr char kClientId[] = "device-1";
const auto kBound = std::chrono::seconds(10);

// Counts the tries at registering a forgotten sensor again: each ends with
// one of these lines.
class RegistrationLogger : public agentfuzz::QuietLogger
{
public:
    // By the format, not the built line: a sensor's name or the cloud's
    // text may hold the same words.
    void Add2LevelledLog(int32_t level, const char* format, ...) override
    {
        if (std::strstr(format, "registering it again failed") != nullptr)
            Tried();
        va_list args;
        va_start(args, format);
        Build(format, args);
        va_end(args);
        (void)level;
    }

    // A registration's success tells of no fault: it comes as a note.
    void Add2LevelledNote(int32_t level, const char* format, ...) override
    {
        if (std::strstr(format, "registered again: id") != nullptr)
            Tried();
        va_list args;
        va_start(args, format);
        Build(format, args);
        va_end(args);
        (void)level;
    }

    // False when fewer tries than count ended within the bound.
    bool WaitForTries(int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        qxhelper::MutexLock lock(m_mutex);
        while (m_tries < count)
            if (!m_tried.WaitUntil(m_mutex, deadline) && m_tries < count)
                return false;
        return m_tries == count;
    }

private:
    void Tried()
    {
        qxhelper::MutexLock lock(m_mutex);
        ++m_tries;
        m_tried.SignalAll();
    }

    // Every line is still built, as the quiet logger does.
    static void Build(const char* format, va_list args)
    {
        char line[4096];
        (void)std::vsnprintf(line, sizeof line, format, args);
    }

    qxhelper::Mutex m_mutex;
    qxhelper::CondVar m_tried;
    int m_tries QX_GUARDED_BY(m_mutex) = 0;
};

std::string g_sensors;
agentfuzz::ScratchFile* g_sensorsFile = nullptr;

class FixedConfig : public IAgentConfig
{
public:
    explicit FixedConfig(std::string sensors) : m_sensors(std::move(sensors)), m_old(m_sensors + ".old") {}
    bool Load(const std::string&) override { return true; }
    const std::string& GetConnectorConfFile() const override { return m_none; }
    const std::string& GetLockFile() const override { return m_none; }
    const std::string& GetLogFile() const override { return m_none; }
    uint64_t GetLogFileMaxSize() const override { return 1; }
    int32_t GetLogLevel() const override { return ILogger::LevelValues; }
    const std::string& GetOldSystemMonitors() const override { return m_old; }
    const std::string& GetSystemMonitors() const override { return m_sensors; }
    const std::string& GetDefaultSystemMonitors() const override { return m_sensors; }

private:
    std::string m_sensors;
    std::string m_old;
    std::string m_none;
};

// The manager as the agent has it, but the checks it would start at the end.
class ManagerWithoutChecks : public ISensorManager
{
public:
    explicit ManagerWithoutChecks(std::shared_ptr<SensorManager> manager) : m_manager(std::move(manager)) {}
    bool SetupSensors(QXCMI_SensorsInfoTag* sensors) override { return m_manager->SetupSensors(sensors); }
    bool StartMonitoring() override { return true; }
    bool RegisterSensor(const std::string& name, std::string& sensorId) override
    {
        return m_manager->RegisterSensor(name, sensorId);
    }
    bool RegisterMetrics(QXCMI_MetricSchemaContainerTag* schemas, const std::string& name,
                         const std::string& sensorId) override
    {
        return m_manager->RegisterMetrics(schemas, name, sensorId);
    }
    void ResetRegistrations() override { m_manager->ResetRegistrations(); }
    bool ResetToDefaultSensors() override { return m_manager->ResetToDefaultSensors(); }
    void OnCreateMetrics(QXCMI_CreatedMetricsTag* list, QXCMI_ApiErrorTag code) override
    {
        m_manager->OnCreateMetrics(list, code);
    }
    void OnCreateSensor(const char* name, const char* sensorId, QXCMI_ApiErrorTag code) override
    {
        m_manager->OnCreateSensor(name, sensorId, code);
    }
    bool RegisterSensors(bool& changed) override { return m_manager->RegisterSensors(changed); }
    bool CheckSensorsFile(bool reset) override { return m_manager->CheckSensorsFile(reset); }
    void Exit() override { m_manager->Exit(); }
    std::string SensorName(const std::string& sensorId) override { return m_manager->SensorName(sensorId); }
    void OnSensorForgotten(const std::string& sensorId) override
    {
        // A sensor's first forgetting is tried at once; later ones wait for
        // the back-off, far longer than an input runs.
        const std::string name = m_manager->SensorName(sensorId);
        if (!name.empty())
            m_forgotten.insert(name);
        m_manager->OnSensorForgotten(sensorId);
    }
    int Forgotten() const { return static_cast<int>(m_forgotten.size()); }

private:
    std::shared_ptr<SensorManager> m_manager;
    std::set<std::string> m_forgotten;
};

// The library's client with the answers of one input: each request the
// agent makes hands the next answer to the library's dispatcher, whose
// callbacks reach the agent as the agent's own client wires them.
class AnsweringClient : public IQxcmiClient
{
public:
    explicit AnsweringClient(QXCMI_ClientTag* client) : m_client(client) {}

    void Start(const std::uint8_t* data, std::size_t size)
    {
        qxhelper::MutexLock lock(m_answersMutex);
        m_answers.clear();
        const std::uint8_t* end = data + size;
        for (const std::uint8_t* at = data; at <= end;)
        {
            const std::uint8_t* stop = static_cast<const std::uint8_t*>(std::memchr(at, 0, end - at));
            if (stop == nullptr)
                stop = end;
            m_answers.emplace_back(reinterpret_cast<const char*>(at), stop - at);
            at = stop + 1;
        }
        m_next = 0;
    }

    bool SetCallbacksInterface(const std::shared_ptr<IQxcmiClientCallbacks>& callbacks) override
    {
        qxhelper::MutexLock lock(m_mutex);
        m_receiver = callbacks;
        return static_cast<bool>(callbacks);
    }
    bool LogCallbackSet() override { return QXCMI_LogCallbackSet(m_client, OnLog) == QXCMI_SUCCESS; }
    bool LogCallbackReset() override { return QXCMI_LogCallbackSet(m_client, nullptr) == QXCMI_SUCCESS; }
    bool ProvisionClientCallbackSet() override { return true; }
    bool ProvisionClientCallbackReset() override { return true; }
    QXCMI_ErrorTag ProvisionClient() override { return QXCMI_ERR_ALREADY_PROVISIONED; }
    bool IsProvisioned() override { return true; }
    bool DeprovisionClient() override { return false; }
    bool ConnectCallbackSet() override { return true; }
    bool ConnectCallbackReset() override { return true; }
    bool Connect() override
    {
        if (auto receiver = Receiver())
            receiver->OnConnect(QXCMI_SUCCESS);
        return true;
    }
    bool CheckConnectionCallbackSet() override
    {
        return QXCMI_CheckConnectionCallbackSet(m_client, OnCheckConnection) == QXCMI_SUCCESS;
    }
    bool CheckConnectionCallbackReset() override
    {
        return QXCMI_CheckConnectionCallbackSet(m_client, nullptr) == QXCMI_SUCCESS;
    }
    bool CheckConnection() override { return AnswerNext(); }
    bool ListSensorsCallbackSet() override
    {
        return QXCMI_ListSensorsCallbackSet(m_client, OnListSensors) == QXCMI_SUCCESS;
    }
    bool ListSensorsCallbackReset() override { return QXCMI_ListSensorsCallbackSet(m_client, nullptr) == QXCMI_SUCCESS; }
    bool ListSensors() override { return AnswerNext(); }
    void DestroySensorsInfo(QXCMI_SensorsInfoTag* sensors) override { QXCMI_DestroySensorsInfo(sensors); }
    const char* GetClientId() override { return QXCMI_GetClientId(m_client); }
    bool ReportSensorError(const char*, int32_t, const char*) override { return true; }
    bool CreateSensorCallbackSet() override
    {
        return QXCMI_CreateSensorCallbackSet(m_client, OnCreateSensor) == QXCMI_SUCCESS;
    }
    bool CreateSensorCallbackReset() override { return QXCMI_CreateSensorCallbackSet(m_client, nullptr) == QXCMI_SUCCESS; }
    bool CreateSensor(const char* name) override
    {
        if (name == nullptr)
            std::abort();
        return AnswerNext();
    }
    bool CreateMetricsCallbackSet() override
    {
        return QXCMI_CreateMetricsCallbackSet(m_client, OnCreateMetrics) == QXCMI_SUCCESS;
    }
    bool CreateMetricsCallbackReset() override
    {
        return QXCMI_CreateMetricsCallbackSet(m_client, nullptr) == QXCMI_SUCCESS;
    }
    bool CreateMetrics(const char* sensorId, QXCMI_MetricSchemaContainerTag* schemas) override
    {
        if (!CmiIsValidId(sensorId) || schemas == nullptr || json_object_array_length(schemas->metrics) == 0)
            std::abort();
        return AnswerNext();
    }
    bool PushMetricValues(const char*, QXCMI_MetricValueContainerTag*) override { std::abort(); }
    bool PushMetricValuesCallbackSet() override
    {
        return QXCMI_PushMetricValuesCallbackSet(m_client, OnPushMetricValues) == QXCMI_SUCCESS;
    }
    bool DeleteMetrics(const char* sensorId, const char* const* metricIds, int32_t count) override
    {
        if (!CmiIsValidId(sensorId) || metricIds == nullptr || count <= 0)
            std::abort();
        for (int32_t i = 0; i < count; ++i)
            if (!CmiIsValidId(metricIds[i]))
                std::abort();
        return AnswerNext();
    }
    bool DeleteSensor(const char* sensorId) override
    {
        if (!CmiIsValidId(sensorId))
            std::abort();
        return AnswerNext();
    }

private:
    std::shared_ptr<IQxcmiClientCallbacks> Receiver()
    {
        qxhelper::MutexLock lock(m_mutex);
        return m_receiver.lock();
    }

public:
    // Delivers the next answer when it refuses a sensor's values (a push the
    // cloud answers while monitoring runs); false otherwise.
    bool DeliverRefusal()
    {
        std::string answer;
        {
            qxhelper::MutexLock lock(m_answersMutex);
            if (m_next >= m_answers.size())
                return false;
            const std::string& next = m_answers[m_next];
            const std::string suffix = next.substr(0, next.find('\n'));
            const std::size_t end = suffix.find("/error/inbox");
            if (suffix.rfind("sensor/", 0) != 0 || end == std::string::npos || end + 12 != suffix.size() ||
                suffix.find('/', 7) != end)
                return false;
            answer = m_answers[m_next++];
        }
        Dispatch(answer);
        return true;
    }

private:
    // False once the input has no answer left: the request then failed, as
    // one the broker refused.
    bool AnswerNext()
    {
        std::string answer;
        {
            qxhelper::MutexLock lock(m_answersMutex);
            if (m_next >= m_answers.size())
                return false;
            answer = m_answers[m_next++];
        }
        Dispatch(answer);
        return true;
    }

    void Dispatch(const std::string& answer)
    {
        const size_t line = answer.find('\n');
        const std::string suffix = answer.substr(0, line);
        // Renewals make keys, and a topic holds no NUL: the broker would not
        // deliver one (cmi_answer_fuzz reads both kinds of answer).
        if (suffix.rfind("checkExpireDate", 0) == 0 || suffix.rfind("renewCertificate", 0) == 0)
            return;
        const std::string topic = std::string("cloud/" QXCMI_TOPIC_ROOT "/") + kClientId + "/" + suffix;
        const std::string payload = line == std::string::npos ? std::string() : answer.substr(line + 1);
        DispatchResponse(m_client, topic.c_str(), payload.c_str(), payload.size());
    }

    static AnsweringClient* Self(void* userData) { return static_cast<AnsweringClient*>(userData); }
    static void OnLog(QXCMI_ClientTag*, const char* message, void* userData)
    {
        if (auto receiver = Self(userData)->Receiver())
            receiver->OnLog(message);
    }
    static void OnListSensors(QXCMI_ClientTag*, QXCMI_SensorsInfoTag* sensors, void* userData, QXCMI_ApiErrorTag code)
    {
        if (auto receiver = Self(userData)->Receiver())
            receiver->OnListSensors(sensors, code);
        else
            QXCMI_DestroySensorsInfo(sensors);
    }
    static void OnCheckConnection(QXCMI_ClientTag*, void* userData, QXCMI_ApiErrorTag code)
    {
        if (auto receiver = Self(userData)->Receiver())
            receiver->OnCheckConnection(code);
    }
    static void OnCreateSensor(QXCMI_ClientTag*, void* userData, const char* name, const char* sensorId,
                               QXCMI_ApiErrorTag code)
    {
        if (auto receiver = Self(userData)->Receiver())
            receiver->OnCreateSensor(name, sensorId, code);
    }
    static void OnCreateMetrics(QXCMI_ClientTag*, void* userData, QXCMI_CreatedMetricsTag* list,
                                QXCMI_ApiErrorTag code)
    {
        if (auto receiver = Self(userData)->Receiver())
            receiver->OnCreateMetrics(list, code);
        else
            QXCMI_DestroyCreatedMetrics(list);
    }
    static void OnPushMetricValues(QXCMI_ClientTag* client, void* userData, const char* sensorId,
                                   QXCMI_ApiErrorTag code)
    {
        if (auto receiver = Self(userData)->Receiver())
            receiver->OnPushMetricValues(sensorId, code, QXCMI_AnswerErrorMessage(client));
    }

    QXCMI_ClientTag* m_client;
    qxhelper::Mutex m_mutex;
    std::weak_ptr<IQxcmiClientCallbacks> m_receiver;
    // The start's requests come on the fuzzer's thread, those of a
    // registration again on the agent's own.
    qxhelper::Mutex m_answersMutex;
    std::vector<std::string> m_answers QX_GUARDED_BY(m_answersMutex);
    size_t m_next QX_GUARDED_BY(m_answersMutex) = 0;
};

AnsweringClient* g_client = nullptr;

void CheckSaved(const std::shared_ptr<IQxcmiClient>& client, const std::shared_ptr<ILogger>& logger)
{
    SensorsConfig saved(client, logger);
    if (!saved.GetConfigFromFile(g_sensorsFile->Path()))
    {
        std::fprintf(stderr, "the saved sensors file does not load:\n%s\n", testfiles::ReadFile(g_sensorsFile->Path()).c_str());
        std::abort();
    }
    for (const auto& sensor : saved.GetSensors())
    {
        if (!sensor->GetId().empty() && !Sensor::IsSafeId(sensor->GetId()))
            std::abort();
        for (const auto& metric : sensor->GetMetrics())
            if (!metric->GetId().empty() && !CmiIsValidId(metric->GetId().c_str()))
                std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    agentfuzz::SilenceStandardOutput();
    g_sensors = testfiles::ReadFile(QX_FUZZ_SENSORS_FILE);
    if (g_sensors.empty())
        std::abort();
    static agentfuzz::ScratchFile sensorsFile("agent_answer_fuzz.sensors");
    static agentfuzz::ScratchFile connector("agent_answer_fuzz.conf");
    g_sensorsFile = &sensorsFile;
    // Saving the sensors file keeps the one it replaced beside it.
    std::atexit([] { ::unlink((g_sensorsFile->Path() + ".back").c_str()); });
    const std::string conf = "MqttHost localhost\nMqttPort 1\nMqttProvisionPort 2\nCaFile /nonexistent/ca.crt\n"
                             "CertFolder /nonexistent\n";
    connector.Write(reinterpret_cast<const std::uint8_t*>(conf.data()), conf.size());
    QXCMI_LibInit();
    QXCMI_ErrorTag code = QXCMI_ERR_UNKNOWN;
    QXCMI_ClientTag* library = QXCMI_NewClient(connector.Path().c_str(), nullptr, &code);
    if (library == nullptr)
        std::abort();
    // The library's user data is the answering client, for the process.
    g_client = new AnsweringClient(library);
    pthread_mutex_lock(&library->lock);
    library->userData = g_client;
    if (CmiSetClientIdLocked(library, kClientId) != QXCMI_SUCCESS)
        std::abort();
    pthread_mutex_unlock(&library->lock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    g_sensorsFile->Write(reinterpret_cast<const std::uint8_t*>(g_sensors.data()), g_sensors.size());
    ::unlink((g_sensorsFile->Path() + ".old").c_str());
    auto logger = std::make_shared<RegistrationLogger>();
    // Not owned: the client lives for the process.
    std::shared_ptr<IQxcmiClient> client(g_client, [](IQxcmiClient*) {});
    g_client->Start(data, size);
    {
        auto config = std::make_shared<FixedConfig>(g_sensorsFile->Path());
        auto sensors = std::make_shared<SensorsConfig>(client, logger);
        auto manager = SensorManager::CreateSensorManager(client, logger, config, sensors);
        manager->SetAnswerTimeout(std::chrono::milliseconds(0));
        auto connector = std::make_shared<GWConnector>(std::chrono::milliseconds(0));
        client->SetCallbacksInterface(connector);
        auto checked = std::make_shared<ManagerWithoutChecks>(manager);
        (void)connector->Init(logger, client, config, checked, false);
        while (g_client->DeliverRefusal())
            if (!logger->WaitForTries(checked->Forgotten()))
            {
                std::fprintf(stderr, "agent_answer_fuzz: a forgotten sensor was not registered again once\n");
                std::abort();
            }
        connector->Exit();
    }
    CheckSaved(client, logger);
    return 0;
}
