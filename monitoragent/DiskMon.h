#pragma once

#include "monitoragent/Sensor.h"

#include <functional>

struct statvfs;

// Size and free space of one file system, in megabytes.
class DiskMon : public Sensor
{
public:
    DiskMon(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger);
    ~DiskMon() override;

    static const MonitorKind Kind;

    bool Init(json_object* entry) override;
    json_object* Serialize() override;
    void MakeCheck() override;

    const std::string& GetDrivePath() const { return m_drivePath; }
    // Where the figures come from; statvfs(3) unless a test stands in for it.
    using FileSystemQuery = std::function<int(const char* path, struct statvfs* info)>;
    void SetFileSystemQuery(FileSystemQuery query) { m_query = std::move(query); }

private:
    std::string m_drivePath;
    FileSystemQuery m_query;
};
