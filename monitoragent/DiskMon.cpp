#include "monitoragent/DiskMon.h"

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
    StopMonitoring();
}

bool DiskMon::Init(json_object* entry)
{
    if (!Sensor::Init(entry))
        return false;
    json_object* value = nullptr;
    if (!json_object_object_get_ex(entry, "drivePath", &value))
    {
        m_logger->Add2Log("No \"drivePath\" key in the sensor");
        return false;
    }
    if (value == nullptr)
    {
        m_logger->Add2Log("key \"drivePath\" has wrong value");
        return false;
    }
    const std::string drivePath = json_object_get_string(value);
    if (!InitFixedMetrics(entry, kDiskMetrics))
        return false;
    m_drivePath = drivePath;
    return true;
}

json_object* DiskMon::Serialize()
{
    json_object* object = Sensor::Serialize();
    if (object == nullptr)
        return nullptr;
    const char* failed = nullptr;
    if (json_object_object_add(object, "monitoringService", json_object_new_string(Kind.type)) != 0)
        failed = "monitoringService";
    else if (json_object_object_add(object, "drivePath", json_object_new_string(m_drivePath.c_str())) != 0)
        failed = "drivePath";
    else if (!SerializeMetrics(object))
        failed = "metrics";
    if (failed != nullptr)
    {
        m_logger->Add2LogFmt("DiskMon::Serialize failed to add \"%s\"", failed);
        json_object_put(object);
        return nullptr;
    }
    return object;
}

void DiskMon::MakeCheck()
{
    const std::string id = GetId();
    m_logger->Add2LevelledLog(ILogger::LevelCheck, "(%s) MakeCheck: DiskMon (%s)", id.c_str(), m_drivePath.c_str());
    const long long checkTime = static_cast<long long>(std::time(nullptr));

    struct statvfs info{};
    const int failed = m_query ? m_query(m_drivePath.c_str(), &info) : ::statvfs(m_drivePath.c_str(), &info);
    if (failed != 0 || info.f_blocks == 0)
    {
        const std::string text = "Drive: " + m_drivePath + " not found";
        m_logger->Add2LevelledLog(ILogger::LevelCheck, "(%s) MakeCheck: DiskMon: %s", id.c_str(), text.c_str());
        return;
    }
    // Bytes in 64 bits first, then megabytes: the figures are labelled "MB".
    const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    const double total = static_cast<double>(unit * static_cast<uint64_t>(info.f_blocks)) / 1048576.0;
    const double free = static_cast<double>(unit * static_cast<uint64_t>(info.f_bavail)) / 1048576.0;
    const std::string totalText = SetNumber(kTotal, total);
    const std::string freeText = SetNumber(kFree, free);
    m_logger->Add2LevelledLog(ILogger::LevelValues, "(%s) Disk: check-time: %lld, total: %s, free: %s", id.c_str(),
                              checkTime, totalText.c_str(), freeText.c_str());
    SendMetricValues();
}
