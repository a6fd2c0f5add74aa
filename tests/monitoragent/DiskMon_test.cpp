#include "MonitorTestSupport.h"

#include "tests/support/BestOf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

using agenttest::Capture;
using agenttest::JsonValue;
using agenttest::TempDir;
using monitortest::Entry;
using monitortest::Fixed;
using monitortest::Fixture;

TEST(DiskMon, FiguresInMegabytesAgreeWithStatvfsAndDf)
{
    Fixture f;
    TempDir dir;
    auto disk = f.Make<DiskMon>(Entry({"total", "free"}, R"("drivePath":")" + dir.Path() + R"(",)"));
    ASSERT_NE(disk, nullptr);
    struct Seen
    {
        std::map<std::string, double> values;
        double totalBytes = 0, freeBytes = 0, dfSize = 0, dfAvail = 0;
    };
    // Independent witnesses: python's statvfs and df, both in bytes, read
    // right after the check. Others write to the file system meanwhile, the
    // more the busier the machine: a check whose free figure the witnesses
    // do not confirm is made again, a few times at most.
    const auto check = [&] {
        Seen seen;
        disk->MakeCheck();
        seen.values = f.TakePush();
        std::istringstream peer(Capture("/usr/bin/python3 -c \"import os; s=os.statvfs('" + dir.Path() +
                                        "'); print(s.f_frsize*s.f_blocks, s.f_frsize*s.f_bavail)\""));
        peer >> seen.totalBytes >> seen.freeBytes;
        std::istringstream df(Capture("df -B1 --output=size,avail '" + dir.Path() + "' | tail -n 1"));
        df >> seen.dfSize >> seen.dfAvail;
        return seen;
    };
    const auto confirmed = [](const Seen& seen) {
        const auto free = seen.values.find("free");
        return free != seen.values.end() && std::abs(free->second - seen.freeBytes / 1048576.0) <= 64.0 &&
               std::abs(free->second - seen.dfAvail / 1048576.0) <= 64.0;
    };
    const Seen seen = testtime::BestOf(3, check, confirmed);
    const auto& values = seen.values;
    ASSERT_EQ(values.size(), 2u);
    ASSERT_GT(seen.totalBytes, 0);
    EXPECT_EQ(Fixed(values.at("total")), Fixed(seen.totalBytes / 1048576.0));
    EXPECT_NEAR(values.at("free"), seen.freeBytes / 1048576.0, 64.0);
    ASSERT_GT(seen.dfSize, 0);
    EXPECT_EQ(Fixed(values.at("total")), Fixed(seen.dfSize / 1048576.0));
    EXPECT_NEAR(values.at("free"), seen.dfAvail / 1048576.0, 64.0);
}

TEST(DiskMon, MissingDriveIsLoggedAndNothingPushed)
{
    Fixture f;
    auto disk = f.Make<DiskMon>(Entry({"total", "free"}, R"("drivePath":"/no/such/drive",)"));
    ASSERT_NE(disk, nullptr);
    disk->MakeCheck();
    disk->MakeCheck();
    EXPECT_TRUE(f.client->Pushes().empty());
    EXPECT_EQ(f.logger->Count("(s-1) MakeCheck: DiskMon: Drive: /no/such/drive not found"), 2u);
}

TEST(DiskMon, EntryKeys)
{
    struct Case
    {
        const char* extra;
        const char* logLine;
    };
    const Case cases[] = {{"", "No \"drivePath\" key in the sensor"},
                          {R"("drivePath":null,)", "key \"drivePath\" has wrong value"}};
    for (const auto& c : cases)
    {
        Fixture f;
        EXPECT_EQ(f.Make<DiskMon>(Entry({"total"}, c.extra)), nullptr);
        EXPECT_TRUE(f.logger->Has(c.logLine)) << c.extra;
    }
    Fixture f;
    auto disk = f.Make<DiskMon>(Entry({"FREE"}, R"("drivePath":"/",)"));
    ASSERT_NE(disk, nullptr);
    JsonValue written(disk->Serialize());
    EXPECT_NE(written.Text().find(R"("monitoringService":"diskmon","drivePath":"\/","metrics":[)"), std::string::npos)
        << written.Text();
}
