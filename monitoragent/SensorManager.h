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
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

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
    std::string FormerSensorName(const std::string& sensorId) override;
    void OnConnectionLost() override;
    void OnConnectionBack() override;

    bool SynchronizeSensors(const QXCMI_SensorsInfoTag* sensors, bool& changed);
    // How long one creation request may wait for its answer.
    void SetAnswerTimeout(std::chrono::milliseconds timeout);
    // The waits before registering a forgotten sensor again (ForgottenSensors).
    void SetRegistrationBackoff(std::chrono::milliseconds first, std::chrono::milliseconds most);

    // Ids a sensor had before it was registered again, for the refusals of
    // pushes to them that were under way.
    static constexpr size_t MaxFormerIds = 64;

private:
    SensorManager(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger,
                  std::shared_ptr<IAgentConfig> config, std::shared_ptr<ISensorsConfig> sensors);
    // Why the last creation request of the registration failed.
    enum class Failure
    {
        None,
        NotSent,
        NoAnswer,
        LinkLost,
        Refused,
        Stopped
    };

    // Waits for the awaited answer (arrived runs under the lock); false for
    // an error answer, the time-out, a loss of the connection during a
    // registration again, or Exit.
    // losses: m_losses when the request was sent.
    bool WaitForAnswer(const std::function<bool()>& arrived, const char* what, const std::string& name, uint64_t losses)
        QX_REQUIRES(m_mutex);
    // A creation answer for a name no request waits for: the answer to one
    // given up. The sensor it made in the cloud is deleted there, since the
    // agent uses another (or will register the sensor anew).
    void LateSensorAnswer(const std::string& name, const std::string& sensorId);
    // Registers the sensor (when it has no id) and its metrics without ids.
    bool RegisterOne(const std::shared_ptr<Sensor>& sensor, const std::shared_ptr<SensorManager>& self,
                     bool& changed) QX_REQUIRES(m_registering);
    // Registers a sensor the cloud forgot again, as at the start.
    ForgottenSensors::Outcome Reregister(const std::shared_ptr<Sensor>& sensor);
    void RememberFormerId(const std::string& sensorId, const std::string& name);
    void StopRegistration();

    std::shared_ptr<IQxcmiClient> m_client;
    std::shared_ptr<ILogger> m_logger;
    std::shared_ptr<IAgentConfig> m_config;
    std::shared_ptr<ISensorsConfig> m_sensors;
    std::weak_ptr<SensorManager> m_self;

    // One registration at a time: the start's and the registration thread's.
    qxhelper::Mutex m_registering;

    qxhelper::Mutex m_registrationMutex;
    std::map<std::string, std::shared_ptr<Sensor>> m_registrationMap QX_GUARDED_BY(m_registrationMutex);

    qxhelper::Mutex m_mutex;
    qxhelper::CondVar m_answered;
    std::string m_createdSensorId QX_GUARDED_BY(m_mutex);
    std::string m_pendingSensorName QX_GUARDED_BY(m_mutex);
    bool m_metricsCreated QX_GUARDED_BY(m_mutex) = false;
    // The sensor id whose metrics answer is awaited; empty when none is.
    std::string m_awaitedMetrics QX_GUARDED_BY(m_mutex);
    // An error answer to the outstanding request, and the stop.
    bool m_failed QX_GUARDED_BY(m_mutex) = false;
    int m_failureCode QX_GUARDED_BY(m_mutex) = 0;
    std::chrono::milliseconds m_answerTimeout QX_GUARDED_BY(m_mutex){30000};
    bool m_exit QX_GUARDED_BY(m_mutex) = false;
    bool m_stopRegistration QX_GUARDED_BY(m_mutex) = false;
    Failure m_lastFailure QX_GUARDED_BY(m_mutex) = Failure::None;
    // Losses of the connection so far; a registration again ends its wait
    // at one (the start's waits keep their time).
    uint64_t m_losses QX_GUARDED_BY(m_mutex) = 0;
    bool m_waitEndsAtLoss QX_GUARDED_BY(m_mutex) = false;
    // Creation requests given up (no answer in time, or the connection lost
    // meanwhile) whose answers may still come, by sensor name.
    std::map<std::string, uint64_t> m_givenUp QX_GUARDED_BY(m_mutex);
    std::deque<std::pair<std::string, std::string>> m_formerIds QX_GUARDED_BY(m_mutex); // id, name

    // Declared last: its thread calls into the members above.
    ForgottenSensors m_forgotten;
};
