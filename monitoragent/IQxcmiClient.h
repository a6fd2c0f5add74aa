#pragma once

#include "monitoragent/IQxcmiClientCallbacks.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The agent's face of one CMI client: every library call becomes true or
// false (with a log line on failure); answers go to IQxcmiClientCallbacks.
class IQxcmiClient
{
public:
    virtual ~IQxcmiClient() = default;
    // Deletes the library's client: its threads end, no callback comes
    // afterwards, and every later call fails.
    virtual void Close() {}
    // Keeps a weak reference; false for an empty pointer.
    virtual bool SetCallbacksInterface(const std::shared_ptr<IQxcmiClientCallbacks>& callbacks) = 0;
    virtual bool LogCallbackSet() = 0;
    virtual bool LogCallbackReset() = 0;
    // The library's packet trace (every packet and payload) in the log too;
    // off until asked for.
    virtual bool LogTraceSet(bool enabled)
    {
        (void)enabled;
        return true;
    }
    virtual bool ProvisionClientCallbackSet() = 0;
    virtual bool ProvisionClientCallbackReset() = 0;
    // The library's code itself: 0 provisioning started, 34 already provisioned.
    virtual QXCMI_ErrorTag ProvisionClient() = 0;
    // Whether the device holds its key and certificate; provisions nothing.
    virtual bool IsProvisioned() = 0;
    virtual bool DeprovisionClient() = 0;
    virtual bool ConnectCallbackSet() = 0;
    virtual bool ConnectCallbackReset() = 0;
    virtual bool Connect() = 0;
    virtual bool CheckConnectionCallbackSet() = 0;
    virtual bool CheckConnectionCallbackReset() = 0;
    virtual bool CheckConnection() = 0;
    virtual bool ListSensorsCallbackSet() = 0;
    virtual bool ListSensorsCallbackReset() = 0;
    virtual bool ListSensors() = 0;
    virtual void DestroySensorsInfo(QXCMI_SensorsInfoTag* sensors) = 0;
    virtual const char* GetClientId() = 0;
    virtual bool ReportSensorError(const char* sensorId, int32_t code, const char* message) = 0;
    virtual bool CreateSensorCallbackSet() = 0;
    virtual bool CreateSensorCallbackReset() = 0;
    virtual bool CreateSensor(const char* name) = 0;
    virtual bool CreateMetricsCallbackSet() = 0;
    virtual bool CreateMetricsCallbackReset() = 0;
    virtual bool CreateMetrics(const char* sensorId, QXCMI_MetricSchemaContainerTag* schemas) = 0;
    virtual bool PushMetricValues(const char* sensorId, QXCMI_MetricValueContainerTag* values) = 0;
    // The pushes that failed with this code since each sensor's last
    // success, by sensor id, taken: no line at the sensor's next success
    // tells them again.
    virtual std::vector<std::pair<std::string, uint64_t>> TakeFailedPushes(QXCMI_ErrorTag /*code*/) { return {}; }
    // The cloud's refusals of pushed values reach OnPushMetricValues.
    virtual bool PushMetricValuesCallbackSet() { return true; }
    virtual bool DeleteMetrics(const char* sensorId, const char* const* metricIds, int32_t count) = 0;
    virtual bool DeleteSensor(const char* sensorId) = 0;
};
