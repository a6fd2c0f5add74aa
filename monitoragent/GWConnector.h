#pragma once

#include "monitoragent/IGWConnector.h"
#include "monitoragent/RepeatLimiter.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// The agent's cloud side: provision, connect, ping, fetch the cloud's
// sensors, hand them to the sensor manager and start monitoring; or, with
// the reset option, deprovision. Every wait ends on Exit.
class GWConnector : public IGWConnector
{
public:
    enum PingState { PingState_None = 0, PingState_Success = 1, PingState_Error = 2 };

    // unit scales the waits of the connection and ping schedule (tests).
    explicit GWConnector(std::chrono::milliseconds unit = std::chrono::milliseconds(1000));
    ~GWConnector() override;

    bool Init(const std::shared_ptr<ILogger>& logger, const std::shared_ptr<IQxcmiClient>& client,
              const std::shared_ptr<IAgentConfig>& config, const std::shared_ptr<ISensorManager>& manager,
              bool resetProvision) override;
    void Exit() override;

    bool PingTheAPI();
    bool GetSensors();

    void OnConnect(QXCMI_ErrorTag code) override;
    void OnProvisionClient(QXCMI_ErrorTag code) override;
    void OnLog(const char* text) override;
    void OnListSensors(QXCMI_SensorsInfoTag* sensors, QXCMI_ApiErrorTag code) override;
    void OnCheckConnection(QXCMI_ApiErrorTag code) override;
    void OnCreateSensor(const char* name, const char* sensorId, QXCMI_ApiErrorTag code) override;
    void OnCreateMetrics(QXCMI_CreatedMetricsTag* createdMetrics, QXCMI_ApiErrorTag code) override;
    // A refusal of pushed values is logged with the sensor, the cloud's code
    // and its text: once, then at most once a minute per sensor with a count.
    void OnPushMetricValues(const char* sensorId, QXCMI_ApiErrorTag code, const char* message) override;

    // How long the inventory request may wait for its answer.
    static constexpr int InventoryWaitUnits = 30;
    // How long a reset may wait for the broker and the cloud before it
    // gives up, nothing done.
    static constexpr int ResetWaitUnits = 60;

private:
    // Waits up to units × unit for the condition or the stop, and never past
    // a reset's deadline; true when the condition holds.
    bool WaitFor(std::unique_lock<std::mutex>& lock, int units, const std::function<bool()>& condition);
    // The same without a time limit but the reset's deadline.
    bool WaitWithoutLimit(std::unique_lock<std::mutex>& lock, const std::function<bool()>& condition);
    // True, after its log line, once a reset's deadline has passed.
    bool GivenUp(std::unique_lock<std::mutex>& lock, const char* waitingFor);
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool Stopped();

    std::chrono::milliseconds m_unit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QXCMI_SensorsInfoTag* m_sensors = nullptr;
    bool m_listFailed = false;
    bool m_connected = false;
    bool m_provisioned = false;
    bool m_provisionFailed = false;
    int m_provisionCode = 0;
    int m_lastConnectFailure = 0; // the last code OnConnect logged; 0 after a success
    PingState m_pingState = PingState_None;
    unsigned m_unansweredPings = 0;
    bool m_stop = false;
    bool m_hasDeadline = false; // a reset's: its waits end by then
    std::chrono::steady_clock::time_point m_deadline;

    std::shared_ptr<IQxcmiClient> m_client;
    std::shared_ptr<ILogger> m_logger;
    std::shared_ptr<IAgentConfig> m_config;
    std::shared_ptr<ISensorManager> m_manager;
    RepeatLimiter m_refusals;
};
