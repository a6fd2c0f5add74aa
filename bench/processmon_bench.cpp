// links: monitoragent
// The process sensor's sample (ProcessMon::MakeCheck: find the processes of
// a name in /proc, measure them, push one value each) beside a plain walk of
// /proc that reads each process's stat file once and compares the name: the
// least any sampler of the same figures has to do. The sensor watches this
// program itself, so one process matches and every other one is passed over.
// `processes` is the number of /proc entries a walk met; the time per entry
// is the figure that compares across machines.

#include "tests/monitoragent/AgentTestSupport.h"

#include "monitoragent/ProcessMon.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// The kernel keeps 15 characters of a command name.
std::string OwnName()
{
    std::string name = testfiles::ReadFile("/proc/self/comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// One read of each stat file, the name between its first "(" and the ")"
// after it; the number of entries is returned, the matches counted.
size_t PlainWalk(const std::string& name, size_t& matches)
{
    size_t entries = 0;
    matches = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return 0;
    char path[sizeof(dirent::d_name) + 16];
    char text[4096];
    while (const dirent* entry = ::readdir(proc))
    {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        ++entries;
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0)
            continue;
        text[got] = '\0';
        const char* open = std::strchr(text, '(');
        const char* close = open != nullptr ? std::strchr(open + 1, ')') : nullptr;
        if (close != nullptr && name.compare(0, std::string::npos, open + 1, static_cast<size_t>(close - open - 1)) == 0)
            ++matches;
    }
    ::closedir(proc);
    return entries;
}

void BM_ProcessMonSample(benchmark::State& state)
{
    auto client = std::make_shared<agenttest::FakeClient>();
    auto logger = std::make_shared<agenttest::RecordingLogger>(ILogger::LevelError);
    ProcessMon monitor(client, logger);
    agenttest::JsonValue entry(R"({"name":"self","sensorId":"s-1","frequency":60,"processname":")" + OwnName() +
                               R"(","metrics":[{"key":"cpu","name":"cpu","id":"m-c"},)"
                               R"({"key":"rss","name":"rss","id":"m-r"},{"key":"vsize","name":"vsize","id":"m-v"}]})");
    if (!monitor.Init(entry.get()))
    {
        state.SkipWithError("the sensor entry was refused");
        return;
    }
    for (auto _ : state)
    {
        monitor.MakeCheck();
        if (client->Pushes().size() != 1)
        {
            state.SkipWithError("the sample pushed no value for this program");
            return;
        }
        client->Clear();
    }
    size_t matches = 0;
    state.counters["processes"] = static_cast<double>(PlainWalk(OwnName(), matches));
}
BENCHMARK(BM_ProcessMonSample)->Unit(benchmark::kMicrosecond);

void BM_PlainProcWalk(benchmark::State& state)
{
    const std::string name = OwnName();
    size_t entries = 0;
    size_t matches = 0;
    for (auto _ : state)
    {
        entries = PlainWalk(name, matches);
        benchmark::DoNotOptimize(matches);
    }
    if (matches != 1)
        state.SkipWithError("the walk did not find this program once");
    state.counters["processes"] = static_cast<double>(entries);
}
BENCHMARK(BM_PlainProcWalk)->Unit(benchmark::kMicrosecond);

} // namespace
