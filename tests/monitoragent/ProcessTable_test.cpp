// The process table the process sensors share: one walk of a process root
// (a folder made like /proc) serves them, names are read for new ids and again
// after a while, and a check passes over an id that names another process now.

#include "AgentTestSupport.h"
#include "MonitorTestSupport.h"

#include "monitoragent/ProcessMon.h"
#include "monitoragent/ProcessTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

using agenttest::TempDir;
using agenttest::WriteFile;
using Clock = ProcessTable::Clock;

namespace
{
// A process folder with its name in "comm" and a "stat" and "statm" that the
// sensor can measure.
void Process(const TempDir& root, int pid, const std::string& name)
{
    const std::string folder = root / std::to_string(pid);
    ::mkdir(folder.c_str(), 0755);
    WriteFile(folder + "/comm", name + "\n");
    WriteFile(folder + "/stat", std::to_string(pid) + " (" + name +
                                    ") S 1 1 1 0 -1 4194560 100 0 0 0 10 0 0 0 20 0 1 0 5000 1048576 1 "
                                    "18446744073709551615 1 1 0 0\n");
    WriteFile(folder + "/statm", "10 1 1 1 0 1 0\n");
}

// The id's folder replaced by another one (another inode), as for an id the
// kernel gives anew: the old folder stays, under a name no walk takes.
void Replace(const TempDir& root, int pid, const std::string& name)
{
    const std::string folder = root / std::to_string(pid);
    std::filesystem::rename(folder, folder + ".old");
    Process(root, pid, name);
}

struct TableFixture
{
    TempDir root;
    Clock::time_point now = Clock::now();
    ProcessTable table{root.Path(), [this] { return now; }};

    std::vector<int32_t> Find(const std::string& name, Clock::duration maxAge = Clock::duration::zero())
    {
        std::vector<int32_t> ids;
        EXPECT_TRUE(table.Find(name, maxAge, ids));
        return ids;
    }
};

std::string SensorEntry(const std::string& processName, int frequency)
{
    return R"({"name":"procs","sensorId":"s-p","frequency":)" + std::to_string(frequency) + R"(,"processname":")" +
           processName + R"(","metrics":[{"key":"rss","name":"Rss","id":"m-rss"}]})";
}
} // namespace

// New ids are matched, ended ones drop out, an id given anew to a process
// of another name does not match, and one that execs another program is
// matched under its new name once the names are read again.
TEST(ProcessTable, FollowsTheProcessesOfTheRoot)
{
    TableFixture f;
    Process(f.root, 100, "keep");
    Process(f.root, 200, "other");
    EXPECT_EQ(f.Find("keep"), std::vector<int32_t>{100});

    Process(f.root, 101, "keep");
    std::filesystem::remove_all(f.root / "100");
    EXPECT_EQ(f.Find("keep"), std::vector<int32_t>{101}) << "new and ended";

    Replace(f.root, 101, "stranger");
    EXPECT_TRUE(f.Find("keep").empty()) << "an id given anew";
    EXPECT_EQ(f.Find("stranger"), std::vector<int32_t>{101});

    // The same folder, another program: the old name stands until the names
    // are read again, every RenameAfter (the first time of an id sooner, so
    // that the ids a walk met first are not all read again in one walk).
    f.now += ProcessTable::RenameAfter;
    EXPECT_EQ(f.Find("other"), std::vector<int32_t>{200});
    WriteFile(f.root / "200/comm", "keep\n");
    f.now += ProcessTable::RenameAfter - std::chrono::seconds(1);
    EXPECT_EQ(f.Find("other"), std::vector<int32_t>{200});
    f.now += std::chrono::seconds(1);
    EXPECT_EQ(f.Find("keep"), std::vector<int32_t>{200}) << "exec'd";
    EXPECT_TRUE(f.Find("other").empty());
}

// A walk serves every lookup while it is young enough for it; an older one
// is walked anew.
TEST(ProcessTable, OneWalkServesTheLookupsWhileItIsYoungEnough)
{
    TableFixture f;
    Process(f.root, 300, "svc");
    EXPECT_EQ(f.Find("svc"), std::vector<int32_t>{300});
    Process(f.root, 301, "svc");
    f.now += std::chrono::milliseconds(400);
    EXPECT_EQ(f.Find("svc", std::chrono::milliseconds(500)), std::vector<int32_t>{300});
    f.now += std::chrono::milliseconds(200);
    std::vector<int32_t> ids = f.Find("svc", std::chrono::milliseconds(500));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{300, 301}));
}

// Process sensors with one table: after each one's first check, one walk
// serves all of them for half a period; a check passes over an id whose stat
// file names another process by now (an id given anew since the walk), and
// the table learns the new name.
TEST(ProcessTable, SensorsShareAWalkAndCheckTheNamesOfWhatTheyMeasure)
{
    TableFixture f;
    Process(f.root, 400, "db");
    monitortest::Fixture sensors;
    std::vector<std::shared_ptr<ProcessMon>> monitors;
    for (int i = 0; i < 3; ++i)
    {
        monitors.push_back(sensors.Make<ProcessMon>(SensorEntry("db", 10)));
        ASSERT_NE(monitors.back(), nullptr);
        monitors.back()->SetProcRoot(f.root.Path());
        monitors.back()->SetProcessTable(std::shared_ptr<ProcessTable>(&f.table, [](ProcessTable*) {}));
        monitors.back()->MakeCheck();
    }
    ASSERT_EQ(sensors.client->Pushes().size(), 3u);
    sensors.client->Clear();

    // Within half the period the walk stands for all three: a process that
    // started since is not seen, one whose id went to another program is
    // not measured.
    Process(f.root, 401, "db");
    Replace(f.root, 400, "cache");
    f.now += std::chrono::seconds(4);
    for (const auto& monitor : monitors)
        monitor->MakeCheck();
    EXPECT_TRUE(sensors.client->Pushes().empty());
    EXPECT_EQ(sensors.client->Errors().size(), 3u);
    std::vector<int32_t> ids;
    ASSERT_TRUE(f.table.Find("cache", std::chrono::hours(1), ids));
    EXPECT_EQ(ids, std::vector<int32_t>{400}) << "the stat file's name was taken";

    f.now += std::chrono::seconds(2);
    monitors[0]->MakeCheck();
    EXPECT_EQ(sensors.client->Pushes().size(), 1u) << "the new process, after half a period";
}
