/*
 * Reads a file into a string, takes a text key out of a sensor's JSON entry and completes such an
 * entry for writing back. The functions keep no state between calls: results travel through a
 * reference parameter with a bool, or as the JSON object. SerializeMonitor takes over the object
 * it is handed and either returns it filled or releases it.
 */
#include "monitoragent/SystemMonitorFile.h"

#include "monitoragent/Sensor.h"

#include <json-c/json.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool SystemMonitorFile::Read(const std::string& path, size_t maxBytes, std::string& text)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // /proc files report size 0: read in 4096-byte steps until the end.
    char buffer[4096];
    for (;;)
    {
        size_t want = sizeof buffer;
        if (maxBytes != 0)
        {
            // With maxBytes 5000 and full reads, the passes ask for 4096 and then 904 bytes, and
            // the third stops here.
            if (text.size() >= maxBytes)
                break;
            want = std::min(want, maxBytes - text.size());
        }
        const ssize_t got = ::read(fd, buffer, want);
        // A signal that arrives before any data is not the end of the file, so the read is
        // repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

bool SystemMonitorFile::ReadTextKey(json_object* entry, const char* key, const std::shared_ptr<ILogger>& logger,
                                    std::string& value)
{
    json_object* member = nullptr;
    if (!json_object_object_get_ex(entry, key, &member))
    {
        logger->Add2LogFmt("No \"%s\" key in the sensor", key);
        return false;
    }
    // json-c hands out a JSON null as a NULL pointer, so the key exists here but has no value.
    if (member == nullptr)
    {
        logger->Add2LogFmt("key \"%s\" has wrong value", key);
        return false;
    }
    // A value that is not a string arrives as its JSON text: 42 becomes "42".
    value = json_object_get_string(member);
    return true;
}

json_object* SystemMonitorFile::SerializeMonitor(Sensor& sensor, json_object* object, const char* type,
                                                 const std::shared_ptr<ILogger>& logger, const char* key,
                                                 const std::string& value)
{
    if (object == nullptr)
        return nullptr;
    const char* failed = nullptr;
    if (json_object_object_add(object, "monitoringService", json_object_new_string(type)) != 0)
        failed = "monitoringService";
    else if (key != nullptr && json_object_object_add(object, key, json_object_new_string(value.c_str())) != 0)
        failed = key;
    else if (!sensor.SerializeMetrics(object))
        failed = "metrics";
    if (failed != nullptr)
    {
        logger->Add2LogFmt("%s: failed to serialize \"%s\"", type, failed);
        json_object_put(object);
        return nullptr;
    }
    return object;
}
