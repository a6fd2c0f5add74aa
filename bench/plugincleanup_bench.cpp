// links: monitoragent
// The clean-up at the end of a plug-in run (PluginProcess::Reap once the
// output has ended: the plug-in reaped, what it left ended) with idle
// processes on the machine, which are none of the run's.
//
// BM_PluginRunCleanup/<processes>/<grandchild>: CPU time (microseconds, of
// the calling thread) and system calls of one clean-up, for a plug-in that
// leaves nothing (/bin/true) and for one that leaves a grandchild in a
// session of its own; idle processes are started until /proc lists the
// number given. BM_EveryProcessWalk/<processes> is what a clean-up read
// before, once per pass: every /proc/<pid>/stat, to find the agent's
// children.
//
// BM_PluginCleanupSeries measures the clean-up with a grandchild at the
// machine's own count of processes and at 3,000 in alternating phases and
// ends with an error when the median at 3,000 costs more than 1.2 times the
// one at the machine's count, in CPU time or in calls (counters
// cpu_ratio_3000, calls_ratio_3000).

#include "bench/BenchProcesses.h"
#include "tests/support/TestFiles.h"

#include "monitoragent/PluginProcess.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace
{
using Clock = std::chrono::steady_clock;

struct Cost
{
    double cpuUs = 0;
    double calls = 0;
};

// The plug-ins, in a folder of their own.
class Plugins
{
public:
    Plugins()
    {
        m_leaves = m_dir.Path() + "/leaves.sh";
        testfiles::WriteFile(m_leaves, "#!/bin/sh\nsetsid sleep 600 <&- >&- &\n");
        ::chmod(m_leaves.c_str(), 0755);
    }
    const std::string& Path(bool grandchild) const { return grandchild ? m_leaves : m_true; }

private:
    testfiles::TempDir m_dir;
    std::string m_leaves;
    const std::string m_true = "/bin/true";
};

// One run; the cost of its clean-up. False when the run did not end.
bool RunOnce(const std::string& path, qxbench::SyscallCounter& calls, Cost& cost)
{
    PluginProcess process;
    if (!process.Start(path, {}))
        return false;
    std::string output;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    PluginProcess::ReadResult result;
    while ((result = process.ReadSome(output, -1, deadline)) == PluginProcess::ReadResult::Data)
    {
    }
    if (result != PluginProcess::ReadResult::End)
        return false;
    const int64_t cpu = qxbench::ThreadCpuNs();
    const uint64_t before = calls.Now();
    const bool reaped = process.Reap(deadline);
    cost.calls = static_cast<double>(calls.Now() - before);
    cost.cpuUs = static_cast<double>(qxbench::ThreadCpuNs() - cpu) / 1000.0;
    return reaped && process.WaitStatus() == 0;
}

qxbench::IdleProcesses g_idle;

void BM_PluginRunCleanup(benchmark::State& state)
{
    PluginProcess::AdoptOrphans(true);
    const size_t processes = g_idle.About(static_cast<size_t>(state.range(0)));
    const bool grandchild = state.range(1) != 0;
    Plugins plugins;
    qxbench::SyscallCounter calls;
    std::vector<double> cpu, made;
    for (auto _ : state)
    {
        Cost cost;
        if (!RunOnce(plugins.Path(grandchild), calls, cost))
        {
            state.SkipWithError("a run failed");
            return;
        }
        cpu.push_back(cost.cpuUs);
        made.push_back(cost.calls);
    }
    state.counters["processes"] = static_cast<double>(processes);
    state.counters["cleanup_cpu_us"] = qxbench::Median(cpu);
    if (calls.Valid())
        state.counters["cleanup_calls"] = qxbench::Median(made);
}
BENCHMARK(BM_PluginRunCleanup)
    ->ArgNames({"processes", "grandchild"})
    ->Args({300, 0})
    ->Args({300, 1})
    ->Args({3000, 0})
    ->Args({3000, 1})
    ->Unit(benchmark::kMicrosecond);

// Every /proc/<pid>/stat read once, the parent compared with this process.
size_t EveryProcessWalk(size_t& children)
{
    size_t entries = 0;
    children = 0;
    const long self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return 0;
    char path[sizeof(dirent::d_name) + 16];
    char line[1024];
    while (const dirent* entry = ::readdir(proc))
    {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        ++entries;
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        FILE* file = std::fopen(path, "re");
        if (file == nullptr)
            continue;
        const bool read = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        const char* close = read ? std::strrchr(line, ')') : nullptr;
        char state = 0;
        long parent = 0;
        if (close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 && parent == self)
            ++children;
    }
    ::closedir(proc);
    return entries;
}

void BM_EveryProcessWalk(benchmark::State& state)
{
    const size_t processes = g_idle.About(static_cast<size_t>(state.range(0)));
    size_t children = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(EveryProcessWalk(children));
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_EveryProcessWalk)->ArgName("processes")->Arg(300)->Arg(3000)->Unit(benchmark::kMicrosecond);

void BM_PluginCleanupSeries(benchmark::State& state)
{
    PluginProcess::AdoptOrphans(true);
    Plugins plugins;
    qxbench::SyscallCounter calls;
    std::vector<double> cpu[2], made[2];
    size_t counts[2] = {0, 0};
    const int runsPerPhase = 20;
    for (auto _ : state)
    {
        // The machine's own count, then 3,000, and so on: a slow stretch of
        // a shared machine falls on both.
        for (int phase = 0; phase < 2; ++phase)
        {
            counts[phase] = g_idle.About(phase == 0 ? 0 : 3000);
            for (int run = 0; run < runsPerPhase; ++run)
            {
                Cost cost;
                if (!RunOnce(plugins.Path(true), calls, cost))
                {
                    state.SkipWithError("a run failed");
                    return;
                }
                cpu[phase].push_back(cost.cpuUs);
                made[phase].push_back(cost.calls);
            }
        }
    }
    g_idle.Clear();
    const double cpuRatio = qxbench::Median(cpu[1]) / std::max(qxbench::Median(cpu[0]), 1e-9);
    state.counters["processes_low"] = static_cast<double>(counts[0]);
    state.counters["processes_high"] = static_cast<double>(counts[1]);
    state.counters["cpu_us_low"] = qxbench::Median(cpu[0]);
    state.counters["cpu_us_high"] = qxbench::Median(cpu[1]);
    state.counters["cpu_ratio_3000"] = cpuRatio;
    double callsRatio = 1.0;
    if (calls.Valid())
    {
        callsRatio = qxbench::Median(made[1]) / std::max(qxbench::Median(made[0]), 1.0);
        state.counters["calls_low"] = qxbench::Median(made[0]);
        state.counters["calls_high"] = qxbench::Median(made[1]);
        state.counters["calls_ratio_3000"] = callsRatio;
    }
    if (cpuRatio > 1.2 || callsRatio > 1.2)
        state.SkipWithError("a clean-up at 3,000 processes costs more than 1.2 times the one at the machine's count");
}
BENCHMARK(BM_PluginCleanupSeries)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
