/*
 * Drives CpuMon with stat files written into a temporary folder, and checks the serialized form
 * and the log lines it has in common with the other system monitors. A typical CPU test builds the
 * monitor from a JSON entry, sets its source path, calls MakeCheck, rewrites the file and calls
 * MakeCheck again, because shares come from the difference between two readings. The result is
 * then taken from the fixture's client. The path has to be set before the first check, or the
 * first reading would come from the machine's own counters.
 */
#include "MonitorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

using agenttest::JsonValue;
using agenttest::RecordingLogger;
using agenttest::TempDir;
using agenttest::WriteFile;
using monitortest::Entry;
using monitortest::Fixed;
using monitortest::Fixture;
using monitortest::kCpuKeys;

TEST(CpuMon, SharesFromTwoSnapshots)
{
    struct Case
    {
        const char* name;
        const char* first;
        const char* second;
        std::map<std::string, std::string> shares; // key -> value text
    };
    // Both snapshots end with this same tail. Its three numbered cpu lines give the expected
    // cpucount of 3, and the lines after them must not be counted.
    const char* const cpus = "cpu0 1 2 3 4 5 6 7 0 0 0\ncpu1 1 2 3 4 5 6 7 0 0 0\ncpu2 1 2 3 4 5 6 7 0 0 0\n"
                             "intr 1 2 3\nctxt 100\nbtime 1\nprocesses 10\n";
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
        // A new fixture and monitor for each case, so that the counters primed by one case are
        // never the baseline of the next.
        Fixture f;
        TempDir dir;
        auto cpu = f.Make<CpuMon>(Entry(kCpuKeys));
        ASSERT_NE(cpu, nullptr);
        cpu->SetSourcePath(dir / "stat");
        WriteFile(dir / "stat", std::string(c.first) + cpus);
        cpu->MakeCheck();
        EXPECT_TRUE(f.client->Pushes().empty()) << c.name << ": the first check only primes the counters";
        WriteFile(dir / "stat", std::string(c.second) + cpus);
        cpu->MakeCheck();
        const auto values = f.TakePush();
        // Five shares and cpucount. The size is checked here because a case may list only some of
        // the shares.
        ASSERT_EQ(values.size(), 6u) << c.name;
        EXPECT_EQ(values.at("cpucount"), 3) << c.name;
        for (const auto& share : c.shares)
            EXPECT_EQ(Fixed(values.at(share.first)), share.second) << c.name << " " << share.first;
    }
}

TEST(CpuMon, IoWaitOnlyWhereTheKernelHasItsColumn)
{
    struct Case
    {
        const char* name;
        const char* first;
        const char* second;
        const char* user;
        const char* iowait; // null: the metric is off
    };
    // Without the fifth column the total is taken over four counters: deltas 2 0 0 2 of 4 give
    // user 50.00.
    const Case cases[] = {
        {"no I/O-wait column", "cpu 1 0 1 2\ncpu0 1 0 1 2\n", "cpu 3 0 1 4\ncpu0 3 0 1 4\n", "50.00", nullptr},
        // deltas 2 0 0 2 2 of 6
        {"the I/O-wait column and no more", "cpu  1 0 1 2 0\ncpu0 1 0 1 2 0\n", "cpu  3 0 1 4 2\ncpu0 3 0 1 4 2\n",
         "33.30", "33.30"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixture f;
        TempDir dir;
        auto cpu = f.Make<CpuMon>(Entry(kCpuKeys));
        ASSERT_NE(cpu, nullptr);
        cpu->SetSourcePath(dir / "stat");
        WriteFile(dir / "stat", c.first);
        cpu->MakeCheck();
        WriteFile(dir / "stat", c.second);
        cpu->MakeCheck();
        const auto values = f.TakePush();
        EXPECT_EQ(Fixed(values.at("user")), c.user);
        // The metric itself must be switched off, not just left out of this one push. Its position
        // comes from the monitor kind's own metric list.
        EXPECT_EQ(cpu->GetMetrics()[CpuMon::Kind.metrics->IndexOf("iowait")]->IsEnabled(), c.iowait != nullptr);
        if (c.iowait == nullptr)
        {
            EXPECT_EQ(values.count("iowait"), 0u);
        }
        else
        {
            EXPECT_EQ(Fixed(values.at("iowait")), c.iowait);
        }
    }
}

TEST(CpuMon, BadSourcesPushNothing)
{
    struct Case
    {
        const char* name;
        const char* text; // null: no file
        const char* logLine;
    };
    // An empty logLine means that only the missing push is checked. Those two cases do have a cpu0
    // line, so the CPU count succeeds and it is the all-CPU line that cannot be used.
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
        // Even a good source pushes nothing on the first check, so only a second one shows that
        // the bad source is the reason.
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
    // User falls by 50 while idle grows by 100, so the total still rises from 300 to 350. Looking
    // at the total alone would not notice the step back.
    WriteFile(dir / "stat", "cpu  50 0 100 200 0 0 0\ncpu0 1\n");
    cpu->MakeCheck();
    EXPECT_TRUE(f.client->Pushes().empty());
    // The rejected reading has become the new baseline: against it user and idle each grow by 10
    // of 20, which gives 50.00. Against the first reading user would still be 40 lower and nothing
    // would be pushed.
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
    // Read after the first check, so a line that differs from this one is also newer than what the
    // monitor has stored.
    const std::string seen = firstLine();
    ASSERT_TRUE(agenttest::WaitFor([&] { return firstLine() != seen; }));
    cpu->MakeCheck();
    const auto values = f.TakePush();
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ(values.at("cpucount"), static_cast<double>(::sysconf(_SC_NPROCESSORS_CONF)));
    const double sum = values.at("user") + values.at("nice") + values.at("system") + values.at("idle") +
                       values.at("iowait");
    // The sum is 0 when only columns outside the five shares have moved. Otherwise each share is
    // rounded to a tenth, an error of at most 0.05, so five of them stay within 0.25 of 100.
    EXPECT_TRUE(sum == 0 || (sum > 99.0 && sum < 101.0)) << sum;
}

TEST(CpuMon, UnknownMetricKeyIsRefused)
{
    Fixture f;
    // One unknown key refuses the whole monitor, although "user" is valid.
    EXPECT_EQ(f.Make<CpuMon>(Entry({"user", "steal"})), nullptr);
    EXPECT_TRUE(f.logger->Has("Wrong metric type (steal)"));
}

TEST(SystemMonitors, WrittenBackWithTheirType)
{
    Fixture f;
    // Only "user" is configured, yet the order check at the end looks for cpucount and iowait in
    // the output.
    auto cpu = f.Make<CpuMon>(Entry({"user"}));
    auto memory = f.Make<MemoryMon>(Entry({"cached"}));
    auto load = f.Make<LoadAvgMon>(Entry({"load1"}));
    ASSERT_TRUE(cpu && memory && load);
    JsonValue cpuJson(cpu->Serialize()), memoryJson(memory->Serialize()), loadJson(load->Serialize());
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
    // The values are in kB and are logged divided by 1024: 2048 kB appears as 2.00 and 1024 kB as
    // 1.00.
    WriteFile(dir / "meminfo", "MemTotal: 2048 kB\nMemFree: 1024 kB\nBuffers: 0 kB\nCached: 0 kB\n"
                               "SwapTotal: 0 kB\nSwapFree: 0 kB\n");
    WriteFile(dir / "loadavg", "0.10 0.20 0.30 1/100 200\n");
    auto memory = f.Make<MemoryMon>(Entry({"memfree"}));
    auto load = f.Make<LoadAvgMon>(Entry({"load1"}));
    // The disk monitor looks at the real root file system, so its figures are unknown and only the
    // start of its line is checked.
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
    // The check time varies, so the line is matched in two parts, before and after it.
    EXPECT_TRUE(f.logger->Has(", free: 1.00, total: 2.00, buffers: 0.00, cached: 0.00, swap-free: 0.00, swap-total: 0.00"));
    EXPECT_TRUE(f.logger->Has("(s-1) MakeCheck: LoadAvgMon"));
    EXPECT_TRUE(f.logger->Has(", lavg1: 0.10, lavg5: 0.20, lavg15: 0.30"));
    EXPECT_TRUE(f.logger->Has("(s-1) MakeCheck: DiskMon (/)"));
    EXPECT_TRUE(f.logger->Has("(s-1) Disk: check-time: "));
    EXPECT_TRUE(f.logger->Has("(s-1) MakeCheck: CpuMon"));

    // At level 0 none of these are written.
    auto quiet = std::make_shared<RecordingLogger>(0);
    // Built directly instead of through the fixture, to give it the level 0 logger. It reads the
    // same loadavg file that produced lines above, so an empty log is due to the level.
    auto silent = std::make_unique<LoadAvgMon>(f.client, quiet);
    JsonValue entry(Entry({"load1"}));
    ASSERT_TRUE(silent->Init(entry.get()));
    silent->SetSourcePath(dir / "loadavg");
    silent->MakeCheck();
    EXPECT_TRUE(quiet->Lines().empty());
}
