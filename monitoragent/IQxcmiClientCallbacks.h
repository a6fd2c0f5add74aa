#pragma once

#include "monitoragent/cmi/qxcmi.h"

#include <string>

// Receiver of the CMI client's answers (the gateway connector). Called on the
// library's threads. Lists handed over belong to the receiver, which releases
// them with the library's Destroy functions.
class IQxcmiClientCallbacks
{
public:
    virtual ~IQxcmiClientCallbacks() = default;
    virtual void OnConnect(QXCMI_ErrorTag code) = 0;
    virtual void OnProvisionClient(QXCMI_ErrorTag code) = 0;
    virtual void OnLog(const char* text) = 0;
    // A line of the packet trace (only while the trace is asked for).
    virtual void OnTrace(const char* /*text*/) {}
    virtual void OnListSensors(QXCMI_SensorsInfoTag* sensors, QXCMI_ApiErrorTag code) = 0;
    virtual void OnCheckConnection(QXCMI_ApiErrorTag code) = 0;
    virtual void OnCreateSensor(const char* name, const char* sensorId, QXCMI_ApiErrorTag code) = 0;
    virtual void OnCreateMetrics(QXCMI_CreatedMetricsTag* createdMetrics, QXCMI_ApiErrorTag code) = 0;
    // The cloud refused values pushed for the sensor: its code, and its text
    // as it sent it (null for none).
    virtual void OnPushMetricValues(const char* /*sensorId*/, QXCMI_ApiErrorTag /*code*/, const char* /*message*/) {}
    // The name of this device's sensor with the id, for the client's own
    // log lines; empty when none has it.
    virtual std::string SensorName(const std::string& /*sensorId*/) { return std::string(); }
};
