// Plug-in monitor: real shell-script plug-ins, the agent's side seen through
// the recording client.

#include "AgentTestSupport.h"
#include "PluginRunSupport.h"

#include "monitoragent/PluginMon.h"
#include "monitoragent/PluginProcess.h"
#include "monitoragent/PluginProcessTree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using agenttest::FakeClient;
using agenttest::JsonValue;
using agenttest::RecordingLogger;

namespace
{
struct PluginFixture
{
    agenttest::TempDir dir;
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();

    std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755)
    {
        const std::string path = dir / name;
        agenttest::WriteFile(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), mode);
        return path;
    }

    // Three metrics: a double, a string and a boolean.
    std::string Entry(const std::string& path, const std::string& extra = R"("frequency":60,)")
    {
        return R"({"name":"p","sensorId":"s-1",)" + extra + R"("monitoringService":"pluginmon","pluginPath":")" + path +
               R"(","metrics":[)"
               R"({"key":"a","name":"A","id":"m-a","valueType":"double","valueAnnotation":"x"},)"
               R"({"key":"b","name":"B","id":"m-b","valueType":"string","valueAnnotation":"y"},)"
               R"({"key":"c","name":"C","id":"m-c","valueType":"boolean","valueAnnotation":"z"}]})";
    }

    std::shared_ptr<PluginMon> Make(const std::string& entry)
    {
        auto plugin = std::make_shared<PluginMon>(client, logger);
        JsonValue json(entry);
        if (!plugin->Init(json.get()))
            return nullptr;
        return plugin;
    }
};

// Ended: no longer there, or a zombie. A descendant that got the group's
// SIGTERM just as it left the group dies outside it, and since these tests do
// not let the sweep own every child of the process (the test has others), its
// zombie stays until the test process ends; it is dead all the same.
bool Gone(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    const std::string stat = agenttest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
}

// Turns a new control group into a threaded one (cgroup.type).
bool MadeThreaded(const std::string& folder)
{
    const int fd = ::open((folder + "/cgroup.type").c_str(), O_WRONLY | O_CLOEXEC);
    const bool made = fd >= 0 && ::write(fd, "threaded", 8) == 8;
    if (fd >= 0)
        ::close(fd);
    return made;
}

pid_t ReadPid(const std::string& path)
{
    const std::string text = agenttest::ReadFile(path);
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}
} // namespace

TEST(PluginMon, TimedOutputsBecomePushesOrErrors)
{
    struct Case
    {
        const char* output; // printed by the plug-in
        std::vector<std::string> pushed; // metric ids of the one push, none: no push
        const char* error;  // sensor error text, or null
        const char* logged; // a log line part, or null
    };
    const Case cases[] = {
        {R"(printf '{"a": 1.5, "b": "x y", "c": "True"}\n')", {"m-a", "m-b", "m-c"}, nullptr, nullptr},
        {R"(printf '{\n "a": 42,\n "c": false\n}\n')", {"m-a", "m-c"}, nullptr, "ParseMetricValues: No 'b' key"},
        {R"(printf '{"error": "disk gone"}')", {}, "disk gone", nullptr},
        {R"(printf '{"error": ""}')", {}, nullptr, "ParseMetricValues: Token 'error' has wrong value"},
        {"true", {}, "Failed to read the output of plugin", nullptr},
        // Output that is no JSON object is a broken plug-in, and said so.
        {"echo not json",
         {},
         "The output of plugin p is not valid JSON: null expected",
         "ParseMetricValues: Wrong json format"},
        {R"(printf '{"a": 1} trailing')",
         {},
         "The output of plugin p is not valid JSON: text after the JSON value",
         "ParseMetricValues: Wrong json format"},
        {R"(printf '{"a": 1')",
         {},
         "The output of plugin p is not valid JSON: it ends within a JSON value",
         "ParseMetricValues: Wrong json format from plugin 'p': it ends within a JSON value"},
        {R"(printf '[1]')", {}, "The output of plugin p is not valid JSON: not a JSON object", nullptr},
        // A run that fails is no measurement, whatever it printed.
        {R"(printf '{"a": 1.5}'; exit 3)",
         {},
         "The plugin p exited with status 3",
         "Adding error result for plugin 'p': (The plugin p exited with status 3)"},
        {R"(printf '{"a": 1.5}'; kill -9 $$)", {}, "The plugin p was ended by signal 9 (SIGKILL)", nullptr},
        {R"(printf '{"a": ""}')", {}, nullptr, "ParseMetricValues: Token 'a' has wrong value"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.output);
        PluginFixture f;
        auto plugin = f.Make(f.Entry(f.Script("plugin.sh", c.output)));
        ASSERT_TRUE(plugin);
        plugin->MakeCheck();
        const auto pushes = f.client->Pushes();
        if (c.pushed.empty())
            EXPECT_TRUE(pushes.empty());
        else
        {
            ASSERT_EQ(pushes.size(), 1u);
            EXPECT_EQ(pushes[0].sensorId, "s-1");
            std::vector<std::string> ids;
            for (const auto& value : pushes[0].values)
                ids.push_back(value.metricId);
            EXPECT_EQ(ids, c.pushed);
        }
        const auto errors = f.client->Errors();
        if (c.error == nullptr)
            EXPECT_TRUE(errors.empty());
        else
        {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].message, c.error);
            EXPECT_EQ(errors[0].code, 0);
        }
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(f.logger->Has(c.logged));
        }
    }
}

TEST(PluginMon, ValuesKeepTheirTypes)
{
    PluginFixture f;
    auto plugin = f.Make(f.Entry(f.Script("plugin.sh", R"(printf '{"a": 42, "b": "True", "c": "True"}')")));
    ASSERT_TRUE(plugin);
    plugin->MakeCheck();
    const auto pushes = f.client->Pushes();
    ASSERT_EQ(pushes.size(), 1u);
    ASSERT_NE(pushes[0].Find("m-a"), nullptr);
    EXPECT_DOUBLE_EQ(pushes[0].Find("m-a")->doubleValue, 42.0);
    // A JSON string arrives without its quotes.
    EXPECT_EQ(pushes[0].Find("m-b")->text, "True");
    EXPECT_TRUE(pushes[0].Find("m-c")->boolValue);
}

TEST(PluginMon, ParametersReachThePluginLiterally)
{
    PluginFixture f;
    const std::string args = f.dir / "args";
    const std::string marker = f.dir / "ran";
    const std::string script = f.Script("plugin.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + args +
                                                         "\nprintf '{\"a\": 1}'");
    const std::string params = "one 'two  words' \"$(touch " + marker + ")\" ; touch " + marker +
                               " `touch " + marker + "` \"say \\\"hi\\\"\" x\\ y";
    JsonValue params_json(json_object_new_string(params.c_str()));
    auto plugin = f.Make(f.Entry(script, std::string(R"("frequency":60,"monitoringParams":)") +
                                             params_json.Text() + ","));
    ASSERT_TRUE(plugin);
    plugin->MakeCheck();
    EXPECT_EQ(agenttest::ReadFile(args), "one\ntwo  words\n$(touch " + marker + ")\n;\ntouch\n" + marker +
                                             "\n`touch\n" + marker + "`\nsay \"hi\"\nx y\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(f.client->Pushes().size(), 1u);
}

TEST(PluginMon, SplitParametersTable)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"", true, {}},
        {"  a   b ", true, {"a", "b"}},
        {"'a b'c", true, {"a bc"}},
        {"\"a\\\\b\"", true, {"a\\b"}},
        {"''", true, {""}},
        {"'open", false, {}},
        {"\"open", false, {}},
        {"trailing\\", false, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::vector<std::string> arguments;
        EXPECT_EQ(PluginProcess::SplitParameters(c.text, arguments), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(arguments, c.arguments);
        }
    }
}

TEST(PluginMon, HungTimedPluginIsKilledWithItsChildrenAndReaped)
{
    PluginFixture f;
    const std::string pids = f.dir / "pids";
    auto plugin = f.Make(f.Entry(f.Script("plugin.sh", "sleep 30 &\necho $$ $! > " + pids + "\nwait")));
    ASSERT_TRUE(plugin);
    plugin->SetRunTimeout(std::chrono::milliseconds(500));
    plugin->MakeCheck();
    const std::string text = agenttest::ReadFile(pids);
    ASSERT_FALSE(text.empty());
    pid_t shell = 0;
    pid_t child = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "%d %d", &shell, &child), 2);
    EXPECT_TRUE(Gone(shell)); // reaped, not a zombie
    EXPECT_TRUE(agenttest::WaitFor([&] { return Gone(child) || agenttest::Capture("ps -o stat= -p " +
                                                                                  std::to_string(child))
                                                                       .find('Z') != std::string::npos; }));
    const auto errors = f.client->Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "The plugin p did not finish in time");
}

TEST(PluginMon, EventPluginPushesPerLineAndEndsWithTheSensor)
{
    PluginFixture f;
    const std::string pidFile = f.dir / "pid";
    auto plugin = f.Make(f.Entry(
        f.Script("plugin.sh", "echo $$ > " + pidFile +
                                  "\nprintf '{\"a\": 1}\\n\\n{\"a\": 2}\\n\\n\\n{\"a\": 3}\\n'\nexec sleep 30"),
        ""));
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->GetFrequency(), 0);
    JsonValue written(plugin->Serialize());
    EXPECT_EQ(written.Text().find("frequency"), std::string::npos);

    ASSERT_TRUE(plugin->StartMonitoring());
    ASSERT_TRUE(agenttest::WaitFor([&] { return f.client->Pushes().size() == 3; }));
    const pid_t pid = ReadPid(pidFile);
    ASSERT_GT(pid, 0);
    const auto before = std::chrono::steady_clock::now();
    plugin.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_TRUE(Gone(pid));
    const auto pushes = f.client->Pushes();
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_DOUBLE_EQ(pushes[2].Find("m-a")->doubleValue, 3.0);
}

// An event plug-in stopped with its sensor gets SIGTERM, once, and its grace
// time: its own trap runs to its end (here it waits for the test's word)
// before anything is killed. What it started gets SIGTERM too, in its
// process group and in a session of its own, and goes with it.
TEST(PluginMon, AnEventPluginStoppedGentlyRunsItsTrapBeforeTheKill)
{
    PluginProcess::AdoptOrphans(false);
    PluginFixture f;
    const std::string trapped = f.dir / "trapped";
    const std::string proceed = f.dir / "proceed";
    const std::string done = f.dir / "done";
    const std::string pids = f.dir / "pids";
    const std::string away = f.dir / "away.pid";
    const std::string awayTrapped = f.dir / "away.trapped";
    const std::string near = f.dir / "near.pid";
    const std::string nearTrapped = f.dir / "near.trapped";
    auto plugin = f.Make(f.Entry(
        f.Script("plugin.sh", "trap 'echo $$ >> " + trapped + "; until [ -e " + proceed +
                                  " ]; do sleep 0.01; done; echo done >> " + done + "; exit 0' TERM\n" +
                                  "sleep 600 &\necho $! > " + pids + "\nsh -c 'trap \"echo term >> " + nearTrapped +
                                  "; exit 0\" TERM; echo $$ > " + near + "; while :; do sleep 0.01; done' &\n" +
                                  "setsid sh -c 'trap \"echo term >> " + awayTrapped + "; exit 0\" TERM; echo $$ > " +
                                  away + "; while :; do sleep 0.01; done' &\n" + "printf '{\"a\": 1}\\n'\nwait"),
        ""));
    ASSERT_TRUE(plugin);
    plugin->SetStopGrace(std::chrono::seconds(60));
    ASSERT_TRUE(plugin->StartMonitoring());
    ASSERT_TRUE(agenttest::WaitFor(
        [&] { return f.client->Pushes().size() == 1 && ReadPid(pids) > 0 && ReadPid(away) > 0 && ReadPid(near) > 0; }));
    const pid_t helper = ReadPid(pids);
    std::thread stopper([&] { plugin->StopMonitoring(); });
    // The plug-in's trap waits for the word until its children have had their SIGTERM.
    agenttest::WaitFor(
        [&]
        {
            return ReadPid(trapped) > 0 && !agenttest::ReadFile(awayTrapped).empty() &&
                   !agenttest::ReadFile(nearTrapped).empty();
        },
        std::chrono::seconds(30));
    const pid_t shell = ReadPid(trapped);
    const bool spared = shell > 0 && !Gone(shell);
    agenttest::WriteFile(proceed, "");
    stopper.join();
    EXPECT_GT(shell, 0) << "the plug-in's trap did not run";
    EXPECT_TRUE(spared) << "the plug-in was killed in its trap";
    EXPECT_EQ(agenttest::CountOf(agenttest::ReadFile(trapped), "\n"), 1u) << "its trap ran more than once";
    EXPECT_EQ(agenttest::ReadFile(done), "done\n") << "its trap did not run to its end";
    EXPECT_EQ(agenttest::ReadFile(awayTrapped), "term\n") << "its child in a session of its own got no SIGTERM";
    EXPECT_EQ(agenttest::ReadFile(nearTrapped), "term\n") << "its child in its process group got no SIGTERM";
    if (shell > 0)
    {
        EXPECT_TRUE(Gone(shell));
    }
    EXPECT_TRUE(Gone(helper));
    EXPECT_TRUE(Gone(ReadPid(away)));
    EXPECT_TRUE(Gone(ReadPid(near)));
}

// Runs whose control groups cannot be made (a folder that is no control
// group) or joined (a threaded group, which takes no process from outside
// it) go on without: the log says so once, with the folder and the reason,
// no run's group is left behind, and the runs still push and end what they
// left.
TEST(PluginMon, RunsWithoutTheirGroupGoOnAndSaySoOnce)
{
    PluginProcess::AdoptOrphans(false);
    struct Case
    {
        const char* what;
        const char* base;   // below the test's folder, or below a delegated group when threaded
        bool threaded;      // a control group its runs cannot join
        std::string said;   // the note's start, after the base
        std::string reason; // the note's end
    };
    const Case cases[] = {
        {"a folder that is no control group", "not-a-group", false,
         "PluginMon: Plug-in runs get no control group of their own below @BASE@ (@BASE@/plugin-run-",
         "/cgroup.procs: No such file or directory); their clean-up follows their processes"},
        {"a group its runs cannot join", "threaded", true,
         "PluginMon: The plug-in run could not join its control group @BASE@/plugin-run-",
         "); its clean-up follows its processes"},
    };
    std::string skipped;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PluginFixture f;
        std::unique_ptr<pluginrun::DelegatedGroup> group;
        std::string base = f.dir / c.base;
        if (c.threaded)
        {
            group = std::make_unique<pluginrun::DelegatedGroup>();
            if (!group->Usable())
            {
                skipped = group->Why();
                continue;
            }
            base = group->Folder() + "/" + c.base;
        }
        ASSERT_EQ(::mkdir(base.c_str(), 0755), 0) << base;
        if (c.threaded && !MadeThreaded(base))
        {
            skipped = base + ": cannot be made a threaded group";
            ::rmdir(base.c_str());
            continue;
        }
        PluginProcessTree::UseRunGroupsBelow(base);
        const std::string pids = f.dir / "pids";
        auto plugin = f.Make(f.Entry(f.Script("plugin.sh", "( setsid sleep 600 >/dev/null 2>&1 & echo $! >> " + pids +
                                                               " )\necho '{\"a\": 1}'")));
        ASSERT_TRUE(plugin);
        plugin->MakeCheck();
        plugin->MakeCheck();
        PluginProcessTree::UseRunGroupsBelow("");
        EXPECT_EQ(f.client->Pushes().size(), 2u);
        EXPECT_EQ(f.logger->Count(pluginrun::Replaced(c.said, "@BASE@", base)), 1u);
        EXPECT_TRUE(f.logger->Has(c.reason));
        std::vector<std::string> runGroups;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(base, error))
            if (entry.path().filename().string().rfind("plugin-run-", 0) == 0)
                runGroups.push_back(entry.path().string());
        EXPECT_TRUE(runGroups.empty()) << runGroups[0] << " was left behind";
        for (const std::string& folder : runGroups)
            ::rmdir(folder.c_str());
        ::rmdir(base.c_str());
        const auto left = agenttest::ReadFile(pids);
        std::istringstream lines(left);
        size_t count = 0;
        for (long pid = 0; lines >> pid; ++count)
            EXPECT_TRUE(Gone(static_cast<pid_t>(pid))) << pid << " outlived its run";
        EXPECT_EQ(count, 2u);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "the other cases passed; the threaded group: " << skipped;
}

TEST(PluginMon, SilentEventPluginEndsAtOnceOnDestroy)
{
    PluginFixture f;
    const std::string pidFile = f.dir / "pid";
    auto plugin = f.Make(f.Entry(f.Script("plugin.sh", "echo $$ > " + pidFile + "\nexec sleep 30"), ""));
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->StartMonitoring());
    ASSERT_TRUE(agenttest::WaitFor([&] { return ReadPid(pidFile) > 0; }));
    const pid_t pid = ReadPid(pidFile);
    const auto before = std::chrono::steady_clock::now();
    plugin.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_TRUE(Gone(pid));
    EXPECT_TRUE(f.client->Errors().empty());
}

TEST(PluginMon, EventPluginThatEndsIsReported)
{
    PluginFixture f;
    auto plugin = f.Make(f.Entry(f.Script("plugin.sh", "printf '{\"a\": 7}\\n'"), R"("frequency":0,)"));
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->StartMonitoring());
    ASSERT_TRUE(agenttest::WaitFor([&] { return !f.client->Errors().empty(); }));
    EXPECT_EQ(f.client->Errors()[0].message, "The plugin p ended");
    EXPECT_EQ(f.client->Pushes().size(), 1u);
}

TEST(PluginMon, EventPluginThatFailsIsReportedWithItsStatus)
{
    PluginFixture f;
    auto plugin = f.Make(f.Entry(f.Script("plugin.sh", "printf '{\"a\": 7}\\n'; exit 5"), R"("frequency":0,)"));
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->StartMonitoring());
    ASSERT_TRUE(agenttest::WaitFor([&] { return !f.client->Errors().empty(); }));
    EXPECT_EQ(f.client->Errors()[0].message, "The plugin p exited with status 5");
    EXPECT_TRUE(f.logger->Has("PluginMon: plugin 'p' exited with status 5"));
    // What it said while it ran was a measurement.
    EXPECT_EQ(f.client->Pushes().size(), 1u);
}

TEST(PluginMon, EntriesAndPathsThatAreRefused)
{
    struct Case
    {
        std::string extra;
        const char* logged;
    };
    PluginFixture f;
    const std::string good = f.Script("plugin.sh", "true");
    const Case cases[] = {
        {R"("frequency":-1,)", "PluginMon: key \"frequency\" has wrong value"},
        {R"("frequency":"abc",)", "PluginMon: key \"frequency\" has wrong value"},
        {R"("frequency":1,"monitoringParams":null,)", "key \"monitoringParams\" has wrong value"},
        {R"("frequency":1,"monitoringParams":"'open",)", "unterminated quote"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.extra);
        EXPECT_FALSE(f.Make(f.Entry(good, c.extra)));
        EXPECT_TRUE(f.logger->Has(c.logged));
    }
    EXPECT_FALSE(f.Make(f.Entry("relative/plugin.sh")));
    EXPECT_TRUE(f.logger->Has("is not absolute"));

    // Writable by others, or not there: never run, reported as not runnable
    // with the reason.
    const std::pair<std::string, std::string> refused[] = {
        {f.Script("open.sh", "printf '{\"a\": 1}'", 0777), "the file is writable by group or others"},
        {f.dir / "missing.sh", "the file does not exist"},
    };
    for (const auto& [path, why] : refused)
    {
        SCOPED_TRACE(path);
        f.client->Clear();
        auto plugin = f.Make(f.Entry(path));
        ASSERT_TRUE(plugin);
        plugin->MakeCheck();
        EXPECT_TRUE(f.client->Pushes().empty());
        ASSERT_EQ(f.client->Errors().size(), 1u);
        EXPECT_EQ(f.client->Errors()[0].message, "Could not run the plugin p: " + path + ": " + why);
    }
}

// Root runs a plug-in by its path: one that someone else could swap, through
// the file or any folder on the way to it, is never run. The refusal names
// the cause to the cloud at every check, to the log once.
TEST(PluginMon, PluginsOthersCouldSwapAreRefused)
{
    PluginFixture f;
    const std::string ran = f.dir / "ran";
    const std::string body = "touch " + ran + "\nprintf '{\"a\": 1}'";
    struct Case
    {
        std::string folder; // below the fixture's folder
        mode_t mode;
        std::string cause;  // after the path
    };
    std::vector<Case> cases = {
        {"everyone", 0777, "its folder " + f.dir / "everyone" + " is writable by its group or by others"},
        {"group", 0775, "its folder " + f.dir / "group" + " is writable by its group or by others"},
        {"everyone2/sub", 0755, "its folder " + f.dir / "everyone2" + " is writable by its group or by others"},
        {"linkin", 0755,
         "the folder " + f.dir / "everyone3" + " of its link target is writable by its group or by others"},
    };
    for (const char* open : {"everyone2", "everyone3"})
    {
        ::mkdir((f.dir / open).c_str(), 0777);
        ::chmod((f.dir / open).c_str(), 0777);
    }
    if (::geteuid() == 0)
    {
        cases.push_back({"theirs", 0755, "it is owned by user 65534, neither by root nor by the invoking user"});
        cases.push_back({"theirfolder", 0755,
                         "its folder " + f.dir / "theirfolder" + " is owned by user 65534, neither by root nor by "
                                                                 "the invoking user"});
        // A link in a sticky folder is its owner's to replace.
        cases.push_back({"sticky", 01777, "it is owned by user 65534, neither by root nor by the invoking user"});
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.folder);
        const std::string folder = f.dir / c.folder;
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        const std::string path = folder + "/plugin.sh";
        if (c.folder == "linkin")
        {
            const std::string target = f.dir / "everyone3/plugin.sh";
            agenttest::WriteFile(target, "#!/bin/sh\n" + body + "\n");
            ::chmod(target.c_str(), 0755);
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        }
        else if (c.folder == "sticky")
        {
            const std::string target = f.Script("target.sh", body);
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
            ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
        }
        else
        {
            agenttest::WriteFile(path, "#!/bin/sh\n" + body + "\n");
            ::chmod(path.c_str(), 0755);
        }
        if (c.folder == "theirs")
        {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        if (c.folder == "theirfolder")
        {
            ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        }
        f.client->Clear();
        f.logger->Clear();
        auto plugin = f.Make(f.Entry(path));
        ASSERT_TRUE(plugin);
        plugin->MakeCheck();
        plugin->MakeCheck();
        EXPECT_FALSE(std::filesystem::exists(ran));
        EXPECT_TRUE(f.client->Pushes().empty());
        const auto errors = f.client->Errors();
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[1].message, "Could not run the plugin p: " + path + ": " + c.cause);
        EXPECT_EQ(f.logger->Count("PluginMon: will not run \"" + path + "\" of plugin 'p': " + c.cause), 1u);
    }
    // The same script where only root may change the way to it runs.
    const std::string good = f.Script("plugin.sh", body);
    f.client->Clear();
    auto plugin = f.Make(f.Entry(good));
    ASSERT_TRUE(plugin);
    plugin->MakeCheck();
    EXPECT_TRUE(std::filesystem::exists(ran));
    EXPECT_EQ(f.client->Pushes().size(), 1u);
    if (::geteuid() != 0)
        GTEST_SKIP() << "a script of another user needs root to be made; the other cases passed";
}

// A refusal stays visible until it is mended, and a mended plug-in reports
// without a restart: the check comes again before every timed run, and an
// event plug-in that could not start is tried again. The end of the refusal
// is logged at the refusal's level (the shipped one), as no fault.
TEST(PluginMon, ARefusedPluginRunsOnceMended)
{
    struct Case
    {
        const char* mode;
        std::string extra;
        std::string body;
    };
    const Case cases[] = {
        {"timed", R"("frequency":1,)", "printf '{\"a\": 1}'"},
        {"event", "", "printf '{\"a\": 1}\\n'\nexec sleep 30"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        PluginFixture f;
        f.logger->SetLogLevel(ILogger::LevelError);
        const std::string folder = f.dir / "open";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string path = folder + "/plugin.sh";
        agenttest::WriteFile(path, "#!/bin/sh\n" + c.body + "\n");
        ::chmod(path.c_str(), 0755);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        auto plugin = f.Make(f.Entry(path, c.extra));
        ASSERT_TRUE(plugin);
        plugin->SetRetryInterval(std::chrono::milliseconds(50));
        ASSERT_TRUE(plugin->StartMonitoring());
        ASSERT_TRUE(agenttest::WaitFor([&] { return f.client->Errors().size() >= 2; })) << "refused at every try";
        EXPECT_EQ(f.client->Errors()[0].message,
                  "Could not run the plugin p: " + path + ": its folder " + folder +
                      " is writable by its group or by others");
        EXPECT_TRUE(f.client->Pushes().empty());
        EXPECT_EQ(f.logger->Count("PluginMon: will not run"), 1u) << "the same cause is logged once";

        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        ASSERT_TRUE(agenttest::WaitFor([&] { return !f.client->Pushes().empty(); }));
        EXPECT_TRUE(f.logger->Noted("PluginMon: plugin 'p' is no longer refused and runs"));
        plugin->StopMonitoring();
    }
}

// A plug-in that fails at every run is logged once and then once a minute
// with the count, as standard error folds it; the cloud hears of every run.
// A good run ends the cause: the next failure is logged at once. A failure
// the system did not report carries no errno.
TEST(PluginMon, RepeatedRunFailuresAreFoldedInTheLog)
{
    PluginFixture f;
    const std::string good = f.dir / "good";
    auto plugin = f.Make(f.Entry(f.Script("plugin.sh", "[ -e " + good + " ] && printf '{\"a\": 1}' || exit 3")));
    ASSERT_TRUE(plugin);
    const std::string failed = "Adding error result for plugin 'p': (The plugin p exited with status 3)";
    for (int i = 0; i < 3; ++i)
        plugin->MakeCheck();
    EXPECT_EQ(f.logger->Count(failed), 1u) << ::testing::PrintToString(f.logger->Lines());
    EXPECT_EQ(f.client->Errors().size(), 3u);
    agenttest::WriteFile(good, "");
    plugin->MakeCheck();
    EXPECT_EQ(f.client->Pushes().size(), 1u);
    std::filesystem::remove(good);
    plugin->MakeCheck();
    EXPECT_EQ(f.logger->Count(failed), 2u) << ::testing::PrintToString(f.logger->Lines());
    EXPECT_FALSE(f.logger->Has("errno - 0")) << ::testing::PrintToString(f.logger->Lines());
}

TEST(PluginMon, WrittenEntryReadsBackAsTheSamePlugin)
{
    PluginFixture f;
    const std::string path = f.Script("plugin.sh", "true");
    auto plugin = f.Make(f.Entry(path, R"("frequency":5,"pluginParams":"-x 'a b'",)"));
    ASSERT_TRUE(plugin);
    JsonValue written(plugin->Serialize());
    json_object* value = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(written.get(), "monitoringService", &value));
    EXPECT_EQ(json_object_get_string(value), path);
    ASSERT_TRUE(json_object_object_get_ex(written.get(), "monitoringParams", &value));
    EXPECT_STREQ(json_object_get_string(value), "-x 'a b'");
    EXPECT_FALSE(json_object_object_get_ex(written.get(), "pluginPath", &value));
    ASSERT_TRUE(json_object_object_get_ex(written.get(), "frequency", &value));
    EXPECT_EQ(json_object_get_int(value), 5);

    auto again = std::make_shared<PluginMon>(path, f.client, f.logger);
    ASSERT_TRUE(again->Init(written.get()));
    EXPECT_EQ(again->GetPluginPath(), path);
    EXPECT_EQ(again->GetPluginParams(), "-x 'a b'");
    EXPECT_EQ(again->GetMetrics().size(), 3u);
}

// A plug-in that leaves a child holding its output open: the run ends when
// the plug-in ends, and what it printed counts.
TEST(PluginMon, ABackgroundChildHoldingTheOutputDoesNotStallTheCheck)
{
    PluginProcess::AdoptOrphans(false);
    PluginFixture f;
    const std::string pids = f.dir / "pids";
    auto plugin = f.Make(f.Entry(f.Script(
        "plugin.sh", "echo '{\"a\": 1.5, \"b\": \"x\", \"c\": true}'\nsleep 600 &\necho $! > " + pids)));
    ASSERT_TRUE(plugin);
    plugin->SetRunTimeout(std::chrono::seconds(30));
    const auto before = std::chrono::steady_clock::now();
    plugin->MakeCheck();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_TRUE(f.client->Errors().empty());
    ASSERT_EQ(f.client->Pushes().size(), 1u);
    EXPECT_DOUBLE_EQ(f.client->Pushes()[0].Find("m-a")->doubleValue, 1.5);
    const pid_t child = ReadPid(pids);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(Gone(child));
}

// Descendants that leave the plug-in's process group (a session of their
// own, a parent that ended first) end with the run, in both modes.
TEST(PluginMon, NoDescendantOutlivesItsRun)
{
    PluginProcess::AdoptOrphans(false);
    struct Case
    {
        const char* what;
        const char* spawn; // shell lines that start one process and write its pid to $PIDS
    };
    const Case cases[] = {
        {"new session", "setsid sleep 600 >/dev/null 2>&1 &\necho $! > \"$PIDS\""},
        {"orphaned in a new session", "( setsid sleep 600 >/dev/null 2>&1 & echo $! > \"$PIDS\" )"},
        {"new session holding the output", "setsid sleep 600 &\necho $! > \"$PIDS\""},
    };
    for (const bool timed : {true, false})
    {
        for (const auto& c : cases)
        {
            PluginFixture f;
            const std::string pids = f.dir / "pids";
            const std::string body = std::string("PIDS=") + pids + "\n" + c.spawn +
                                     "\necho '{\"a\": 2}'\n" + (timed ? "" : "exec sleep 600");
            auto plugin = f.Make(f.Entry(f.Script("plugin.sh", body), timed ? R"("frequency":60,)" : ""));
            ASSERT_TRUE(plugin) << c.what;
            pid_t child = -1;
            if (timed)
            {
                plugin->SetRunTimeout(std::chrono::seconds(30));
                plugin->MakeCheck();
                child = ReadPid(pids);
            }
            else
            {
                ASSERT_TRUE(plugin->StartMonitoring());
                ASSERT_TRUE(agenttest::WaitFor([&] { return ReadPid(pids) > 0 && !f.client->Pushes().empty(); }))
                    << c.what;
                child = ReadPid(pids);
                EXPECT_FALSE(Gone(child)) << c.what << ": the run still goes on";
                plugin.reset();
            }
            ASSERT_GT(child, 0) << c.what;
            EXPECT_TRUE(Gone(child)) << c.what << (timed ? " (timed)" : " (event)");
            EXPECT_EQ(f.client->Pushes().size(), 1u) << c.what;
        }
    }
}

// An event plug-in that prints without pause: pushes go out at the bounded
// rate, the newest value is kept, and the lines lost are counted in the log.
TEST(PluginMon, AFastEventPluginIsCoalescedToItsNewestValue)
{
    PluginFixture f;
    auto plugin = f.Make(f.Entry(f.Script("plugin.sh", "exec yes '{\"a\": 1}'"), ""));
    ASSERT_TRUE(plugin);
    plugin->SetPushRate(10.0, 5);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(plugin->StartMonitoring());
    ASSERT_TRUE(agenttest::WaitFor([&] { return f.client->Pushes().size() >= 15; }));
    ASSERT_TRUE(agenttest::WaitFor([&] { return f.logger->Has("writes faster than its values are sent"); }));
    plugin.reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t pushes = f.client->Pushes().size();
    // The burst, then the rate; a loaded machine only makes it fewer.
    EXPECT_LE(pushes, static_cast<size_t>(5 + 10.0 * seconds + 2)) << seconds;
    EXPECT_TRUE(f.client->Errors().empty());
}
