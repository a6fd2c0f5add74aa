#pragma once

#include "monitoragent/Sensor.h"

// Memory and swap figures of /proc/meminfo, in megabytes.
class MemoryMon : public Sensor
{
public:
    MemoryMon(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger);
    ~MemoryMon() override;

    static const MonitorKind Kind;

    bool Init(json_object* entry) override;
    json_object* Serialize() override;
    void MakeCheck() override;

    // Where the figures are read; "/proc/meminfo" unless a test points elsewhere.
    void SetSourcePath(const std::string& path) { m_sourcePath = path; }

    // Megabytes after the label, -1 when the label is missing.
    static double ReadMegabytes(const std::string& text, const char* label);

private:
    std::string m_sourcePath = "/proc/meminfo";
};
