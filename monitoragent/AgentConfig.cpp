#include "monitoragent/AgentConfig.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/files/TrustedFile.h"

namespace
{
// Far more than any configuration needs; a larger file is not one.
constexpr std::size_t kMaxConfigSize = 1024 * 1024;

// Decimal with optional leading white space and sign, up to the first
// non-digit; no digits give 0. Out-of-range values are clamped to 32 bits.
int32_t ParseInt32(const std::string& text)
{
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

void SetOnce(std::string& field, const std::string& value)
{
    if (field.empty())
        field = value;
}

const char* OrNotAvailable(const std::string& value)
{
    return value.empty() ? "N/A" : value.c_str();
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

bool AgentConfig::Load(const std::string& path)
{
    if (path.empty())
    {
        std::printf("Empty configuration file path\n");
        return false;
    }
    // Read through the file layer: a FIFO or device under the name is refused
    // at once instead of stalling the start, and the size is bounded.
    qxfiles::TrustedFile::Rules rules;
    rules.maxSize = kMaxConfigSize;
    rules.followLinks = true;
    std::string content;
    const auto result = qxfiles::TrustedFile::Read(path, rules, content);
    if (!result)
    {
        const char* reason = result.error != 0 ? std::strerror(result.error)
                             : result.problem == qxfiles::TrustedFile::Problem::TooLarge ? "file too large"
                                                                                           : "not a regular file";
        std::printf("Can not open main configuration file for reading, %s\n", reason);
        std::printf("Main configuration file: %s\n", path.c_str());
        return false;
    }
    // Lines are taken as a line reader with a 1 KiB buffer takes them: a
    // longer line arrives in pieces, each parsed as a line.
    char buffer[1024];
    for (std::size_t at = 0; at < content.size();)
    {
        std::size_t length = std::min(content.size() - at, sizeof buffer - 1);
        const std::size_t newline = content.find('\n', at);
        if (newline != std::string::npos && newline - at < length)
            length = newline - at + 1;
        std::memcpy(buffer, content.data() + at, length);
        buffer[length] = '\0';
        ParseLine(buffer);
        at += length;
    }

    if (m_logLevel == -1)
        m_logLevel = 0;
    PrintSummary();
    // The summary shows N/A for a missing value; this names what to add.
    std::string missing;
    const std::pair<const char*, bool> keys[] = {
        {"LOGFILE", !m_logFile.empty()},
        {"PIDFILE", !m_pidFile.empty()},
        {"SYSTEMMONITORS", !m_systemMonitors.empty()},
        {"OLDSYSTEMMONITORS", !m_oldSystemMonitors.empty()},
        {"DEFAULTSYSTEMMONITORS", !m_defaultSystemMonitors.empty()},
        {"CONNECTORCONFFILE", !m_connectorConfFile.empty()},
        {"LOGFILEMAXSIZE", m_logFileMaxSize != 0},
    };
    for (const auto& key : keys)
    {
        if (key.second)
            continue;
        missing += missing.empty() ? "" : ", ";
        missing += key.first;
    }
    if (!missing.empty())
        std::printf("Main configuration file %s lacks a value for: %s\n", path.c_str(), missing.c_str());
    return missing.empty();
}

void AgentConfig::ParseLine(char* line)
{
    if (line[0] == '#')
        return;
    char* cursor = line;
    while (*cursor != '\0' && std::isspace(static_cast<unsigned char>(*cursor)))
        ++cursor;
    const char* keyStart = cursor;
    while (*cursor != '\0' && std::isalnum(static_cast<unsigned char>(*cursor)))
        ++cursor;
    if (cursor == keyStart)
        return;
    const std::string key(keyStart, static_cast<const char*>(cursor));

    // White space separates key and value, but never past the line end.
    while (IsBlank(*cursor))
        ++cursor;
    const char* valueStart = cursor;
    const char* valueEnd = valueStart + std::strcspn(valueStart, "\n");
    while (valueEnd > valueStart && std::isspace(static_cast<unsigned char>(valueEnd[-1])))
        --valueEnd;
    if (valueEnd == valueStart)
        return;
    Apply(key, std::string(valueStart, valueEnd));
}

void AgentConfig::Apply(const std::string& key, const std::string& value)
{
    if (key == "LOGFILE")
        SetOnce(m_logFile, value);
    else if (key == "LOGLEVEL")
    {
        if (m_logLevel == -1)
            m_logLevel = ParseInt32(value);
    }
    else if (key == "PIDFILE")
        SetOnce(m_pidFile, value);
    else if (key == "SYSTEMMONITORS")
        SetOnce(m_systemMonitors, value);
    else if (key == "OLDSYSTEMMONITORS")
        SetOnce(m_oldSystemMonitors, value);
    else if (key == "DEFAULTSYSTEMMONITORS")
        SetOnce(m_defaultSystemMonitors, value);
    else if (key == "CONNECTORCONFFILE")
        SetOnce(m_connectorConfFile, value);
    else if (key == "LOGFILEMAXSIZE")
    {
        // The signed value is widened with its sign: a negative size becomes
        // a huge one, so such a log is never rotated.
        if (m_logFileMaxSize == 0)
            m_logFileMaxSize = static_cast<uint64_t>(static_cast<int64_t>(ParseInt32(value)));
    }
}

void AgentConfig::PrintSummary() const
{
    std::printf("Current configuration:\n\n"
                "                Log File:\t%s\n"
                "               Log Level:\t%d\n"
                "                PID File:\t%s\n"
                "         System Monitors:\t%s\n"
                "     Old System Monitors:\t%s\n"
                " Default System Monitors:\t%s\n"
                "     Connector Conf File:\t%s\n"
                "     Log file's Max size:\t%llu\n",
                OrNotAvailable(m_logFile), m_logLevel, OrNotAvailable(m_pidFile), OrNotAvailable(m_systemMonitors),
                OrNotAvailable(m_oldSystemMonitors), OrNotAvailable(m_defaultSystemMonitors),
                OrNotAvailable(m_connectorConfFile), static_cast<unsigned long long>(m_logFileMaxSize));
}
