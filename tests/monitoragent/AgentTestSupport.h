#pragma once

// Helpers shared by the agent's tests: temporary folders, a logger that
// keeps its lines, a CMI client stand-in that records what the agent hands
// it, and bounded waits.

#include "monitoragent/IAgentConfig.h"
#include "monitoragent/ILogger.h"
#include "monitoragent/IQxcmiClient.h"
#include "monitoragent/Logger.h"
#include "monitoragent/cmi/ClientPrivate.h"
#include "tests/support/RunProgram.h"
#include "tests/support/WaitUntil.h"

#include <json-c/json.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestFiles.h"

namespace agenttest
{
// The CMI library's process-wide set-up for the length of a scope.
class LibraryScope
{
public:
    // Declare the scope before the objects that use the library: C++ destroys in reverse order, so
    // the clean-up then runs after they are gone.
    LibraryScope() { QXCMI_LibInit(); }
    ~LibraryScope() { QXCMI_LibCleanup(); }
};

// The shared temporary folder (tests/support/TestFiles.h).
using TempDir = testfiles::TempDir;

using testfiles::ReadFile;
using testfiles::WriteFile;

// Standard output of a shell command (the independent witnesses).
inline std::string Capture(const std::string& command)
{
    // Just the output is handed back, so a test that cares whether the command failed must tell it
    // from the text.
    return qxpeers::RunShell(command, std::string(), qxpeers::Stderr::Shown).out;
}

// Polls the condition until it holds or the time-out passes.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
{
    return testwait::WaitUntil(condition, timeout);
}

// Matches do not overlap, because the search resumes behind the whole match: "aa" in "aaaa" counts
// 2. The part has to be non-empty, as its length is the step.
inline size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Keeps every line that would be written, without stamps.
class RecordingLogger : public ILogger
{
public:
    // The level filters the levelled calls only: at 7 a line of level 7 is kept and one of level 8
    // is dropped before it is formatted. Add2Log, Add2LogFmt and Write2File record whatever the
    // level is.
    explicit RecordingLogger(int32_t level = 7) : m_level(level) {}

    void SetLogLevel(int32_t level) override { m_level = level; }
    void Add2Log(const char* text) override
    {
        if (text == nullptr)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(text);
    }
    void Add2LogFmt(const char* format, ...) override
    {
        std::string text;
        va_list args;
        va_start(args, format);
        // The text comes from the real logger's formatter, so tests compare against what the
        // agent's log would say. If formatting fails, nothing is recorded.
        const bool ok = Logger::Format(text, format, args);
        va_end(args);
        if (ok)
            Add2Log(text.c_str());
    }
    void Add2LevelledLog(int32_t level, const char* format, ...) override
    {
        if (level > m_level)
            return;
        std::string text;
        va_list args;
        va_start(args, format);
        const bool ok = Logger::Format(text, format, args);
        va_end(args);
        if (ok)
            Add2Log(text.c_str());
    }
    void Write2File(const char* text) override { Add2Log(text); }
    // A line that tells of no fault: kept as the others, and remembered as
    // one that standard error would not get.
    void Add2LevelledNote(int32_t level, const char* format, ...) override
    {
        if (level > m_level)
            return;
        std::string text;
        va_list args;
        va_start(args, format);
        const bool ok = Logger::Format(text, format, args);
        va_end(args);
        if (!ok)
            return;
        {
            // The lock ends with this block because Add2Log takes the same mutex, which is not
            // recursive; holding it across that call would deadlock. Noted can therefore turn true
            // a moment before Has does.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_notes.push_back(text);
        }
        Add2Log(text.c_str());
    }
    // Whether a line with the part was logged as a note (no fault).
    bool Noted(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_notes.begin(), m_notes.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool Has(const std::string& part)
    {
        // Searches a copy, so threads that log are held up for the copying but not for the search.
        auto lines = Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    size_t Count(const std::string& part)
    {
        auto lines = Lines();
        // Counts lines, not occurrences: a line that contains the part twice adds 1.
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
        m_notes.clear();
    }

private:
    int32_t m_level;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_notes;
};

// The agent's own log at a level, with its standard error on a pipe: what
// the file gets and what standard error gets.
class EchoedLog
{
public:
    explicit EchoedLog(int32_t level, uint64_t maxSize = 1 << 20, const std::string& path = std::string())
    {
        int fds[2];
        // Both ends are non-blocking: a read from the empty pipe returns at once instead of
        // hanging the test, and a write to a full one does not stall the logger.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("no pipe for standard error");
        m_read = fds[0];
        m_write = fds[1];
        m_path = path.empty() ? m_dir / "agent.log" : path;
        logger = std::make_shared<Logger>(m_path, level, maxSize, m_write);
    }
    ~EchoedLog()
    {
        // The log goes first, while its descriptor and folder still exist. Left to member order it
        // would go last, since logger is declared before m_dir.
        logger.reset();
        ::close(m_read);
        ::close(m_write);
    }
    EchoedLog(const EchoedLog&) = delete;
    EchoedLog& operator=(const EchoedLog&) = delete;

    // Waits until the writer has passed every line logged before: a marker
    // error line has reached the file and standard error.
    bool Settle()
    {
        // The number makes each marker new, so a second call waits for "settled 2" and is not
        // satisfied by the first one's line. The newline in the searches keeps "settled 1" from
        // matching "settled 10".
        const std::string marker = "settled " + std::to_string(++m_markers);
        logger->Add2Log(marker.c_str());
        return WaitFor([&] {
            return File().find("\t" + marker + "\n") != std::string::npos &&
                   Echoed().find(marker + "\n") != std::string::npos;
        });
    }
    std::string File() { return ReadFile(m_path); }
    std::string Echoed()
    {
        // Moves what the pipe holds now into m_echoed and returns everything gathered since
        // construction, not just the new part. The loop ends when read reports an empty pipe as
        // -1. Nothing locks m_echoed, so call this and Settle from one thread.
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(m_read, buffer, sizeof buffer)) > 0)
            m_echoed.append(buffer, static_cast<size_t>(got));
        return m_echoed;
    }
    const std::string& Path() const { return m_path; }

    std::shared_ptr<Logger> logger;

private:
    TempDir m_dir;
    std::string m_path;
    int m_read = -1;
    int m_write = -1;
    std::string m_echoed;
    int m_markers = 0;
};

// The agent configuration of a test folder: the sensors files in it, the
// level as set.
class FolderConfig : public IAgentConfig
{
public:
    // Only builds the paths; a test writes the files it needs under these names itself.
    explicit FolderConfig(const std::string& dir)
        : m_sensors(dir + "/sensors.json"), m_old(dir + "/old.json"), m_defaults(dir + "/defaults.json")
    {
    }
    bool Load(const std::string&) override { return true; }
    // m_none is never filled, so the connector, lock and log paths are empty here; a test passes
    // such paths to the objects directly.
    const std::string& GetConnectorConfFile() const override { return m_none; }
    const std::string& GetLockFile() const override { return m_none; }
    const std::string& GetLogFile() const override { return m_none; }
    uint64_t GetLogFileMaxSize() const override { return 0; }
    int32_t GetLogLevel() const override { return level; }
    // Public so that a test can choose the level before it hands the configuration to the agent.
    int32_t level = 7;
    const std::string& GetOldSystemMonitors() const override { return m_old; }
    const std::string& GetSystemMonitors() const override { return m_sensors; }
    const std::string& GetDefaultSystemMonitors() const override { return m_defaults; }

private:
    std::string m_none, m_sensors, m_old, m_defaults;
};

// One pushed value, decoded from the container the agent built.
struct PushedValue
{
    std::string metricId;
    // Tells which field below carries the value; the others keep their defaults. A container item
    // of type 2 holding 0.5 gives doubleValue 0.5 and intValue 0.
    int32_t type = 0;
    int64_t intValue = 0;
    double doubleValue = 0;
    bool boolValue = false;
    std::string text;
};

struct Push
{
    std::string sensorId;
    std::chrono::steady_clock::time_point when;
    std::vector<PushedValue> values;
    // The payload the CMI library would publish for these values.
    std::string payload;

    // Returns the first match, or null if the metric was not pushed. The pointer leads into this
    // Push, so keep the copy got from Pushes() in a variable while using it.
    const PushedValue* Find(const std::string& metricId) const
    {
        for (const auto& value : values)
            if (value.metricId == metricId)
                return &value;
        return nullptr;
    }
};

inline std::string PayloadOf(const QXCMI_MetricValueContainerTag* container)
{
    QXCMI_ErrorTag rc = QXCMI_SUCCESS;
    json_object* object = CmiMetricValuesJson(container, &rc);
    // The text belongs to the JSON object, so it is copied before the object is released. A failed
    // conversion yields an empty payload. This json-c call puts spaces into its output, unlike
    // JsonValue::Text.
    const std::string payload = rc == QXCMI_SUCCESS && object != nullptr ? json_object_to_json_string(object) : "";
    json_object_put(object);
    return payload;
}

inline std::vector<PushedValue> Decode(const QXCMI_MetricValueContainerTag* container)
{
    std::vector<PushedValue> decoded;
    // A null container decodes to an empty list, the same as one with a count of 0.
    for (int32_t i = 0; container != nullptr && i < container->count; ++i)
    {
        const auto& item = container->items[i];
        PushedValue value;
        value.metricId = item.metricId ? item.metricId : "";
        value.type = item.valueType;
        switch (item.valueType)
        {
        case 1:
            value.intValue = item.value.intValue;
            break;
        case 2:
            value.doubleValue = item.value.doubleValue;
            break;
        case 3:
            value.boolValue = item.value.boolValue != 0;
            break;
        case 4:
            value.text = item.value.stringValue ? item.value.stringValue : "";
            break;
        // An unknown type still produces an entry with its id and type number, so a test can
        // notice it.
        default:
            break;
        }
        decoded.push_back(value);
    }
    return decoded;
}

// Records what the agent asks of the CMI client; every request succeeds
// unless told otherwise.
class FakeClient : public IQxcmiClient
{
public:
    // The callbacks are not kept, and no request here calls back. A test that needs the cloud's
    // answer has to deliver it to the agent's callbacks itself.
    bool SetCallbacksInterface(const std::shared_ptr<IQxcmiClientCallbacks>& callbacks) override
    {
        return callbacks != nullptr;
    }
    bool LogCallbackSet() override { return true; }
    bool LogCallbackReset() override { return true; }
    bool ProvisionClientCallbackSet() override { return true; }
    bool ProvisionClientCallbackReset() override { return true; }
    QXCMI_ErrorTag ProvisionClient() override { return QXCMI_SUCCESS; }
    bool IsProvisioned() override { return provisioned; }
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
    bool ReportSensorError(const char* sensorId, int32_t code, const char* message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back({sensorId ? sensorId : "", code, message ? message : ""});
        return true;
    }
    bool CreateSensorCallbackSet() override { return acceptCallbacks; }
    bool CreateSensorCallbackReset() override { return true; }
    bool CreateSensor(const char*) override { return true; }
    bool CreateMetricsCallbackSet() override { return acceptCallbacks; }
    bool CreateMetricsCallbackReset() override { return true; }
    bool CreateMetrics(const char*, QXCMI_MetricSchemaContainerTag*) override { return true; }
    bool PushMetricValues(const char* sensorId, QXCMI_MetricValueContainerTag* values) override
    {
        // Taking the time under the lock keeps the order of m_pushes in step with the times. The
        // push is recorded even when pushResult makes the call report failure, so refused attempts
        // can be counted too.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pushes.push_back(
            {sensorId ? sensorId : "", std::chrono::steady_clock::now(), Decode(values), PayloadOf(values)});
        return pushResult;
    }
    bool DeleteMetrics(const char* sensorId, const char* const* metricIds, int32_t count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> ids(metricIds, metricIds + count);
        m_deletes.push_back({sensorId ? sensorId : "", ids});
        return deleteResult;
    }
    bool DeleteSensor(const char*) override { return true; }

    struct Error
    {
        std::string sensorId;
        int32_t code;
        std::string message;
    };
    struct Delete
    {
        std::string sensorId;
        std::vector<std::string> metricIds;
    };

    std::vector<Push> Pushes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pushes;
    }
    std::vector<Error> Errors()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }
    std::vector<Delete> Deletes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deletes;
    }
    // Empties the records only; the switches below keep their settings.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pushes.clear();
        m_errors.clear();
        m_deletes.clear();
    }

    // False makes the agent's attempts to set the sensor and metrics creation callbacks fail.
    bool acceptCallbacks = true;
    bool provisioned = true;
    // Atomic, so a test may flip it while agent threads are pushing. Set the plain switches around
    // it before such threads run.
    std::atomic<bool> pushResult{true};
    bool deleteResult = true;

private:
    std::mutex m_mutex;
    std::vector<Push> m_pushes;
    std::vector<Error> m_errors;
    std::vector<Delete> m_deletes;
};

// Parses JSON text for a test; the caller releases it with json_object_put.
inline json_object* Json(const std::string& text)
{
    json_object* parsed = json_tokener_parse(text.c_str());
    // json-c returns a null pointer for text it cannot parse, and also for the JSON text null, so
    // both throw here.
    if (parsed == nullptr)
        throw std::runtime_error("bad JSON in a test: " + text);
    return parsed;
}

// Owns a parsed JSON value for the length of a test.
class JsonValue
{
public:
    explicit JsonValue(const std::string& text) : m_value(Json(text)) {}
    // Takes over the caller's reference: the destructor releases it, so the caller must not.
    explicit JsonValue(json_object* adopted) : m_value(adopted) {}
    ~JsonValue() { json_object_put(m_value); }
    // A copy would release the same reference a second time.
    JsonValue(const JsonValue&) = delete;
    JsonValue& operator=(const JsonValue&) = delete;
    json_object* get() const { return m_value; }
    std::string Text() const
    {
        // Plain output has no added spaces, so an expected text reads {"a":1}. A null pointer is
        // JSON's null and prints as such.
        return m_value ? json_object_to_json_string_ext(m_value, JSON_C_TO_STRING_PLAIN) : "null";
    }

private:
    json_object* m_value;
};
} // namespace agenttest
