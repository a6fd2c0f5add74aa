// Reads arbitrary bytes as the agent's configuration file and checks what a
// successful load promises. The same bytes are then the PID file that the
// configuration names, found at the start: the agent takes it over exactly
// when it holds nothing or a number (read as the agent reads it), writes its
// own pid into it, and removes it when it lets go.
#include "AgentFuzzSupport.h"
#include "monitoragent/AgentConfig.h"
#include "monitoragent/Daemon.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>

namespace
{
agentfuzz::ScratchFile* g_file = nullptr;
agentfuzz::ScratchFile* g_pidFile = nullptr;
// The causes and warnings a load writes; libFuzzer keeps standard error.
std::FILE* g_causes = nullptr;

// What the PID file's first ten bytes hold, read without the agent's code:
// nothing, or a number after white space (a sign allowed).
bool HoldsNothingOrANumber(const std::uint8_t* data, std::size_t size)
{
    const std::size_t length = std::min<std::size_t>(size, 10);
    if (length == 0)
        return true;
    std::size_t i = 0;
    while (i < length && data[i] != 0 && std::isspace(data[i]))
        ++i;
    if (i < length && (data[i] == '+' || data[i] == '-'))
        ++i;
    return i < length && std::isdigit(data[i]);
}

// The agent names the cause of a refusal on standard error, which
// libFuzzer keeps for its own lines.
bool HoldQuietly(const std::string& path)
{
    std::fflush(stderr);
    const int kept = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (kept < 0 || null < 0 || ::dup2(null, STDERR_FILENO) < 0)
        std::abort();
    const bool held = Daemon::HoldPidFile(path);
    std::fflush(stderr);
    if (::dup2(kept, STDERR_FILENO) < 0)
        std::abort();
    ::close(kept);
    ::close(null);
    return held;
}

void CheckPidFile(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = g_pidFile->Write(data, size);
    const bool held = HoldQuietly(path);
    if (held != HoldsNothingOrANumber(data, size))
        std::abort();
    if (!held)
        return;
    if (testfiles::ReadFile(path) != std::to_string(::getpid()) + "\n" || Daemon::ReleasePidFile() != 0 ||
        ::access(path.c_str(), F_OK) == 0)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    agentfuzz::SilenceStandardOutput();
    static agentfuzz::ScratchFile file("agent_config_fuzz");
    static agentfuzz::ScratchFile pidFile("agent_config_fuzz.pid");
    g_file = &file;
    g_pidFile = &pidFile;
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
    CheckPidFile(data, size);
    return 0;
}
