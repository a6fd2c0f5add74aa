#include "monitoragent/GWConnector.h"

#include "monitoragent/Logger.h"

#include "foundation/locks/MutexLock.h"

#include <cstdarg>
#include <cstring>

using qxhelper::MutexLock;

namespace
{
// The cloud's own text, for one log line: at most `most` bytes (not cutting
// a character in two), control characters (a line end that would start a
// forged log line) as "?".
std::string Printable(const char* text, size_t most)
{
    std::string printable = text != nullptr ? text : "no text";
    if (printable.size() > most)
    {
        size_t cut = most;
        while (cut > 0 && (static_cast<unsigned char>(printable[cut]) & 0xC0) == 0x80)
            --cut;
        printable.resize(cut);
        printable += "...";
    }
    for (char& c : printable)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return printable;
}
} // namespace

GWConnector::GWConnector(std::chrono::milliseconds unit) : m_unit(unit) {}

GWConnector::~GWConnector()
{
    MutexLock lock(m_mutex);
    QXCMI_DestroySensorsInfo(m_sensors);
}

std::shared_ptr<IQxcmiClient> GWConnector::Client()
{
    MutexLock lock(m_mutex);
    return m_client;
}

std::shared_ptr<ISensorManager> GWConnector::Manager()
{
    MutexLock lock(m_mutex);
    return m_manager;
}

void GWConnector::Say(int level, bool fault, const char* format, va_list args)
{
    std::shared_ptr<ILogger> logger;
    {
        MutexLock lock(m_mutex);
        logger = m_logger;
    }
    std::string text;
    if (!logger || !Logger::Format(text, format, args))
        return;
    if (fault)
        logger->Add2LevelledLog(level, "%s", text.c_str());
    else
        logger->Add2LevelledNote(level, "%s", text.c_str());
}

void GWConnector::Log(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Say(level, true, format, args);
    va_end(args);
}

void GWConnector::Note(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Say(level, false, format, args);
    va_end(args);
}

bool GWConnector::WaitFor(int units, const std::function<bool()>& condition)
{
    auto until = std::chrono::steady_clock::now() + m_unit * units;
    if (m_hasDeadline && m_deadline < until)
        until = m_deadline;
    while (!m_stop && !condition() && m_changed.WaitUntil(m_mutex, until))
    {
    }
    return !m_stop && condition();
}

bool GWConnector::WaitWithoutLimit(const std::function<bool()>& condition)
{
    while (!m_stop && !condition())
    {
        if (!m_hasDeadline)
            m_changed.Wait(m_mutex);
        else if (!m_changed.WaitUntil(m_mutex, m_deadline))
            break;
    }
    return !m_stop && condition();
}

bool GWConnector::GivenUp(const char* waitingFor)
{
    if (m_stop || !m_hasDeadline || std::chrono::steady_clock::now() < m_deadline)
        return false;
    m_mutex.Unlock();
    Log(ILogger::LevelError, "GWConnector: the reset is given up after %d s without %s; nothing was reset",
        ResetWaitUnits * static_cast<int>(m_unit.count()) / 1000, waitingFor);
    m_mutex.Lock();
    return true;
}

bool GWConnector::Init(const std::shared_ptr<ILogger>& logger, const std::shared_ptr<IQxcmiClient>& client,
                       const std::shared_ptr<IAgentConfig>& config, const std::shared_ptr<ISensorManager>& manager,
                       bool resetProvision)
{
    if (!logger || !client || !config || !manager || !Keep(logger, client, config, manager))
        return false;
    if (!InstallCallbacks(*client, *config))
        return false;
    if (resetProvision && !client->IsProvisioned())
    {
        // Provisioning an identity only to delete it would leave the cloud
        // with a device that never was.
        Log(ILogger::LevelAlways, "GWConnector: the device holds no certificate and key (it was never provisioned, "
                                  "or was reset already): nothing to reset");
        return true;
    }
    // A sensors file that cannot be used ends the start before a device
    // identity is made or the broker is asked for anything.
    if (!manager->CheckSensorsFile(resetProvision))
        return false;
    if (resetProvision)
        StartResetDeadline();
    bool provisionedBefore = false;
    if (!Provision(*client, provisionedBefore) || !Connect(*client) || !AskTheCloud(provisionedBefore))
        return false;
    return resetProvision ? ResetDevice(*client, *manager) : StartSensors(*client, *manager);
}

bool GWConnector::Keep(const std::shared_ptr<ILogger>& logger, const std::shared_ptr<IQxcmiClient>& client,
                       const std::shared_ptr<IAgentConfig>& config, const std::shared_ptr<ISensorManager>& manager)
{
    MutexLock lock(m_mutex);
    m_logger = logger;
    m_client = client;
    m_config = config;
    m_manager = manager;
    return !m_stop;
}

bool GWConnector::InstallCallbacks(IQxcmiClient& client, const IAgentConfig& config)
{
    if (!client.LogCallbackSet() || !client.ProvisionClientCallbackSet() || !client.PushMetricValuesCallbackSet())
        return false;
    // Every packet and payload is for finding faults: at the most verbose
    // level only, so that the shipped level keeps its errors for months.
    client.LogTraceSet(config.GetLogLevel() >= ILogger::LevelValues);
    return true;
}

void GWConnector::StartResetDeadline()
{
    // A reset is a task its caller waits for: it gives up in time rather
    // than wait for a broker or a cloud that does not come.
    MutexLock lock(m_mutex);
    m_hasDeadline = true;
    m_deadline = std::chrono::steady_clock::now() + m_unit * ResetWaitUnits;
}

bool GWConnector::Provision(IQxcmiClient& client, bool& provisionedBefore)
{
    const QXCMI_ErrorTag code = client.ProvisionClient();
    if (code != QXCMI_SUCCESS && code != QXCMI_ERR_ALREADY_PROVISIONED)
        return false;
    provisionedBefore = code == QXCMI_ERR_ALREADY_PROVISIONED;
    // A provisioning that ends without a certificate reports its code once;
    // waiting on would never end.
    MutexLock lock(m_mutex);
    if (provisionedBefore)
        m_provisioned = true;
    while (!m_stop && !m_provisioned && !m_provisionFailed)
        m_changed.Wait(m_mutex);
    if (m_stop)
        return false;
    if (m_provisioned)
        return true;
    const int failure = m_provisionCode;
    lock.Unlock();
    Log(ILogger::LevelError, "GWConnector: provisioning failed: err: %d (%s)", failure,
        QXCMI_ErrorText(static_cast<QXCMI_ErrorTag>(failure)));
    return false;
}

bool GWConnector::Connect(IQxcmiClient& client)
{
    return client.ConnectCallbackSet() && StartConnecting(client) && AwaitConnection(client);
}

bool GWConnector::StartConnecting(IQxcmiClient& client)
{
    // The first attempt and five quick retries 5 s apart, then every 10 s.
    for (int attempt = 0; !client.Connect(); ++attempt)
    {
        MutexLock lock(m_mutex);
        if (m_stop)
            return false;
        WaitFor(attempt < 6 ? 5 : 10, [] { return false; });
        if (m_stop || GivenUp("a connection to the broker"))
            return false;
        lock.Unlock();
        // Every 5 or 10 s while the host does not resolve: a line a minute
        // tells the same.
        uint64_t quiet = 0;
        if (m_connectFailures.Due("connect", quiet))
            Log(ILogger::LevelError, "GWConnector: connection attempt %d failed%s", attempt + 1,
                RepeatLimiter::Since(quiet).c_str());
    }
    return true;
}

bool GWConnector::AwaitConnection(IQxcmiClient& client)
{
    // Once the library has accepted an attempt it keeps reconnecting by
    // itself, so the wait for the confirmation has no time limit but the
    // stop. A confirmation that came already leaves the callback set.
    MutexLock lock(m_mutex);
    if (m_connected)
        return true;
    if (!WaitWithoutLimit([this] {
            m_mutex.AssertHeld();
            return m_connected;
        }))
    {
        GivenUp("a connection to the broker");
        return false;
    }
    lock.Unlock();
    client.ConnectCallbackReset();
    return true;
}

bool GWConnector::AskTheCloud(bool provisionedBefore)
{
    if (!PingTheAPI())
        return StepFailed("PingTheAPI failed");
    if (provisionedBefore && !GetSensors())
        return StepFailed("GetSensors failed");
    return true;
}

bool GWConnector::StepFailed(const char* line)
{
    // A step that a stop cut short failed for no fault of its own.
    if (!Stopped())
        Log(ILogger::LevelError, "%s", line);
    return false;
}

bool GWConnector::ResetDevice(IQxcmiClient& client, ISensorManager& manager)
{
    const std::string id = client.GetClientId() != nullptr ? client.GetClientId() : "N/A";
    if (!client.DeprovisionClient())
    {
        Log(ILogger::LevelError, "DeprovisionClient failed");
        return false;
    }
    if (!manager.ResetToDefaultSensors())
    {
        Log(ILogger::LevelError, "GWConnector: the device %s was deleted in the cloud and its certificate "
                                 "files removed, but the sensors file could not be reset to the defaults",
            id.c_str());
        return false;
    }
    Log(ILogger::LevelAlways, "GWConnector: the device %s was deleted in the cloud, its certificate files "
                              "removed and the sensors file reset to the defaults",
        id.c_str());
    return true;
}

bool GWConnector::StartSensors(IQxcmiClient& client, ISensorManager& manager)
{
    QXCMI_SensorsInfoTag* sensors = nullptr;
    {
        MutexLock lock(m_mutex);
        sensors = m_sensors;
        m_sensors = nullptr;
    }
    const bool setUp = manager.SetupSensors(sensors);
    client.DestroySensorsInfo(sensors);
    if (!setUp)
        return StepFailed("SetupSensors failed");
    manager.StartMonitoring();
    return true;
}

bool GWConnector::Stopped()
{
    MutexLock lock(m_mutex);
    return m_stop;
}

void GWConnector::Exit()
{
    std::shared_ptr<ISensorManager> manager;
    {
        MutexLock lock(m_mutex);
        m_stop = true;
        manager = m_manager;
    }
    m_changed.SignalAll();
    if (manager)
        manager->Exit();
}

bool GWConnector::PingTheAPI()
{
    const auto client = Client();
    if (!client || !client->CheckConnectionCallbackSet())
        return false;
    {
        MutexLock lock(m_mutex);
        m_pingState = PingState_None;
    }
    for (;;)
    {
        {
            MutexLock lock(m_mutex);
            if (m_stop)
                return false;
        }
        Log(ILogger::LevelProgress, "GWConnector: Pinging the API ...");
        if (!client->CheckConnection())
            return false;
        MutexLock lock(m_mutex);
        WaitFor(5, [this] {
            m_mutex.AssertHeld();
            return m_pingState != PingState_None;
        });
        if (m_stop || GivenUp("an answer of the cloud to the ping"))
            return false;
        if (m_pingState == PingState_None)
        {
            // The connection stands, so the broker took the ping; nobody
            // answering it is the cloud side missing from this broker, or a
            // MqttPort that names another listener. Said at the first one
            // and then about once a minute, not at every ping.
            const unsigned unanswered = ++m_unansweredPings;
            lock.Unlock();
            if (unanswered % 12 == 1)
                Log(ILogger::LevelError,
                    "GWConnector: no answer to the ping from the cloud (%u unanswered so far; is the cloud side "
                    "connected to the broker, and is MqttPort its authenticated listener?)",
                    unanswered);
            continue;
        }
        const PingState state = m_pingState;
        lock.Unlock();
        if (state == PingState_Error)
        {
            Log(ILogger::LevelError, "GWConnector: CheckConnection: PingState_Error");
            return false;
        }
        Log(ILogger::LevelProgress, "GWConnector: CheckConnection: PingState_Success");
        return true;
    }
}

bool GWConnector::GetSensors()
{
    const auto client = Client();
    if (!client || !client->ListSensorsCallbackSet() || !client->ListSensors())
        return false;
    MutexLock lock(m_mutex);
    // An error answer or no answer at all ends the wait with a failure.
    const bool stored = WaitFor(InventoryWaitUnits, [this] {
        m_mutex.AssertHeld();
        return m_sensors != nullptr || m_listFailed;
    });
    if (!stored && GivenUp("the cloud's list of sensors"))
        return false;
    if (!stored && !m_stop && !m_listFailed)
    {
        lock.Unlock();
        Log(ILogger::LevelError, "GWConnector: no answer to the inventory request");
        return false;
    }
    return m_sensors != nullptr;
}

void GWConnector::OnConnect(QXCMI_ErrorTag code)
{
    const auto client = Client();
    const char* id = client ? client->GetClientId() : nullptr;
    // While the broker stays away the library reports each attempt; the same
    // failure again adds nothing to the log.
    bool repeated = false;
    {
        MutexLock lock(m_mutex);
        repeated = code != QXCMI_SUCCESS && code == m_lastConnectFailure;
        m_lastConnectFailure = code;
    }
    // A connection made is a result, no fault: the log has it, the journal not.
    if (code == QXCMI_SUCCESS)
        Note(ILogger::LevelError, "OnConnect: id - %s, err - %d (%s)", id != nullptr ? id : "N/A",
             static_cast<int>(code), QXCMI_ErrorText(code));
    else if (!repeated)
        Log(ILogger::LevelError, "OnConnect: id - %s, err - %d (%s)", id != nullptr ? id : "N/A",
            static_cast<int>(code), QXCMI_ErrorText(code));
    if (code != QXCMI_SUCCESS)
        return;
    MutexLock lock(m_mutex);
    m_connected = true;
    m_changed.SignalAll();
}

void GWConnector::OnProvisionClient(QXCMI_ErrorTag code)
{
    const bool provisioned = code == QXCMI_SUCCESS || code == QXCMI_ERR_ALREADY_PROVISIONED;
    Log(provisioned ? ILogger::LevelProgress : ILogger::LevelError, "OnProvisionClient: err: %d (%s)",
        static_cast<int>(code), QXCMI_ErrorText(code));
    MutexLock lock(m_mutex);
    if (provisioned)
        m_provisioned = true;
    else
    {
        m_provisionFailed = true;
        m_provisionCode = code;
    }
    m_changed.SignalAll();
}

void GWConnector::OnLog(const char* text)
{
    if (text == nullptr)
        return;
    const auto manager = Manager();
    // The loss of the cloud connection and its return are told whatever the
    // log level: the library says each once per outage.
    if (std::strncmp(text, kConnectionLost, std::strlen(kConnectionLost)) == 0)
    {
        Log(ILogger::LevelAlways, "%s", text);
        if (manager)
            manager->OnConnectionLost();
    }
    else if (std::strncmp(text, kConnectionBack, std::strlen(kConnectionBack)) == 0)
    {
        ConnectionBack(text);
        if (manager)
            manager->OnConnectionBack();
    }
    // Where the library connects to, the provisioning connection's return
    // and a daily check that found nothing wrong are results, no faults.
    else if (std::strncmp(text, "Connecting: host - ", 19) == 0 || std::strncmp(text, "Certificate check: ", 19) == 0 ||
             std::strncmp(text, kProvisioningBack, std::strlen(kProvisioningBack)) == 0)
        Note(ILogger::LevelError, "%s", text);
    else
        Log(ILogger::LevelError, "%s", text);
}

void GWConnector::ConnectionBack(const char* text)
{
    const auto client = Client();
    std::vector<std::pair<std::string, uint64_t>> failed;
    if (client)
        failed = client->TakeFailedPushes(QXCMI_ERR_NO_CONN);
    // A return after which nothing was lost is no fault; one that ends a
    // loss of values says what was lost, in the one line for all sensors.
    if (failed.empty())
    {
        Note(ILogger::LevelAlways, "%s", text);
        return;
    }
    const auto manager = Manager();
    uint64_t pushes = 0;
    std::string each;
    for (size_t i = 0; i < failed.size(); ++i)
    {
        pushes += failed[i].second;
        if (i == MaxNamedInReturn)
            each += ", and " + std::to_string(failed.size() - i) + " more";
        if (i >= MaxNamedInReturn)
            continue;
        const std::string name = manager ? manager->SensorName(failed[i].first) : std::string();
        each += (i == 0 ? "" : ", ") + (name.empty() ? std::string() : "\"" + name + "\" ") + "(" + failed[i].first +
                ") " + std::to_string(failed[i].second);
    }
    Log(ILogger::LevelAlways, "%s; %llu pushes of %zu sensor(s) failed meanwhile with %d (%s): %s", text,
        static_cast<unsigned long long>(pushes), failed.size(), static_cast<int>(QXCMI_ERR_NO_CONN),
        QXCMI_ErrorText(QXCMI_ERR_NO_CONN), each.c_str());
}

std::string GWConnector::SensorName(const std::string& sensorId)
{
    const auto manager = Manager();
    return manager ? manager->SensorName(sensorId) : std::string();
}

void GWConnector::OnTrace(const char* text)
{
    // Every packet and payload: the values' level, never standard error.
    if (text != nullptr)
        Log(ILogger::LevelValues, "%s", text);
}

void GWConnector::OnListSensors(QXCMI_SensorsInfoTag* sensors, QXCMI_ApiErrorTag code)
{
    // -1 is the cloud's success.
    Log(code == QXCMI_API_SUCCESS ? ILogger::LevelProgress : ILogger::LevelError, "OnListSensors: ret: %d",
        static_cast<int>(code));
    const auto client = Client();
    if (code != QXCMI_API_SUCCESS || sensors == nullptr)
    {
        QXCMI_DestroySensorsInfo(sensors);
        MutexLock lock(m_mutex);
        m_listFailed = true;
        m_changed.SignalAll();
        return;
    }
    if (client)
        client->ListSensorsCallbackReset();
    MutexLock lock(m_mutex);
    QXCMI_DestroySensorsInfo(m_sensors);
    m_sensors = sensors;
    m_changed.SignalAll();
}

void GWConnector::OnCheckConnection(QXCMI_ApiErrorTag code)
{
    const auto client = Client();
    if (client)
        client->CheckConnectionCallbackReset();
    Log(code == QXCMI_API_SUCCESS ? ILogger::LevelProgress : ILogger::LevelError, "OnCheckConnection: ret: %d",
        static_cast<int>(code));
    MutexLock lock(m_mutex);
    m_pingState = code == QXCMI_API_SUCCESS ? PingState_Success : PingState_Error;
    m_changed.SignalAll();
}

void GWConnector::OnCreateSensor(const char* name, const char* sensorId, QXCMI_ApiErrorTag code)
{
    const auto manager = Manager();
    if (manager)
        manager->OnCreateSensor(name, sensorId, code);
}

void GWConnector::OnCreateMetrics(QXCMI_CreatedMetricsTag* createdMetrics, QXCMI_ApiErrorTag code)
{
    const auto manager = Manager();
    if (manager)
        manager->OnCreateMetrics(createdMetrics, code);
    else
        QXCMI_DestroyCreatedMetrics(createdMetrics);
}

void GWConnector::OnPushMetricValues(const char* sensorId, QXCMI_ApiErrorTag code, const char* message)
{
    if (code == QXCMI_API_SUCCESS || sensorId == nullptr)
        return;
    const auto manager = Manager();
    const std::string name = manager ? manager->SensorName(sensorId) : std::string();
    ForgottenSensor(manager, name, sensorId, code);
    // Pushes under way when a sensor got its new id are refused for the old.
    const std::string former = name.empty() && manager ? manager->FormerSensorName(sensorId) : std::string();
    // A refusal is its sensor, code and text: another code or text is news.
    // Ids that are no sensor of this device share one count per code, so
    // that the cloud cannot fill the limiter with ids of its own.
    const std::string text = Printable(message, 200);
    const bool ours = !name.empty() || !former.empty();
    const std::string cause =
        (ours ? std::string(sensorId) + "\n" + text : std::string()) + "\n" + std::to_string(static_cast<int>(code));
    uint64_t quiet = 0;
    if (!m_refusals.Due(cause, quiet))
        return;
    std::string shown;
    if (!name.empty())
        shown = "\"" + name + "\" (" + sensorId + ")";
    else if (!former.empty())
        shown = "\"" + former + "\" (" + sensorId + ", its id before it was registered again)";
    else
        shown = std::string("no sensor of this device (") + sensorId + ")";
    Log(ILogger::LevelError, "The cloud refused the values of sensor %s: code %d, %s%s", shown.c_str(),
        static_cast<int>(code), text.c_str(), RepeatLimiter::Since(quiet).c_str());
}

void GWConnector::ForgottenSensor(const std::shared_ptr<ISensorManager>& manager, const std::string& name,
                                  const char* sensorId, QXCMI_ApiErrorTag code)
{
    // The cloud lost the sensor: its values are lost until it is registered
    // again, which the manager does as at the start.
    if (manager && !name.empty() && code == UnknownSensor)
        manager->OnSensorForgotten(sensorId);
}
