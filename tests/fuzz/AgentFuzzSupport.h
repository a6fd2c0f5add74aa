#pragma once

// What the agent's fuzzers share: a log that drops its lines (after
// formatting them, so that every format and argument is still checked), a
// CMI client that accepts everything and reads what it is handed, and one
// scratch file in memory-backed storage for the parsers that read a path.

#include "monitoragent/ILogger.h"
#include "monitoragent/IQxcmiClient.h"
#include "monitoragent/PluginMon.h"
#include "monitoragent/cmi/qxcmi.h"

#include <json-c/json.h>

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace agentfuzz
{

class QuietLogger : public ILogger
{
public:
    void SetLogLevel(int32_t) override {}
    void Add2Log(const char* text) override
    {
        if (text != nullptr)
            m_length += std::strlen(text);
    }
    void Add2LogFmt(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        Consume(format, args);
        va_end(args);
    }
    void Add2LevelledLog(int32_t, const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        Consume(format, args);
        va_end(args);
    }
    void Write2File(const char* text) override { Add2Log(text); }

private:
    void Consume(const char* format, va_list args)
    {
        char line[4096];
        const int length = std::vsnprintf(line, sizeof line, format, args);
        if (length > 0)
            m_length += static_cast<size_t>(length);
    }
    size_t m_length = 0;
};

class AcceptingClient : public IQxcmiClient
{
public:
    bool SetCallbacksInterface(const std::shared_ptr<IQxcmiClientCallbacks>& callbacks) override
    {
        return static_cast<bool>(callbacks);
    }
    bool LogCallbackSet() override { return true; }
    bool LogCallbackReset() override { return true; }
    bool ProvisionClientCallbackSet() override { return true; }
    bool ProvisionClientCallbackReset() override { return true; }
    QXCMI_ErrorTag ProvisionClient() override { return QXCMI_SUCCESS; }
    bool IsProvisioned() override { return true; }
    bool DeprovisionClient() override { return true; }
    bool ConnectCallbackSet() override { return true; }
    bool ConnectCallbackReset() override { return true; }
    bool Connect() override { return true; }
    bool CheckConnectionCallbackSet() override { return true; }
    bool CheckConnectionCallbackReset() override { return true; }
    bool CheckConnection() override { return true; }
    bool ListSensorsCallbackSet() override { return true; }
    bool ListSensorsCallbackReset() override { return true; }
    bool ListSensors() override { return true; }
    void DestroySensorsInfo(QXCMI_SensorsInfoTag* sensors) override { QXCMI_DestroySensorsInfo(sensors); }
    const char* GetClientId() override { return "client"; }
    bool ReportSensorError(const char* sensorId, int32_t, const char* message) override
    {
        return sensorId != nullptr && message != nullptr && std::strlen(message) < (1u << 30);
    }
    bool CreateSensorCallbackSet() override { return true; }
    bool CreateSensorCallbackReset() override { return true; }
    bool CreateSensor(const char* name) override { return name != nullptr; }
    bool CreateMetricsCallbackSet() override { return true; }
    bool CreateMetricsCallbackReset() override { return true; }
    bool CreateMetrics(const char*, QXCMI_MetricSchemaContainerTag*) override { return true; }
    bool PushMetricValues(const char* sensorId, QXCMI_MetricValueContainerTag* values) override
    {
        if (sensorId == nullptr || values == nullptr || values->count < 0)
            std::abort();
        // Every value is read, so that a bad record shows here.
        size_t total = 0;
        for (int32_t i = 0; i < values->count; ++i)
        {
            const QXCMI_MetricValueTag& value = values->items[i];
            total += std::strlen(value.metricId);
            if (value.valueType == 4)
                total += std::strlen(value.value.stringValue);
        }
        return total < (1u << 30);
    }
    bool DeleteMetrics(const char*, const char* const*, int32_t) override { return true; }
    bool DeleteSensor(const char*) override { return true; }
};

// A file of its own for the life of the process, rewritten with each input.
class ScratchFile
{
public:
    explicit ScratchFile(const char* stem)
    {
        const char* folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        m_path = std::string(folder) + "/" + stem + "." + std::to_string(::getpid());
    }
    ~ScratchFile() { ::unlink(m_path.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& Write(const std::uint8_t* data, size_t size)
    {
        FILE* file = std::fopen(m_path.c_str(), "wbe");
        if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
            std::abort();
        // Readers that act as root refuse a file others may change.
        if (::chmod(m_path.c_str(), 0600) != 0)
            std::abort();
        return m_path;
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The parsers print summaries to standard output; a fuzz run keeps its
// output for libFuzzer's own lines.
inline void SilenceStandardOutput()
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
}

// A plug-in sensor running /bin/cat (with params as its arguments, when
// given) whose four metrics cover every value type.
inline std::shared_ptr<PluginMon> MakeCatPlugin(std::int32_t frequency, const std::string& params = "")
{
    const std::string entry = R"({"name":"p","sensorId":"s-1","frequency":)" + std::to_string(frequency) +
                              R"(,"monitoringService":"pluginmon","pluginPath":"/bin/cat",)" +
                              (params.empty() ? "" : R"("monitoringParams":")" + params + R"(",)") +
                              R"("metrics":[)"
                              R"({"key":"a","name":"A","id":"m-a","valueType":"double","valueAnnotation":"x"},)"
                              R"({"key":"b","name":"B","id":"m-b","valueType":"string","valueAnnotation":"y"},)"
                              R"({"key":"c","name":"C","id":"m-c","valueType":"boolean","valueAnnotation":"z"},)"
                              R"({"key":"d","name":"D","id":"m-d","valueType":"integer","valueAnnotation":"w"}]})";
    json_object* parsed = json_tokener_parse(entry.c_str());
    auto plugin = std::make_shared<PluginMon>(std::make_shared<AcceptingClient>(), std::make_shared<QuietLogger>());
    const bool made = parsed != nullptr && plugin->Init(parsed);
    json_object_put(parsed);
    if (!made)
        std::abort();
    return plugin;
}

} // namespace agentfuzz
