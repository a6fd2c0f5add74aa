/*
 * Turns the load averages in the source file into metric values. Init hands the fixed metric table
 * on, and each check parses the file, sets the figures by their row in that table and then sends
 * them together. A check that cannot read all three figures sets and sends nothing.
 */
#include "monitoragent/LoadAvgMon.h"

#include "monitoragent/SystemMonitorFile.h"

#include <json-c/json.h>

#include <cstdio>
#include <ctime>

namespace
{
constexpr MetricRow kLoadRows[] = {
    {"load1", QXCMI_VALUE_TYPE_DOUBLE, "", 2},
    {"load5", QXCMI_VALUE_TYPE_DOUBLE, "", 2},
    {"load15", QXCMI_VALUE_TYPE_DOUBLE, "", 2},
};
constexpr MetricTable kLoadMetrics(kLoadRows);
// Rows are looked up by name at compile time, so reordering the table cannot mix up the figures.
constexpr size_t kLoad1 = kLoadMetrics.IndexOf("load1");
constexpr size_t kLoad5 = kLoadMetrics.IndexOf("load5");
constexpr size_t kLoad15 = kLoadMetrics.IndexOf("load15");
} // namespace

const MonitorKind LoadAvgMon::Kind = MonitorKind::Of<LoadAvgMon>("loadavgmon", &kLoadMetrics);

LoadAvgMon::LoadAvgMon(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger)
    : Sensor(std::move(client), std::move(logger))
{
}

LoadAvgMon::~LoadAvgMon()
{
    // Not left to the base class: once its destructor runs, m_sourcePath is gone and a virtual
    // MakeCheck no longer reaches this class.
    StopMonitoring();
}

bool LoadAvgMon::Init(json_object* entry)
{
    return Sensor::Init(entry) && InitFixedMetrics(entry, kLoadMetrics);
}

json_object* LoadAvgMon::Serialize()
{
    return SystemMonitorFile::SerializeMonitor(*this, Sensor::Serialize(), Kind.type, m_logger);
}

void LoadAvgMon::MakeCheck()
{
    const std::string id = GetId();
    m_logger->Add2LevelledLog(ILogger::LevelCheck, "(%s) MakeCheck: LoadAvgMon", id.c_str());
    const long long checkTime = static_cast<long long>(std::time(nullptr));

    std::string text;
    if (!SystemMonitorFile::Read(m_sourcePath, 511, text) || text.empty())
        return;
    // From "0.52 0.58 0.59 2/345 6789" the scan takes 0.52, 0.58 and 0.59 and leaves the rest
    // unread.
    double load[3] = {0, 0, 0};
    // A cut or garbled file must not push made-up figures.
    if (std::sscanf(text.c_str(), "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
        return;
    const std::string l1 = SetNumber(kLoad1, load[0]);
    const std::string l5 = SetNumber(kLoad5, load[1]);
    const std::string l15 = SetNumber(kLoad15, load[2]);
    m_logger->Add2LevelledLog(ILogger::LevelValues, "(%s) LoadAverage: check-time: %lld, lavg1: %s, lavg5: %s, lavg15: %s",
                              id.c_str(), checkTime, l1.c_str(), l5.c_str(), l15.c_str());
    SendMetricValues();
}
