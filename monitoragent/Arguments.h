#pragma once

#include <string>

// The command line of the agent: "C:drVh".
class Arguments
{
public:
    static constexpr const char* kVersion = "1.1.24";
    // Read when -C is not given, as the help says; the package installs it.
    static constexpr const char* kDefaultConfFile = "/etc/telltale.conf";

    virtual ~Arguments() = default;

    // True when the agent may start; prints usage, help or version otherwise.
    bool ProcessArguments(int argc, char* argv[]);

    const std::string& GetAgentConfFile() const { return m_confFile; }
    bool GetNonDaemon() const { return m_nonDaemon; }
    bool GetResetProvision() const { return m_resetProvision; }

    static void PrintVersion();
    static void PrintUsage(const char* argument);
    static void PrintHelp();

private:
    std::string m_confFile;
    bool m_nonDaemon = false;
    bool m_resetProvision = false;
};
