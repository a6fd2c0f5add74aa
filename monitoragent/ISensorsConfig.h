#pragma once

#include "monitoragent/Sensor.h"

#include <memory>
#include <string>
#include <vector>

// The sensors file: one entry per sensor, read into monitor objects and
// written back when registration has changed something.
class ISensorsConfig
{
public:
    virtual ~ISensorsConfig() = default;
    virtual bool ReadConfig(const std::string& oldPath, const std::string& path) = 0;
    virtual bool SerializeSensors(const std::string& path) = 0;
    virtual std::vector<std::shared_ptr<Sensor>> GetSensors() = 0;
    virtual bool ResetToDefaultConfig(const std::string& defaultPath, const std::string& path) = 0;
    // Whether the file can be read as a sensors file at all (a JSON object
    // with a "sensors" list); the cause is logged when not. Makes no sensor.
    virtual bool CheckFile(const std::string& path) = 0;
};
