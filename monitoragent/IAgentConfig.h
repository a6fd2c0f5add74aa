#pragma once

#include <cstdint>
#include <string>

// The agent configuration file: where the agent logs, how much, where its PID
// file and sensors files lie and where the CMI connector file lies.
class IAgentConfig
{
public:
    virtual ~IAgentConfig() = default;
    // Reads the file, prints the summary, tells whether the set is complete.
    virtual bool Load(const std::string& path) = 0;
    virtual const std::string& GetConnectorConfFile() const = 0;
    virtual const std::string& GetLockFile() const = 0;
    virtual const std::string& GetLogFile() const = 0;
    virtual uint64_t GetLogFileMaxSize() const = 0;
    virtual int32_t GetLogLevel() const = 0;
    virtual const std::string& GetOldSystemMonitors() const = 0;
    virtual const std::string& GetSystemMonitors() const = 0;
    virtual const std::string& GetDefaultSystemMonitors() const = 0;
};
