/*
 * Runs the CPU, memory, disk and load-average monitors one check at a time and compares what they
 * push to a fake client and write to a recording logger with known figures. A Fixture holds both
 * doubles, builds a monitor from a JSON entry through Init, and returns the pushed figures by
 * metric key after MakeCheck. Where exact figures are needed, SetSourcePath points the monitor at
 * a file in a temporary directory before the check; other tests read the running system and use
 * python, df or /proc as the second opinion. CpuMon needs two checks before it pushes, as its
 * shares come from the difference of two readings.
 */
#include "AgentTestSupport.h"

#include "monitoragent/CpuMon.h"
#include "monitoragent/DiskMon.h"
#include "monitoragent/LoadAvgMon.h"
#include "monitoragent/MemoryMon.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

using agenttest::Capture;
using agenttest::FakeClient;
using agenttest::JsonValue;
using agenttest::Push;
using agenttest::RecordingLogger;
using agenttest::TempDir;
using agenttest::WriteFile;

namespace
{
// An entry of a registered sensor whose metrics have the ids "m-<key>".
std::string Entry(const std::vector<std::string>& keys, const std::string& extra = "")
{
    std::string metrics;
    // The comma goes before every object but the first, which is told by metrics still being
    // empty. Keys are pasted in unescaped, so they must be plain words.
    for (const auto& key : keys)
        metrics += std::string(metrics.empty() ? "" : ",") + R"({"key":")" + key + R"(","name":")" + key +
                   R"(","id":"m-)" + key + R"("})";
    // extra is pasted in raw just before "metrics", so one that isn't empty must end with its own
    // comma, as "drivePath":"/", does; without it the entry is not valid JSON.
    return R"({"name":"sensor","sensorId":"s-1","frequency":60,)" + extra + R"("metrics":[)" + metrics + "]}";
}

// Doubles are compared as text with two decimals, so binary noise in the last digits doesn't fail
// a test: 33.300000000000004 and 33.3 both give "33.30".
std::string Fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Tests make a new one for each case, so that pushes and log lines of one case can't be counted in
// the next.
struct Fixture
{
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();

    template <typename Monitor>
    std::unique_ptr<Monitor> Make(const std::string& entry)
    {
        // The monitor gets the same client and logger the fixture keeps, which lets a test inspect
        // them after the check.
        auto monitor = std::make_unique<Monitor>(client, logger);
        // This value lives only until Make returns, while MakeCheck and Serialize run later, so
        // Init has to take everything the monitor needs from the entry.
        JsonValue json(entry);
        // A refused entry comes back as null, which the tests of bad entries expect and the others
        // rule out before they use the monitor.
        if (!monitor->Init(json.get()))
            return nullptr;
        return monitor;
    }

    // The values of the only push since the last call, by metric key.
    std::map<std::string, double> TakePush()
    {
        std::map<std::string, double> values;
        const auto pushes = client->Pushes();
        // Cleared before the count is looked at, so even an unexpected number of pushes doesn't
        // leak into the next call.
        client->Clear();
        // No push and several pushes both give an empty map; the caller notices by the size, or by
        // at() throwing.
        if (pushes.size() != 1)
            return values;
        // substr(2) drops the "m-" that Entry puts before each key, so "m-user" is stored under
        // "user". Type 1 carries its number in intValue; other values are read from doubleValue.
        for (const auto& value : pushes[0].values)
            values[value.metricId.substr(2)] = value.type == 1 ? static_cast<double>(value.intValue) : value.doubleValue;
        return values;
    }
};

const std::vector<std::string> kCpuKeys = {"cpucount", "user", "nice", "system", "idle", "iowait"};
const std::vector<std::string> kMemoryKeys = {"memfree", "memtotal", "swapfree", "swaptotal", "buffers", "cached"};
} // namespace

TEST(DiskMon, FiguresInMegabytesAgreeWithStatvfsAndDf)
{
    Fixture f;
    TempDir dir;
    auto disk = f.Make<DiskMon>(Entry({"total", "free"}, R"("drivePath":")" + dir.Path() + R"(",)"));
    ASSERT_NE(disk, nullptr);
    disk->MakeCheck();
    const auto values = f.TakePush();
    ASSERT_EQ(values.size(), 2u);

    // Independent witnesses: python's statvfs and df, both in bytes.
    std::istringstream peer(Capture("/usr/bin/python3 -c \"import os; s=os.statvfs('" + dir.Path() +
                                "'); print(s.f_frsize*s.f_blocks, s.f_frsize*s.f_bavail)\""));
    double totalBytes = 0, freeBytes = 0;
    ASSERT_TRUE(peer >> totalBytes >> freeBytes);
    // 1048576 is 1024 * 1024, so 10737418240 bytes must be pushed as 10240.00. The size of the
    // file system holds still during the test and has to match to two decimals, while the free
    // space gets a tolerance of 64 megabytes.
    EXPECT_EQ(Fixed(values.at("total")), Fixed(totalBytes / 1048576.0));
    EXPECT_NEAR(values.at("free"), freeBytes / 1048576.0, 64.0); // others write meanwhile

    // -B1 makes df print bytes, and tail drops its header so that only the two numbers are left to
    // parse.
    std::istringstream df(Capture("df -B1 --output=size,avail '" + dir.Path() + "' | tail -n 1"));
    double dfSize = 0, dfAvail = 0;
    ASSERT_TRUE(df >> dfSize >> dfAvail);
    EXPECT_EQ(Fixed(values.at("total")), Fixed(dfSize / 1048576.0));
    EXPECT_NEAR(values.at("free"), dfAvail / 1048576.0, 64.0);
}

TEST(DiskMon, MissingDriveIsLoggedAndNothingPushed)
{
    Fixture f;
    // A drive that doesn't exist is no reason for Init to refuse the entry; it only shows when a
    // check is made.
    auto disk = f.Make<DiskMon>(Entry({"total", "free"}, R"("drivePath":"/no/such/drive",)"));
    ASSERT_NE(disk, nullptr);
    disk->MakeCheck();
    disk->MakeCheck();
    EXPECT_TRUE(f.client->Pushes().empty());
    // Two checks give two lines: the failure is logged anew each time, not just the first.
    EXPECT_EQ(f.logger->Count("(s-1) MakeCheck: DiskMon: Drive: /no/such/drive not found"), 2u);
}

TEST(DiskMon, EntryKeys)
{
    struct Case
    {
        const char* extra;
        const char* logLine;
    };
    // A key that is absent and a key that is null are both refused, but with different messages.
    const Case cases[] = {{"", "No \"drivePath\" key in the sensor"},
                          {R"("drivePath":null,)", "key \"drivePath\" has wrong value"}};
    for (const auto& c : cases)
    {
        Fixture f;
        EXPECT_EQ(f.Make<DiskMon>(Entry({"total"}, c.extra)), nullptr);
        EXPECT_TRUE(f.logger->Has(c.logLine)) << c.extra;
    }
    Fixture f;
    // The upper-case key is accepted, so metric keys are matched without regard to case.
    auto disk = f.Make<DiskMon>(Entry({"FREE"}, R"("drivePath":"/",)"));
    ASSERT_NE(disk, nullptr);
    JsonValue written(disk->Serialize());
    // The serialised text has the slash escaped as \/, which is the same string in JSON. The
    // search also fixes the place of drivePath, between the service name and the metrics.
    EXPECT_NE(written.Text().find(R"("monitoringService":"diskmon","drivePath":"\/","metrics":[)"), std::string::npos)
        << written.Text();
}

TEST(CpuMon, SharesFromTwoSnapshots)
{
    struct Case
    {
        const char* name;
        const char* first;
        const char* second;
        std::map<std::string, std::string> shares; // key -> value text
    };
    // Three numbered lines make cpucount 3. They are the same in both snapshots, so the shares can
    // only come from the "cpu" line that stands before them.
    const char* const cpus = "cpu0 1 2 3 4 5 6 7 0 0 0\ncpu1 1 2 3 4 5 6 7 0 0 0\ncpu2 1 2 3 4 5 6 7 0 0 0\n"
                             "intr 1 2 3\nctxt 100\nbtime 1\nprocesses 10\n";
    // Shares are rounded to whole per mille and sent as percent. In the first case 60 of 300 is
    // 200 per mille, or 20.00; 20 of 300 is 66.67, rounded to 67, or 6.70; 200 of 300 is 666.67,
    // rounded to 667, or 66.70. Rounded shares may therefore add up to a little over 100, here
    // 100.10.
    const Case cases[] = {
        // deltas 60 0 20 200 20 of 300; irq and softirq take no part
        {"plain shares", "cpu  100 20 30 800 50 5 5 0 0 0\n", "cpu  160 20 50 1000 70 99 99 0 0 0\n",
         {{"user", "20.00"}, {"nice", "0.00"}, {"system", "6.70"}, {"idle", "66.70"}, {"iowait", "6.70"}}},
        // deltas 1 0 0 2 0 of 3: 333.67 and 666.67 per mille, rounded half up
        {"rounding", "cpu  10 0 0 10 0 0 0 0 0 0\n", "cpu  11 0 0 12 0 0 0 0 0 0\n",
         {{"user", "33.30"}, {"idle", "66.70"}, {"iowait", "0.00"}}},
        // deltas 1 1 of 2: exactly a half per mille above 500 is not possible; 500 stays 50.00
        {"halves", "cpu  0 0 0 0 0 0 0 0 0 0\n", "cpu  1 0 0 0 1 0 0 0 0 0\n",
         {{"user", "50.00"}, {"iowait", "50.00"}, {"idle", "0.00"}}},
        {"no change gives zeros", "cpu  5 5 5 5 5 0 0 0 0 0\n", "cpu  5 5 5 5 5 0 0 0 0 0\n",
         {{"user", "0.00"}, {"nice", "0.00"}, {"system", "0.00"}, {"idle", "0.00"}, {"iowait", "0.00"}}},
    };
    for (const auto& c : cases)
    {
        Fixture f;
        TempDir dir;
        auto cpu = f.Make<CpuMon>(Entry(kCpuKeys));
        ASSERT_NE(cpu, nullptr);
        // The path has to be set before the first check, or the machine's real counters would
        // become the base of the difference.
        cpu->SetSourcePath(dir / "stat");
        WriteFile(dir / "stat", std::string(c.first) + cpus);
        cpu->MakeCheck();
        EXPECT_TRUE(f.client->Pushes().empty()) << c.name << ": the first check only primes the counters";
        WriteFile(dir / "stat", std::string(c.second) + cpus);
        cpu->MakeCheck();
        const auto values = f.TakePush();
        ASSERT_EQ(values.size(), 6u) << c.name;
        EXPECT_EQ(values.at("cpucount"), 3) << c.name;
        // Only the shares a case lists are compared; "rounding", for one, leaves out nice and
        // system.
        for (const auto& share : c.shares)
            EXPECT_EQ(Fixed(values.at(share.first)), share.second) << c.name << " " << share.first;
    }
}

TEST(CpuMon, KernelWithoutIoWaitColumn)
{
    Fixture f;
    TempDir dir;
    auto cpu = f.Make<CpuMon>(Entry(kCpuKeys));
    ASSERT_NE(cpu, nullptr);
    cpu->SetSourcePath(dir / "stat");
    WriteFile(dir / "stat", "cpu 1 0 1 2\ncpu0 1 0 1 2\n");
    cpu->MakeCheck();
    // The deltas are 2 0 0 2, so user is 2 of 4, or 50.00, with the total taken over the four
    // columns there are.
    WriteFile(dir / "stat", "cpu 3 0 1 4\ncpu0 3 0 1 4\n");
    cpu->MakeCheck();
    const auto values = f.TakePush();
    EXPECT_EQ(values.count("iowait"), 0u);
    EXPECT_EQ(Fixed(values.at("user")), "50.00");
    // The entry asked for iowait, yet the metric is switched off once the source turns out not to
    // have the column, rather than being pushed as zero.
    EXPECT_FALSE(cpu->GetMetrics()[CpuMon::IoWait]->IsEnabled());
}

TEST(CpuMon, BadSourcesPushNothing)
{
    struct Case
    {
        const char* name;
        const char* text; // null: no file
        // Empty where the case makes no claim about the log.
        const char* logLine;
    };
    const Case cases[] = {
        {"missing file", nullptr, "Cannot read cpu status from /proc/stat."},
        {"no CPU lines", "intr 1\nctxt 2\n", "Cannot determine the number of CPUs in the system."},
        {"only the all-CPU line", "cpu  1 2 3 4 5\n", "Cannot determine the number of CPUs in the system."},
        {"cut in the middle of the line", "cpu  100 20\ncpu0 1 2\n", ""},
        {"letters for numbers", "cpu  a b c d e f g\ncpu0 1 2\n", ""},
        {"empty file", "", "Cannot determine the number of CPUs in the system."},
    };
    for (const auto& c : cases)
    {
        Fixture f;
        TempDir dir;
        auto cpu = f.Make<CpuMon>(Entry(kCpuKeys));
        ASSERT_NE(cpu, nullptr);
        cpu->SetSourcePath(dir / "stat");
        if (c.text != nullptr)
            WriteFile(dir / "stat", c.text);
        cpu->MakeCheck();
        // One check would prove nothing, since the first never pushes even with a good source.
        cpu->MakeCheck();
        EXPECT_TRUE(f.client->Pushes().empty()) << c.name;
        if (*c.logLine != '\0')
        {
            EXPECT_TRUE(f.logger->Has(c.logLine)) << c.name;
        }
    }
}

TEST(CpuMon, CountersGoingBackPushNothing)
{
    Fixture f;
    TempDir dir;
    auto cpu = f.Make<CpuMon>(Entry(kCpuKeys));
    cpu->SetSourcePath(dir / "stat");
    WriteFile(dir / "stat", "cpu  100 0 100 100 0 0 0\ncpu0 1\n");
    cpu->MakeCheck();
    // User falls from 100 to 50 here, so no share can be worked out and this check stays silent.
    WriteFile(dir / "stat", "cpu  50 0 100 200 0 0 0\ncpu0 1\n");
    cpu->MakeCheck();
    EXPECT_TRUE(f.client->Pushes().empty());
    // The refused reading still became the new base: against it the deltas are 10 0 0 10, and user
    // is 10 of 20, or 50.00. Against the first reading user would still have gone back, from 100
    // to 60.
    WriteFile(dir / "stat", "cpu  60 0 100 210 0 0 0\ncpu0 1\n");
    cpu->MakeCheck();
    EXPECT_EQ(Fixed(f.TakePush().at("user")), "50.00");
}

TEST(CpuMon, RealSourceSumsToAboutHundred)
{
    Fixture f;
    auto cpu = f.Make<CpuMon>(Entry(kCpuKeys));
    cpu->MakeCheck();
    // Wait until the kernel's counters have moved on.
    auto firstLine = [] {
        const std::string text = agenttest::ReadFile("/proc/stat");
        return text.substr(0, text.find('\n'));
    };
    // Read after the first check, so a line that differs from this one has also moved on since the
    // monitor's own reading.
    const std::string seen = firstLine();
    ASSERT_TRUE(agenttest::WaitFor([&] { return firstLine() != seen; }));
    cpu->MakeCheck();
    const auto values = f.TakePush();
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ(values.at("cpucount"), static_cast<double>(::sysconf(_SC_NPROCESSORS_CONF)));
    const double sum = values.at("user") + values.at("nice") + values.at("system") + values.at("idle") +
                       values.at("iowait");
    // Zero is allowed because the line may have changed only in columns that take no part, such as
    // irq. Otherwise each of the five shares is off by at most 0.05 from rounding, so the sum
    // stays well inside the limits.
    EXPECT_TRUE(sum == 0 || (sum > 99.0 && sum < 101.0)) << sum;
}

TEST(CpuMon, UnknownMetricKeyIsRefused)
{
    Fixture f;
    // One unknown key refuses the whole entry, although "user" alone would be accepted.
    EXPECT_EQ(f.Make<CpuMon>(Entry({"user", "steal"})), nullptr);
    EXPECT_TRUE(f.logger->Has("Wrong metric type (steal)"));
}

TEST(MemoryMon, FiguresFromAFixture)
{
    Fixture f;
    TempDir dir;
    auto memory = f.Make<MemoryMon>(Entry(kMemoryKeys));
    ASSERT_NE(memory, nullptr);
    memory->SetSourcePath(dir / "meminfo");
    // The source is in kB and the figures in megabytes, so 8388608 / 1024 gives 8192.00.
    // MemAvailable differs from MemFree on purpose: taking the wrong line would give 2048.00
    // instead of 1024.00.
    WriteFile(dir / "meminfo", "MemTotal:        8388608 kB\n"
                               "MemFree:         1048576 kB\n"
                               "MemAvailable:    2097152 kB\n"
                               "Buffers:            1024 kB\n"
                               "Cached:             3072 kB\n"
                               "SwapCached:          512 kB\n"
                               "SwapTotal:       2097152 kB\n"
                               "SwapFree:        1572864 kB\n");
    memory->MakeCheck();
    const auto values = f.TakePush();
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ(Fixed(values.at("memtotal")), "8192.00");
    EXPECT_EQ(Fixed(values.at("memfree")), "1024.00");
    EXPECT_EQ(Fixed(values.at("swaptotal")), "2048.00");
    EXPECT_EQ(Fixed(values.at("swapfree")), "1536.00");
    // Each from its own line, not "SwapCached:".
    EXPECT_EQ(Fixed(values.at("buffers")), "1.00");
    EXPECT_EQ(Fixed(values.at("cached")), "3.00");
}

TEST(MemoryMon, MissingLabelsAndMissingFile)
{
    Fixture f;
    TempDir dir;
    auto memory = f.Make<MemoryMon>(Entry(kMemoryKeys));
    memory->SetSourcePath(dir / "meminfo");
    WriteFile(dir / "meminfo", "MemTotal: 2048 kB\nMemFree: 1024 kB\n");
    memory->MakeCheck();
    auto values = f.TakePush();
    // A label that isn't in the file is pushed as -1, and the figures that were found still go out
    // with it.
    EXPECT_EQ(Fixed(values.at("swaptotal")), "-1.00");
    EXPECT_EQ(Fixed(values.at("cached")), "-1.00");
    EXPECT_EQ(Fixed(values.at("memtotal")), "2.00");

    // TakePush has emptied the client, so a push found at the end could only come from the two
    // checks below, on a missing and on an empty file.
    memory->SetSourcePath(dir / "gone");
    memory->MakeCheck();
    WriteFile(dir / "empty", "");
    memory->SetSourcePath(dir / "empty");
    memory->MakeCheck();
    EXPECT_TRUE(f.client->Pushes().empty());
}

TEST(MemoryMon, OnlyNamedMetricsArePushed)
{
    Fixture f;
    auto memory = f.Make<MemoryMon>(Entry({"memfree"}));
    ASSERT_NE(memory, nullptr);
    const auto metrics = memory->GetMetrics();
    ASSERT_EQ(metrics.size(), 6u);
    // GetMetrics lists all six metrics in the order of the monitor's enum, whether named in the
    // entry or not; only the named one is enabled.
    for (size_t i = 0; i < metrics.size(); ++i)
        EXPECT_EQ(metrics[i]->IsEnabled(), i == MemoryMon::MemFree) << metrics[i]->GetKey();
    memory->MakeCheck();
    const auto values = f.TakePush();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.count("memfree"), 1u);
}

TEST(MemoryMon, TotalAgreesWithTheKernel)
{
    Fixture f;
    auto memory = f.Make<MemoryMon>(Entry(kMemoryKeys));
    memory->MakeCheck();
    const auto values = f.TakePush();
    // Python takes the first word after "MemTotal:" and divides by 1024 as well. Its print ends
    // with a newline, which is why one is added to our figure.
    const std::string peer =
        Capture("/usr/bin/python3 -c \"print('%.2f' % (int(open('/proc/meminfo').read().split('MemTotal:')[1].split()[0]) / 1024.0))\"");
    EXPECT_EQ(Fixed(values.at("memtotal")) + "\n", peer);
}

TEST(LoadAvgMon, EqualsTheKernelsFigures)
{
    // The kernel writes the figures with two decimals, as the sensor sends
    // them, and renews them every five seconds. Its own text, read just before
    // and just after the check, is what the sensor must have seen; when an
    // update falls in between (a busy machine may hold the test up for
    // seconds), the check is made again.
    const auto kernelFigures = [] {
        std::istringstream text(agenttest::ReadFile("/proc/loadavg"));
        std::string load1, load5, load15;
        text >> load1 >> load5 >> load15;
        return load1 + " " + load5 + " " + load15;
    };
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        Fixture f;
        // The mixed case shows that a metric is pushed under the id its entry gave it, so the
        // values are looked up with the same spelling.
        auto load = f.Make<LoadAvgMon>(Entry({"load1", "LOAD5", "Load15"}));
        ASSERT_NE(load, nullptr);
        const std::string before = kernelFigures();
        load->MakeCheck();
        const std::string after = kernelFigures();
        const auto values = f.TakePush();
        ASSERT_EQ(values.size(), 3u);
        // Differing texts don't tell which figures the check saw, so this attempt counts neither
        // for nor against the monitor.
        if (before != after)
            continue;
        const std::string ours =
            Fixed(values.at("load1")) + " " + Fixed(values.at("LOAD5")) + " " + Fixed(values.at("Load15"));
        EXPECT_EQ(ours, before);
        return;
    }
    FAIL() << "the kernel renewed its figures during each of 20 checks";
}

TEST(LoadAvgMon, BadSourcesPushNothing)
{
    // The first text has a valid load1 but only two figures; nothing is pushed even though load1
    // is all the entry asks for.
    const char* texts[] = {"0.52 0.41", "", "abc def ghi"};
    for (const char* text : texts)
    {
        Fixture f;
        TempDir dir;
        auto load = f.Make<LoadAvgMon>(Entry({"load1"}));
        load->SetSourcePath(dir / "loadavg");
        WriteFile(dir / "loadavg", text);
        load->MakeCheck();
        EXPECT_TRUE(f.client->Pushes().empty()) << text;
    }
    Fixture f;
    TempDir dir;
    auto load = f.Make<LoadAvgMon>(Entry({"load1", "load15"}));
    load->SetSourcePath(dir / "loadavg");
    WriteFile(dir / "loadavg", "1.5 0.25 3.125 2/300 4000\n");
    load->MakeCheck();
    const auto values = f.TakePush();
    EXPECT_EQ(Fixed(values.at("load1")), "1.50");
    // 3.125 is exact in binary, and printf settles such a tie towards the even digit, hence 3.12
    // and not 3.13.
    EXPECT_EQ(Fixed(values.at("load15")), "3.12");
    EXPECT_EQ(values.count("load5"), 0u);
}

TEST(SystemMonitors, WrittenBackWithTheirType)
{
    Fixture f;
    auto cpu = f.Make<CpuMon>(Entry({"user"}));
    auto memory = f.Make<MemoryMon>(Entry({"cached"}));
    auto load = f.Make<LoadAvgMon>(Entry({"load1"}));
    ASSERT_TRUE(cpu && memory && load);
    JsonValue cpuJson(cpu->Serialize()), memoryJson(memory->Serialize()), loadJson(load->Serialize());
    // The entry doesn't mention "store", yet it is written out as true.
    EXPECT_NE(cpuJson.Text().find(R"("store":true,"monitoringService":"cpumon","metrics":[)"), std::string::npos);
    EXPECT_NE(memoryJson.Text().find(R"("monitoringService":"memorymon")"), std::string::npos);
    EXPECT_NE(loadJson.Text().find(R"("monitoringService":"loadavgmon")"), std::string::npos);
    // Every metric of the monitor is written, in the monitor's order.
    EXPECT_LT(cpuJson.Text().find(R"("key":"cpucount")"), cpuJson.Text().find(R"("key":"iowait")"));
}

TEST(SystemMonitors, EveryCheckWritesItsLines)
{
    Fixture f;
    TempDir dir;
    WriteFile(dir / "meminfo", "MemTotal: 2048 kB\nMemFree: 1024 kB\nBuffers: 0 kB\nCached: 0 kB\n"
                               "SwapTotal: 0 kB\nSwapFree: 0 kB\n");
    WriteFile(dir / "loadavg", "0.10 0.20 0.30 1/100 200\n");
    auto memory = f.Make<MemoryMon>(Entry({"memfree"}));
    auto load = f.Make<LoadAvgMon>(Entry({"load1"}));
    // Disk and CPU get no file of their own and read the running system, so below only their fixed
    // log text is looked for, not figures.
    auto disk = f.Make<DiskMon>(Entry({"total"}, R"("drivePath":"/",)"));
    auto cpu = f.Make<CpuMon>(Entry({"user"}));
    ASSERT_TRUE(memory && load && disk && cpu);
    memory->SetSourcePath(dir / "meminfo");
    load->SetSourcePath(dir / "loadavg");
    memory->MakeCheck();
    load->MakeCheck();
    disk->MakeCheck();
    cpu->MakeCheck();
    EXPECT_TRUE(f.logger->Has("(s-1) MakeCheck: MemoryMon"));
    EXPECT_TRUE(f.logger->Has("(s-1) Memory: check-time: "));
    // The line shows every figure read, not just memfree, the only one the entry names.
    EXPECT_TRUE(f.logger->Has(", free: 1.00, total: 2.00, buffers: 0.00, cached: 0.00, swap-free: 0.00, swap-total: 0.00"));
    EXPECT_TRUE(f.logger->Has("(s-1) MakeCheck: LoadAvgMon"));
    EXPECT_TRUE(f.logger->Has(", lavg1: 0.10, lavg5: 0.20, lavg15: 0.30"));
    EXPECT_TRUE(f.logger->Has("(s-1) MakeCheck: DiskMon (/)"));
    EXPECT_TRUE(f.logger->Has("(s-1) Disk: check-time: "));
    // This single check only primes the CPU counters, but it is logged all the same.
    EXPECT_TRUE(f.logger->Has("(s-1) MakeCheck: CpuMon"));

    // At level 0 none of these are written.
    auto quiet = std::make_shared<RecordingLogger>(0);
    // Built by hand because Make would pass the fixture's own logger.
    auto silent = std::make_unique<LoadAvgMon>(f.client, quiet);
    JsonValue entry(Entry({"load1"}));
    ASSERT_TRUE(silent->Init(entry.get()));
    silent->SetSourcePath(dir / "loadavg");
    silent->MakeCheck();
    // Init ran with this logger too, so it must have been just as quiet as the check.
    EXPECT_TRUE(quiet->Lines().empty());
}
