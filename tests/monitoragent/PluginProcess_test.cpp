// A plug-in run's processes: what its clean-up ends and what it must leave
// alone, with real shell scripts and the kernel's own view of the processes.

#include "AgentTestSupport.h"
#include "PluginRunSupport.h"

#include "monitoragent/PluginMon.h"
#include "monitoragent/PluginProcess.h"
#include "monitoragent/PluginProcessTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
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

// The descriptors this process has open now.
size_t OpenDescriptors()
{
    size_t count = 0;
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
        ++count;
    return count;
}

// Clock ticks since boot, as the kernel counts a process's start
// (/proc/uptime has hundredths of a second).
unsigned long long TicksNow()
{
    const double seconds = std::strtod(agenttest::ReadFile("/proc/uptime").c_str(), nullptr);
    const auto hundredths = static_cast<unsigned long long>(std::llround(seconds * 100));
    return hundredths * static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK)) / 100;
}
} // namespace

namespace
{
// The two ways a run is cleaned up: by what the kernel says of its
// processes alone, and with a control group of its own besides (where the
// service manager delegated one). Each case runs in both; without a
// delegated group the second reports a skip once the first has passed.
class CleanUps
{
public:
    explicit CleanUps(const std::function<void(const pluginrun::DelegatedGroup*)>& body)
    {
        PluginProcess::AdoptOrphans(false);
        PluginProcessTree::UseRunGroupsBelow("");
        {
            SCOPED_TRACE("without a control group");
            body(nullptr);
        }
        pluginrun::DelegatedGroup group;
        if (!group.Usable())
        {
            m_skipped = group.Why();
            return;
        }
        PluginProcessTree::UseRunGroupsBelow(group.Folder());
        {
            SCOPED_TRACE("with control groups below " + group.Folder());
            body(&group);
        }
        PluginProcessTree::UseRunGroupsBelow("");
        EXPECT_TRUE(group.Runs().empty()) << "a run's control group outlived its run";
    }
    // Why the second way could not be taken here; "" when it was.
    const std::string& Skipped() const { return m_skipped; }

private:
    std::string m_skipped;
};
} // namespace

// Whatever a plug-in starts ends with its run: in its group or not, below
// processes that left the group, cleared their environment, left their
// session or lost their parents, many at once, whether the plug-in ends by
// itself or is stopped while it runs. Each process writes its own pid once
// it is in place (in its session, under its environment), and the plug-in
// goes on only when all have. No run leaves a descriptor open.
TEST(PluginProcess, ARunEndsWithEverythingItStarted)
{
    const size_t descriptors = OpenDescriptors();
    struct Case
    {
        const char* what;
        std::string spawn;   // shell lines that start the processes (pluginrun::Filled)
        size_t count;        // how many pids they write
        bool whileRunning;   // the run is stopped while the plug-in runs (else it ends by itself)
    };
    std::vector<Case> cases = {
        {"a child in its group", sleeper + " &", 1, false},
        {"a grandchild that outlives its parent", "( setsid " + sleeper + " & )", 1, false},
        {"forking", "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do setsid " + sleeper + " & done", 16, false},
        {"hung, with a child in a session of its own", "setsid " + sleeper + " &", 1, true},
        {"a grandchild below a child in a session of its own",
         "setsid sh -c '" + std::string("echo $$ >> \"$PIDS\"; ") +
             "sh -c \"echo \\$\\$ >> \\\"\\$PIDS\\\"; exec sleep 600\" & wait' &",
         2, true},
        {"flooding its output, with a child in a session of its own", "setsid " + sleeper + " &", 1, true},
    };
    for (const auto& shape : pluginrun::EscapingShapes())
        for (const bool whileRunning : {false, true})
            cases.push_back({shape.what, shape.spawn, shape.count, whileRunning});
    const CleanUps cleanUps(
        [&](const pluginrun::DelegatedGroup* group)
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE(std::string(c.what) + (c.whileRunning ? ", stopped while it runs" : ", ending by itself"));
                Scripts scripts;
                pluginrun::WriteTree(scripts.dir.Path());
                const bool flood = std::strstr(c.what, "flooding") != nullptr;
                const std::string path = scripts.Write(pluginrun::Filled(c.spawn, scripts.Pids(), scripts.dir.Path()) +
                                                       "\n" + UntilWritten(c.count) + "echo ready\n" +
                                                       (flood            ? "exec yes flood"
                                                        : c.whileRunning ? "exec sleep 600"
                                                                         : ""));
                PluginProcess process;
                ASSERT_TRUE(process.Start(path, {})) << std::strerror(errno);
                ASSERT_TRUE(ReadUntil(process, "ready"));
                const std::vector<pid_t> pids = ReadPids(scripts.Pids());
                ASSERT_EQ(pids.size(), c.count);
                for (const pid_t pid : pids)
                {
                    ASSERT_FALSE(Ended(pid)) << pid << " ended before its run did";
                    if (group != nullptr)
                    {
                        EXPECT_EQ(pluginrun::GroupOf(pid).rfind(group->Path() + "/plugin-run-", 0), 0u)
                            << pid << " is not in its run's control group";
                    }
                }
                if (c.whileRunning)
                    process.Stop(std::chrono::milliseconds(0));
                else
                    EXPECT_TRUE(process.Reap(Clock::now() + std::chrono::seconds(30)));
                for (const pid_t pid : pids)
                    EXPECT_TRUE(Ended(pid)) << pid << " outlived its run";
            }
        });
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the runs left descriptors open";
    if (!cleanUps.Skipped().empty())
        GTEST_SKIP() << "runs without a control group passed; with one: " << cleanUps.Skipped();
}

// A run that goes on keeps what it started while another run ends: its
// helpers stay below its plug-in (the reaper of their orphans) whatever they
// did with their session, environment or parents, and the run that ended
// takes only its own.
TEST(PluginProcess, WhatARunningPluginStartedOutlivesTheEndOfAnotherRun)
{
    const auto shapes = pluginrun::EscapingShapes();
    const CleanUps cleanUps(
        [&](const pluginrun::DelegatedGroup* group)
        {
            Scripts going;
            Scripts ending;
            const std::string goingPath = going.dir / "going.sh";
            agenttest::WriteFile(goingPath, pluginrun::Plugin({shapes[0], shapes[1], shapes[2]}, going.Pids(),
                                                              going.dir.Path(), "echo ready\nexec sleep 600"));
            ::chmod(goingPath.c_str(), 0755);
            const std::string endingPath = ending.dir / "ending.sh";
            agenttest::WriteFile(
                endingPath, pluginrun::Plugin({shapes[3], shapes[1]}, ending.Pids(), ending.dir.Path(), "echo ready"));
            ::chmod(endingPath.c_str(), 0755);

            PluginProcess goesOn;
            ASSERT_TRUE(goesOn.Start(goingPath, {}));
            ASSERT_TRUE(ReadUntil(goesOn, "ready"));
            // One that gives up being the reaper of its orphans hands them to
            // this process while it runs; only its control group still says
            // whose they are.
            Scripts givesUp;
            PluginProcess gaveUp;
            if (group != nullptr)
            {
                const std::string path = givesUp.dir / "gives-up.py";
                const std::string pids = givesUp.Pids();
                agenttest::WriteFile(path, "#!/usr/bin/python3\nimport ctypes, os, time\n"
                                           "ctypes.CDLL(None).prctl(36, 0, 0, 0, 0)\n"
                                           "if os.fork() == 0:\n    if os.fork() == 0:\n        os.setsid()\n"
                                           "        open(\"" + pids + "\", \"a\").write(\"%d\\n\" % os.getpid())\n"
                                           "        time.sleep(600)\n    os._exit(0)\nos.wait()\n"
                                           "while not os.path.exists(\"" + pids + "\"):\n    time.sleep(0.01)\n"
                                           "print(\"ready\", flush=True)\ntime.sleep(600)\n");
                ::chmod(path.c_str(), 0755);
                ASSERT_TRUE(gaveUp.Start(path, {}));
                ASSERT_TRUE(ReadUntil(gaveUp, "ready"));
            }
            for (int run = 0; run < 2; ++run)
            {
                PluginProcess ends;
                ASSERT_TRUE(ends.Start(endingPath, {}));
                ASSERT_TRUE(ReadUntil(ends, "ready"));
                EXPECT_TRUE(ends.Reap(Clock::now() + std::chrono::seconds(30)));
            }
            const auto left = pluginrun::ReadPids(ending.Pids());
            ASSERT_EQ(left.size(), 4u);
            for (const pid_t pid : left)
                EXPECT_TRUE(Ended(pid)) << pid << " outlived the run that ended";
            const auto kept = pluginrun::ReadPids(going.Pids());
            ASSERT_EQ(kept.size(), 3u);
            for (const pid_t pid : kept)
                EXPECT_TRUE(pluginrun::Running(pid))
                    << pid << " of the run that goes on was ended by another run's end";
            goesOn.Stop(std::chrono::milliseconds(0));
            for (const pid_t pid : kept)
                EXPECT_TRUE(Ended(pid)) << pid << " outlived its run";
            if (group == nullptr)
                return;
            const auto handed = pluginrun::ReadPids(givesUp.Pids());
            ASSERT_EQ(handed.size(), 1u);
            EXPECT_TRUE(pluginrun::Running(handed[0])) << "the orphan of a run in its own group was ended by another run";
            gaveUp.Stop(std::chrono::milliseconds(0));
            EXPECT_TRUE(Ended(handed[0])) << "the orphan outlived its run";
        });
    if (!cleanUps.Skipped().empty())
        GTEST_SKIP() << "runs without a control group passed; with one: " << cleanUps.Skipped();
}

// A run's helpers end with it also when later runs started meanwhile: a
// process that started after the first run is a run's, whichever runs
// started since.
TEST(PluginProcess, ARunsHelpersEndWithItAfterLaterRunsStarted)
{
    const auto shapes = pluginrun::EscapingShapes();
    const CleanUps cleanUps(
        [&](const pluginrun::DelegatedGroup*)
        {
            Scripts ending;
            const std::string go = ending.dir / "go";
            const std::string endingPath = ending.dir / "ending.sh";
            agenttest::WriteFile(endingPath,
                                 pluginrun::Plugin({shapes[1]}, ending.Pids(), ending.dir.Path(),
                                                   "echo ready\nuntil [ -e " + go + " ]; do sleep 0.01; done"));
            ::chmod(endingPath.c_str(), 0755);
            PluginProcess ends;
            ASSERT_TRUE(ends.Start(endingPath, {}));
            ASSERT_TRUE(ReadUntil(ends, "ready"));
            const auto helpers = pluginrun::ReadPids(ending.Pids());
            ASSERT_EQ(helpers.size(), 1u);
            // The later run starts a clock tick after the helper at least.
            const unsigned long long helperStart = pluginrun::StartOf(helpers[0]);
            ASSERT_TRUE(agenttest::WaitFor([&] { return TicksNow() > helperStart; }));
            Scripts later;
            PluginProcess goesOn;
            ASSERT_TRUE(goesOn.Start(later.Write("echo ready\nexec sleep 600"), {}));
            ASSERT_TRUE(ReadUntil(goesOn, "ready"));
            agenttest::WriteFile(go, "");
            EXPECT_TRUE(ends.Reap(Clock::now() + std::chrono::seconds(30)));
            EXPECT_TRUE(Ended(helpers[0])) << helpers[0] << " outlived its run";
            goesOn.Stop(std::chrono::milliseconds(0));
        });
    if (!cleanUps.Skipped().empty())
        GTEST_SKIP() << "runs without a control group passed; with one: " << cleanUps.Skipped();
}

// The plug-in starts as the root of its run: a session and a process group
// of its own, the reaper of its descendants' orphans, standard input
// /dev/null although the agent's is a pipe, none of the agent's other
// descriptors (here one left open without close-on-exec), no signal blocked
// or ignored although the agent blocks and ignores some.
TEST(PluginProcess, ThePluginStartsAsTheRootOfItsRun)
{
    PluginProcess::AdoptOrphans(false);
    agenttest::TempDir dir;
    const std::string path = dir / "plugin.sh";
    agenttest::WriteFile(path, "#!/bin/sh\ngrep -E '^(SigBlk|SigIgn)' /proc/self/status\nreadlink /proc/$$/fd/0\n"
                               "[ -e /proc/$$/fd/77 ] && echo 'descriptor 77 open'\n"
                               "exec /usr/bin/python3 -c 'import ctypes, os\nreaper = ctypes.c_int(0)\n"
                               "ctypes.CDLL(None).prctl(37, ctypes.byref(reaper), 0, 0, 0)\n"
                               "print(\"session\", int(os.getsid(0) == os.getpid()), \"group\", "
                               "int(os.getpgid(0) == os.getpid()), \"reaper\", reaper.value)'\n");
    ::chmod(path.c_str(), 0755);
    ASSERT_EQ(::dup2(::open("/dev/null", O_RDONLY | O_CLOEXEC), 77), 77);
    // The agent's standard input is whatever started it (under ctest often
    // /dev/null already, which would hide a plug-in that inherits it).
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const int ownInput = ::dup(STDIN_FILENO);
    ASSERT_EQ(::dup2(input[0], STDIN_FILENO), STDIN_FILENO);
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
    const auto pipeAction = std::signal(SIGPIPE, SIG_IGN);
    PluginProcess process;
    const bool started = process.Start(path, {});
    std::signal(SIGPIPE, pipeAction);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(77);
    if (ownInput >= 0)
        ::dup2(ownInput, STDIN_FILENO);
    else
        ::close(STDIN_FILENO);
    for (const int fd : {ownInput, input[0], input[1]})
        ::close(fd);
    ASSERT_TRUE(started);
    std::string output;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (process.ReadSome(output, -1, deadline) == PluginProcess::ReadResult::Data)
    {
    }
    EXPECT_TRUE(process.Reap(deadline));
    EXPECT_EQ(output, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n/dev/null\nsession 1 group 1 reaper 1\n");
}

// The children a process starts itself are never a run's, also those it
// starts once runs have begun, one without any environment among them, and
// also where every orphan counts as the agent's: the reader of
// `exec telltale -d 2> >(reader)` keeps reading, while a plug-in's orphaned
// grandchild is still ended.
TEST(PluginProcess, ChildrenItDidNotStartAreLeftAlone)
{
    {
        PluginProcess::AdoptOrphans(false);
        Scripts scripts;
        PluginProcess first;
        ASSERT_TRUE(first.Start(scripts.Write("true"), {}));
        first.Stop(std::chrono::milliseconds(0));
    }
    const pid_t plain = StartOwnChild({"PATH=/usr/bin:/bin"});
    const pid_t foreign = StartOwnChild({});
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
