#pragma once

#include "monitoragent/ForgottenSensors.h"
#include "monitoragent/IAgentConfig.h"
#include "monitoragent/ILogger.h"
#include "monitoragent/IQxcmiClient.h"
#include "monitoragent/ISensorManager.h"
#include "monitoragent/ISensorsConfig.h"

#include "foundation/locks/CondVar.h"
#include "foundation/locks/Mutex.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

// Brings the sensors file and the cloud's list into line, registers every
// sensor and metric without an id (one request at a time, each waiting for
// its answer), saves the ids and starts the checks. A sensor the cloud
// forgets later is registered again (ForgottenSensors).
class SensorManager : public ISensorManager
{
public:
    ~SensorManager() override;

    static std::shared_ptr<SensorManager> CreateSensorManager(std::shared_ptr<IQxcmiClient> client,
                                                              std::shared_ptr<ILogger> logger,
                                                              std::shared_ptr<IAgentConfig> config,
                                                              std::shared_ptr<ISensorsConfig> sensors);

    bool SetupSensors(QXCMI_SensorsInfoTag* sensors) override;
    bool StartMonitoring() override;
    bool RegisterSensor(const std::string& name, std::string& sensorId) override;
    bool RegisterMetrics(QXCMI_MetricSchemaContainerTag* schemas, const std::string& name,
                         const std::string& sensorId) override;
    void ResetRegistrations() override;
    bool ResetToDefaultSensors() override;
    bool CheckSensorsFile(bool reset) override;
    void OnCreateMetrics(QXCMI_CreatedMetricsTag* createdMetrics, QXCMI_ApiErrorTag code) override;
    void OnCreateSensor(const char* name, const char* sensorId, QXCMI_ApiErrorTag code) override;
    bool RegisterSensors(bool& changed) override;
    void Exit() override;
    void StopMonitoring() override;
    std::string SensorName(const std::string& sensorId) override;
    void OnSensorForgotten(const std::string& sensorId) override;

    bool SynchronizeSensors(const QXCMI_SensorsInfoTag* sensors, bool& changed);
    // How long one creation request may wait for its answer.
    void SetAnswerTimeout(std::chrono::milliseconds timeout) { m_answerTimeout = timeout; }
    // The waits before registering a forgotten sensor again (ForgottenSensors).
    void SetRegistrationBackoff(std::chrono::milliseconds first, std::chrono::milliseconds most);

private:
    SensorManager(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger,
                  std::shared_ptr<IAgentConfig> config, std::shared_ptr<ISensorsConfig> sensors);
    // Waits for the awaited answer (arrived runs under the lock); false for
    // an error answer, the time-out or Exit.
    bool WaitForAnswer(const std::function<bool()>& arrived, const char* what, const std::string& name)
        QX_REQUIRES(m_mutex);
    // Registers the sensor (when it has no id) and its metrics without ids.
    bool RegisterOne(const std::shared_ptr<Sensor>& sensor, const std::shared_ptr<SensorManager>& self,
                     bool& changed) QX_REQUIRES(m_registering);
    // Registers a sensor the cloud forgot again, as at the start.
    bool Reregister(const std::shared_ptr<Sensor>& sensor);
    void StopRegistration();

    std::shared_ptr<IQxcmiClient> m_client;
    std::shared_ptr<ILogger> m_logger;
    std::shared_ptr<IAgentConfig> m_config;
    std::shared_ptr<ISensorsConfig> m_sensors;
    std::weak_ptr<SensorManager> m_self;
    std::chrono::milliseconds m_answerTimeout{30000};

    // One registration at a time: the start's and the registration thread's.
    qxhelper::Mutex m_registering;

    qxhelper::Mutex m_registrationMutex;
    std::map<std::string, std::shared_ptr<Sensor>> m_registrationMap QX_GUARDED_BY(m_registrationMutex);

    qxhelper::Mutex m_mutex;
    qxhelper::CondVar m_answered;
    std::string m_createdSensorId QX_GUARDED_BY(m_mutex);
    std::string m_pendingSensorName QX_GUARDED_BY(m_mutex);
    bool m_metricsCreated QX_GUARDED_BY(m_mutex) = false;
    bool m_awaitingMetrics QX_GUARDED_BY(m_mutex) = false;
    // An error answer to the outstanding request, and the stop.
    bool m_failed QX_GUARDED_BY(m_mutex) = false;
    int m_failureCode QX_GUARDED_BY(m_mutex) = 0;
    bool m_exit QX_GUARDED_BY(m_mutex) = false;
    bool m_stopRegistration QX_GUARDED_BY(m_mutex) = false;

    // Declared last: its thread calls into the members above.
    ForgottenSensors m_forgotten;
};
