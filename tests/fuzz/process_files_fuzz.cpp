// Reads arbitrary bytes as the files of one process under a process root: up
// to the first NUL its "comm" file (none without a NUL), after it its "stat"
// file. Command names are anyone's to choose, and the stat file carries one
// between its numbers. The name found must be the one the files give: the
// text of "comm" before its last line end, else the text of "stat" between
// its first "(" and the first ")" after it, either ending at its first ")".
#include "AgentFuzzSupport.h"
#include "monitoragent/ProcessMon.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace
{
std::string g_root;

void Put(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        std::abort();
}

// The name as the files give it, or false for none.
bool Expected(const std::string* comm, const std::string& stat, std::string& name)
{
    if (comm != nullptr && !comm->empty())
    {
        name = comm->back() == '\n' ? comm->substr(0, comm->size() - 1) : *comm;
        name = name.substr(0, name.find(')'));
        return true;
    }
    const size_t open = stat.find('(');
    const size_t close = open == std::string::npos ? open : stat.find(')', open + 1);
    if (close == std::string::npos)
        return false;
    name = stat.substr(open + 1, close - open - 1);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/process_files.XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr || ::mkdir((pattern + "/1").c_str(), 0700) != 0)
        std::abort();
    g_root = pattern;
    std::atexit([] {
        for (const char* file : {"/1/comm", "/1/stat", "/1/statm"})
            ::unlink((g_root + file).c_str());
        ::rmdir((g_root + "/1").c_str());
        ::rmdir(g_root.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The kernel makes each file whole at the first read of 4096 bytes.
    if (size > 8192)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string stat = nul == std::string::npos ? input : input.substr(nul + 1, 4095);
    const std::string comm = nul == std::string::npos ? std::string() : input.substr(0, std::min<size_t>(nul, 4096));
    if (nul == std::string::npos)
        ::unlink((g_root + "/1/comm").c_str());
    else
        Put(g_root + "/1/comm", comm);
    Put(g_root + "/1/stat", stat);
    Put(g_root + "/1/statm", "10 2 1 1 0 1 0\n");

    static auto client = std::make_shared<agentfuzz::AcceptingClient>();
    static auto logger = std::make_shared<agentfuzz::QuietLogger>();
    ProcessMon monitor(client, logger);
    monitor.SetProcRoot(g_root);
    std::string name;
    std::string expected;
    const bool found = monitor.GetProcName(1, name);
    if (found != Expected(nul == std::string::npos ? nullptr : &comm, stat, expected) || (found && name != expected))
        std::abort();
    std::vector<int32_t> ids;
    if (found && (!monitor.GetProcIdsByName(name, ids) || ids != std::vector<int32_t>{1}))
        std::abort();
    ProcessMon::CpuShares shares;
    ProcessMon::MemoryFigures memory;
    monitor.GetProcCpuUsage(1, shares);
    monitor.GetProcMem(1, memory);
    monitor.GetProcParentId(1);
    return 0;
}
