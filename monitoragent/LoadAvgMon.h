#pragma once

#include "monitoragent/Sensor.h"

// The 1-, 5- and 15-minute load averages.
class LoadAvgMon : public Sensor
{
public:
    LoadAvgMon(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger);
    ~LoadAvgMon() override;

    static const MonitorKind Kind;

    bool Init(json_object* entry) override;
    json_object* Serialize() override;
    void MakeCheck() override;

    // Where the figures are read; "/proc/loadavg" unless a test points elsewhere.
    void SetSourcePath(const std::string& path) { m_sourcePath = path; }

private:
    std::string m_sourcePath = "/proc/loadavg";
};
