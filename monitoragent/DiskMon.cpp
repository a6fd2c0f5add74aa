/*
 * Reports the size and the available space of the file system that holds a configured path. Init
 * takes the path from the entry's "drivePath", MakeCheck queries that path, converts blocks to
 * megabytes and sends both metrics, and Serialize writes the path back under the same key. Checks
 * keep no figures from one to the next, so a failed one just sends nothing.
 */
#include "monitoragent/DiskMon.h"

#include "monitoragent/SystemMonitorFile.h"

#include <json-c/json.h>

#include <ctime>
#include <sys/statvfs.h>

namespace
{
constexpr MetricRow kDiskRows[] = {
    {"total", QXCMI_VALUE_TYPE_DOUBLE, "MB", 2},
    {"free", QXCMI_VALUE_TYPE_DOUBLE, "MB", 2},
};
constexpr MetricTable kDiskMetrics(kDiskRows);
constexpr size_t kTotal = kDiskMetrics.IndexOf("total");
constexpr size_t kFree = kDiskMetrics.IndexOf("free");
} // namespace

const MonitorKind DiskMon::Kind = MonitorKind::Of<DiskMon>("diskmon", &kDiskMetrics);

DiskMon::DiskMon(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger)
    : Sensor(std::move(client), std::move(logger))
{
}

DiskMon::~DiskMon()
{
    // Has to happen while this object is still whole, because MakeCheck uses m_drivePath and
    // m_query, which are destroyed right after this body.
    StopMonitoring();
}

bool DiskMon::Init(json_object* entry)
{
    std::string drivePath;
    // Read into a local first: when one of the three steps fails, m_drivePath keeps its former
    // value.
    if (!Sensor::Init(entry) || !SystemMonitorFile::ReadTextKey(entry, "drivePath", m_logger, drivePath) ||
        !InitFixedMetrics(entry, kDiskMetrics))
        return false;
    m_drivePath = drivePath;
    return true;
}

json_object* DiskMon::Serialize()
{
    return SystemMonitorFile::SerializeMonitor(*this, Sensor::Serialize(), Kind.type, m_logger, "drivePath",
                                               m_drivePath);
}

void DiskMon::MakeCheck()
{
    const std::string id = GetId();
    m_logger->Add2LevelledLog(ILogger::LevelCheck, "(%s) MakeCheck: DiskMon (%s)", id.c_str(), m_drivePath.c_str());
    const long long checkTime = static_cast<long long>(std::time(nullptr));

    struct statvfs info{};
    // A query that stands in has to follow statvfs: 0 for success, with the figures filled in.
    const int failed = m_query ? m_query(m_drivePath.c_str(), &info) : ::statvfs(m_drivePath.c_str(), &info);
    // Pseudo file systems such as /proc answer successfully with 0 blocks; they are treated like a
    // missing path.
    if (failed != 0 || info.f_blocks == 0)
    {
        const std::string text = "Drive: " + m_drivePath + " not found";
        m_logger->Add2LevelledLog(ILogger::LevelCheck, "(%s) MakeCheck: DiskMon: %s", id.c_str(), text.c_str());
        return;
    }
    // Bytes in 64 bits first, then megabytes: the figures are labelled "MB".
    const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    // Block counts are in units of f_frsize. With 4096-byte units, 262144 blocks are 1073741824
    // bytes, thus 1024 MB.
    const double total = static_cast<double>(unit * static_cast<uint64_t>(info.f_blocks)) / 1048576.0;
    // f_bavail is what unprivileged users can still take; blocks reserved for root are left out,
    // so total minus free can exceed the space in use.
    const double free = static_cast<double>(unit * static_cast<uint64_t>(info.f_bavail)) / 1048576.0;
    const std::string totalText = SetNumber(kTotal, total);
    const std::string freeText = SetNumber(kFree, free);
    m_logger->Add2LevelledLog(ILogger::LevelValues, "(%s) Disk: check-time: %lld, total: %s, free: %s", id.c_str(),
                              checkTime, totalText.c_str(), freeText.c_str());
    SendMetricValues();
}
