// A plug-in run's processes: what its clean-up ends and what it must leave
// alone, with real shell scripts and the kernel's own view of the processes.

#include "AgentTestSupport.h"

#include "monitoragent/PluginMon.h"
#include "monitoragent/PluginProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace
{
using Clock = std::chrono::steady_clock;

// Ended: no longer there, or a zombie (dead all the same; a test does not let
// the clean-up reap children it did not start).
bool Ended(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    const std::string stat = agenttest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
}

std::vector<pid_t> ReadPids(const std::string& path)
{
    std::vector<pid_t> pids;
    std::istringstream lines(agenttest::ReadFile(path));
    for (long pid = 0; lines >> pid;)
        pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

struct Scripts
{
    agenttest::TempDir dir;

    std::string Write(const std::string& body)
    {
        const std::string path = dir / "plugin.sh";
        agenttest::WriteFile(path, "#!/bin/sh\nexport PIDS=" + Pids() + "\n: > \"$PIDS\"\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string Pids() const { return dir / "pids"; }
};

// A process that writes its pid to $PIDS once it is in place, then sleeps.
const std::string sleeper = "sh -c 'echo $$ >> \"$PIDS\"; exec sleep 600'";

// Shell lines that wait until $PIDS holds count pids.
std::string UntilWritten(size_t count)
{
    return "until [ \"$(wc -l < \"$PIDS\")\" -ge " + std::to_string(count) + " ]; do sleep 0.01; done\n";
}

// Reads the run's output until it holds the text, or the time is up.
bool ReadUntil(PluginProcess& process, const std::string& text)
{
    std::string output;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (output.find(text) == std::string::npos)
        if (process.ReadSome(output, -1, deadline) != PluginProcess::ReadResult::Data)
            return false;
    return true;
}

// A child of this test process, started as a wrapper would start one beside
// the agent (the reader of `exec telltale -d 2> >(reader)`).
pid_t StartOwnChild(const std::vector<std::string>& environment)
{
    std::vector<char*> env;
    for (const auto& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    char sleep[] = "/bin/sleep";
    char seconds[] = "600";
    char* argv[] = {sleep, seconds, nullptr};
    pid_t pid = -1;
    return ::posix_spawn(&pid, sleep, nullptr, nullptr, argv, env.data()) == 0 ? pid : -1;
}
} // namespace

// Whatever a plug-in starts ends with its run: in its group or not, below
// processes that left the group or dropped the run's mark, many at once,
// whether the plug-in ends by itself or is stopped while it runs. Each
// process writes its own pid once it is in place (in its session, under its
// environment), and the plug-in goes on only when all have.
TEST(PluginProcess, ARunEndsWithEverythingItStarted)
{
    PluginProcess::AdoptOrphans(false);
    struct Case
    {
        const char* what;
        std::string spawn;   // shell lines that start the processes
        size_t count;        // how many pids they write
        bool whileRunning;   // the run is stopped while the plug-in runs (else it ends by itself)
    };
    const Case cases[] = {
        {"a child in its group", sleeper + " &", 1, false},
        {"a grandchild that outlives its parent", "( setsid " + sleeper + " & )", 1, false},
        {"forking", "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do setsid " + sleeper + " & done", 16, false},
        {"hung, with a child in a session of its own", "setsid " + sleeper + " &", 1, true},
        {"a child without the run's mark in a session of its own",
         "env -u TELLTALE_PLUGIN_RUN setsid " + sleeper + " &", 1, true},
        {"a grandchild below a child without the mark",
         "env -u TELLTALE_PLUGIN_RUN setsid sh -c '" + std::string("echo $$ >> \"$PIDS\"; ") +
             "sh -c \"echo \\$\\$ >> \\\"\\$PIDS\\\"; exec sleep 600\" & wait' &",
         2, true},
        {"flooding its output, with a child in a session of its own", "setsid " + sleeper + " &", 1, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Scripts scripts;
        const bool flood = std::strstr(c.what, "flooding") != nullptr;
        const std::string path = scripts.Write(c.spawn + "\n" + UntilWritten(c.count) + "echo ready\n" +
                                               (flood ? "exec yes flood" : c.whileRunning ? "exec sleep 600" : ""));
        PluginProcess process;
        ASSERT_TRUE(process.Start(path, {})) << std::strerror(errno);
        ASSERT_TRUE(ReadUntil(process, "ready"));
        const std::vector<pid_t> pids = ReadPids(scripts.Pids());
        ASSERT_EQ(pids.size(), c.count);
        for (const pid_t pid : pids)
            ASSERT_FALSE(Ended(pid)) << pid << " ended before its run did";
        if (c.whileRunning)
            process.Stop(std::chrono::milliseconds(0));
        else
            EXPECT_TRUE(process.Reap(Clock::now() + std::chrono::seconds(30)));
        for (const pid_t pid : pids)
            EXPECT_TRUE(Ended(pid)) << pid << " outlived its run";
    }
}

// The children a process had before its runs are never a run's, also one
// whose environment carries a run variable from elsewhere (an agent started
// by another agent's plug-in), and also where every orphan counts as the
// agent's: the reader of `exec telltale -d 2> >(reader)` keeps reading,
// while a plug-in's orphaned grandchild is still ended.
TEST(PluginProcess, ChildrenItDidNotStartAreLeftAlone)
{
    const pid_t plain = StartOwnChild({"PATH=/usr/bin:/bin"});
    const pid_t foreign = StartOwnChild({"PATH=/usr/bin:/bin", "TELLTALE_PLUGIN_RUN=1"});
    ASSERT_GT(plain, 0);
    ASSERT_GT(foreign, 0);
    for (const bool reapEveryOrphan : {false, true})
    {
        SCOPED_TRACE(reapEveryOrphan ? "every orphan the agent's" : "only a run's");
        PluginProcess::AdoptOrphans(reapEveryOrphan);
        Scripts scripts;
        const std::string path = scripts.Write("( setsid " + sleeper + " & )\n" + UntilWritten(1) + "echo ready");
        PluginProcess process;
        ASSERT_TRUE(process.Start(path, {}));
        ASSERT_TRUE(ReadUntil(process, "ready"));
        EXPECT_TRUE(process.Reap(Clock::now() + std::chrono::seconds(30)));
        PluginProcess::EndAllRuns();
        const std::vector<pid_t> orphans = ReadPids(scripts.Pids());
        ASSERT_EQ(orphans.size(), 1u);
        EXPECT_TRUE(Ended(orphans[0]));
        EXPECT_FALSE(Ended(plain));
        EXPECT_FALSE(Ended(foreign));
    }
    PluginProcess::AdoptOrphans(false);
    for (const pid_t pid : {plain, foreign})
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// A descriptor closed under a run makes every wait return at once: the
// read ends with the step's own line instead of spinning until its deadline.
TEST(PluginProcess, AnOutputClosedUnderTheRunIsAnUnhandledError)
{
    Scripts scripts;
    PluginProcess process;
    ASSERT_TRUE(process.Start(scripts.Write("exec sleep 600"), {}));
    ::close(process.OutputFd());
    std::string output;
    const auto result = process.ReadSome(output, -1, Clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(result, PluginProcess::ReadResult::Failed);
    EXPECT_EQ(process.FailureLine("p"), "Unhandled error for plugin 'p': errno - 9");
    process.Stop(std::chrono::milliseconds(0));
}

namespace
{
// Makes fcntl(fd, command, ...) fail with EPERM in this process from now on.
bool RefuseFcntl(int command)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(command), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// In a process of its own: a timed plug-in whose output's flags cannot be
// read or set (an event plug-in would try again until stopped). Exits 0
// when the step's line was logged and the cloud told.
[[noreturn]] void RunWithRefusedFcntl(int command, const std::string& expectedLine)
{
    if (!RefuseFcntl(command))
        _exit(2);
    agenttest::TempDir dir;
    const std::string path = dir / "plugin.sh";
    agenttest::WriteFile(path, "#!/bin/sh\necho '{\"a\": 1}'\n");
    ::chmod(path.c_str(), 0755);
    auto client = std::make_shared<agenttest::FakeClient>();
    auto logger = std::make_shared<agenttest::RecordingLogger>();
    auto plugin = std::make_shared<PluginMon>(client, logger);
    agenttest::JsonValue entry(R"({"name":"p","sensorId":"s-1","monitoringService":"pluginmon","frequency":60,"pluginPath":")" +
                               path + R"(","metrics":[{"key":"a","name":"A","id":"m-a","valueType":"double",)"
                               R"("valueAnnotation":"x"}]})");
    if (!plugin->Init(entry.get()))
        _exit(3);
    plugin->MakeCheck();
    const bool told = !client->Errors().empty() && client->Errors()[0].message == "Could not run the plugin p";
    std::fprintf(stderr, "%s\n", logger->Has(expectedLine) ? expectedLine.c_str() : "line missing");
    std::fflush(stderr);
    _exit(told && client->Pushes().empty() ? 0 : 4);
}
} // namespace

// The output's flags are set with a check: a failure to read or to set them
// is said with its own line and the run does not start.
TEST(PluginProcess, OutputFlagsThatCannotBeSetStopTheRunWithTheirLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunWithRefusedFcntl(F_GETFL, "fcntl: F_GETFL: Adding error result for plugin 'p'"),
                ::testing::ExitedWithCode(0), "fcntl: F_GETFL: Adding error result for plugin 'p'");
    EXPECT_EXIT(RunWithRefusedFcntl(F_SETFL, "fcntl: F_SETFL: Adding error result for plugin 'p'"),
                ::testing::ExitedWithCode(0), "fcntl: F_SETFL: Adding error result for plugin 'p'");
}
