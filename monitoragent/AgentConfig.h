#pragma once

#include "monitoragent/IAgentConfig.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Key-value lines ("KEY value"), the first occurrence of a key wins.
class AgentConfig : public IAgentConfig
{
public:
    // Load writes the summary to standard output and the causes of a refusal
    // and the warnings to `causes`.
    explicit AgentConfig(std::FILE* causes = stderr) : m_causes(causes) {}

    bool Load(const std::string& path) override;
    // One line for each key that the file gives more than once with
    // different values, naming the line that counts; Load prints them on
    // standard error, the agent logs them once its log is open.
    const std::vector<std::string>& GetWarnings() const { return m_warnings; }
    const std::string& GetConnectorConfFile() const override { return m_connectorConfFile; }
    const std::string& GetLockFile() const override { return m_pidFile; }
    const std::string& GetLogFile() const override { return m_logFile; }
    uint64_t GetLogFileMaxSize() const override { return m_logFileMaxSize; }
    int32_t GetLogLevel() const override { return m_logLevel; }
    const std::string& GetOldSystemMonitors() const override { return m_oldSystemMonitors; }
    const std::string& GetSystemMonitors() const override { return m_systemMonitors; }
    const std::string& GetDefaultSystemMonitors() const override { return m_defaultSystemMonitors; }

private:
    struct Occurrence
    {
        int line;
        std::string value;
        bool counts; // this line set the value in effect
    };

    void ParseLine(char* line, int number);
    // True when the value was taken (the key had none yet).
    bool Apply(const std::string& key, const std::string& value);
    void CollectWarnings(const std::string& path);
    void PrintSummary() const;

    std::FILE* m_causes;
    std::map<std::string, std::vector<Occurrence>> m_occurrences;
    std::vector<std::string> m_warnings;

    std::string m_logFile;
    int32_t m_logLevel = -1;
    std::string m_pidFile;
    std::string m_systemMonitors;
    std::string m_oldSystemMonitors;
    std::string m_defaultSystemMonitors;
    std::string m_connectorConfFile;
    uint64_t m_logFileMaxSize = 0;
};
