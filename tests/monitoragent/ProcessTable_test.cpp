// The process table the process sensors share, over a folder made like
// /proc: without events it lists the folder at most every 30 s and reads
// nothing between; with events it reads what they name and lists only at
// the start, for a new name and after a loss. A sensor counts only what the
// stat file of a process still names.

#include "AgentTestSupport.h"
#include "MonitorTestSupport.h"

#include "monitoragent/ProcessMon.h"
#include "monitoragent/ProcessTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using agenttest::TempDir;
using agenttest::WriteFile;
using Clock = ProcessTable::Clock;

namespace
{
// A process folder with its name in "comm" and a "stat" and "statm" that the
// sensor can measure: one MiB resident, so that a sum counts the processes.
void Process(const TempDir& root, int pid, const std::string& name)
{
    const std::string folder = root / std::to_string(pid);
    ::mkdir(folder.c_str(), 0755);
    WriteFile(folder + "/comm", name + "\n");
    WriteFile(folder + "/stat", std::to_string(pid) + " (" + name +
                                    ") S 1 1 1 0 -1 4194560 100 0 0 0 10 0 0 0 20 0 1 0 5000 1048576 1 "
                                    "18446744073709551615 1 1 0 0\n");
    const long page = ::sysconf(_SC_PAGESIZE);
    WriteFile(folder + "/statm", "10 " + std::to_string(1048576 / page) + " 1 1 0 1 0\n");
}

// The id's folder replaced by another one, as for an id the kernel gives
// anew: the old folder stays, under a name no listing takes.
void Replace(const TempDir& root, int pid, const std::string& name)
{
    const std::string folder = root / std::to_string(pid);
    std::filesystem::rename(folder, folder + ".old" + std::to_string(::rand()));
    Process(root, pid, name);
}

// The same folder, another program: what an exec leaves.
void Exec(const TempDir& root, int pid, const std::string& name)
{
    std::filesystem::remove_all(root / std::to_string(pid));
    Process(root, pid, name);
}

// What the kernel would have reported, handed over at the next drain.
using Report = IProcessEvents::Report;
using Kind = Report::Kind;
struct Script
{
    std::vector<Report> pending;
    bool lost = false;
};

class ScriptedEvents : public IProcessEvents
{
public:
    explicit ScriptedEvents(Script& script) : m_script(script) {}
    bool Drain(const Touched& touched) override
    {
        for (const auto& report : m_script.pending)
            touched(report);
        m_script.pending.clear();
        const bool complete = !m_script.lost;
        m_script.lost = false;
        return complete;
    }

private:
    Script& m_script;
};

struct TableFixture
{
    explicit TableFixture(bool events = false)
        : table(
              root.Path(), [this] { return now; },
              events ? std::make_unique<ScriptedEvents>(script) : std::unique_ptr<IProcessEvents>())
    {
    }

    std::vector<int32_t> Find(const std::string& name)
    {
        std::vector<int32_t> ids;
        EXPECT_TRUE(table.Find(name, ids)) << name;
        return ids;
    }

    TempDir root;
    Script script;
    Clock::time_point now = Clock::now();
    ProcessTable table;
};

using Ids = std::vector<int32_t>;
} // namespace

// Without events: between two listings nothing is read, so a new process,
// one that executed another program and an id given anew are seen at the
// first lookup 30 s after the last listing; a name watched anew is listed
// at once.
TEST(ProcessTable, ListsTheRootAtMostEvery30sWithoutEvents)
{
    TableFixture f;
    Process(f.root, 100, "keep");
    Process(f.root, 200, "other");
    Process(f.root, 300, "keep");
    f.table.Watch("keep");
    EXPECT_EQ(f.Find("keep"), (Ids{100, 300}));

    Process(f.root, 101, "keep");
    std::filesystem::remove_all(f.root / "100");
    Exec(f.root, 200, "keep");
    Replace(f.root, 300, "stranger");
    f.now += ProcessTable::ListEvery - std::chrono::seconds(1);
    EXPECT_EQ(f.Find("keep"), (Ids{100, 300})) << "read between listings";
    f.now += std::chrono::seconds(1);
    EXPECT_EQ(f.Find("keep"), (Ids{101, 200})) << "new, exec'd, ended and given anew";

    Process(f.root, 400, "late");
    f.table.Watch("late");
    EXPECT_EQ(f.Find("late"), Ids{400}) << "a name watched anew";
    std::vector<int32_t> ids;
    EXPECT_FALSE(f.table.Find("unwatched", ids));
    f.table.Unwatch("late");
    EXPECT_FALSE(f.table.Find("late", ids));
}

// With events: what they name is read at the next lookup, however young
// the listing; a process they never named is not seen, since nothing is
// listed, until events are lost: then the root is listed, at most every
// 30 s.
TEST(ProcessTable, FollowsTheEventsAndListsOnlyAfterALoss)
{
    TableFixture f(true);
    Process(f.root, 100, "keep");
    Process(f.root, 200, "other");
    f.table.Watch("keep");
    EXPECT_EQ(f.Find("keep"), Ids{100});

    Process(f.root, 150, "keep"); // never named by an event
    Process(f.root, 101, "keep");
    Exec(f.root, 200, "keep");
    f.script.pending = {{Kind::Began, 101, 100}, {Kind::Executed, 200, 0}};
    EXPECT_EQ(f.Find("keep"), (Ids{100, 101, 200})) << "a fork and an exec";
    std::filesystem::remove_all(f.root / "101");
    Exec(f.root, 100, "renamed");
    f.script.pending = {{Kind::Ended, 101, 0}, {Kind::Renamed, 100, 0}};
    EXPECT_EQ(f.Find("keep"), Ids{200}) << "an end and a rename";
    f.now += std::chrono::hours(1);
    EXPECT_EQ(f.Find("keep"), Ids{200}) << "listed with events";

    f.script.lost = true;
    EXPECT_EQ(f.Find("keep"), (Ids{150, 200})) << "listed after a loss";
    Process(f.root, 151, "keep");
    f.script.lost = true;
    f.now += ProcessTable::ListEvery - std::chrono::seconds(1);
    EXPECT_EQ(f.Find("keep"), (Ids{150, 200})) << "a second loss within 30 s";
    f.now += std::chrono::seconds(1);
    EXPECT_EQ(f.Find("keep"), (Ids{150, 151, 200}));

    // More processes named between two lookups than the table keeps count
    // as a loss.
    Process(f.root, 152, "keep");
    f.now += ProcessTable::ListEvery;
    for (int32_t pid = 10000; pid < 15000; ++pid)
        f.script.pending.push_back({Kind::Executed, pid, 0});
    EXPECT_EQ(f.Find("keep"), (Ids{150, 151, 152, 200}));
}

// A child takes its maker's name: it is read when that name may be watched
// (its maker is, or is itself new, or another thread than the maker's first
// made it), else only once it executes a program. One that began and ended
// between two lookups is not read. (The folders say "keep" throughout, so
// that a read shows.)
TEST(ProcessTable, ReadsWhatTheEventsNameOnlyWhereItMayMatter)
{
    TableFixture f(true);
    Process(f.root, 100, "keep");
    Process(f.root, 200, "other");
    f.table.Watch("keep");
    EXPECT_EQ(f.Find("keep"), Ids{100});
    for (const int pid : {300, 301, 302, 303, 304})
        Process(f.root, pid, "keep");
    f.script.pending = {
        {Kind::Began, 300, 100}, // of a watched process
        {Kind::Began, 301, 300}, // of one new since the last lookup
        {Kind::Began, 302, 0},   // made by another thread
        {Kind::Began, 303, 200}, // of an unwatched process
        {Kind::Executed, 304, 0}, {Kind::Ended, 304, 0},
    };
    EXPECT_EQ(f.Find("keep"), (Ids{100, 300, 301, 302}));
    f.script.pending = {{Kind::Executed, 303, 0}};
    EXPECT_EQ(f.Find("keep"), (Ids{100, 300, 301, 302, 303}));
}

// A sensor reads the stat file of each process the table holds: one that
// ended drops out at that check, and so does one whose id went to a
// process of another name, which the table then files under that name.
// Without events a new process is counted from the first check 30 s after
// the last listing.
TEST(ProcessTable, SensorCountsWhatTheStatFilesStillName)
{
    TableFixture f;
    Process(f.root, 400, "db");
    Process(f.root, 401, "db");
    monitortest::Fixture sensors;
    auto monitor = sensors.Make<ProcessMon>(
        R"({"name":"procs","sensorId":"s-p","frequency":10,"processname":"db","metrics":[{"key":"rss","name":"Rss","id":"m-rss"}]})");
    ASSERT_NE(monitor, nullptr);
    monitor->SetProcRoot(f.root.Path());
    monitor->SetProcessTable(std::shared_ptr<ProcessTable>(&f.table, [](ProcessTable*) {}));
    f.table.Watch("cache");
    size_t errors = 0;
    auto residentMiB = [&]
    {
        monitor->MakeCheck();
        errors = sensors.client->Errors().size();
        const auto values = sensors.TakePush();
        return values.empty() ? 0.0 : values.at("rss");
    };
    EXPECT_DOUBLE_EQ(residentMiB(), 2.0);

    std::filesystem::remove_all(f.root / "400");
    Process(f.root, 402, "db");
    Process(f.root, 403, "db");
    EXPECT_DOUBLE_EQ(residentMiB(), 1.0) << "ended";
    EXPECT_EQ(f.Find("db"), Ids{401}) << "the table forgets the ended one";
    Replace(f.root, 401, "cache");
    EXPECT_DOUBLE_EQ(residentMiB(), 0.0) << "an id given anew";
    EXPECT_EQ(errors, 1u) << "not running";
    EXPECT_EQ(f.Find("cache"), Ids{401}) << "filed under the stat file's name";

    f.now += ProcessTable::ListEvery;
    WriteFile(f.root / "403/stat", "");
    EXPECT_DOUBLE_EQ(residentMiB(), 1.0) << "new, from the next listing";
    EXPECT_EQ(f.Find("db"), (Ids{402, 403})) << "a stat file read empty once is no end";
}
