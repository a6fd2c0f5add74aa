#pragma once

#include "monitoragent/Sensor.h"

// Shares of CPU time (user, nice, system, idle, iowait) between two checks,
// from the all-CPU line of /proc/stat, and the number of CPUs.
class CpuMon : public Sensor
{
public:
    CpuMon(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger);
    ~CpuMon() override;

    static const MonitorKind Kind;

    bool Init(json_object* entry) override;
    json_object* Serialize() override;
    void MakeCheck() override;

    // Where the counters are read; "/proc/stat" unless a test points elsewhere.
    void SetSourcePath(const std::string& path) { m_sourcePath = path; }
    uint32_t GetCpuCount() const { return m_cpuCount; }

private:
    // The number of CPUs and whether the I/O wait is read, at the first check.
    bool LearnCpus(const std::string& text);

    std::string m_sourcePath = "/proc/stat";
    uint32_t m_cpuCount = 0;
    bool m_readIoWait = false;
    bool m_primed = false;
    uint64_t m_previous[5] = {0, 0, 0, 0, 0};
};
