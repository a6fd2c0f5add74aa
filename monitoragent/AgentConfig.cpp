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

bool SetOnce(std::string& field, const std::string& value)
{
    if (!field.empty())
        return false;
    field = value;
    return true;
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
        std::fprintf(m_causes, "Empty configuration file path\n");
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
        // A cause that stops the agent: standard error, where a service
        // manager's journal and the person at the terminal look.
        std::fprintf(m_causes, "Can not open main configuration file for reading, %s\n", reason);
        std::fprintf(m_causes, "Main configuration file: %s\n", path.c_str());
        return false;
    }
    // Lines are taken as a line reader with a 1 KiB buffer takes them: a
    // longer line arrives in pieces, each parsed as a line.
    char buffer[1024];
    int number = 1;
    for (std::size_t at = 0; at < content.size();)
    {
        std::size_t length = std::min(content.size() - at, sizeof buffer - 1);
        const std::size_t newline = content.find('\n', at);
        if (newline != std::string::npos && newline - at < length)
            length = newline - at + 1;
        std::memcpy(buffer, content.data() + at, length);
        buffer[length] = '\0';
        const bool lineEnds = buffer[length - 1] == '\n';
        ParseLine(buffer, number);
        at += length;
        if (lineEnds)
            ++number;
    }

    if (m_logLevel == -1)
        m_logLevel = 0;
    PrintSummary();
    CollectWarnings(path);
    std::fflush(stdout);
    for (const auto& warning : m_warnings)
        std::fprintf(m_causes, "%s\n", warning.c_str());
    std::fflush(m_causes);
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
    {
        std::fflush(stdout);
        std::fprintf(m_causes, "Main configuration file %s lacks a value for: %s\n", path.c_str(), missing.c_str());
    }
    return missing.empty();
}

void AgentConfig::CollectWarnings(const std::string& path)
{
    // Numbers compare by what they mean: "LOGLEVEL 01" repeats "LOGLEVEL 1".
    const auto same = [](const std::string& key, const std::string& a, const std::string& b)
    {
        if (key == "LOGLEVEL" || key == "LOGFILEMAXSIZE")
            return ParseInt32(a) == ParseInt32(b);
        return a == b;
    };
    for (const auto& entry : m_occurrences)
    {
        const auto& seen = entry.second;
        const bool differs = std::any_of(seen.begin(), seen.end(),
                                         [&](const Occurrence& occurrence)
                                         { return !same(entry.first, occurrence.value, seen.front().value); });
        // The last line that set the value: "LOGLEVEL -1" is the same as
        // none, so a later line still sets it.
        const auto counting =
            std::find_if(seen.rbegin(), seen.rend(), [](const Occurrence& occurrence) { return occurrence.counts; });
        if (!differs || counting == seen.rend())
            continue;
        char text[1600];
        std::snprintf(text, sizeof text,
                      "Main configuration file %s: %s is given more than once with different values; line %d counts "
                      "(the first line of a key wins): %s %s",
                      path.c_str(), entry.first.c_str(), counting->line, entry.first.c_str(), counting->value.c_str());
        m_warnings.emplace_back(text);
    }
}

void AgentConfig::ParseLine(char* line, int number)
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
    const std::string value(valueStart, valueEnd);
    // An unknown key is never taken, so it never has a line that counts and
    // is never warned about: Apply alone knows the keys.
    const bool taken = Apply(key, value);
    m_occurrences[key].push_back({number, value, taken});
}

bool AgentConfig::Apply(const std::string& key, const std::string& value)
{
    if (key == "LOGFILE")
        return SetOnce(m_logFile, value);
    if (key == "LOGLEVEL")
    {
        // -1 is also the value of "not set": a later line still takes effect.
        if (m_logLevel != -1)
            return false;
        m_logLevel = ParseInt32(value);
        return true;
    }
    if (key == "PIDFILE")
        return SetOnce(m_pidFile, value);
    if (key == "SYSTEMMONITORS")
        return SetOnce(m_systemMonitors, value);
    if (key == "OLDSYSTEMMONITORS")
        return SetOnce(m_oldSystemMonitors, value);
    if (key == "DEFAULTSYSTEMMONITORS")
        return SetOnce(m_defaultSystemMonitors, value);
    if (key == "CONNECTORCONFFILE")
        return SetOnce(m_connectorConfFile, value);
    if (key == "LOGFILEMAXSIZE")
    {
        // The signed value is widened with its sign: a negative size becomes
        // a huge one, so such a log is never rotated. 0 is "not set".
        if (m_logFileMaxSize != 0)
            return false;
        m_logFileMaxSize = static_cast<uint64_t>(static_cast<int64_t>(ParseInt32(value)));
        return true;
    }
    return false;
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
