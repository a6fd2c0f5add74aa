#pragma once

#include "monitoragent/IGWConnector.h"
#include "monitoragent/RepeatLimiter.h"

#include "foundation/locks/CondVar.h"
#include "foundation/locks/Mutex.h"

#include <chrono>
#include <cstdarg>
#include <functional>
#include <memory>
#include <string>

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
    void OnTrace(const char* text) override;
    void OnListSensors(QXCMI_SensorsInfoTag* sensors, QXCMI_ApiErrorTag code) override;
    void OnCheckConnection(QXCMI_ApiErrorTag code) override;
    void OnCreateSensor(const char* name, const char* sensorId, QXCMI_ApiErrorTag code) override;
    void OnCreateMetrics(QXCMI_CreatedMetricsTag* createdMetrics, QXCMI_ApiErrorTag code) override;
    // A refusal of pushed values is logged with the sensor, the cloud's code
    // and its text: once, then at most once a minute per cause with a count.
    // A sensor the cloud does not know is registered again.
    void OnPushMetricValues(const char* sensorId, QXCMI_ApiErrorTag code, const char* message) override;
    std::string SensorName(const std::string& sensorId) override;

    // The cloud's code for a sensor id it does not know.
    static constexpr int UnknownSensor = 4;
    // The library's lines at the loss of the main connection and at its return.
    static constexpr const char* kConnectionLost = "Connection lost: ";
    static constexpr const char* kConnectionBack = "Connection back: ";
    static constexpr const char* kProvisioningBack = "Provisioning connection back: ";
    // The sensors the line at the connection's return names with their
    // failed pushes; the others are counted.
    static constexpr size_t MaxNamedInReturn = 8;

    // How long the inventory request may wait for its answer.
    static constexpr int InventoryWaitUnits = 30;
    // How long a reset may wait for the broker and the cloud before it
    // gives up, nothing done.
    static constexpr int ResetWaitUnits = 60;

private:
    // The start-up's steps, in their order; each false ends the start.
    bool Keep(const std::shared_ptr<ILogger>& logger, const std::shared_ptr<IQxcmiClient>& client,
              const std::shared_ptr<IAgentConfig>& config, const std::shared_ptr<ISensorManager>& manager)
        QX_EXCLUDES(m_mutex);
    static bool InstallCallbacks(IQxcmiClient& client, const IAgentConfig& config);
    void StartResetDeadline() QX_EXCLUDES(m_mutex);
    // Until the device has its identity; provisionedBefore: it had one.
    bool Provision(IQxcmiClient& client, bool& provisionedBefore) QX_EXCLUDES(m_mutex);
    bool Connect(IQxcmiClient& client) QX_EXCLUDES(m_mutex);
    bool StartConnecting(IQxcmiClient& client) QX_EXCLUDES(m_mutex);
    bool AwaitConnection(IQxcmiClient& client) QX_EXCLUDES(m_mutex);
    // The ping, and the cloud's list of sensors of a device it knows.
    bool AskTheCloud(bool provisionedBefore) QX_EXCLUDES(m_mutex);
    bool ResetDevice(IQxcmiClient& client, ISensorManager& manager) QX_EXCLUDES(m_mutex);
    bool StartSensors(IQxcmiClient& client, ISensorManager& manager) QX_EXCLUDES(m_mutex);
    // Logs the line unless a stop cut the step short; false.
    bool StepFailed(const char* line) QX_EXCLUDES(m_mutex);

    // The return of the connection, with the pushes that failed meanwhile.
    void ConnectionBack(const char* text) QX_EXCLUDES(m_mutex);
    static void ForgottenSensor(const std::shared_ptr<ISensorManager>& manager, const std::string& name,
                                const char* sensorId, QXCMI_ApiErrorTag code);
    // Waits up to units × unit for the condition or the stop, and never past
    // a reset's deadline; true when the condition holds.
    // The condition runs under the lock.
    bool WaitFor(int units, const std::function<bool()>& condition) QX_REQUIRES(m_mutex);
    // The same without a time limit but the reset's deadline.
    bool WaitWithoutLimit(const std::function<bool()>& condition) QX_REQUIRES(m_mutex);
    // True, after its log line (written outside the lock), once a reset's
    // deadline has passed.
    bool GivenUp(const char* waitingFor) QX_REQUIRES(m_mutex);
    void Log(int level, const char* format, ...) QX_EXCLUDES(m_mutex) __attribute__((format(printf, 3, 4)));
    // The same for a line that tells of no fault: never on standard error.
    void Note(int level, const char* format, ...) QX_EXCLUDES(m_mutex) __attribute__((format(printf, 3, 4)));
    void Say(int level, bool fault, const char* format, va_list args) QX_EXCLUDES(m_mutex);
    bool Stopped() QX_EXCLUDES(m_mutex);
    std::shared_ptr<IQxcmiClient> Client() QX_EXCLUDES(m_mutex);
    std::shared_ptr<ISensorManager> Manager() QX_EXCLUDES(m_mutex);

    const std::chrono::milliseconds m_unit;
    qxhelper::Mutex m_mutex;
    qxhelper::CondVar m_changed;
    QXCMI_SensorsInfoTag* m_sensors QX_GUARDED_BY(m_mutex) = nullptr;
    bool m_listFailed QX_GUARDED_BY(m_mutex) = false;
    bool m_connected QX_GUARDED_BY(m_mutex) = false;
    bool m_provisioned QX_GUARDED_BY(m_mutex) = false;
    bool m_provisionFailed QX_GUARDED_BY(m_mutex) = false;
    int m_provisionCode QX_GUARDED_BY(m_mutex) = 0;
    // The last code OnConnect logged; 0 after a success.
    int m_lastConnectFailure QX_GUARDED_BY(m_mutex) = 0;
    PingState m_pingState QX_GUARDED_BY(m_mutex) = PingState_None;
    unsigned m_unansweredPings QX_GUARDED_BY(m_mutex) = 0;
    bool m_stop QX_GUARDED_BY(m_mutex) = false;
    bool m_hasDeadline QX_GUARDED_BY(m_mutex) = false; // a reset's: its waits end by then
    std::chrono::steady_clock::time_point m_deadline QX_GUARDED_BY(m_mutex);

    std::shared_ptr<IQxcmiClient> m_client QX_GUARDED_BY(m_mutex);
    std::shared_ptr<ILogger> m_logger QX_GUARDED_BY(m_mutex);
    std::shared_ptr<IAgentConfig> m_config QX_GUARDED_BY(m_mutex);
    std::shared_ptr<ISensorManager> m_manager QX_GUARDED_BY(m_mutex);
    RepeatLimiter m_refusals;
    RepeatLimiter m_connectFailures;
};
