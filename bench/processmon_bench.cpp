// links: monitoragent
// The process sensor's cost per sample.
//
// BM_ProcessMonSample is one check of one sensor (ProcessMon::MakeCheck: find
// the processes of a name, measure them, push one value each) watching this
// program itself, on the machine's /proc; BM_PlainProcWalk a plain listing of
// /proc that reads each process's stat file once and compares the name, the
// least a sampler that lists has to do. `processes` is the number of /proc
// entries.
//
// BM_SampleCost<processes, events> is a sample of a sensor that watches one
// process among `processes` in a folder made like /proc (in /dev/shm), one
// sample a second of a clock of its own: with events (a quiet machine's:
// a short-lived process, two that execute a program) the table lists the
// folder only at the start; without, every 30 samples, reading every
// process's name. Counters per sample: system calls (the kernel's count of
// raw_syscalls:sys_enter for the sampling thread, where it lets this
// process count them) and CPU time. QX_BENCH_ITERATIONS=N runs each exactly
// N samples: bench/process_sample_cost.sh counts their instructions under
// valgrind, and CI bounds the count with events at 3,000 processes to 1.2
// times the count at 350.
//
// BM_TableMemory lists a folder of 350 processes, then with 3,000 more of the
// watched name, then without them again: the table's heap bytes in use
// (mallinfo2) and the process's resident anonymous memory at each.
//
// BM_RealSample/<processes>/<events> is the same sensor on the machine's own
// /proc, with idle processes started (outside the bench's own children)
// until it lists the number: the kernel's events followed, or the listing
// every 30 samples. Medians per sample of the sampling thread's CPU time and
// system calls.

#include "bench/BenchProcesses.h"
#include "tests/monitoragent/AgentTestSupport.h"

#include "monitoragent/ProcessEvents.h"
#include "monitoragent/ProcessMon.h"
#include "monitoragent/ProcessTable.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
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

// QX_BENCH_ITERATIONS=N runs a benchmark exactly N times instead of for a
// time.
void CountedRun(benchmark::internal::Benchmark* benchmark)
{
    const char* iterations = std::getenv("QX_BENCH_ITERATIONS");
    if (iterations != nullptr && std::atoll(iterations) > 0)
        benchmark->Iterations(std::atoll(iterations));
}

// A folder made like /proc: idle processes named "idle" and, in the
// middle, one named "svc", each with the files the sensor reads.
class FakeRoot
{
public:
    explicit FakeRoot(size_t processes)
    {
        const std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/processmon_bench.XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr)
            return;
        m_path = pattern;
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (size_t i = 0; i < processes; ++i)
            Add(static_cast<int>(100 + i), i == processes / 2 ? "svc" : "idle");
    }
    ~FakeRoot()
    {
        if (m_path.empty())
            return;
        while (!m_pids.empty())
            Remove(m_pids.back());
        ::close(m_fd);
        ::rmdir(m_path.c_str());
    }
    FakeRoot(const FakeRoot&) = delete;
    FakeRoot& operator=(const FakeRoot&) = delete;

    // Plain calls: under valgrind the streams would cost more than the
    // samples measured.
    void Add(int pid, const char* name)
    {
        char folder[16];
        char text[256];
        std::snprintf(folder, sizeof folder, "%d", pid);
        ::mkdirat(m_fd, folder, 0755);
        const int fd = ::openat(m_fd, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        Put(fd, "comm", text, std::snprintf(text, sizeof text, "%s\n", name));
        Put(fd, "stat", text,
            std::snprintf(text, sizeof text,
                          "%d (%s) S 1 1 1 0 -1 4194560 100 0 0 0 10 0 0 0 20 0 1 0 5000 1048576 1 "
                          "18446744073709551615 1 1 0 0\n",
                          pid, name));
        Put(fd, "statm", text, std::snprintf(text, sizeof text, "10 1 1 1 0 1 0\n"));
        ::close(fd);
        m_pids.push_back(pid);
    }
    void Remove(int pid)
    {
        const auto found = std::find(m_pids.begin(), m_pids.end(), pid);
        if (found == m_pids.end())
            return;
        char folder[16];
        std::snprintf(folder, sizeof folder, "%d", pid);
        const int fd = ::openat(m_fd, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const char* file : {"comm", "stat", "statm"})
            ::unlinkat(fd, file, 0);
        ::close(fd);
        ::unlinkat(m_fd, folder, AT_REMOVEDIR);
        m_pids.erase(found);
    }
    // Room for the ids of processes added later, taken now.
    void Reserve(size_t processes) { m_pids.reserve(processes); }
    const std::string& Path() const { return m_path; }

    // One folder per size, shared by the benchmarks of the program.
    static const FakeRoot& Of(size_t processes)
    {
        static std::map<size_t, std::unique_ptr<FakeRoot>> roots;
        auto& root = roots[processes];
        if (!root)
            root = std::make_unique<FakeRoot>(processes);
        return *root;
    }

private:
    static void Put(int folderFd, const char* file, const char* text, int length)
    {
        const int fd = ::openat(folderFd, file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0 && length > 0 && ::write(fd, text, static_cast<size_t>(length)) != length)
            std::fprintf(stderr, "processmon_bench: %s not written\n", file);
        if (fd >= 0)
            ::close(fd);
    }

    std::string m_path;
    int m_fd = -1;
    std::vector<int> m_pids;
};

// A quiet machine's events, of idle processes (the table reads those that
// executed a program and passes over them).
class QuietMachine : public IProcessEvents
{
public:
    bool Drain(const Touched& touched) override
    {
        // Began and ended between two samples, made by an idle process; and
        // two idle processes that executed a program.
        touched({Report::Kind::Began, 100, 101});
        touched({Report::Kind::Executed, 100, 0});
        touched({Report::Kind::Ended, 100, 0});
        touched({Report::Kind::Executed, 102, 0});
        touched({Report::Kind::Executed, 103, 0});
        return true;
    }
};

// One sensor watching a name, one sample a second of the table's clock.
class Sampler
{
public:
    Sampler(const std::string& root, std::unique_ptr<IProcessEvents> events, const std::string& name)
        : m_table(std::make_shared<ProcessTable>(
              root, [this] { return m_now; }, std::move(events))),
          m_monitor(m_client, m_logger)
    {
        agenttest::JsonValue entry(
            R"({"name":"svc","sensorId":"s-1","frequency":1,"processname":")" + name +
            R"(","metrics":[{"key":"cpu","name":"cpu","id":"m-c"},)"
            R"({"key":"rss","name":"rss","id":"m-r"},{"key":"vsize","name":"vsize","id":"m-v"}]})");
        m_ready = m_monitor.Init(entry.get());
        m_monitor.SetProcRoot(root);
        m_monitor.SetProcessTable(m_table);
    }
    bool Ready() const { return m_ready; }
    // True when the sample pushed the watched process's values.
    bool Sample()
    {
        m_now += std::chrono::seconds(1);
        m_monitor.MakeCheck();
        const bool pushed = m_client->Pushes().size() == 1;
        m_client->Clear();
        return pushed;
    }

private:
    ProcessTable::Clock::time_point m_now = ProcessTable::Clock::now();
    std::shared_ptr<agenttest::FakeClient> m_client = std::make_shared<agenttest::FakeClient>();
    std::shared_ptr<agenttest::RecordingLogger> m_logger =
        std::make_shared<agenttest::RecordingLogger>(ILogger::LevelError);
    std::shared_ptr<ProcessTable> m_table;
    ProcessMon m_monitor;
    bool m_ready = false;
};

template <size_t Processes, bool Events>
void BM_SampleCost(benchmark::State& state)
{
    const FakeRoot& root = FakeRoot::Of(Processes);
    Sampler sampler(root.Path(), Events ? std::make_unique<QuietMachine>() : nullptr, "svc");
    if (root.Path().empty() || !sampler.Ready() || !sampler.Sample()) // the start's listing
    {
        state.SkipWithError("the sensor did not find its process in the folder");
        return;
    }
    qxbench::SyscallCounter calls;
    const uint64_t before = calls.Now();
    const int64_t cpu = qxbench::ThreadCpuNs();
    bool found = true;
    for (auto _ : state)
        found = sampler.Sample() && found;
    const double samples = static_cast<double>(state.iterations());
    state.counters["cpu_us"] = static_cast<double>(qxbench::ThreadCpuNs() - cpu) / 1000.0 / samples;
    if (calls.Valid())
        state.counters["calls"] = static_cast<double>(calls.Now() - before) / samples;
    state.counters["processes"] = static_cast<double>(Processes);
    if (!found)
        state.SkipWithError("a sample did not find the watched process");
}
BENCHMARK_TEMPLATE(BM_SampleCost, 350, true)->Apply(CountedRun);
BENCHMARK_TEMPLATE(BM_SampleCost, 3000, true)->Apply(CountedRun);
BENCHMARK_TEMPLATE(BM_SampleCost, 350, false)->Apply(CountedRun);
BENCHMARK_TEMPLATE(BM_SampleCost, 3000, false)->Apply(CountedRun);

// What this process holds: the heap's bytes in use and the resident
// anonymous memory (KiB), where the mapped blocks of the table's lists are.
struct Held
{
    size_t heap = 0;
    long anonKiB = -1;
};
Held HeldNow()
{
    Held held;
    held.heap = ::mallinfo2().uordblks;
    char text[4096];
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0)
        ::close(fd);
    text[got > 0 ? got : 0] = '\0';
    if (const char* at = std::strstr(text, "RssAnon:"))
        held.anonKiB = std::atol(at + 8);
    return held;
}

// The table's memory while 3,000 processes of the watched name run and once
// they are gone (a listing each, 30 s apart): its heap bytes come back to
// what they were after the first listing, and its mapped lists go. Ends with
// an error when the heap holds more than before, or the resident anonymous
// memory stays more than a page above the 3,000's minus their list.
void BM_TableMemory(benchmark::State& state)
{
    FakeRoot root(350);
    auto now = ProcessTable::Clock::now();
    ProcessTable table(root.Path(), [&now] { return now; });
    table.Watch("svc");
    // The bench's own lists have their room before: what changes is the
    // table's.
    std::vector<int32_t> ids;
    ids.reserve(4096);
    root.Reserve(4096);
    Held fresh, crowded, after;
    for (auto _ : state)
    {
        table.Find("svc", ids);
        fresh = HeldNow();
        for (int pid = 10000; pid < 13000; ++pid)
            root.Add(pid, "svc");
        now += ProcessTable::ListEvery;
        table.Find("svc", ids);
        crowded = HeldNow();
        for (int pid = 10000; pid < 13000; ++pid)
            root.Remove(pid);
        now += ProcessTable::ListEvery;
        table.Find("svc", ids);
        after = HeldNow();
    }
    state.counters["heap_fresh"] = static_cast<double>(fresh.heap);
    state.counters["heap_3000"] = static_cast<double>(crowded.heap);
    state.counters["heap_after"] = static_cast<double>(after.heap);
    state.counters["anon_kib_fresh"] = static_cast<double>(fresh.anonKiB);
    state.counters["anon_kib_3000"] = static_cast<double>(crowded.anonKiB);
    state.counters["anon_kib_after"] = static_cast<double>(after.anonKiB);
    const long list = static_cast<long>(3001 * sizeof(int32_t) / 1024);
    if (after.heap > fresh.heap || after.anonKiB > crowded.anonKiB - list + ::sysconf(_SC_PAGESIZE) / 1024)
        state.SkipWithError("the table kept memory of processes that are gone");
}
BENCHMARK(BM_TableMemory)->Iterations(1);

qxbench::IdleProcesses g_idle;

void BM_RealSample(benchmark::State& state)
{
    const size_t processes = g_idle.About(static_cast<size_t>(state.range(0)));
    std::unique_ptr<IProcessEvents> events;
    if (state.range(1) != 0)
    {
        std::string why;
        events = ProcessEvents::Open(why);
        if (!events)
        {
            state.SkipWithError(("no process events here: " + why).c_str());
            return;
        }
    }
    Sampler sampler("/proc", std::move(events), OwnName());
    if (!sampler.Ready() || !sampler.Sample())
    {
        state.SkipWithError("the sensor did not find this program");
        return;
    }
    qxbench::SyscallCounter calls;
    std::vector<double> cpu, made;
    for (auto _ : state)
    {
        const int64_t spent = qxbench::ThreadCpuNs();
        const uint64_t before = calls.Now();
        if (!sampler.Sample())
        {
            state.SkipWithError("a sample did not find this program");
            return;
        }
        cpu.push_back(static_cast<double>(qxbench::ThreadCpuNs() - spent) / 1000.0);
        made.push_back(static_cast<double>(calls.Now() - before));
    }
    state.counters["processes"] = static_cast<double>(processes);
    state.counters["cpu_us"] = qxbench::Median(cpu);
    state.counters["cpu_us_mean"] = std::accumulate(cpu.begin(), cpu.end(), 0.0) / static_cast<double>(cpu.size());
    if (calls.Valid())
    {
        state.counters["calls"] = qxbench::Median(made);
        state.counters["calls_mean"] =
            std::accumulate(made.begin(), made.end(), 0.0) / static_cast<double>(made.size());
    }
}
BENCHMARK(BM_RealSample)
    ->ArgNames({"processes", "events"})
    ->Args({350, 1})
    ->Args({3000, 1})
    ->Args({350, 0})
    ->Args({3000, 0})
    ->Unit(benchmark::kMicrosecond);

} // namespace
