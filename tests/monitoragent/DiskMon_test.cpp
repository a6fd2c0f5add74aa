#include "MonitorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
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
    disk->MakeCheck();
    const auto values = f.TakePush();
    ASSERT_EQ(values.size(), 2u);

    // Independent witnesses: python's statvfs and df, both in bytes.
    std::istringstream peer(Capture("/usr/bin/python3 -c \"import os; s=os.statvfs('" + dir.Path() +
                                "'); print(s.f_frsize*s.f_blocks, s.f_frsize*s.f_bavail)\""));
    double totalBytes = 0, freeBytes = 0;
    ASSERT_TRUE(peer >> totalBytes >> freeBytes);
    EXPECT_EQ(Fixed(values.at("total")), Fixed(totalBytes / 1048576.0));
    EXPECT_NEAR(values.at("free"), freeBytes / 1048576.0, 64.0); // others write meanwhile

    std::istringstream df(Capture("df -B1 --output=size,avail '" + dir.Path() + "' | tail -n 1"));
    double dfSize = 0, dfAvail = 0;
    ASSERT_TRUE(df >> dfSize >> dfAvail);
    EXPECT_EQ(Fixed(values.at("total")), Fixed(dfSize / 1048576.0));
    EXPECT_NEAR(values.at("free"), dfAvail / 1048576.0, 64.0);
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
