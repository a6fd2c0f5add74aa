#pragma once

#include "monitoragent/ILogger.h"
#include "monitoragent/IQxcmiClient.h"
#include "monitoragent/ISensorManager.h"
#include "monitoragent/Metric.h"
#include "monitoragent/MetricTable.h"
#include "monitoragent/MonitorKind.h"

#include "foundation/locks/CondVar.h"
#include "foundation/locks/Mutex.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct json_object;

// Base of the monitors: the keys every sensor entry has, the metrics, the
// checking thread, pushes and error reports, and the registration steps the
// sensor manager runs.
class Sensor
{
public:
    // Throws when the client refuses the create-sensor or create-metrics
    // callback.
    Sensor(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger);
    // Monitors call StopMonitoring() in their own destructor first, so that no
    // check runs on a half-destroyed object.
    virtual ~Sensor();

    Sensor(const Sensor&) = delete;
    Sensor& operator=(const Sensor&) = delete;

    virtual bool Init(json_object* entry);
    // Well-formed UTF-8: no stray continuation bytes, overlong forms,
    // surrogates or values past U+10FFFF.
    static bool IsUtf8(const std::string& text);
    // A new JSON object with the common keys, or null.
    virtual json_object* Serialize();
    // One check of the monitor; runs on the checking thread.
    virtual void MakeCheck() = 0;
    virtual bool InitFrequency(json_object* entry);
    virtual bool SerializeFrequency(json_object* object);

    // Starts the checking thread; only a sensor with an id is started.
    bool StartMonitoring();
    // Ends the checking thread and waits for it.
    void StopMonitoring();
    bool SendMetricValues();
    bool SendError(const std::string& text);
    bool Register(const std::shared_ptr<ISensorManager>& manager);
    bool RegisterMetrics(const std::shared_ptr<ISensorManager>& manager);
    void SetMetricIds(const QXCMI_CreatedMetricsTag* createdMetrics);
    bool SynchroniseMetrics(const QXCMI_MetricInfoTag* metrics, int32_t count);
    bool SerializeMetrics(json_object* object);
    void ResetRegistration();
    // The entry's "key", else its "type"; false (after a log line) for none.
    bool GetMetricKey(json_object* metricEntry, std::string& key);

    std::string GetName() const;
    std::string GetId() const;
    int32_t GetFrequency() const { return m_frequency; }
    bool GetStore() const;
    std::vector<std::shared_ptr<Metric>> GetMetrics() const;

    static std::string ToString(uint64_t value);
    static std::string ToString(double value, int precision);
    // Ids go into MQTT topics and file names: no "/", "+", "#", "..", NUL.
    static bool IsSafeId(const std::string& id);

protected:
    // Reads "metrics" for a monitor with a fixed set of metrics and appends
    // them all in the table's order (those the entry does not name stay
    // disabled). Keys are compared without regard to case.
    bool InitFixedMetrics(json_object* entry, const MetricTable& table);
    // Wakes a check that waits on something other than the sensor's timer,
    // so that StopMonitoring does not wait for it.
    virtual void InterruptCheck() {}
    // A measured figure for an enabled metric; answers the figure as the
    // push carries it, for the log (also when the metric is disabled).
    std::string SetNumber(size_t index, double value);
    std::string SetInteger(size_t index, int64_t value);
    // A plug-in's value text for an enabled metric.
    void SetText(size_t index, const std::string& value);
    bool IsEnabled(size_t index) const;
    void SetEnabled(size_t index, bool enabled);
    // For monitors whose metrics come wholly from the entry (plug-ins).
    void AddMetrics(const std::vector<std::shared_ptr<Metric>>& metrics);
    void SetFrequency(int32_t frequency) { m_frequency = frequency; }
    // Pushes only the metrics at these indexes (those with a fresh value).
    bool SendMetricValues(const std::vector<size_t>& indexes);

    std::shared_ptr<ILogger> m_logger;
    std::shared_ptr<IQxcmiClient> m_client;

private:
    void CheckingThread();

    // -1 stops the thread; written under m_waitMutex so that a stop cannot
    // fall between the thread's look at it and its wait.
    std::atomic<int32_t> m_frequency{0};
    qxhelper::Mutex m_waitMutex;
    qxhelper::CondVar m_wake;
    std::thread m_thread;

    // The checking thread reads these while the sensor manager registers on
    // another thread.
    mutable qxhelper::Mutex m_dataMutex;
    std::string m_name QX_GUARDED_BY(m_dataMutex);
    std::string m_sensorId QX_GUARDED_BY(m_dataMutex);
    bool m_store QX_GUARDED_BY(m_dataMutex) = true;
    std::vector<std::shared_ptr<Metric>> m_metrics QX_GUARDED_BY(m_dataMutex);
};
