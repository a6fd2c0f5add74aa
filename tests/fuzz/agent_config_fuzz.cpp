// Reads arbitrary bytes as the agent's configuration file and checks what a
// successful load promises.
#include "AgentFuzzSupport.h"
#include "monitoragent/AgentConfig.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
agentfuzz::ScratchFile* g_file = nullptr;
// The causes and warnings a load writes; libFuzzer keeps standard error.
std::FILE* g_causes = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    agentfuzz::SilenceStandardOutput();
    static agentfuzz::ScratchFile file("agent_config_fuzz");
    g_file = &file;
    g_causes = std::fopen("/dev/null", "we");
    if (g_causes == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    AgentConfig config(g_causes);
    const bool loaded = config.Load(g_file->Write(data, size));
    // A warning names a key that the file gives twice, and the line that
    // counts, which must exist.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const auto& warning : config.GetWarnings())
    {
        const size_t at = warning.find(" counts (");
        const size_t line = warning.rfind("line ", at);
        if (at == std::string::npos || line == std::string::npos || std::atol(warning.c_str() + line + 5) < 1 ||
            std::atol(warning.c_str() + line + 5) > lines)
            std::abort();
    }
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
