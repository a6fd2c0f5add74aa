#include "AgentTestSupport.h"
#include "MonitorTestSupport.h"

#include "monitoragent/ProcessEvents.h"
#include "monitoragent/ProcessMon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <poll.h>
#include <filesystem>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using agenttest::Capture;
using agenttest::JsonValue;
using agenttest::TempDir;
using agenttest::WaitFor;
using agenttest::WriteFile;

namespace
{
std::string Entry(const std::string& processName)
{
    return R"({"name":"procs","sensorId":"s-p","frequency":60,"processname":")" + processName +
           R"(","metrics":[{"key":"cpu","name":"CPU","id":"m-cpu"},{"key":"RSS","name":"Rss","id":"m-rss"},)"
           R"({"key":"vsize","name":"VSize","id":"m-vsize"}]})";
}

using monitortest::Fixture;

// Processes with a chosen command name: forked children that rename
// themselves, so that no binary needs copying. They are killed and reaped
// when the group goes out of scope; the test process adopts grandchildren.
class ProbeGroup
{
public:
    enum class Kind { Sleep, Busy };

    ProbeGroup() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~ProbeGroup()
    {
        for (pid_t pid : m_groups)
            ::kill(-pid, SIGKILL);
        // Reap the children and the adopted grandchildren.
        WaitFor([] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; });
    }

    // A process named `name` that has `children` children of the same name;
    // -1 when the whole family could not be made (a fork failed, or someone
    // did not report within the time-out). What was made is killed with the
    // group either way.
    pid_t Start(const std::string& name, Kind kind, int children = 0)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return -1;
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::close(ready[0]);
            ::setpgid(0, 0);
            ::prctl(PR_SET_NAME, name.c_str());
            // Everyone of the family reports once it carries the name; a
            // failed fork makes the report a refusal.
            char byte = 'r';
            for (int i = 0; i < children; ++i)
            {
                const pid_t child = ::fork();
                if (child == 0)
                    break;
                if (child < 0)
                    byte = 'f';
            }
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(1);
            ::close(ready[1]);
            if (kind == Kind::Busy)
                for (volatile unsigned long spin = 0;; ++spin)
                {
                }
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        if (pid < 0)
        {
            ::close(ready[0]);
            return -1;
        }
        // Also here, so that the group exists before the first kill.
        ::setpgid(pid, pid);
        m_groups.push_back(pid);
        bool complete = true;
        for (int i = 0; i <= children && complete; ++i)
        {
            // Every writer closes its end after its report: a missing one
            // ends the read with nothing rather than hanging.
            struct pollfd wait = {ready[0], POLLIN, 0};
            char byte = 0;
            complete = ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1 && byte == 'r';
        }
        ::close(ready[0]);
        return complete ? pid : -1;
    }

private:
    std::vector<pid_t> m_groups;
};

// A probe name of this test process alone (at most 15 characters, the part
// of a name the kernel keeps): other test programs, here or in another
// checkout, may run probes of their own at the same time, and a shared name
// would add their processes to the family.
std::string ProbeName(const std::string& stem)
{
    return stem + std::to_string(::getpid());
}

// Own CPU ticks of a process, read directly.
uint64_t OwnTicks(pid_t pid)
{
    const std::string text = agenttest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int number = 3; fields >> field; ++number)
    {
        if (number == 14)
            utime = std::stoull(field);
        if (number == 15)
        {
            stime = std::stoull(field);
            break;
        }
    }
    return utime + stime;
}

// A stat line with the fields the monitor reads.
std::string Stat(int pid, const std::string& name, int parent, uint64_t utime, uint64_t start, uint64_t vsize,
                 uint64_t rssPages)
{
    std::ostringstream line;
    line << pid << " (" << name << ") S " << parent << " 1 1 0 -1 4194560 100 0 0 0 " << utime << " 0 0 0 20 0 1 0 "
         << start << " " << vsize << " " << rssPages << " 18446744073709551615 1 1 0 0\n";
    return line.str();
}

void FakeProcess(const TempDir& root, int pid, const std::string& stat, uint64_t rssPages)
{
    const std::string folder = root / std::to_string(pid);
    ::mkdir(folder.c_str(), 0755);
    WriteFile(folder + "/stat", stat);
    WriteFile(folder + "/statm", "10 " + std::to_string(rssPages) + " 1 1 0 1 0\n");
}
} // namespace

TEST(ProcessMon, FamilyIsOneValueEachMatchingPs)
{
    ProbeGroup probes;
    const std::string name = ProbeName("ttprobe");
    const pid_t parent = probes.Start(name, ProbeGroup::Kind::Sleep, 2);
    ASSERT_GT(parent, 0);
    Fixture f;
    auto monitor = f.Make<ProcessMon>(Entry(name));
    ASSERT_NE(monitor, nullptr);

    std::vector<int32_t> ids;
    ASSERT_TRUE(monitor->GetProcIdsByName(name, ids));
    EXPECT_EQ(ids.size(), 3u);

    // The family reports before it reaches its pause and touches pages on
    // the way (slowly on a loaded machine): measured once ps sees all of it
    // asleep and its figures standing still.
    const std::string command = "ps -o stat=,rss=,vsz= -C " + name;
    std::string ps;
    ASSERT_TRUE(WaitFor([&] {
        const std::string again = Capture(command);
        std::istringstream states(again);
        std::string state, rest;
        int asleep = 0;
        while (states >> state >> rest >> rest)
            asleep += state[0] == 'S';
        const bool still = asleep == 3 && again == ps;
        ps = again;
        return still;
    })) << ps;
    monitor->MakeCheck();
    const auto values = f.TakePush();
    ASSERT_EQ(values.size(), 3u);

    std::istringstream lines(ps);
    double rssKiB = 0, vszKiB = 0, rss, vsz;
    std::string state;
    int processes = 0;
    while (lines >> state >> rss >> vsz)
    {
        rssKiB += rss;
        vszKiB += vsz;
        ++processes;
    }
    ASSERT_EQ(processes, 3) << ps;
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
    EXPECT_NEAR(values.at("rss"), rssKiB / 1024.0, page + 0.01);
    EXPECT_NEAR(values.at("vsize"), vszKiB / 1024.0, page + 0.01);
    // The first measurement of a process counts over a huge interval.
    EXPECT_LT(values.at("cpu"), 0.01);
}

TEST(ProcessMon, BusyProcessShowsItsShareFromTheSecondCheck)
{
    ProbeGroup probes;
    const std::string name = ProbeName("ttbusy");
    const pid_t busy = probes.Start(name, ProbeGroup::Kind::Busy);
    ASSERT_GT(busy, 0);
    Fixture f;
    auto monitor = f.Make<ProcessMon>(Entry(name));
    ASSERT_NE(monitor, nullptr);

    const uint64_t ticksBefore = OwnTicks(busy);
    const auto before = std::chrono::steady_clock::now();
    monitor->MakeCheck();
    EXPECT_LT(f.TakePush().at("cpu"), 0.01);

    // At least half a second of its CPU time between the checks.
    const uint64_t tick = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    ASSERT_TRUE(WaitFor([&] { return OwnTicks(busy) >= ticksBefore + tick / 2; }, std::chrono::milliseconds(30000)));
    monitor->MakeCheck();
    const uint64_t ticksAfter = OwnTicks(busy);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    const double witness = 100.0 * static_cast<double>(ticksAfter - ticksBefore) /
                           (seconds * static_cast<double>(::sysconf(_SC_CLK_TCK)));
    const double cpu = f.TakePush().at("cpu");
    // About 100 on an idle machine; on a loaded one the spinner gets less,
    // which the witness over the same interval shows as well.
    EXPECT_NEAR(cpu, witness, 10.0);
    EXPECT_GT(cpu, 1.0);
}

// Where the kernel's events are followed, a process that executes a
// program of the watched name is counted at the next check, and one that
// ends drops out at the next check, with no listing between.
TEST(ProcessMon, FollowsExecsAndEndsAtTheNextCheckWithEvents)
{
    std::string why;
    auto events = ProcessEvents::Open(why);
    if (!events)
        GTEST_SKIP() << "no process events here: " << why;
    TempDir folder;
    const std::string name = ProbeName("ttexec");
    const std::string program = folder / name; // the name an exec gives
    std::filesystem::create_symlink("/bin/sleep", program);
    Fixture f;
    auto monitor = f.Make<ProcessMon>(Entry(name));
    ASSERT_NE(monitor, nullptr);
    monitor->SetProcessTable(std::make_shared<ProcessTable>("/proc", ProcessTable::Clock::now, std::move(events)));
    auto counted = [&]
    {
        monitor->MakeCheck();
        const bool pushed = f.client->Pushes().size() == 1;
        const bool error = f.client->Errors().size() == 1;
        f.client->Clear();
        EXPECT_NE(pushed, error);
        return pushed;
    };
    EXPECT_FALSE(counted());

    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0)
    {
        char byte;
        if (::read(go[0], &byte, 1) == 1)
            ::execl(program.c_str(), name.c_str(), "1000", static_cast<char*>(nullptr));
        ::_exit(1);
    }
    ASSERT_GT(child, 0);
    ::close(go[0]);
    struct Reap
    {
        pid_t pid;
        ~Reap()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{child};
    EXPECT_FALSE(counted()) << "forked, not yet executed";
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ::close(go[1]);
    // The kernel reports an exec once the program is loaded, after it has
    // taken the name: the program asleep has been reported.
    const std::string stat = "/proc/" + std::to_string(child) + "/stat";
    ASSERT_TRUE(WaitFor([&] { return agenttest::ReadFile(stat).find("(" + name + ") S ") != std::string::npos; }));
    EXPECT_TRUE(counted()) << "executed";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(counted()) << "ended";
}

TEST(ProcessMon, NotRunningReportsTheSensorError)
{
    struct Case
    {
        const char* configured;
        const char* running; // null: nothing started
    };
    const Case cases[] = {
        {"ttnothere", nullptr},
        // The kernel keeps 15 characters of a name, so 16 never match.
        {"ttprobe123456789", "ttprobe123456789"},
        // A name holding ")" is known by the text before it.
        {"tt)x", "tt)x"},
    };
    for (const auto& c : cases)
    {
        ProbeGroup probes;
        if (c.running != nullptr)
        {
            ASSERT_GT(probes.Start(c.running, ProbeGroup::Kind::Sleep), 0) << c.running;
        }
        Fixture f;
        auto monitor = f.Make<ProcessMon>(Entry(c.configured));
        ASSERT_NE(monitor, nullptr);
        monitor->MakeCheck();
        EXPECT_TRUE(f.client->Pushes().empty()) << c.configured;
        const auto errors = f.client->Errors();
        ASSERT_EQ(errors.size(), 1u) << c.configured;
        EXPECT_EQ(errors[0].sensorId, "s-p");
        EXPECT_EQ(errors[0].code, 0);
        EXPECT_EQ(errors[0].message, "The process is not running");
        EXPECT_TRUE(f.logger->Has(std::string("(s-p) Process (") + c.configured + "): The process is not running"));
    }

    ProbeGroup probes;
    ASSERT_GT(probes.Start("tt)x", ProbeGroup::Kind::Sleep), 0);
    Fixture f;
    auto monitor = f.Make<ProcessMon>(Entry("tt"));
    monitor->MakeCheck();
    EXPECT_EQ(f.client->Pushes().size(), 1u);
}

// The ids of the processes whose stat file names them so (the text between
// its first "(" and the first ")" after it), read here on their own.
std::vector<int32_t> IdsByStatName(const std::string& name)
{
    std::vector<int32_t> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc"))
    {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = agenttest::ReadFile(entry.path() / "stat");
        const size_t open = stat.find('(');
        const size_t close = open == std::string::npos ? open : stat.find(')', open + 1);
        if (close != std::string::npos && stat.compare(open + 1, close - open - 1, name) == 0)
            ids.push_back(std::stoi(pid));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Names are read from "comm", which holds the name alone, instead of "stat":
// the same processes must come out as the stat file's name gives them, also
// for names with blanks, parentheses and line ends.
TEST(ProcessMon, NamesAreFoundAsTheStatFileGivesThem)
{
    const std::string tag = std::to_string(::getpid());
    struct Case
    {
        std::string running;
        std::string configured;
    };
    const Case cases[] = {
        {"a b" + tag, "a b" + tag},
        {"c(" + tag, "c(" + tag},
        {"d" + tag + ")x", "d" + tag},
        {"e\n" + tag, "e\n" + tag},
        {"f" + tag + "\n", "f" + tag + "\n"},
    };
    ProbeGroup probes;
    for (const auto& c : cases)
        ASSERT_GT(probes.Start(c.running, ProbeGroup::Kind::Sleep, 1), 0);
    Fixture f;
    auto monitor = f.Make<ProcessMon>(Entry("unused"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.running);
        std::vector<int32_t> ids;
        EXPECT_TRUE(monitor->GetProcIdsByName(c.configured, ids));
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids.size(), 2u);
        EXPECT_EQ(ids, IdsByStatName(c.configured));
    }
}

TEST(ProcessMon, FoldsAFamilyFromAProcRoot)
{
    TempDir root;
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t pages = 1048576 / page; // one MiB resident each
    FakeProcess(root, 100, Stat(100, "fam", 1, 10, 5000, 1048576, pages), pages);
    FakeProcess(root, 101, Stat(101, "fam", 100, 10, 5001, 2097152, pages), pages);
    FakeProcess(root, 102, Stat(102, "fam", 101, 10, 5002, 3145728, pages), pages); // a grandchild
    FakeProcess(root, 103, Stat(103, "other", 100, 10, 5003, 1048576, pages), pages);
    ::mkdir((root / "self").c_str(), 0755);
    ::mkdir((root / "12a").c_str(), 0755);

    Fixture f;
    auto monitor = f.Make<ProcessMon>(Entry("fam"));
    ASSERT_NE(monitor, nullptr);
    monitor->SetProcRoot(root.Path());
    std::vector<int32_t> all;
    ASSERT_TRUE(monitor->GetProcList(all));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<int32_t>{100, 101, 102, 103}));
    EXPECT_EQ(monitor->GetProcParentId(102), 101);

    monitor->MakeCheck();
    const auto values = f.TakePush();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_DOUBLE_EQ(values.at("rss"), 3.0);
    EXPECT_DOUBLE_EQ(values.at("vsize"), 6.0);
}

TEST(ProcessMon, RestartUnderTheSameIdStartsANewRecord)
{
    TempDir root;
    FakeProcess(root, 200, Stat(200, "restart", 1, 0, 7000, 4096, 1), 1);
    Fixture f;
    auto monitor = f.Make<ProcessMon>(Entry("restart"));
    monitor->SetProcRoot(root.Path());

    ProcessMon::CpuShares shares;
    ASSERT_TRUE(monitor->GetProcCpuUsage(200, shares));
    EXPECT_LT(shares.own, 1e-6);
    EXPECT_EQ(monitor->GetHistorySize(), 1u);

    // Lots of CPU time since: a large share over the short interval.
    FakeProcess(root, 200, Stat(200, "restart", 1, 1000000, 7000, 4096, 1), 1);
    ASSERT_TRUE(monitor->GetProcCpuUsage(200, shares));
    EXPECT_GT(shares.own, 1.0);
    EXPECT_EQ(monitor->GetHistorySize(), 1u);

    // Same id, another start time: measured afresh.
    FakeProcess(root, 200, Stat(200, "restart", 1, 2000000, 9000, 4096, 1), 1);
    ASSERT_TRUE(monitor->GetProcCpuUsage(200, shares));
    EXPECT_LT(shares.own, 1e-3);
    EXPECT_EQ(monitor->GetHistorySize(), 2u);
}

TEST(ProcessMon, UnreadableStatFilesGiveNoFigures)
{
    TempDir root;
    FakeProcess(root, 300, "300 (cut) S 1 1 1 0", 1);
    FakeProcess(root, 301, "", 1);
    Fixture f;
    auto monitor = f.Make<ProcessMon>(Entry("cut"));
    monitor->SetProcRoot(root.Path());
    ProcessMon::CpuShares shares;
    ProcessMon::MemoryFigures memory;
    EXPECT_FALSE(monitor->GetProcCpuUsage(300, shares));
    EXPECT_FALSE(monitor->GetProcMem(300, memory));
    EXPECT_FALSE(monitor->GetProcCpuUsage(301, shares));
    std::string name;
    EXPECT_FALSE(monitor->GetProcName(301, name));
    // Found by name but without figures: zeros are pushed, nothing invented.
    monitor->MakeCheck();
    const auto values = f.TakePush();
    EXPECT_DOUBLE_EQ(values.at("rss"), 0.0);
}

TEST(ProcessMon, EntryKeys)
{
    struct Case
    {
        const char* entry;
        const char* logLine;
    };
    const Case cases[] = {
        {R"({"name":"p","frequency":5,"metrics":[]})", "No \"processname\" key in the sensor"},
        {R"({"name":"p","frequency":5,"processname":null,"metrics":[]})", "key \"processname\" has wrong value"},
        {R"({"name":"p","frequency":5,"processname":"x","metrics":[{"key":"threads","name":"t"}]})",
         "Wrong metric type (threads)"},
        {R"({"name":"p","frequency":5,"processname":"x"})", "No \"metrics\" key in the sensor (p - )"},
    };
    for (const auto& c : cases)
    {
        Fixture f;
        EXPECT_EQ(f.Make<ProcessMon>(c.entry), nullptr) << c.entry;
        EXPECT_TRUE(f.logger->Has(c.logLine)) << c.entry;
    }
    Fixture f;
    auto monitor = f.Make<ProcessMon>(Entry("sshd"));
    JsonValue written(monitor->Serialize());
    EXPECT_NE(written.Text().find(R"("monitoringService":"processmon","processname":"sshd","metrics":[)"),
              std::string::npos)
        << written.Text();
}

TEST(ProcessMon, TokenScanners)
{
    EXPECT_STREQ(ProcessMon::NextToken("  \tabc"), "abc");
    EXPECT_STREQ(ProcessMon::SkipToken("  abc  def"), "def");
    EXPECT_STREQ(ProcessMon::SkipMultipleToken("a b c d", 3), "d");
    EXPECT_STREQ(ProcessMon::SkipMultipleToken("a b", 5), "");
}
