#include "MonitorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

using agenttest::TempDir;
using agenttest::WriteFile;
using monitortest::Entry;
using monitortest::Fixed;
using monitortest::Fixture;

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
        auto load = f.Make<LoadAvgMon>(Entry({"load1", "LOAD5", "Load15"}));
        ASSERT_NE(load, nullptr);
        const std::string before = kernelFigures();
        load->MakeCheck();
        const std::string after = kernelFigures();
        const auto values = f.TakePush();
        ASSERT_EQ(values.size(), 3u);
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
    EXPECT_EQ(Fixed(values.at("load15")), "3.12");
    EXPECT_EQ(values.count("load5"), 0u);
}
