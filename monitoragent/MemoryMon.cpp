#include "monitoragent/MemoryMon.h"

#include "monitoragent/SystemMonitorFile.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

MemoryMon::MemoryMon(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger)
    : Sensor(std::move(client), std::move(logger))
{
}

MemoryMon::~MemoryMon()
{
    StopMonitoring();
}

bool MemoryMon::Init(json_object* entry)
{
    return Sensor::Init(entry) && InitFixedMetrics(entry, {{"memfree", QXCMI_VALUE_TYPE_DOUBLE, "MB"},
                                                           {"memtotal", QXCMI_VALUE_TYPE_DOUBLE, "MB"},
                                                           {"swapfree", QXCMI_VALUE_TYPE_DOUBLE, "MB"},
                                                           {"swaptotal", QXCMI_VALUE_TYPE_DOUBLE, "MB"},
                                                           {"buffers", QXCMI_VALUE_TYPE_DOUBLE, "MB"},
                                                           {"cached", QXCMI_VALUE_TYPE_DOUBLE, "MB"}});
}

json_object* MemoryMon::Serialize()
{
    return SystemMonitorFile::SerializeMonitor(*this, Sensor::Serialize(), "memorymon", m_logger);
}

double MemoryMon::ReadMegabytes(const std::string& text, const char* label)
{
    // The label at the start of a line, so that "Cached:" is not taken from
    // "SwapCached:".
    const char* at = text.c_str();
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
    return bytes / 1048576.0;
}

void MemoryMon::MakeCheck()
{
    const std::string id = GetId();
    m_logger->Add2LevelledLog(ILogger::LevelCheck, "(%s) MakeCheck: MemoryMon", id.c_str());
    const long long checkTime = static_cast<long long>(std::time(nullptr));

    std::string text;
    if (!SystemMonitorFile::Read(m_sourcePath, 8191, text) || text.empty())
        return;

    const std::string memFree = ToString(ReadMegabytes(text, "MemFree:"), 2);
    const std::string memTotal = ToString(ReadMegabytes(text, "MemTotal:"), 2);
    const std::string swapFree = ToString(ReadMegabytes(text, "SwapFree:"), 2);
    const std::string swapTotal = ToString(ReadMegabytes(text, "SwapTotal:"), 2);
    const std::string buffers = ToString(ReadMegabytes(text, "Buffers:"), 2);
    const std::string cached = ToString(ReadMegabytes(text, "Cached:"), 2);

    SetValue(MemFree, memFree);
    SetValue(MemTotal, memTotal);
    SetValue(SwapFree, swapFree);
    SetValue(SwapTotal, swapTotal);
    SetValue(Buffers, buffers);
    SetValue(Cached, cached);
    m_logger->Add2LevelledLog(ILogger::LevelValues,
                              "(%s) Memory: check-time: %lld, free: %s, total: %s, buffers: %s, cached: %s, "
                              "swap-free: %s, swap-total: %s",
                              id.c_str(), checkTime, memFree.c_str(), memTotal.c_str(), buffers.c_str(),
                              cached.c_str(), swapFree.c_str(), swapTotal.c_str());
    SendMetricValues();
}
