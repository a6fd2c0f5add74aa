#pragma once

#include "monitoragent/cmi/qxcmi.h"

#include <string>

// Brings the local sensors and the cloud's into line and registers what has
// no id yet, one request at a time. The sensors call back into it while they
// register.
class ISensorManager
{
public:
    virtual ~ISensorManager() = default;
    // The cloud's sensors list, or none after a fresh provisioning.
    virtual bool SetupSensors(QXCMI_SensorsInfoTag* sensors) = 0;
    virtual bool StartMonitoring() = 0;
    // Registers one sensor by name and waits for its id.
    virtual bool RegisterSensor(const std::string& name, std::string& sensorId) = 0;
    // Registers the described metrics of a sensor and waits for their ids.
    virtual bool RegisterMetrics(QXCMI_MetricSchemaContainerTag* schemas, const std::string& name,
                                 const std::string& sensorId) = 0;
    virtual void ResetRegistrations() = 0;
    virtual bool ResetToDefaultSensors() = 0;
    virtual void OnCreateMetrics(QXCMI_CreatedMetricsTag* createdMetrics, QXCMI_ApiErrorTag code) = 0;
    virtual void OnCreateSensor(const char* name, const char* sensorId, QXCMI_ApiErrorTag code) = 0;
    virtual bool RegisterSensors(bool& changed) = 0;
    // Whether the sensors file that the start (or, with reset, the reset)
    // will read can be read at all; asked before anything is provisioned.
    virtual bool CheckSensorsFile(bool reset)
    {
        (void)reset;
        return true;
    }
    // Ends a wait for a creation answer at once (the agent is stopping).
    virtual void Exit() {}
    // Ends the sensors' checking threads and waits for them.
    virtual void StopMonitoring() {}
    // The name of the local sensor with this id; empty when none has it.
    virtual std::string SensorName(const std::string& /*sensorId*/) { return std::string(); }
    // The cloud answered a push to this id with "unknown sensor": the
    // sensor is registered again (not on the caller's thread).
    virtual void OnSensorForgotten(const std::string& /*sensorId*/) {}
    // The name of the local sensor that had this id before the cloud forgot
    // it and it was registered again; empty when none had it.
    virtual std::string FormerSensorName(const std::string& /*sensorId*/) { return std::string(); }
    // The connection to the broker was lost, and is back: a registration
    // waiting for its answer gives up, and the sensors waiting to be
    // registered again are tried at once.
    virtual void OnConnectionLost() {}
    virtual void OnConnectionBack() {}
};
