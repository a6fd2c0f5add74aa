/*
 * Turns the kernel's running CPU time counters into percentages of the time that passed between
 * two checks. A check reads the source text, learns the CPU count and the column layout once,
 * parses the all-CPU line and subtracts the sample kept in m_previous. The first good sample
 * serves as a baseline and sends nothing; later ones set the metrics and send them. The counter
 * arrays, kShares and m_previous share one column order, so a column added to one has to be added
 * to the others.
 */
#include "monitoragent/CpuMon.h"

#include "monitoragent/SystemMonitorFile.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{
constexpr MetricRow kCpuRows[] = {
    {"cpucount", QXCMI_VALUE_TYPE_INTEGER, "", 0},  {"user", QXCMI_VALUE_TYPE_DOUBLE, "Percent", 2},
    {"nice", QXCMI_VALUE_TYPE_DOUBLE, "Percent", 2}, {"system", QXCMI_VALUE_TYPE_DOUBLE, "Percent", 2},
    {"idle", QXCMI_VALUE_TYPE_DOUBLE, "Percent", 2}, {"iowait", QXCMI_VALUE_TYPE_DOUBLE, "Percent", 2},
};
constexpr MetricTable kCpuMetrics(kCpuRows);
constexpr size_t kCpuCount = kCpuMetrics.IndexOf("cpucount");
constexpr size_t kIoWait = kCpuMetrics.IndexOf("iowait");
// The counters of the all-CPU line, in the kernel's column order.
constexpr size_t kShares[] = {kCpuMetrics.IndexOf("user"), kCpuMetrics.IndexOf("nice"), kCpuMetrics.IndexOf("system"),
                              kCpuMetrics.IndexOf("idle"), kIoWait};
constexpr size_t kCounters = sizeof kShares / sizeof kShares[0];

// The counters of the all-CPU line (the I/O wait 0 where it is not read).
bool ReadCounters(const std::string& text, bool ioWait, uint64_t (&current)[kCounters])
{
    // The first "cpu" must be followed by white space, which tells the all-CPU line from "cpu0".
    // If the text ends right there, the index yields the terminating null character, so the test
    // fails without reading past the end.
    const size_t line = text.find("cpu");
    if (line == std::string::npos || !std::isspace(static_cast<unsigned char>(text[line + 3])))
        return false;
    const int wanted = ioWait ? 5 : 4;
    const int read = std::sscanf(text.c_str() + line + 3, "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64,
                                 &current[0], &current[1], &current[2], &current[3], &current[4]);
    if (read < wanted)
        return false;
    // A fifth number may have been parsed all the same; zeroing it keeps it out of the total that
    // the shares are divided by.
    if (!ioWait)
        current[4] = 0;
    return true;
}
} // namespace

const MonitorKind CpuMon::Kind = MonitorKind::Of<CpuMon>("cpumon", &kCpuMetrics);

CpuMon::CpuMon(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger)
    : Sensor(std::move(client), std::move(logger))
{
}

CpuMon::~CpuMon()
{
    // Stopped here and not left to the base class: once this destructor has run, the members
    // MakeCheck uses are gone and a virtual call no longer reaches this class.
    StopMonitoring();
}

bool CpuMon::Init(json_object* entry)
{
    return Sensor::Init(entry) && InitFixedMetrics(entry, kCpuMetrics);
}

json_object* CpuMon::Serialize()
{
    return SystemMonitorFile::SerializeMonitor(*this, Sensor::Serialize(), Kind.type, m_logger);
}

void CpuMon::MakeCheck()
{
    const std::string id = GetId();
    m_logger->Add2LevelledLog(ILogger::LevelCheck, "(%s) MakeCheck: CpuMon", id.c_str());
    const long long checkTime = static_cast<long long>(std::time(nullptr));

    std::string text;
    if (!SystemMonitorFile::Read(m_sourcePath, 0, text))
    {
        m_logger->Add2LevelledLog(ILogger::LevelError, "Cannot read cpu status from /proc/stat.");
        return;
    }
    // The count stays 0 until LearnCpus succeeds, so a failed attempt is repeated at the next
    // check and a successful one is never redone.
    if (m_cpuCount == 0 && !LearnCpus(text))
        return;
    // m_previous is not touched until the parse has succeeded. After a failed one the next shares
    // simply cover the longer span since the last good sample.
    uint64_t current[kCounters] = {0, 0, 0, 0, 0};
    // A cut line would give shares of made-up counters.
    if (!ReadCounters(text, m_readIoWait, current))
        return;

    int64_t delta[kCounters];
    int64_t total = 0;
    bool backwards = false;
    // The whole sample is stored before the early returns below, so a first or backward sample
    // still becomes the baseline of the next check.
    for (size_t i = 0; i < kCounters; ++i)
    {
        delta[i] = static_cast<int64_t>(current[i] - m_previous[i]);
        backwards = backwards || current[i] < m_previous[i];
        m_previous[i] = current[i];
        total += delta[i];
    }
    if (!m_primed)
    {
        m_primed = true;
        return;
    }
    if (backwards)
    {
        // Counters that went back (another source, a reset) give no shares:
        // measure afresh from here.
        m_logger->Add2LevelledLog(ILogger::LevelError, "(%s) CpuMon: the counters went backwards", id.c_str());
        return;
    }
    // No counter moved, so every delta is 0: dividing by 1 gives shares of 0 instead of a division
    // by zero.
    if (total == 0)
        total = 1;

    std::string shares[kCounters];
    for (size_t i = 0; i < kCounters; ++i)
    {
        // Rounds to a tenth of a percent in integers, half the divisor being added first: a delta
        // of 2 in a total of 3 gives (2000 + 1) / 3 = 667, thus 66.7.
        const int64_t perMille = (delta[i] * 1000 + total / 2) / total;
        shares[i] = SetNumber(kShares[i], static_cast<double>(perMille) / 10.0);
    }
    m_logger->Add2LevelledLog(ILogger::LevelValues,
                              "(%s) CPU: check-time: %lld, user: %s, nice: %s, system: %s, idle: %s, io-wait: %s",
                              id.c_str(), checkTime, shares[0].c_str(), shares[1].c_str(), shares[2].c_str(),
                              shares[3].c_str(), shares[4].c_str());
    SendMetricValues();
}

bool CpuMon::LearnCpus(const std::string& text)
{
    // Every CPU has a line, plus the line of all of them.
    uint32_t lines = 0;
    // Four CPUs give five hits, "cpu" and "cpu0" to "cpu3", hence the one taken off below.
    for (size_t at = text.find("cpu"); at != std::string::npos; at = text.find("cpu", at + 3))
        ++lines;
    if (lines <= 1)
    {
        m_logger->Add2LevelledLog(ILogger::LevelError, "Cannot determine the number of CPUs in the system.");
        return false;
    }
    m_cpuCount = lines - 1;
    SetInteger(kCpuCount, m_cpuCount);
    // Old kernels give no I/O-wait column.
    const std::string firstLine = text.substr(0, text.find('\n'));
    // The kernel puts two spaces after "cpu" and one between columns: four counters make 5 spaces,
    // five make 6.
    const auto spaces = std::count(firstLine.begin(), firstLine.end(), ' ');
    m_readIoWait = spaces >= 6;
    if (!m_readIoWait)
        SetEnabled(kIoWait, false);
    return true;
}
