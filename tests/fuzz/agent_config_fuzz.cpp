// Reads arbitrary bytes as the agent's configuration file and checks what a
// successful load promises.
#include "AgentFuzzSupport.h"
#include "monitoragent/AgentConfig.h"

#include <cstdint>

namespace
{
agentfuzz::ScratchFile* g_file = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    agentfuzz::SilenceStandardOutput();
    static agentfuzz::ScratchFile file("agent_config_fuzz");
    g_file = &file;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    AgentConfig config;
    const bool loaded = config.Load(g_file->Write(data, size));
    if (loaded && (config.GetLogFile().empty() || config.GetLockFile().empty() ||
                   config.GetSystemMonitors().empty() || config.GetConnectorConfFile().empty() ||
                   config.GetLogFileMaxSize() == 0))
        std::abort();
    // A value never holds a line end: each is one line of the file.
    for (const std::string* value : {&config.GetLogFile(), &config.GetLockFile(), &config.GetSystemMonitors(),
                                     &config.GetOldSystemMonitors(), &config.GetDefaultSystemMonitors(),
                                     &config.GetConnectorConfFile()})
    {
        if (value->find('\n') != std::string::npos)
            std::abort();
    }
    return 0;
}
