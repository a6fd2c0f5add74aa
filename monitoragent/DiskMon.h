#pragma once

#include "monitoragent/Sensor.h"

// Size and free space of one file system, in megabytes.
class DiskMon : public Sensor
{
public:
    enum MetricIndex { Total, Free };

    DiskMon(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger);
    ~DiskMon() override;

    bool Init(json_object* entry) override;
    json_object* Serialize() override;
    void MakeCheck() override;

    const std::string& GetDrivePath() const { return m_drivePath; }

private:
    std::string m_drivePath;
};
