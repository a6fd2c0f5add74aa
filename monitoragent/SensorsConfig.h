#pragma once

#include "monitoragent/ILogger.h"
#include "monitoragent/IQxcmiClient.h"
#include "monitoragent/ISensorsConfig.h"

#include "foundation/locks/Mutex.h"

#include <memory>
#include <string>
#include <vector>

struct json_object;

// The sensors file: {"sensors": [entry, ...]}, one monitor object per entry
// in file order. Entries that do not make a sensor are kept as they were
// read and written back in their place, so a typo never costs an entry.
class SensorsConfig : public ISensorsConfig
{
public:
    SensorsConfig(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger);
    ~SensorsConfig() override;

    bool ReadConfig(const std::string& oldPath, const std::string& path) override;
    bool SerializeSensors(const std::string& path) override;
    std::vector<std::shared_ptr<Sensor>> GetSensors() override;
    bool ResetToDefaultConfig(const std::string& defaultPath, const std::string& path) override;

    bool CheckFile(const std::string& path) override;

    bool MergeConfigs(const std::string& oldPath, const std::string& path);
    bool GetConfigFromFile(const std::string& path);
    std::shared_ptr<Sensor> CreateSensor(json_object* entry);
    bool AddSensor(const std::shared_ptr<Sensor>& sensor);

    // Largest sensors file read.
    static constexpr size_t MaxFileSize = 4 << 20;

private:
    struct Slot
    {
        std::shared_ptr<Sensor> sensor;
        json_object* kept = nullptr; // an entry that made no sensor
    };

    // Reads a file the agent will act on as root: a regular file owned by
    // root (or the agent's user) and writable by nobody else.
    bool ReadTrusted(const std::string& path, std::string& text, bool quietWhenMissing);
    // The parsed file with its "sensors" array, or null after naming what is
    // wrong with it (where the text is not JSON, or that it has no list).
    json_object* ParseSensorsFile(const std::string& path, const std::string& text, json_object*& sensors);
    void Clear();

    std::shared_ptr<IQxcmiClient> m_client;
    std::shared_ptr<ILogger> m_logger;
    qxhelper::Mutex m_mutex;
    std::vector<Slot> m_slots QX_GUARDED_BY(m_mutex);
};
