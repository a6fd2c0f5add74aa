#pragma once

#include "monitoragent/IAgentConfig.h"

// Key-value lines ("KEY value"), the first occurrence of a key wins.
class AgentConfig : public IAgentConfig
{
public:
    bool Load(const std::string& path) override;
    const std::string& GetConnectorConfFile() const override { return m_connectorConfFile; }
    const std::string& GetLockFile() const override { return m_pidFile; }
    const std::string& GetLogFile() const override { return m_logFile; }
    uint64_t GetLogFileMaxSize() const override { return m_logFileMaxSize; }
    int32_t GetLogLevel() const override { return m_logLevel; }
    const std::string& GetOldSystemMonitors() const override { return m_oldSystemMonitors; }
    const std::string& GetSystemMonitors() const override { return m_systemMonitors; }
    const std::string& GetDefaultSystemMonitors() const override { return m_defaultSystemMonitors; }

private:
    void ParseLine(char* line);
    void Apply(const std::string& key, const std::string& value);
    void PrintSummary() const;

    std::string m_logFile;
    int32_t m_logLevel = -1;
    std::string m_pidFile;
    std::string m_systemMonitors;
    std::string m_oldSystemMonitors;
    std::string m_defaultSystemMonitors;
    std::string m_connectorConfFile;
    uint64_t m_logFileMaxSize = 0;
};
