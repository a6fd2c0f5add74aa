#pragma once

#include "monitoragent/ILogger.h"

#include <memory>
#include <string>

class Sensor;
struct json_object;

// What the system monitors share: reading a /proc file, the one text key a
// disk or process sensor has of its own, and writing their entry back.
class SystemMonitorFile
{
public:
    // Reads at most maxBytes (0: the whole file). False when it cannot be opened.
    static bool Read(const std::string& path, size_t maxBytes, std::string& text);

    // The sensor entry's required text key; false after a log line naming
    // it when it is missing or null.
    static bool ReadTextKey(json_object* entry, const char* key, const std::shared_ptr<ILogger>& logger,
                            std::string& value);

    // Adds "monitoringService", the monitor's own text key when it has one
    // (key not null), and "metrics" to the sensor's common keys; null (after
    // a log line naming the key) on failure.
    static json_object* SerializeMonitor(Sensor& sensor, json_object* object, const char* type,
                                         const std::shared_ptr<ILogger>& logger, const char* key = nullptr,
                                         const std::string& value = std::string());
};
