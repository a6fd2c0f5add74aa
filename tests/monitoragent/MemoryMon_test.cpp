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
[[maybe_unused]] std::string Entry(const std::vector<std::string>& keys, const std::string& extra = "")
{
    std::string metrics;
    for (const auto& key : keys)
        metrics += std::string(metrics.empty() ? "" : ",") + R"({"key":")" + key + R"(","name":")" + key +
                   R"(","id":"m-)" + key + R"("})";
    return R"({"name":"sensor","sensorId":"s-1","frequency":60,)" + extra + R"("metrics":[)" + metrics + "]}";
}

[[maybe_unused]] std::string Fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

struct Fixture
{
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();

    template <typename Monitor>
    std::unique_ptr<Monitor> Make(const std::string& entry)
    {
        auto monitor = std::make_unique<Monitor>(client, logger);
        JsonValue json(entry);
        if (!monitor->Init(json.get()))
            return nullptr;
        return monitor;
    }

    // The values of the only push since the last call, by metric key.
    std::map<std::string, double> TakePush()
    {
        std::map<std::string, double> values;
        const auto pushes = client->Pushes();
        client->Clear();
        if (pushes.size() != 1)
            return values;
        for (const auto& value : pushes[0].values)
            values[value.metricId.substr(2)] = value.type == 1 ? static_cast<double>(value.intValue) : value.doubleValue;
        return values;
    }
};

const std::vector<std::string> kCpuKeys = {"cpucount", "user", "nice", "system", "idle", "iowait"};
const std::vector<std::string> kMemoryKeys = {"memfree", "memtotal", "swapfree", "swaptotal", "buffers", "cached"};
} // namespace

TEST(MemoryMon, FiguresFromAFixture)
{
    Fixture f;
    TempDir dir;
    auto memory = f.Make<MemoryMon>(Entry(kMemoryKeys));
    ASSERT_NE(memory, nullptr);
    memory->SetSourcePath(dir / "meminfo");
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
    EXPECT_EQ(Fixed(values.at("swaptotal")), "-1.00");
    EXPECT_EQ(Fixed(values.at("cached")), "-1.00");
    EXPECT_EQ(Fixed(values.at("memtotal")), "2.00");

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
    const std::string peer =
        Capture("/usr/bin/python3 -c \"print('%.2f' % (int(open('/proc/meminfo').read().split('MemTotal:')[1].split()[0]) / 1024.0))\"");
    EXPECT_EQ(Fixed(values.at("memtotal")) + "\n", peer);
}
