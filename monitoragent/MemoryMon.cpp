/*
 * Samples the memory and swap figures of a meminfo-style text and hands them on as metrics. The
 * table of rows defines each metric's key, type, unit text and decimals, and the indices derived
 * from it say which metric a figure belongs to. A check reads the source once, picks every figure
 * out of that same text by its label, sets and logs the results, and then has the base class send
 * them.
 */
#include "monitoragent/MemoryMon.h"

#include "monitoragent/SystemMonitorFile.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{
constexpr MetricRow kMemoryRows[] = {
    {"memfree", QXCMI_VALUE_TYPE_DOUBLE, "MB", 2},   {"memtotal", QXCMI_VALUE_TYPE_DOUBLE, "MB", 2},
    {"swapfree", QXCMI_VALUE_TYPE_DOUBLE, "MB", 2},  {"swaptotal", QXCMI_VALUE_TYPE_DOUBLE, "MB", 2},
    {"buffers", QXCMI_VALUE_TYPE_DOUBLE, "MB", 2},   {"cached", QXCMI_VALUE_TYPE_DOUBLE, "MB", 2},
};
constexpr MetricTable kMemoryMetrics(kMemoryRows);
// Worked out at compile time from the keys, so reordering the rows moves the indices with them,
// while renaming a key has to be done in both places.
constexpr size_t kMemFree = kMemoryMetrics.IndexOf("memfree");
constexpr size_t kMemTotal = kMemoryMetrics.IndexOf("memtotal");
constexpr size_t kSwapFree = kMemoryMetrics.IndexOf("swapfree");
constexpr size_t kSwapTotal = kMemoryMetrics.IndexOf("swaptotal");
constexpr size_t kBuffers = kMemoryMetrics.IndexOf("buffers");
constexpr size_t kCached = kMemoryMetrics.IndexOf("cached");
} // namespace

const MonitorKind MemoryMon::Kind = MonitorKind::Of<MemoryMon>("memorymon", &kMemoryMetrics);

MemoryMon::MemoryMon(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger)
    : Sensor(std::move(client), std::move(logger))
{
}

MemoryMon::~MemoryMon()
{
    // Has to happen here: by the time the base destructor runs, m_sourcePath is destroyed and a
    // virtual call no longer reaches this class's MakeCheck.
    StopMonitoring();
}

bool MemoryMon::Init(json_object* entry)
{
    // The metrics are set up only after the base class has accepted the entry.
    return Sensor::Init(entry) && InitFixedMetrics(entry, kMemoryMetrics);
}

json_object* MemoryMon::Serialize()
{
    return SystemMonitorFile::SerializeMonitor(*this, Sensor::Serialize(), Kind.type, m_logger);
}

double MemoryMon::ReadMegabytes(const std::string& text, const char* label)
{
    // The label at the start of a line, so that "Cached:" is not taken from
    // "SwapCached:".
    const char* at = text.c_str();
    // Testing for the start of the text first keeps at[-1] from reading in front of the buffer. A
    // match in mid-line is stepped over by one character and the search goes on.
    while ((at = std::strstr(at, label)) != nullptr && at != text.c_str() && at[-1] != '\n')
        ++at;
    if (at == nullptr)
        return -1;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(at + std::strlen(label), &end, 10);
    double bytes = static_cast<double>(number);
    if (std::strchr(end, 'k') != nullptr)
        bytes *= 1024.0;
    else if (std::strchr(end, 'M') != nullptr)
        bytes *= 1048576.0;
    // "MemFree: 2048 kB" gives 2048 * 1024 = 2097152 bytes and so 2.0 here.
    return bytes / 1048576.0;
}

void MemoryMon::MakeCheck()
{
    const std::string id = GetId();
    m_logger->Add2LevelledLog(ILogger::LevelCheck, "(%s) MakeCheck: MemoryMon", id.c_str());
    const long long checkTime = static_cast<long long>(std::time(nullptr));

    std::string text;
    // Without text the check ends before any metric is touched, and nothing is sent for this
    // round.
    if (!SystemMonitorFile::Read(m_sourcePath, 8191, text) || text.empty())
        return;

    // A label the text lacks yields -1, which is passed on like a measured figure, so one absent
    // line does not hold up the others.
    const std::string memFree = SetNumber(kMemFree, ReadMegabytes(text, "MemFree:"));
    const std::string memTotal = SetNumber(kMemTotal, ReadMegabytes(text, "MemTotal:"));
    const std::string swapFree = SetNumber(kSwapFree, ReadMegabytes(text, "SwapFree:"));
    const std::string swapTotal = SetNumber(kSwapTotal, ReadMegabytes(text, "SwapTotal:"));
    const std::string buffers = SetNumber(kBuffers, ReadMegabytes(text, "Buffers:"));
    const std::string cached = SetNumber(kCached, ReadMegabytes(text, "Cached:"));
    m_logger->Add2LevelledLog(ILogger::LevelValues,
                              "(%s) Memory: check-time: %lld, free: %s, total: %s, buffers: %s, cached: %s, "
                              "swap-free: %s, swap-total: %s",
                              id.c_str(), checkTime, memFree.c_str(), memTotal.c_str(), buffers.c_str(),
                              cached.c_str(), swapFree.c_str(), swapTotal.c_str());
    SendMetricValues();
}
