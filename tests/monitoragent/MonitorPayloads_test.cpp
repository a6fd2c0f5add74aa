// What the cloud reads: for fixed inputs, each monitor's push is the payload
// recorded here, byte for byte (number forms included).

#include "MonitorTestSupport.h"

#include "monitoragent/PluginMon.h"
#include "monitoragent/ProcessMon.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <sys/statvfs.h>

using agenttest::TempDir;
using agenttest::WriteFile;
using monitortest::Entry;
using monitortest::Fixture;

namespace
{
// The same per-core lines go into both snapshots, so only the total line above them changes; their
// number, three, is the cpucount in the payload.
const char* const kCpus = "cpu0 1 2 3 4 5 6 7 0 0 0\ncpu1 1 2 3 4 5 6 7 0 0 0\ncpu2 1 2 3 4 5 6 7 0 0 0\n";

// Load is a difference between two readings, so the file is written and checked twice. The test
// accepts exactly one push, so the first check must only store its reading. From the second, user
// is 60 / 300 = 20.0 and idle 200 / 300 = 66.7, rounded to one decimal.
void CheckCpu(Fixture& f, const TempDir& dir)
{
    auto cpu = f.Make<CpuMon>(Entry({"cpucount", "user", "nice", "system", "idle", "iowait"}));
    // A failed assertion leaves only this helper; the test body then goes on and fails on the
    // missing push.
    ASSERT_NE(cpu, nullptr);
    cpu->SetSourcePath(dir / "stat");
    WriteFile(dir / "stat", std::string("cpu  100 20 30 800 50 5 5 0 0 0\n") + kCpus);
    cpu->MakeCheck();
    // deltas 60 0 20 200 20 of 300, and 1 of 3 for the halves
    WriteFile(dir / "stat", std::string("cpu  160 20 50 1000 70 99 99 0 0 0\n") + kCpus);
    cpu->MakeCheck();
}

// The kB figures are divided by 1024 and rounded to two decimals: 123457 / 1024 = 120.563 gives
// 120.56. SwapFree is 1 kB below SwapTotal, yet both round to 2048.0.
void CheckMemory(Fixture& f, const TempDir& dir)
{
    auto memory = f.Make<MemoryMon>(Entry({"memfree", "memtotal", "swapfree", "swaptotal", "buffers", "cached"}));
    ASSERT_NE(memory, nullptr);
    memory->SetSourcePath(dir / "meminfo");
    // SwapCached must not be taken for Cached: its 5 kB would give 0.0 instead of 759.55.
    WriteFile(dir / "meminfo", "MemTotal:        8041236 kB\nMemFree:          123457 kB\n"
                               "Buffers:           10241 kB\nCached:           777777 kB\n"
                               "SwapCached:            5 kB\nSwapTotal:       2097148 kB\nSwapFree:        2097147 kB\n");
    memory->MakeCheck();
}

void CheckLoad(Fixture& f, const TempDir& dir)
{
    auto load = f.Make<LoadAvgMon>(Entry({"load1", "load5", "load15"}));
    ASSERT_NE(load, nullptr);
    load->SetSourcePath(dir / "loadavg");
    WriteFile(dir / "loadavg", "0.52 1.07 12.30 2/345 6789\n");
    load->MakeCheck();
}

void CheckDisk(Fixture& f, const TempDir& dir)
{
    // The extra text needs its trailing comma, because Entry puts it directly before the "metrics"
    // key.
    auto disk = f.Make<DiskMon>(Entry({"total", "free"}, R"("drivePath":")" + dir.Path() + R"(",)"));
    ASSERT_NE(disk, nullptr);
    // The stub stands in for the real file system, whose sizes would differ from one machine to
    // the next.
    disk->SetFileSystemQuery([](const char*, struct statvfs* info) {
        *info = {};
        // With 4096-byte blocks, 256 blocks make one MB: 7654321 / 256 = 29899.69 total and
        // 1234567 / 256 = 4822.53 free.
        info->f_frsize = 4096;
        info->f_blocks = 7654321;
        // Free space comes from f_bavail; f_bfree stays zero, so reading that field instead would
        // show up as 0.0.
        info->f_bavail = 1234567;
        return 0;
    });
    disk->MakeCheck();
}

void CheckProcess(Fixture& f, const TempDir& dir)
{
    auto process = f.Make<ProcessMon>(
        R"({"name":"procs","sensorId":"s-1","frequency":60,"processname":"fam","metrics":[)"
        R"({"key":"cpu","name":"cpu","id":"m-cpu"},{"key":"rss","name":"rss","id":"m-rss"},)"
        R"({"key":"vsize","name":"vsize","id":"m-vsize"}]})");
    ASSERT_NE(process, nullptr);
    process->SetProcRoot(dir.Path());
    // The folder plays the part of /proc/100, and "fam" in its stat line matches the entry's
    // processname.
    const std::string folder = dir / "100";
    ::mkdir(folder.c_str(), 0755);
    // 3000 pages resident, 123456789 bytes virtual; first measurement: no CPU share yet.
    WriteFile(folder + "/stat", "100 (fam) S 1 1 1 0 -1 4194560 100 0 0 0 10 0 0 0 20 0 1 0 5000 123456789 3000 "
                                "18446744073709551615 1 1 0 0\n");
    // The size here, 10 pages, disagrees with stat on purpose of the result: vsize must be
    // 123456789 / 1048576 = 117.74, from stat. Resident memory is 3000 pages of 4096 bytes, 11.72
    // MB.
    WriteFile(folder + "/statm", "10 3000 1 1 0 1 0\n");
    process->MakeCheck();
}

void CheckPlugin(Fixture& f, const TempDir& dir)
{
    const std::string script = dir / "plugin.sh";
    WriteFile(script, "#!/bin/sh\nprintf '{\"i\": 42, \"d\": 7.25, \"b\": \"True\", \"s\": \"up\", \"u\": 99.5}'\n");
    ::chmod(script.c_str(), 0755);
    // The declared valueType shapes the output: the string "True" is sent as the bare boolean
    // true, and 42 stays an integer. The last metric has a unit but no valueType, and its 99.5
    // still goes out as a number.
    auto plugin = f.Make<PluginMon>(
        R"({"name":"p","sensorId":"s-1","frequency":60,"monitoringService":"pluginmon","pluginPath":")" + script +
        R"(","metrics":[)"
        R"({"key":"i","name":"I","id":"m-i","valueType":"integer","valueAnnotation":"n"},)"
        R"({"key":"d","name":"D","id":"m-d","valueType":"double","valueAnnotation":"x"},)"
        R"({"key":"b","name":"B","id":"m-b","valueType":"boolean","valueAnnotation":"y"},)"
        R"({"key":"s","name":"S","id":"m-s","valueType":"string","valueAnnotation":"z"},)"
        R"({"key":"u","name":"U","id":"m-u","valueUnit":"NoSI_Percent"}]})");
    ASSERT_NE(plugin, nullptr);
    plugin->MakeCheck();
}
} // namespace

TEST(MonitorPayloads, FixedInputsGiveTheRecordedPayload)
{
    struct Case
    {
        const char* monitor;
        std::function<void(Fixture&, const TempDir&)> check;
        // Doubles appear with up to 17 significant digits, so a rounded 6.7 reads
        // 6.7000000000000002.
        const char* payload;
    };
    const Case cases[] = {
        {"cpumon", CheckCpu,
         R"({ "metrics": [ { "metricId": "m-cpucount", "value": 3 }, { "metricId": "m-user", "value": 20.0 }, )"
         R"({ "metricId": "m-nice", "value": 0.0 }, { "metricId": "m-system", "value": 6.7000000000000002 }, )"
         R"({ "metricId": "m-idle", "value": 66.700000000000003 }, )"
         R"({ "metricId": "m-iowait", "value": 6.7000000000000002 } ] })"},
        {"memorymon", CheckMemory,
         R"({ "metrics": [ { "metricId": "m-memfree", "value": 120.56 }, )"
         R"({ "metricId": "m-memtotal", "value": 7852.7700000000004 }, { "metricId": "m-swapfree", "value": 2048.0 }, )"
         R"({ "metricId": "m-swaptotal", "value": 2048.0 }, { "metricId": "m-buffers", "value": 10.0 }, )"
         R"({ "metricId": "m-cached", "value": 759.54999999999995 } ] })"},
        {"loadavgmon", CheckLoad,
         R"({ "metrics": [ { "metricId": "m-load1", "value": 0.52000000000000002 }, )"
         R"({ "metricId": "m-load5", "value": 1.0700000000000001 }, )"
         R"({ "metricId": "m-load15", "value": 12.300000000000001 } ] })"},
        {"diskmon", CheckDisk,
         R"({ "metrics": [ { "metricId": "m-total", "value": 29899.689999999999 }, )"
         R"({ "metricId": "m-free", "value": 4822.5299999999997 } ] })"},
        {"processmon", CheckProcess,
         R"({ "metrics": [ { "metricId": "m-cpu", "value": 0.0 }, { "metricId": "m-rss", "value": 11.720000000000001 }, )"
         R"({ "metricId": "m-vsize", "value": 117.73999999999999 } ] })"},
        {"pluginmon", CheckPlugin,
         R"({ "metrics": [ { "metricId": "m-i", "value": 42 }, { "metricId": "m-d", "value": 7.25 }, )"
         R"({ "metricId": "m-b", "value": true }, { "metricId": "m-s", "value": "up" }, )"
         R"({ "metricId": "m-u", "value": 99.5 } ] })"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.monitor);
        // A new client for each case keeps earlier pushes out of the count. The fixture shares
        // ownership of it, so the pushes can still be read after the helper has destroyed its
        // monitor.
        Fixture f;
        TempDir dir;
        c.check(f, dir);
        const auto pushes = f.client->Pushes();
        // Guards the index below; a failure here ends the whole test, including the cases still to
        // come.
        ASSERT_EQ(pushes.size(), 1u);
        EXPECT_EQ(pushes[0].payload, c.payload);
    }
}
