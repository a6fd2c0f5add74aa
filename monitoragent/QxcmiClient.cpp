/*
 * Wraps one client of the QXCMI C library in an object. Requests go down through m_client, and a
 * refused one is logged, usually by Check. Answers come up through the static On functions, which
 * pass them to the callbacks object that Receiver finds, if it still lives. The constructor
 * registers no callback, so the matching Set method has to be called before an answer can reach
 * the object. Failed pushes are tallied per sensor in m_failedPushes, under a mutex of its own,
 * until a success, another code or TakeFailedPushes ends the tally.
 */
#include "monitoragent/QxcmiClient.h"

#include "foundation/files/TrustedPath.h"
#include "foundation/locks/MutexLock.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

using qxhelper::MutexLock;

namespace
{

// The library hands these files to TLS: the CA decides which broker the agent
// trusts, the key and certificate who it is. Only files that root and the
// agent's user alone can change are handed on (a missing one is the
// library's to report).
bool TlsFilesAreTrusted(QXCMI_ClientTag* client, ILogger& logger)
{
    using qxfiles::TrustedPath;
    const char* caFile = QXCMI_GetCaFile(client);
    const char* folder = QXCMI_GetCertFolder(client);
    if (caFile == nullptr || folder == nullptr)
        return true;
    const std::string certFolder(folder);
    const struct
    {
        std::string path;
        TrustedPath::Kind kind;
    } files[] = {
        {caFile, TrustedPath::Kind::File},
        {certFolder, TrustedPath::Kind::Folder},
        {certFolder + "/" QXCMI_CERT_FILE, TrustedPath::Kind::File},
        {certFolder + "/" QXCMI_KEY_FILE, TrustedPath::Kind::File},
    };
    // The first refused file ends the check. ProvisionClient and Connect then fail without calling
    // the library, so one log line names the file that has to be put right first.
    for (const auto& file : files)
    {
        const auto verdict = TrustedPath::Check(file.path, file.kind);
        if (verdict || verdict.problem == TrustedPath::Problem::Missing)
            continue;
        logger.Add2LevelledLog(ILogger::LevelError, "Certificates: \"%s\" is refused: %s", file.path.c_str(),
                               verdict.Describe().c_str());
        return false;
    }
    return true;
}

} // namespace

std::shared_ptr<QxcmiClient> QxcmiClient::CreateQxcmiClient(const std::string& connectorFile,
                                                            const std::shared_ptr<ILogger>& logger,
                                                            const std::shared_ptr<IQxcmiClientCallbacks>& callbacks)
{
    // The constructor reports failure by throwing; here both its exceptions and a missing
    // callbacks object become a null pointer, so callers have a single case to test. A client
    // already built when the callbacks are refused is closed by its destructor.
    try
    {
        auto client = std::make_shared<QxcmiClient>(connectorFile, logger);
        if (!client->SetCallbacksInterface(callbacks))
            return nullptr;
        return client;
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

QxcmiClient::QxcmiClient(const std::string& connectorFile, std::shared_ptr<ILogger> logger)
    : m_logger(std::move(logger))
{
    // Checked before the library is touched: the failure lines below go through the logger, so it
    // must exist by then.
    if (connectorFile.empty() || !m_logger)
        throw std::invalid_argument("QxcmiClient needs a connector file and a logger");
    QXCMI_ErrorTag code = QXCMI_SUCCESS;
    // The library keeps this object's address as user data and Receiver casts it back, so the
    // wrapper must stay at one address while the client exists; copying is deleted for the same
    // class.
    m_client = QXCMI_NewClient(connectorFile.c_str(), this, &code);
    if (code != QXCMI_SUCCESS || m_client == nullptr)
    {
        m_logger->Add2LevelledLog(ILogger::LevelError, "QXCMI_NewClient failed: %d (%s)", static_cast<int>(code),
                                  QXCMI_ErrorText(code));
        char detail[256];
        // The creation code alone does not say which key or what reason, so the file is examined a
        // second time for the detail.
        const QXCMI_ErrorTag again = QXCMI_ConnectorFileMissingKeys(connectorFile.c_str(), detail, sizeof detail);
        // The detail is logged only when both looks at the file gave the same code. If the file
        // changed in between, the text would belong to another failure; an open error then falls
        // through to the plain line with the code's own text.
        if (code == QXCMI_ERR_CONF_INCOMPLETE && again == QXCMI_ERR_CONF_INCOMPLETE)
            m_logger->Add2LevelledLog(ILogger::LevelError, "Connector file \"%s\" lacks a value for: %s",
                                      connectorFile.c_str(), detail);
        else if (code == QXCMI_ERR_CONF_OPEN && again == QXCMI_ERR_CONF_OPEN)
            m_logger->Add2LevelledLog(ILogger::LevelError, "Connector file \"%s\" cannot be opened: %s",
                                      connectorFile.c_str(), detail);
        else if (code == QXCMI_ERR_CONF_OPEN || code == QXCMI_ERR_NO_CONF_PATH)
            m_logger->Add2LevelledLog(ILogger::LevelError, "Connector file \"%s\": %s", connectorFile.c_str(),
                                      QXCMI_ErrorText(code));
        // A constructor that throws gets no destructor call, so Close will not run and a client
        // handed out along with an error code has to be deleted here.
        if (m_client != nullptr)
            QXCMI_DeleteClient(m_client);
        m_client = nullptr;
        throw std::runtime_error("QXCMI_NewClient failed");
    }
}

std::vector<std::string> QxcmiClient::ConnectorFileRepeats(const std::string& connectorFile)
{
    std::vector<std::string> lines;
    char text[2048];
    const QXCMI_ErrorTag code = QXCMI_ConnectorFileRepeats(connectorFile.c_str(), text, sizeof text);
    // A file that lacks values is accepted too, so its repeated keys can still be told; with other
    // errors the text is not used and the list stays empty.
    if (code != QXCMI_SUCCESS && code != QXCMI_ERR_CONF_INCOMPLETE)
        return lines;
    // The library gives one text with a line per repeat; blank lines are skipped, so "a", an empty
    // line and "b" give two entries.
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

QxcmiClient::~QxcmiClient()
{
    Close();
}

void QxcmiClient::Close()
{
    // The disconnect lets the values still on their way arrive first; the
    // deletion joins the library's threads: no callback reaches this object
    // afterwards.
    if (m_client != nullptr)
    {
        QXCMI_Disconnect(m_client);
        QXCMI_DeleteClient(m_client);
    }
    // Clearing the pointer makes a second Close do nothing, which happens whenever the destructor
    // follows an explicit call.
    m_client = nullptr;
}

// The format must hold exactly one %d, as the code is the one argument passed. A code of 7 with
// "QXCMI_Connect failed: %d" gives "QXCMI_Connect failed: 7" followed by the code's text in
// brackets. The text before the brackets is cut at 255 characters.
bool QxcmiClient::Check(QXCMI_ErrorTag code, const char* failureFormat)
{
    if (code == QXCMI_SUCCESS)
        return true;
    // The pinned text with the number, then the code's name after it.
    char text[256];
    std::snprintf(text, sizeof text, failureFormat, static_cast<int>(code));
    m_logger->Add2LevelledLog(ILogger::LevelError, "%s (%s)", text, QXCMI_ErrorText(code));
    return false;
}

// Only a weak reference is kept, so the caller must keep the callbacks object alive for as long as
// it wants answers. A null argument is refused and leaves the earlier receiver in place.
bool QxcmiClient::SetCallbacksInterface(const std::shared_ptr<IQxcmiClientCallbacks>& callbacks)
{
    if (!callbacks)
        return false;
    MutexLock lock(m_callbacksMutex);
    m_callbacks = callbacks;
    return true;
}

bool QxcmiClient::LogCallbackSet()
{
    return Check(QXCMI_LogCallbackSet(m_client, &QxcmiClient::OnLog), "QXCMI_LogCallbackSet failed: %d");
}

// Registering a null function takes the callback back; the other Reset methods work the same way
// and log a failure with the text of their Set method.
bool QxcmiClient::LogCallbackReset()
{
    return Check(QXCMI_LogCallbackSet(m_client, nullptr), "QXCMI_LogCallbackSet failed: %d");
}

bool QxcmiClient::LogTraceSet(bool enabled)
{
    return Check(QXCMI_TraceCallbackSet(m_client, enabled ? &QxcmiClient::OnTrace : nullptr),
                 "QXCMI_TraceCallbackSet failed: %d");
}

bool QxcmiClient::ProvisionClientCallbackSet()
{
    return Check(QXCMI_ProvisionClientCallbackSet(m_client, &QxcmiClient::OnProvisionClient),
                 "QXCMI_ProvisionClientCallbackSet failed: %d");
}

bool QxcmiClient::ProvisionClientCallbackReset()
{
    return Check(QXCMI_ProvisionClientCallbackSet(m_client, nullptr), "QXCMI_ProvisionClientCallbackSet failed: %d");
}

// Gives the library's code rather than a bool so that the caller can tell a client that was
// already provisioned from a failure; that case is not logged as an error. Refused certificate
// files come back as QXCMI_ERR_TLS_SETUP.
QXCMI_ErrorTag QxcmiClient::ProvisionClient()
{
    if (!TlsFilesAreTrusted(m_client, *m_logger))
        return QXCMI_ERR_TLS_SETUP;
    const QXCMI_ErrorTag code = QXCMI_ProvisionClient(m_client);
    if (code != QXCMI_SUCCESS && code != QXCMI_ERR_ALREADY_PROVISIONED)
        m_logger->Add2LevelledLog(ILogger::LevelError, "QXCMI_ProvisionClient failed: %d (%s)", static_cast<int>(code),
                                  QXCMI_ErrorText(code));
    return code;
}

bool QxcmiClient::IsProvisioned()
{
    return QXCMI_IsProvisioned(m_client) != 0;
}

bool QxcmiClient::DeprovisionClient()
{
    return Check(QXCMI_DeprovisionClient(m_client), "DeprovisionClient failed: %d");
}

bool QxcmiClient::ConnectCallbackSet()
{
    return Check(QXCMI_ConnectCallbackSet(m_client, &QxcmiClient::OnConnect), "QXCMI_ConnectCallbackSet failed: %d");
}

bool QxcmiClient::ConnectCallbackReset()
{
    return Check(QXCMI_ConnectCallbackSet(m_client, nullptr), "QXCMI_ConnectCallbackSet failed: %d");
}

bool QxcmiClient::Connect()
{
    // The files are checked at every connect, not just when provisioning, since they may have
    // changed in the meantime.
    if (!TlsFilesAreTrusted(m_client, *m_logger))
        return false;
    return Check(QXCMI_Connect(m_client), "QXCMI_Connect failed: %d");
}

bool QxcmiClient::CheckConnectionCallbackSet()
{
    return Check(QXCMI_CheckConnectionCallbackSet(m_client, &QxcmiClient::OnCheckConnection),
                 "QXCMI_CheckConnectionCallbackSet failed: %d");
}

bool QxcmiClient::CheckConnectionCallbackReset()
{
    return Check(QXCMI_CheckConnectionCallbackSet(m_client, nullptr), "QXCMI_CheckConnectionCallbackSet failed: %d");
}

bool QxcmiClient::CheckConnection()
{
    return Check(QXCMI_CheckConnection(m_client), "QXCMI_CheckConnection failed: %d");
}

bool QxcmiClient::ListSensorsCallbackSet()
{
    return Check(QXCMI_ListSensorsCallbackSet(m_client, &QxcmiClient::OnListSensors),
                 "QXCMI_ListSensorsCallbackSet failed: %d");
}

bool QxcmiClient::ListSensorsCallbackReset()
{
    return Check(QXCMI_ListSensorsCallbackSet(m_client, nullptr), "QXCMI_ListSensorsCallbackSet failed: %d");
}

bool QxcmiClient::ListSensors()
{
    return Check(QXCMI_ListSensors(m_client), "QXCMI_ListSensors failed: %d");
}

// For the lists OnListSensors hands over: the receiver owns them and gives them back through this
// method, without calling the library itself.
void QxcmiClient::DestroySensorsInfo(QXCMI_SensorsInfoTag* sensors)
{
    QXCMI_DestroySensorsInfo(sensors);
}

const char* QxcmiClient::GetClientId()
{
    return QXCMI_GetClientId(m_client);
}

bool QxcmiClient::ReportSensorError(const char* sensorId, int32_t code, const char* message)
{
    return Check(QXCMI_ReportSensorError(m_client, sensorId, code, message), "QXCMI_ReportSensorError failed: %d");
}

bool QxcmiClient::CreateSensorCallbackSet()
{
    return Check(QXCMI_CreateSensorCallbackSet(m_client, &QxcmiClient::OnCreateSensor),
                 "QXCMI_CreateSensorCallbackSet failed: %d");
}

bool QxcmiClient::CreateSensorCallbackReset()
{
    return Check(QXCMI_CreateSensorCallbackSet(m_client, nullptr), "QXCMI_CreateSensorCallbackSet failed: %d");
}

// Does not go through Check, because the level of the line depends on the code and the line names
// the sensor. A null name is logged as "N/A", since %s needs a string.
bool QxcmiClient::CreateSensor(const char* name)
{
    const QXCMI_ErrorTag code = QXCMI_CreateSensor(m_client, name);
    if (code == QXCMI_SUCCESS)
        return true;
    m_logger->Add2LevelledLog(RequestFailureLevel(code), "QXCMI_CreateSensor failed: %s, %d (%s)", name ? name : "N/A",
                              static_cast<int>(code), QXCMI_ErrorText(code));
    return false;
}

bool QxcmiClient::CreateMetricsCallbackSet()
{
    return Check(QXCMI_CreateMetricsCallbackSet(m_client, &QxcmiClient::OnCreateMetrics),
                 "QXCMI_CreateMetricsCallbackSet failed: %d");
}

bool QxcmiClient::CreateMetricsCallbackReset()
{
    return Check(QXCMI_CreateMetricsCallbackSet(m_client, nullptr), "QXCMI_CreateMetricsCallbackSet failed: %d");
}

bool QxcmiClient::CreateMetrics(const char* sensorId, QXCMI_MetricSchemaContainerTag* schemas)
{
    const QXCMI_ErrorTag code = QXCMI_CreateMetrics(m_client, sensorId, schemas);
    if (code == QXCMI_SUCCESS)
        return true;
    m_logger->Add2LevelledLog(RequestFailureLevel(code), "QXCMI_CreateMetrics failed: %d (%s)", static_cast<int>(code),
                              QXCMI_ErrorText(code));
    return false;
}

int32_t QxcmiClient::RequestFailureLevel(QXCMI_ErrorTag code)
{
    // A registration tried again while the broker is away fails at once,
    // every few seconds: the connection's own lines tell why.
    return code == QXCMI_ERR_NO_CONN ? ILogger::LevelProgress : ILogger::LevelError;
}

// Logs a run of equal failures twice at most, at its start and at its end. If three pushes fail
// with one code and the fourth succeeds, the first writes the failure line, the next two only
// raise the count, and the fourth reports 3 failed pushes and removes the entry.
bool QxcmiClient::PushMetricValues(const char* sensorId, QXCMI_MetricValueContainerTag* values)
{
    const QXCMI_ErrorTag code = QXCMI_PushMetricValues(m_client, sensorId, values);
    // A std::string cannot be built from a null pointer, so a null id is tallied under the empty
    // key.
    const std::string id = sensorId != nullptr ? sensorId : "";
    // Every sensor pushes at every check while the broker is away: each
    // sensor says so once per cause, and how many pushes failed once its
    // values go out again. A lost connection fails them all alike: the
    // connection's own lines tell it, and its return the counts
    // (TakeFailedPushes).
    FailedPushes ended;
    {
        // The lock covers the map alone. The finished tally is copied to ended and logged after
        // the release, because Named calls into the receiver, which could come back here for the
        // same mutex.
        MutexLock lock(m_pushesMutex);
        auto found = m_failedPushes.find(id);
        if (code == QXCMI_SUCCESS)
        {
            if (found == m_failedPushes.end())
                return true;
            ended = found->second;
            m_failedPushes.erase(found);
        }
        else if (found != m_failedPushes.end() && found->second.code == code)
        {
            // Same cause as before: counted without a line.
            ++found->second.count;
            return false;
        }
        else
        {
            // Another code ends the old tally, which is told below, and starts a new one at 1 for
            // the present failure.
            if (found != m_failedPushes.end())
                ended = found->second;
            m_failedPushes[id] = {code, 1};
        }
    }
    // The count stays 0 when no tally ended, as with a sensor's first failure.
    if (ended.count > 0)
        m_logger->Add2LevelledLog(
            ILogger::LevelError, "QXCMI_PushMetricValues: sensor %s: %llu pushes failed with %d (%s)%s",
            Named(id).c_str(), static_cast<unsigned long long>(ended.count), static_cast<int>(ended.code),
            QXCMI_ErrorText(ended.code), code == QXCMI_SUCCESS ? "; its values go out again" : "");
    if (code == QXCMI_SUCCESS)
        return true;
    // A lost connection writes no line here but is counted all the same. If TakeFailedPushes does
    // not fetch the tally first, the sensor's next success or different failure reports it.
    if (code != QXCMI_ERR_NO_CONN)
        m_logger->Add2LevelledLog(ILogger::LevelError, "QXCMI_PushMetricValues failed: %d (%s), sensor %s",
                                  static_cast<int>(code), QXCMI_ErrorText(code), Named(id).c_str());
    return false;
}

// Hands over the tallies of one code and removes them, so that the sensors' next successful pushes
// do not tell them again. With 5 failures of the asked code for one sensor and 2 of another code
// for a second, the first is returned with 5 and the second stays.
std::vector<std::pair<std::string, uint64_t>> QxcmiClient::TakeFailedPushes(QXCMI_ErrorTag code)
{
    std::vector<std::pair<std::string, uint64_t>> taken;
    MutexLock lock(m_pushesMutex);
    for (auto it = m_failedPushes.begin(); it != m_failedPushes.end();)
    {
        if (it->second.code != code)
        {
            ++it;
            continue;
        }
        taken.emplace_back(it->first, it->second.count);
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
        it = m_failedPushes.erase(it);
    }
    return taken;
}

// A sensor called CPU with the id 42 becomes "CPU" (42), with the quotes. The id stands alone both
// when the receiver is gone and when it gives an empty name. Call it without holding
// m_callbacksMutex, which Receiver locks.
std::string QxcmiClient::Named(const std::string& sensorId)
{
    const auto receiver = Receiver(this);
    const std::string name = receiver ? receiver->SensorName(sensorId) : std::string();
    return name.empty() ? sensorId : "\"" + name + "\" (" + sensorId + ")";
}

bool QxcmiClient::PushMetricValuesCallbackSet()
{
    return Check(QXCMI_PushMetricValuesCallbackSet(m_client, &QxcmiClient::OnPushMetricValues),
                 "QXCMI_PushMetricValuesCallbackSet failed: %d");
}

bool QxcmiClient::DeleteMetrics(const char* sensorId, const char* const* metricIds, int32_t count)
{
    return Check(QXCMI_DeleteMetrics(m_client, sensorId, metricIds, count), "QXCMI_DeleteMetrics failed: %d");
}

// Writes its own line to include the sensor id, and stays at error level even without a
// connection, unlike the creation requests.
bool QxcmiClient::DeleteSensor(const char* sensorId)
{
    const QXCMI_ErrorTag code = QXCMI_DeleteSensor(m_client, sensorId);
    if (code == QXCMI_SUCCESS)
        return true;
    m_logger->Add2LevelledLog(ILogger::LevelError, "QXCMI_DeleteSensor failed: %s %d (%s)",
                              sensorId ? sensorId : "N/A", static_cast<int>(code), QXCMI_ErrorText(code));
    return false;
}

// Turns the weak reference into a shared one under the lock. The result keeps the receiver alive
// until the callback has returned, and the lock is already released when the receiver is called,
// so it may set another callbacks object from there.
std::shared_ptr<IQxcmiClientCallbacks> QxcmiClient::Receiver(void* userData)
{
    auto* self = static_cast<QxcmiClient*>(userData);
    if (self == nullptr)
        return nullptr;
    MutexLock lock(self->m_callbacksMutex);
    return self->m_callbacks.lock();
}

void QxcmiClient::OnConnect(QXCMI_ClientTag*, void* userData, QXCMI_ErrorTag code)
{
    if (auto receiver = Receiver(userData))
        receiver->OnConnect(code);
}

void QxcmiClient::OnProvisionClient(QXCMI_ClientTag*, void* userData, QXCMI_ErrorTag code)
{
    if (auto receiver = Receiver(userData))
        receiver->OnProvisionClient(code);
}

void QxcmiClient::OnLog(QXCMI_ClientTag*, const char* message, void* userData)
{
    if (auto receiver = Receiver(userData))
        receiver->OnLog(message);
}

void QxcmiClient::OnTrace(QXCMI_ClientTag*, const char* message, void* userData)
{
    if (auto receiver = Receiver(userData))
        receiver->OnTrace(message);
}

// The lists belong to whoever receives them; with nobody left to receive
// them they are released here rather than leaked.
void QxcmiClient::OnListSensors(QXCMI_ClientTag*, QXCMI_SensorsInfoTag* sensors, void* userData,
                                QXCMI_ApiErrorTag code)
{
    if (auto receiver = Receiver(userData))
        receiver->OnListSensors(sensors, code);
    else
        QXCMI_DestroySensorsInfo(sensors);
}

void QxcmiClient::OnCheckConnection(QXCMI_ClientTag*, void* userData, QXCMI_ApiErrorTag code)
{
    if (auto receiver = Receiver(userData))
        receiver->OnCheckConnection(code);
}

void QxcmiClient::OnCreateSensor(QXCMI_ClientTag*, void* userData, const char* name, const char* sensorId,
                                 QXCMI_ApiErrorTag code)
{
    if (auto receiver = Receiver(userData))
        receiver->OnCreateSensor(name, sensorId, code);
}

// Ownership is as in OnListSensors, but this list has a release function of its own; the two must
// not be swapped.
void QxcmiClient::OnCreateMetrics(QXCMI_ClientTag*, void* userData, QXCMI_CreatedMetricsTag* createdMetrics,
                                  QXCMI_ApiErrorTag code)
{
    if (auto receiver = Receiver(userData))
        receiver->OnCreateMetrics(createdMetrics, code);
    else
        QXCMI_DestroyCreatedMetrics(createdMetrics);
}

void QxcmiClient::OnPushMetricValues(QXCMI_ClientTag* client, void* userData, const char* sensorId,
                                     QXCMI_ApiErrorTag code)
{
    // The error text is not among the callback's arguments, so it is asked of the client while the
    // answer is being delivered.
    if (auto receiver = Receiver(userData))
        receiver->OnPushMetricValues(sensorId, code, QXCMI_AnswerErrorMessage(client));
}
