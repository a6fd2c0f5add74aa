/*
 * Checks how memory figures get from a meminfo text to the client. A test builds the monitor
 * through the fixture, may point it at a file in a temporary directory, runs MakeCheck and picks
 * up the result with TakePush. The source is read during MakeCheck, so path and file must be in
 * place before that call. Two tests set no path and so run on the monitor's default source.
 */
#include "MonitorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

using agenttest::Capture;
using agenttest::TempDir;
using agenttest::WriteFile;
using monitortest::Entry;
using monitortest::Fixed;
using monitortest::Fixture;
using monitortest::kMemoryKeys;

TEST(MemoryMon, FiguresFromAFixture)
{
    Fixture f;
    TempDir dir;
    auto memory = f.Make<MemoryMon>(Entry(kMemoryKeys));
    ASSERT_NE(memory, nullptr);
    memory->SetSourcePath(dir / "meminfo");
    // The kB figures are pushed divided by 1024: 8388608 / 1024 = 8192.00. MemAvailable and
    // SwapCached have no metric, hence six values from eight lines.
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
    // "SwapCached:" is no "Cached:" line.
    WriteFile(dir / "meminfo", "MemTotal: 2048 kB\nMemFree: 1024 kB\nSwapCached: 512 kB\n");
    memory->MakeCheck();
    auto values = f.TakePush();
    // A label that is absent still yields a value, -1.00, so its key stays in the push.
    EXPECT_EQ(Fixed(values.at("swaptotal")), "-1.00");
    EXPECT_EQ(Fixed(values.at("cached")), "-1.00");
    EXPECT_EQ(Fixed(values.at("memtotal")), "2.00");

    memory->SetSourcePath(dir / "gone");
    memory->MakeCheck();
    WriteFile(dir / "empty", "");
    memory->SetSourcePath(dir / "empty");
    memory->MakeCheck();
    // TakePush has already removed the first push, so an empty list means that neither the missing
    // nor the empty file led to one.
    EXPECT_TRUE(f.client->Pushes().empty());
}

TEST(MemoryMon, OnlyNamedMetricsArePushed)
{
    Fixture f;
    auto memory = f.Make<MemoryMon>(Entry({"memfree"}));
    ASSERT_NE(memory, nullptr);
    const auto metrics = memory->GetMetrics();
    // Every metric is there, each at the place the check sets its value; only the named one is on.
    const std::vector<std::string> keys = {"memfree", "memtotal", "swapfree", "swaptotal", "buffers", "cached"};
    ASSERT_EQ(metrics.size(), keys.size());
    for (size_t i = 0; i < metrics.size(); ++i)
    {
        EXPECT_EQ(metrics[i]->GetKey(), keys[i]);
        EXPECT_EQ(metrics[i]->IsEnabled(), keys[i] == "memfree") << keys[i];
    }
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
    // Python divides the kernel's kB figure by 1024 and prints two decimals; print ends the line,
    // hence the newline added to the pushed text below.
    const std::string peer =
        Capture("/usr/bin/python3 -c \"print('%.2f' % (int(open('/proc/meminfo').read().split('MemTotal:')[1].split()[0]) / 1024.0))\"");
    EXPECT_EQ(Fixed(values.at("memtotal")) + "\n", peer);
}
