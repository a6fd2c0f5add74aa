#pragma once

#include "monitoragent/ILogger.h"

#include <memory>
#include <string>

class Sensor;
struct json_object;

// What the monitors without keys of their own share: reading a /proc file
// and writing their entry back.
class SystemMonitorFile
{
public:
    // Reads at most maxBytes (0: the whole file). False when it cannot be opened.
    static bool Read(const std::string& path, size_t maxBytes, std::string& text);

    // Adds "monitoringService" and "metrics" to the sensor's common keys;
    // null (after a log line naming the key) on failure.
    static json_object* SerializeMonitor(Sensor& sensor, json_object* object, const char* type,
                                         const std::shared_ptr<ILogger>& logger);
};
