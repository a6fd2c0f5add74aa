// links: monitoragent
// The process sensors' cost per sample beside the walk they made before.
//
// BM_ProcessMonSample is one check of one sensor (ProcessMon::MakeCheck: find
// the processes of a name, measure them, push one value each); BM_PlainProcWalk
// a plain walk of /proc that reads each process's stat file once and compares
// the name, the least any sampler of the same figures has to do. The sensor
// watches this program itself, so one process matches and every other one is
// passed over. `processes` is the number of /proc entries a walk met.
//
// BM_ProcessLookupSeries/<processes>/<sensors> measures one sample (every
// sensor looks its processes up and reads the figures of what it found) both
// ways in the same rounds, with idle processes started until /proc lists the
// number given: the shared table (one walk of the directory per sample, names
// read for new ids) and the earlier lookup (every sensor walks /proc and
// opens, reads and closes every process's comm). Counters per sample: CPU
// time of the sampling thread (medians, microseconds) and system calls
// (counted by the kernel; the table's also as a mean, which carries the
// names read again); `cpu_ratio` is the table's CPU over the earlier one's,
// `list_calls_per_process` the table's mean calls per sample per process
// beyond those of the figures. At 3,000 processes and 5 sensors it ends with
// an error when cpu_ratio is above 0.25 or list_calls_per_process above 1.

#include "bench/BenchProcesses.h"
#include "tests/monitoragent/AgentTestSupport.h"

#include "monitoragent/ProcessMon.h"
#include "monitoragent/ProcessTable.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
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

// The earlier lookup of one sensor: every process's comm opened, read once
// and closed, in one walk of /proc of its own.
void CommWalk(const std::string& name, std::vector<int32_t>& ids)
{
    ids.clear();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return;
    const int dirFd = ::dirfd(proc);
    char path[sizeof(dirent::d_name) + 8];
    char text[4096];
    while (const dirent* entry = ::readdir(proc))
    {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || entry->d_type != DT_DIR)
            continue;
        std::snprintf(path, sizeof path, "%s/comm", entry->d_name);
        const int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ssize_t got = ::read(fd, text, sizeof text);
        ::close(fd);
        if (got > 0 && text[got - 1] == '\n')
            --got;
        if (got > 0 && name.compare(0, std::string::npos, text, static_cast<size_t>(got)) == 0)
            ids.push_back(static_cast<int32_t>(std::atoi(entry->d_name)));
    }
    ::closedir(proc);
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

qxbench::IdleProcesses g_idle;

void BM_ProcessLookupSeries(benchmark::State& state)
{
    const size_t processes = g_idle.About(static_cast<size_t>(state.range(0)));
    const int sensors = static_cast<int>(state.range(1));
    const std::string name = OwnName();
    auto client = std::make_shared<agenttest::FakeClient>();
    auto logger = std::make_shared<agenttest::RecordingLogger>(ILogger::LevelError);
    ProcessMon figures(client, logger); // reads the files of what was found
    // A sample a second: the clock of the shared table moves one period
    // between samples, so each sample walks once and every sensor of it
    // takes that walk.
    ProcessTable::Clock::time_point now = ProcessTable::Clock::now();
    ProcessTable table("/proc", [&now] { return now; });
    const auto halfPeriod = std::chrono::milliseconds(500);
    qxbench::SyscallCounter calls;
    std::vector<int32_t> ids;
    auto measure = [&](std::vector<int32_t>& found) {
        ProcessMon::ProcTimes times;
        ProcessMon::MemoryFigures memory;
        for (const int32_t pid : found)
        {
            figures.GetProcTime(pid, times);
            figures.GetProcMem(pid, memory);
        }
    };
    auto sharedSample = [&] {
        now += std::chrono::seconds(1);
        for (int s = 0; s < sensors; ++s)
        {
            table.Find(name, halfPeriod, ids);
            measure(ids);
        }
    };
    auto earlierSample = [&] {
        for (int s = 0; s < sensors; ++s)
        {
            CommWalk(name, ids);
            measure(ids);
        }
    };
    auto figuresOnly = [&] {
        for (int s = 0; s < sensors; ++s)
        {
            ids.assign(1, static_cast<int32_t>(::getpid()));
            measure(ids);
        }
    };
    sharedSample(); // the first walk reads every name
    std::vector<double> sharedCpu, earlierCpu, sharedCalls, earlierCalls, figureCalls;
    for (auto _ : state)
    {
        for (int round = 0; round < 2; ++round)
        {
            // Each side in turn starts a round, so that neither always
            // follows the other.
            const bool sharedFirst = (sharedCpu.size() + round) % 2 == 0;
            for (int side = 0; side < 2; ++side)
            {
                const bool shared = (side == 0) == sharedFirst;
                const int64_t cpu = qxbench::ThreadCpuNs();
                const uint64_t before = calls.Now();
                shared ? sharedSample() : earlierSample();
                const double spent = static_cast<double>(qxbench::ThreadCpuNs() - cpu) / 1000.0;
                const double made = static_cast<double>(calls.Now() - before);
                (shared ? sharedCpu : earlierCpu).push_back(spent);
                (shared ? sharedCalls : earlierCalls).push_back(made);
            }
        }
        const uint64_t before = calls.Now();
        figuresOnly();
        figureCalls.push_back(static_cast<double>(calls.Now() - before));
    }
    if (ids.empty())
        state.SkipWithError("the lookup did not find this program");
    const double cpuRatio = qxbench::Median(sharedCpu) / std::max(qxbench::Median(earlierCpu), 1e-9);
    state.counters["processes"] = static_cast<double>(processes);
    state.counters["shared_cpu_us"] = qxbench::Median(sharedCpu);
    state.counters["earlier_cpu_us"] = qxbench::Median(earlierCpu);
    state.counters["cpu_ratio"] = cpuRatio;
    if (!calls.Valid())
        return;
    const double listCalls =
        (std::accumulate(sharedCalls.begin(), sharedCalls.end(), 0.0) / static_cast<double>(sharedCalls.size()) -
         qxbench::Median(figureCalls)) /
        static_cast<double>(processes);
    // The names read again come due a thirtieth of them a sample: the mean
    // carries them, the median is a sample without.
    state.counters["shared_calls"] = qxbench::Median(sharedCalls);
    state.counters["shared_calls_mean"] =
        std::accumulate(sharedCalls.begin(), sharedCalls.end(), 0.0) / static_cast<double>(sharedCalls.size());
    state.counters["earlier_calls"] = qxbench::Median(earlierCalls);
    state.counters["list_calls_per_process"] = listCalls;
    if (processes >= 3000 && sensors == 5 && (cpuRatio > 0.25 || listCalls > 1.0))
        state.SkipWithError("the shared lookup costs more than a quarter of the earlier CPU or more than one call "
                            "per process");
}
BENCHMARK(BM_ProcessLookupSeries)
    ->ArgNames({"processes", "sensors"})
    ->Args({300, 1})
    ->Args({300, 5})
    ->Args({1000, 1})
    ->Args({1000, 5})
    ->Args({3000, 1})
    ->Args({3000, 5})
    ->Unit(benchmark::kMillisecond);

} // namespace
