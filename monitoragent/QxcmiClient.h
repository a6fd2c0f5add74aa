#pragma once

#include "monitoragent/ILogger.h"
#include "monitoragent/IQxcmiClient.h"

#include "foundation/locks/Mutex.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QxcmiClient : public IQxcmiClient
{
public:
    // Empty on any failure (bad connector file, missing logger or callbacks).
    static std::shared_ptr<QxcmiClient> CreateQxcmiClient(const std::string& connectorFile,
                                                          const std::shared_ptr<ILogger>& logger,
                                                          const std::shared_ptr<IQxcmiClientCallbacks>& callbacks);

    // One line for each key the connector file gives more than once with
    // different values, naming the line that counts; empty without repeats
    // and for a file that cannot be read.
    static std::vector<std::string> ConnectorFileRepeats(const std::string& connectorFile);

    // Throws std::invalid_argument without path or logger and
    // std::runtime_error when the library refuses the client.
    QxcmiClient(const std::string& connectorFile, std::shared_ptr<ILogger> logger);
    ~QxcmiClient() override;

    QxcmiClient(const QxcmiClient&) = delete;
    QxcmiClient& operator=(const QxcmiClient&) = delete;

    void Close() override;
    bool SetCallbacksInterface(const std::shared_ptr<IQxcmiClientCallbacks>& callbacks) override;
    bool LogCallbackSet() override;
    bool LogCallbackReset() override;
    bool LogTraceSet(bool enabled) override;
    bool ProvisionClientCallbackSet() override;
    bool ProvisionClientCallbackReset() override;
    QXCMI_ErrorTag ProvisionClient() override;
    bool IsProvisioned() override;
    bool DeprovisionClient() override;
    bool ConnectCallbackSet() override;
    bool ConnectCallbackReset() override;
    bool Connect() override;
    bool CheckConnectionCallbackSet() override;
    bool CheckConnectionCallbackReset() override;
    bool CheckConnection() override;
    bool ListSensorsCallbackSet() override;
    bool ListSensorsCallbackReset() override;
    bool ListSensors() override;
    void DestroySensorsInfo(QXCMI_SensorsInfoTag* sensors) override;
    const char* GetClientId() override;
    bool ReportSensorError(const char* sensorId, int32_t code, const char* message) override;
    bool CreateSensorCallbackSet() override;
    bool CreateSensorCallbackReset() override;
    bool CreateSensor(const char* name) override;
    bool CreateMetricsCallbackSet() override;
    bool CreateMetricsCallbackReset() override;
    bool CreateMetrics(const char* sensorId, QXCMI_MetricSchemaContainerTag* schemas) override;
    bool PushMetricValues(const char* sensorId, QXCMI_MetricValueContainerTag* values) override;
    bool PushMetricValuesCallbackSet() override;
    std::vector<std::pair<std::string, uint64_t>> TakeFailedPushes(QXCMI_ErrorTag code) override;
    bool DeleteMetrics(const char* sensorId, const char* const* metricIds, int32_t count) override;
    bool DeleteSensor(const char* sensorId) override;

private:
    // Entry points handed to the library; the user data is the wrapper.
    static void OnConnect(QXCMI_ClientTag* client, void* userData, QXCMI_ErrorTag code);
    static void OnProvisionClient(QXCMI_ClientTag* client, void* userData, QXCMI_ErrorTag code);
    static void OnLog(QXCMI_ClientTag* client, const char* message, void* userData);
    static void OnTrace(QXCMI_ClientTag* client, const char* message, void* userData);
    static void OnListSensors(QXCMI_ClientTag* client, QXCMI_SensorsInfoTag* sensors, void* userData,
                              QXCMI_ApiErrorTag code);
    static void OnCheckConnection(QXCMI_ClientTag* client, void* userData, QXCMI_ApiErrorTag code);
    static void OnCreateSensor(QXCMI_ClientTag* client, void* userData, const char* name, const char* sensorId,
                               QXCMI_ApiErrorTag code);
    static void OnCreateMetrics(QXCMI_ClientTag* client, void* userData, QXCMI_CreatedMetricsTag* createdMetrics,
                                QXCMI_ApiErrorTag code);
    static void OnPushMetricValues(QXCMI_ClientTag* client, void* userData, const char* sensorId,
                                   QXCMI_ApiErrorTag code);

    // The callbacks object while it lives; empty once it is gone.
    static std::shared_ptr<IQxcmiClientCallbacks> Receiver(void* userData);
    // true for 0; otherwise logs the line (with the code) and gives false.
    bool Check(QXCMI_ErrorTag code, const char* failureFormat);
    // The level of a creation request's failure line.
    static int32_t RequestFailureLevel(QXCMI_ErrorTag code);
    // A sensor for a log line: its name and id, or the id alone.
    std::string Named(const std::string& sensorId);

    struct FailedPushes
    {
        QXCMI_ErrorTag code = QXCMI_SUCCESS;
        uint64_t count = 0;
    };

    QXCMI_ClientTag* m_client = nullptr;
    std::shared_ptr<ILogger> m_logger;
    qxhelper::Mutex m_callbacksMutex;
    std::weak_ptr<IQxcmiClientCallbacks> m_callbacks QX_GUARDED_BY(m_callbacksMutex);
    // Sensors whose pushes fail, by sensor id: the code and how many.
    qxhelper::Mutex m_pushesMutex;
    std::map<std::string, FailedPushes> m_failedPushes QX_GUARDED_BY(m_pushesMutex);
};
