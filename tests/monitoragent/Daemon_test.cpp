// The telltale program itself, run as a child process: command line,
// configuration errors, daemon with its locked PID file, signals.
#include "AgentTestSupport.h"
#include "monitoragent/Daemon.h"
#include "tests/support/KernelCore.h"
#include "tests/support/PeerHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using agenttest::Capture;
using agenttest::CountOf;
using agenttest::ReadFile;
using agenttest::TempDir;
using agenttest::WaitFor;
using agenttest::WriteFile;

namespace
{
std::string AgentBinary()
{
    const char* binary = std::getenv("QX_BINARY_DIR");
    return std::string(binary ? binary : QX_BINARY_DIR) + "/monitoragent/telltale";
}

// Exit status as a shell reports it: the code, or 128 + the signal.
int StatusOf(int raw)
{
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

// Waits for a child (or an adopted daemon) to end; -1 after the time-out.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::milliseconds(15000))
{
    int raw = 0;
    const bool ended = WaitFor([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, timeout);
    return ended ? StatusOf(raw) : -1;
}

struct Result
{
    int status = -1;
    std::string out;
    std::string err;
};

// One broker and one stand-in cloud for the whole program.
struct SharedPeers
{
    qxpeers::Broker broker;
    qxpeers::CloudResponder cloud{broker};
};

SharedPeers& Peers()
{
    static SharedPeers peers;
    return peers;
}

// Measurements pushed by any agent so far: "/v1.0/dev1/sensor/<id>", not the
// registration topics below it.
size_t Pushes()
{
    const std::string prefix = "/v1.0/dev1/sensor/";
    size_t count = 0;
    for (const auto& request : Peers().cloud.Requests())
        count += request.topic.rfind(prefix, 0) == 0 && request.topic.find('/', prefix.size()) == std::string::npos &&
                 request.topic != prefix + "create";
    return count;
}

class AgentRun
{
public:
    AgentRun()
    {
        // Daemons whose parent has ended become our children, so that their
        // exit status can be collected.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        m_config = m_dir / "agent.conf";
        m_pidFile = m_dir / "agent.pid";
        m_logFile = m_dir / "agent.log";
        WriteConfig("");
        // A provisioned device (the test PKI's "dev1") with one sensor, on a
        // real broker with the stand-in cloud: the agent starts completely
        // and runs until it is stopped.
        const std::string certs = m_dir / "certs";
        ::mkdir(certs.c_str(), 0700);
        std::filesystem::copy_file(qxpeers::TestPki::File("dev1.crt"), certs + "/cert.crt");
        std::filesystem::copy_file(qxpeers::TestPki::File("dev1.key"), certs + "/priv_key.key");
        ::chmod((certs + "/priv_key.key").c_str(), 0600);
        WriteFile(m_dir / "connector.conf",
                  "MqttHost localhost\nMqttProvisionPort " + std::to_string(Peers().broker.ProvPort()) + "\nMqttPort " +
                      std::to_string(Peers().broker.MainPort()) + "\nCaFile " + qxpeers::TestPki::File("ca.crt") +
                      "\nCertFolder " + certs + "\n");
        WriteFile(m_dir / "sensors.json", R"({"sensors":[{"name":"load","frequency":60,"monitoringService":)"
                                          R"("loadavgmon","metrics":[{"key":"load1","name":"load1"}]}]})");
        ::chmod((m_dir / "sensors.json").c_str(), 0644);
    }
    ~AgentRun()
    {
        // Only our own runs are waited for: the shared broker and cloud are
        // children of this program too and outlive every test.
        std::vector<pid_t> pids = m_started;
        const pid_t daemon = Daemon();
        if (daemon > 0)
            pids.push_back(daemon);
        for (pid_t pid : pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : pids)
            WaitFor([pid] { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
    }

    // The complete configuration, with `replace` lines put first (the first
    // occurrence of a key wins).
    void WriteConfig(const std::string& replace)
    {
        WriteFile(m_config, replace + "LOGFILE " + m_logFile + "\nLOGLEVEL 7\nPIDFILE " + m_pidFile +
                                "\nSYSTEMMONITORS " + (m_dir / "sensors.json") + "\nOLDSYSTEMMONITORS " +
                                (m_dir / "sensors.old") + "\nDEFAULTSYSTEMMONITORS " + (m_dir / "sensors.default") +
                                "\nCONNECTORCONFFILE " + (m_dir / "connector.conf") + "\nLOGFILEMAXSIZE 1000000\n");
    }

    // prepare runs in the child before the program starts.
    pid_t Start(const std::vector<std::string>& arguments, const std::function<void()>& prepare = nullptr)
    {
        static int runs = 0;
        const std::string tag = std::to_string(++runs);
        m_out = m_dir / ("out" + tag);
        m_err = m_dir / ("err" + tag);
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            if (prepare)
                prepare();
            std::vector<char*> argv;
            std::string binary = AgentBinary();
            argv.push_back(&binary[0]);
            std::vector<std::string> copies = arguments;
            for (auto& argument : copies)
                argv.push_back(&argument[0]);
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
        m_started.push_back(pid);
        return pid;
    }

    Result Run(const std::vector<std::string>& arguments)
    {
        Result result;
        const pid_t pid = Start(arguments);
        result.status = WaitExit(pid);
        result.out = ReadFile(m_out);
        result.err = ReadFile(m_err);
        return result;
    }

    pid_t Daemon() const
    {
        const std::string text = ReadFile(m_pidFile);
        return text.empty() ? -1 : static_cast<pid_t>(std::atoi(text.c_str()));
    }

    // The start-up has returned once the first measurement is out: a stop
    // from then on is the stop of a running agent (status 0), where one that
    // comes while it still connects ends it with status 1.
    bool Running() const
    {
        return WaitFor([this] { return Pushes() > m_pushesBefore; }, std::chrono::milliseconds(30000));
    }

    bool LogHas(const std::string& part) const
    {
        // A busy log may have been rotated meanwhile.
        return WaitFor([&] {
            return (ReadFile(m_logFile + ".old") + ReadFile(m_logFile)).find(part) != std::string::npos;
        });
    }

    TempDir m_dir;
    std::string m_config, m_pidFile, m_logFile, m_out, m_err;
    std::vector<pid_t> m_started;
    size_t m_pushesBefore = Pushes();
};
} // namespace

TEST(Telltale, CommandLine)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string out;    // must appear on standard output
        std::string notOut; // must not
        std::string err;    // must appear on standard error
    };
    const std::string usage = "\nUsage: telltale [-C configuration file] [-d] [-r] [-V] [-h]\n\n";
    const std::string version = "\nIOT Monitoring Agent 1.1.24\nBuilt on ";
    const std::string emptyPath = "telltale: -C was given an empty path; name the configuration file, or leave -C "
                                  "out for /etc/telltale.conf\n";
    const Case cases[] = {
        {{}, usage, "IOT", ""},
        {{"-d", "-C", ""}, usage, "IOT", emptyPath},
        {{"-V", "-C", "x"}, version, "Usage", ""},
        {{"-C", "x", "-V"}, version, "Usage", ""},
        {{"--version"}, version, "Usage", ""},
        {{"-C", ""}, usage, "Current configuration", emptyPath},
        {{"-q", "-C", "x"}, usage, "Wrong Argument", "invalid option"},
        {{"-C"}, usage, "Current configuration", "requires an argument"},
        {{"-d", "test.conf"}, usage, "Current configuration",
         "telltale: unexpected argument \"test.conf\"; the configuration file is given with -C\n"},
        {{"-h"}, "Program usage:\nUsage: telltale [-C", "program-name", ""},
        {{"--help"}, "  -C, --conf-file=PATH         Configuration file path ( default: /etc/telltale.conf )\n", "",
         ""},
    };
    for (const auto& c : cases)
    {
        AgentRun agent;
        const Result result = agent.Run(c.arguments);
        std::string shown;
        for (const auto& argument : c.arguments)
            shown += "[" + argument + "]";
        EXPECT_EQ(result.status, 1) << shown;
        EXPECT_NE(result.out.find(c.out), std::string::npos) << shown << result.out;
        if (!c.notOut.empty())
        {
            EXPECT_EQ(result.out.find(c.notOut), std::string::npos) << shown << result.out;
        }
        EXPECT_NE(result.err.find(c.err), std::string::npos) << shown << result.err;
    }
}

TEST(Telltale, ConfigurationErrors)
{
    {
        AgentRun agent;
        const Result result = agent.Run({"-d", "--conf-file=" + agent.m_dir / "missing.conf"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Can not open main configuration file for reading, No such file or directory\n"
                              "Main configuration file: " + agent.m_dir / "missing.conf" + "\n");
        EXPECT_EQ(result.out, "\n\nSomething wrong with main configuration file.\n\n");
    }
    {
        AgentRun agent;
        WriteFile(agent.m_config, "LOGFILE /tmp/x.log\nPIDFILE /tmp/x.pid\n");
        const Result result = agent.Run({"-C", agent.m_config});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find("Current configuration:\n"), std::string::npos);
        EXPECT_NE(result.out.find("     Old System Monitors:\tN/A\n"), std::string::npos);
        EXPECT_NE(result.err.find("Main configuration file " + agent.m_config +
                                  " lacks a value for: SYSTEMMONITORS, OLDSYSTEMMONITORS, DEFAULTSYSTEMMONITORS, "
                                  "CONNECTORCONFFILE, LOGFILEMAXSIZE\n"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.out.find("\n\nSomething wrong with main configuration file.\n\n"), std::string::npos);
    }
}

TEST(Telltale, DaemonHoldsItsLockedPidFile)
{
    AgentRun agent;
    WriteFile(agent.m_pidFile, "12345\n");
    const Result first = agent.Run({"-C", agent.m_config});
    ASSERT_EQ(first.status, 0) << first.out;
    const pid_t daemon = agent.Daemon();
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(ReadFile(agent.m_pidFile), std::to_string(daemon) + "\n");
    EXPECT_EQ(ReadFile("/proc/" + std::to_string(daemon) + "/comm"), "telltale\n");
    // A session of its own, detached from the test's.
    EXPECT_EQ(::getsid(daemon), daemon);
    EXPECT_TRUE(agent.LogHas("\tLogger initialization is done\n"));

    // A second start is refused: its child names the holder on the
    // caller's standard error, and the parent reports the failure.
    const Result second = agent.Run({"-C", agent.m_config});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("PID File \"" + agent.m_pidFile + "\", " + std::to_string(daemon) + "."),
              std::string::npos)
        << second.err;
    EXPECT_EQ(ReadFile(agent.m_pidFile), std::to_string(daemon) + "\n");
    EXPECT_EQ(::kill(daemon, 0), 0) << "the first agent keeps running";

    // An ignored signal is logged and the agent goes on. While it connects,
    // the MQTT library has SIGPIPE ignored: send until the agent's own
    // handler is back.
    ASSERT_TRUE(agent.Running());
    // A stamped line of its own, not text run on after the previous one.
    EXPECT_TRUE(WaitFor([&] {
        ::kill(daemon, SIGPIPE);
        return ReadFile(agent.m_logFile).find("]\tSignal 13 Received. Ignoring\n") != std::string::npos;
    }));
    EXPECT_EQ(::kill(daemon, 0), 0);

    // Two shutdown signals: logged as they come, one stop, status 0.
    ASSERT_EQ(::kill(daemon, SIGHUP), 0);
    ::kill(daemon, SIGTERM);
    EXPECT_EQ(WaitExit(daemon), 0);
    const std::string log = ReadFile(agent.m_logFile);
    EXPECT_NE(log.find("Signal 1 Received, Shutting down.\n"), std::string::npos) << log;
    EXPECT_LE(CountOf(log, "Received, Shutting down."), 2u);
    EXPECT_EQ(CountOf(log, "Logger initialization is done"), 1u);
}

// One agent per configuration, in the foreground too: of two unprovisioned
// agents started at the same moment with one configuration, one runs and the
// other refuses before it provisions, naming the file and the running pid.
// The cloud sees one device identity.
TEST(Telltale, TwoForegroundAgentsStartedTogetherOnlyOneRuns)
{
    AgentRun agent;
    std::filesystem::remove_all(agent.m_dir / "certs");
    const size_t provisionings = Peers().cloud.Count("/createConnector");
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    // Each child waits for a byte on the gate before it runs the agent, so
    // that both start at the same moment.
    const auto waitAtGate = [fd = gate[0]] {
        char go = 0;
        if (::read(fd, &go, 1) != 1)
            ::_exit(126);
    };
    const pid_t first = agent.Start({"-d", "-C", agent.m_config}, waitAtGate);
    const std::string firstErr = agent.m_err;
    const pid_t second = agent.Start({"-d", "-C", agent.m_config}, waitAtGate);
    const std::string secondErr = agent.m_err;
    ::close(gate[0]);
    ASSERT_EQ(::write(gate[1], "go", 2), 2);
    ::close(gate[1]);

    // The one that lost the lock ends by itself; the other keeps running.
    int raw = 0;
    pid_t ended = -1;
    ASSERT_TRUE(WaitFor([&] {
        for (const pid_t pid : {first, second})
            if (::waitpid(pid, &raw, WNOHANG) == pid)
            {
                ended = pid;
                return true;
            }
        return false;
    }));
    const pid_t running = ended == first ? second : first;
    EXPECT_EQ(StatusOf(raw), 1);
    const std::string refused = ReadFile(ended == first ? firstErr : secondErr);
    EXPECT_NE(refused.find("PID File \"" + agent.m_pidFile + "\", " + std::to_string(running) + "."),
              std::string::npos)
        << refused;
    EXPECT_EQ(ReadFile(agent.m_pidFile), std::to_string(running) + "\n");

    // The runner provisions and connects; the cloud saw one request.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(agent.m_dir / "certs/cert.crt"); },
                        std::chrono::milliseconds(30000)))
        << ReadFile(agent.m_logFile);
    ASSERT_TRUE(agent.LogHas("OnCheckConnection: ret: -1"));
    EXPECT_EQ(::kill(running, 0), 0);
    EXPECT_EQ(Peers().cloud.Count("/createConnector"), provisionings + 1);
    // Stopped once it monitors: a stop during the start ends it with 1.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(agent.m_logFile).find("MakeCheck: ") != std::string::npos; },
                        std::chrono::milliseconds(30000)))
        << ReadFile(agent.m_logFile);
    ASSERT_EQ(::kill(running, SIGTERM), 0);
    EXPECT_EQ(WaitExit(running), 0);
}

namespace
{
// The value of a key in one of the shipped "KEY value" files.
std::string ShippedValue(const std::string& file, const std::string& key)
{
    std::istringstream lines(ReadFile(qxpeers::SourceDir() + "/" + file));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + " ", 0) == 0)
            return line.substr(key.size() + 1);
    return std::string();
}

// name -> sensor id of the sensors file, "" while it has none.
std::map<std::string, std::string> SensorIds(const std::string& path)
{
    std::map<std::string, std::string> ids;
    json_object* root = json_tokener_parse(ReadFile(path).c_str());
    json_object* sensors = nullptr;
    if (root != nullptr && json_object_object_get_ex(root, "sensors", &sensors))
        for (size_t i = 0; i < json_object_array_length(sensors); ++i)
        {
            json_object* entry = json_object_array_get_idx(sensors, i);
            json_object *name = nullptr, *id = nullptr;
            json_object_object_get_ex(entry, "name", &name);
            ids[json_object_get_string(name)] =
                json_object_object_get_ex(entry, "sensorId", &id) ? json_object_get_string(id) : "";
        }
    json_object_put(root);
    return ids;
}
} // namespace

// The shipped log level with the default sensors keeps errors and the
// results of connection attempts, but writes no line per packet or value: in
// steady state the log grows by at most 1 MB a day. Measured from the first
// value until each sensor has pushed twice more (at least one full interval
// of each), scaled to a day.
TEST(Telltale, ShippedLogLevelGrowsTheLogByAtMostOneMegabyteADay)
{
    AgentRun agent;
    const std::string level = ShippedValue("monitoragent/telltale.conf", "LOGLEVEL");
    ASSERT_FALSE(level.empty());
    std::string conf = ReadFile(agent.m_config);
    conf.replace(conf.find("LOGLEVEL 7"), 10, "LOGLEVEL " + level);
    WriteFile(agent.m_config, conf);
    const std::string connector = agent.m_dir / "connector.conf";
    WriteFile(connector, ReadFile(connector) + "MqttKeepAlive " +
                             ShippedValue("monitoragent/connector.conf", "MqttKeepAlive") + "\n");
    const std::string sensorsFile = agent.m_dir / "sensors.json";
    WriteFile(sensorsFile, ReadFile(qxpeers::SourceDir() + "/monitoragent/sensors.default.json"));
    const size_t sensors = SensorIds(sensorsFile).size();
    ASSERT_GT(sensors, 0u);
    const pid_t pid = agent.Start({"-d", "-C", agent.m_config});

    std::map<std::string, std::string> ids;
    ASSERT_TRUE(WaitFor(
        [&] {
            ids = SensorIds(sensorsFile);
            return ids.size() == sensors &&
                   std::all_of(ids.begin(), ids.end(), [](const auto& entry) { return !entry.second.empty(); });
        },
        std::chrono::milliseconds(60000)))
        << ReadFile(agent.m_logFile);
    const auto pushes = [&] {
        std::map<std::string, size_t> counts;
        const auto requests = Peers().cloud.Requests();
        for (const auto& entry : ids)
            counts[entry.first] = static_cast<size_t>(
                std::count_if(requests.begin(), requests.end(), [&](const qxpeers::Request& request) {
                    return request.topic == "/v1.0/dev1/sensor/" + entry.second;
                }));
        return counts;
    };
    const auto everyOneAtLeast = [&](const std::map<std::string, size_t>& floor) {
        const auto now = pushes();
        return std::all_of(floor.begin(), floor.end(),
                           [&](const auto& entry) { return now.at(entry.first) >= entry.second; });
    };
    // Steady state once monitoring runs (a sensor has pushed): the start-up's
    // lines are behind. (The CPU sensor's first value needs a second sample.)
    ASSERT_TRUE(WaitFor([&] {
        const auto now = pushes();
        return std::any_of(now.begin(), now.end(), [](const auto& entry) { return entry.second > 0; });
    }));
    auto floor = pushes();
    for (auto& entry : floor)
        entry.second += 2;
    const auto start = std::chrono::steady_clock::now();
    const auto sizeBefore = std::filesystem::file_size(agent.m_logFile);
    ASSERT_TRUE(WaitFor([&] { return everyOneAtLeast(floor); }, std::chrono::milliseconds(60000)))
        << ReadFile(agent.m_logFile);
    const auto sizeAfter = std::filesystem::file_size(agent.m_logFile);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perDay = static_cast<double>(sizeAfter - sizeBefore) * 86400.0 / seconds;
    std::printf("LOGLEVEL %s, default sensors: %ju bytes in %.1f s, %.0f bytes a day\n", level.c_str(),
                static_cast<uintmax_t>(sizeAfter - sizeBefore), seconds, perDay);
    EXPECT_LE(perDay, 1024.0 * 1024.0) << ReadFile(agent.m_logFile);

    // What the level is for is still there: the result of the connection.
    // A healthy start has no error: an older sensors file is normally
    // absent, and the cloud's -1 answers are its successes.
    const std::string log = ReadFile(agent.m_logFile);
    EXPECT_NE(log.find("\tOnConnect: id - dev1, err - 0 (success)\n"), std::string::npos) << log;
    for (const char* healthy : {"\tCould not open sensors' old config file ", "ret: -1", "OnProvisionClient: err: 34"})
        EXPECT_EQ(log.find(healthy), std::string::npos) << healthy << "\n" << log;
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(pid), 0);
}

// An operator who appends a line to change a key learns whether it counts:
// the main file keeps a key's first line, the connector file its last.
TEST(Telltale, RepeatedKeysWithAnotherValueAreNamed)
{
    AgentRun agent;
    WriteFile(agent.m_config, ReadFile(agent.m_config) + "LOGLEVEL 3\nLOGFILEMAXSIZE 1000000\n");
    WriteFile(agent.m_dir / "connector.conf",
              ReadFile(agent.m_dir / "connector.conf") + "MqttKeepAlive 30\nMqttKeepAlive 60\n");
    const pid_t pid = agent.Start({"-d", "-C", agent.m_config});
    const std::string main = "Main configuration file " + agent.m_config +
                             ": LOGLEVEL is given more than once with different values; line 2 counts (the first "
                             "line of a key wins): LOGLEVEL 7";
    const std::string connector = "Connector file \"" + agent.m_dir / "connector.conf" +
                                  "\": MqttKeepAlive is given more than once with different values; line 7 counts "
                                  "(the last line of a key wins): MqttKeepAlive 60";
    EXPECT_TRUE(agent.LogHas(main));
    EXPECT_TRUE(agent.LogHas(connector));
    // Named, and then running as usual: the stop is a clean one.
    ASSERT_TRUE(agent.Running()) << ReadFile(agent.m_logFile);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(pid), 0);
    const std::string err = ReadFile(agent.m_err);
    EXPECT_NE(err.find(main + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find(connector + "\n"), std::string::npos) << err;
    // The same value again is no news.
    EXPECT_EQ(err.find("LOGFILEMAXSIZE is given"), std::string::npos) << err;
    EXPECT_NE(ReadFile(agent.m_out).find("               Log Level:\t7\n"), std::string::npos);
}

// Every cause that stops the agent reaches standard error with the file or
// host and the system's reason, not only the log.
TEST(Telltale, StartFailuresNameTheirCauseOnStandardError)
{
    struct Case
    {
        const char* name;
        std::string connector; // lines put after the working ones (the last line wins)
        std::vector<std::string> causes; // CONNECTOR for the connector file's path
    };
    const Case cases[] = {
        {"MqttPort 0", "MqttPort 0\n", {"Connector file \"CONNECTOR\" lacks a value for: MqttPort\n"}},
        {"MqttPort 99999", "MqttPort 99999\n",
         {"Connector file \"CONNECTOR\" lacks a value for: MqttPort (99999 is not a TCP port from 1 to 65535)\n"}},
        {"missing CA file", "CaFile /nonexistent/ca.crt\n",
         {"CA file \"/nonexistent/ca.crt\": No such file or directory\n", "QXCMI_ProvisionClient failed: 21"}},
        {"unknown broker host", "MqttHost no-such-host.invalid\n",
         {"connecting to the provisioning listener failed: no-such-host.invalid:", "QXCMI_ProvisionClient failed"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AgentRun agent;
        std::filesystem::remove_all(agent.m_dir / "certs");
        const std::string connector = agent.m_dir / "connector.conf";
        WriteFile(connector, ReadFile(connector) + c.connector);
        agent.WriteConfig("LOGLEVEL 0\n");
        const Result result = agent.Run({"-d", "-C", agent.m_config});
        EXPECT_EQ(result.status, 1);
        for (std::string cause : c.causes)
        {
            const size_t at = cause.find("CONNECTOR");
            if (at != std::string::npos)
                cause.replace(at, 9, connector);
            EXPECT_NE(result.err.find(cause), std::string::npos) << result.err;
        }
    }
}

TEST(Telltale, PidFileChecks)
{
    struct Case
    {
        const char* name;
        std::function<void(AgentRun&)> prepare;
        std::string message; // with PIDFILE for the path
    };
    const Case cases[] = {
        {"letters", [](AgentRun& a) { WriteFile(a.m_pidFile, "abc"); },
         "PID File: \"PIDFILE\" does not contain a valid PID (abc)"},
        {"symlink", [](AgentRun& a) { ::symlink((a.m_dir / "elsewhere").c_str(), a.m_pidFile.c_str()); },
         "Failed on opening PID file: \"PIDFILE\", Too many levels of symbolic links"},
        {"folder", [](AgentRun& a) { ::mkdir(a.m_pidFile.c_str(), 0700); },
         "Failed on opening PID file: \"PIDFILE\", Is a directory"},
    };
    for (const auto& c : cases)
    {
        AgentRun agent;
        c.prepare(agent);
        const Result result = agent.Run({"-C", agent.m_config});
        EXPECT_EQ(result.status, 1) << c.name;
        std::string message = c.message + "\n";
        message.replace(message.find("PIDFILE"), 7, agent.m_pidFile);
        EXPECT_NE(result.err.find(message), std::string::npos) << c.name << ": " << result.err;
        // Refused before the fork: nothing was started, nothing logged.
        struct stat info{};
        EXPECT_NE(::stat(agent.m_logFile.c_str(), &info), 0) << c.name;
    }
}

namespace
{
// Runs `work` in a child process and gives what it wrote to standard error
// and its exit status. A file this process reads and closes would lose this
// process's record lock on it: whatever touches the held PID file runs there.
std::pair<int, std::string> InChild(const std::function<int()>& work)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {-1, "pipe failed"};
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2(pipe[1], STDERR_FILENO);
        ::_exit(work());
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return {-1, said};
    return {WEXITSTATUS(status), said};
}
} // namespace

// The PID file in this process, without the program around it: what it
// holds once locked, that a second process cannot have it while this one
// does, and that only the holder's own file is removed at the end.
TEST(Daemon, OneProcessHoldsThePidFileAndRemovesOnlyItsOwn)
{
    TempDir dir;
    const std::string path = dir / "agent.pid";
    const std::string self = std::to_string(::getpid()) + "\n";
    const auto content = [&] {
        return InChild([&] {
                   std::fputs(ReadFile(path).c_str(), stderr);
                   return 0;
               })
            .second;
    };
    // A longer pid of an earlier agent is replaced whole.
    WriteFile(path, "1234567890\n");
    ASSERT_TRUE(Daemon::HoldPidFile(path));
    EXPECT_EQ(content(), self);

    // Record locks belong to a process: another one is refused and told who
    // holds the file.
    const auto second = InChild([&] { return Daemon::HoldPidFile(path) ? 0 : 1; });
    EXPECT_EQ(second.first, 1) << second.second;
    EXPECT_NE(second.second.find("Another agent with this PID file runs as pid " + std::to_string(::getpid())),
              std::string::npos)
        << second.second;
    EXPECT_EQ(content(), self) << "the loser writes nothing";

    // A newer agent's file in its place stays.
    ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
    WriteFile(path, "777\n");
    EXPECT_EQ(Daemon::ReleasePidFile(), 0);
    EXPECT_EQ(ReadFile(path), "777\n");
    ASSERT_EQ(::unlink(path.c_str()), 0);

    // Its own file is removed.
    ASSERT_TRUE(Daemon::HoldPidFile(path));
    EXPECT_EQ(Daemon::ReleasePidFile(), 0);
    struct stat info{};
    EXPECT_NE(::stat(path.c_str(), &info), 0);

    // A path that names something else than a PID file is left alone.
    WriteFile(path, "root:x:0:0\n");
    const auto other = InChild([&] { return Daemon::HoldPidFile(path) ? 0 : 1; });
    EXPECT_EQ(other.first, 1);
    EXPECT_NE(other.second.find("does not contain a valid PID"), std::string::npos) << other.second;
    EXPECT_EQ(ReadFile(path), "root:x:0:0\n");
}

TEST(Telltale, ParentReportsTheChildsStartFailure)
{
    AgentRun agent;
    agent.WriteConfig("LOGFILE " + (agent.m_dir / "no-such-folder/agent.log") + "\n");
    const Result result = agent.Run({"-C", agent.m_config});
    EXPECT_EQ(result.status, 1) << result.out;
    struct stat info{};
    EXPECT_NE(::stat(agent.m_logFile.c_str(), &info), 0);

    // A cause the child meets after the fork reaches the caller's standard
    // error as well: the daemon lets go of it once it has reported its start.
    AgentRun child;
    const std::string connector = child.m_dir / "connector.conf";
    WriteFile(connector, ReadFile(connector) + "MqttPort 0\n");
    const Result failed = child.Run({"-C", child.m_config});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("Connector file \"" + connector + "\" lacks a value for: MqttPort\n"), std::string::npos)
        << failed.err;
}

TEST(Telltale, ForegroundStopsWithStatusZero)
{
    AgentRun agent;
    const pid_t pid = agent.Start({"-d", "-C", agent.m_config});
    ASSERT_TRUE(agent.Running());
    // A healthy start, even at LOGLEVEL 7 with its packet trace, gives the
    // journal nothing: standard error carries faults only.
    EXPECT_TRUE(agent.LogHas("OnConnect: id - dev1, err - 0 (success)"));
    EXPECT_EQ(ReadFile(agent.m_err), "");
    // The foreground holds its PID file as a daemon does.
    EXPECT_EQ(ReadFile(agent.m_pidFile), std::to_string(pid) + "\n");
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_NE(ReadFile(agent.m_logFile).find("Signal 2 Received, Shutting down.\n"), std::string::npos);
}

TEST(Telltale, FatalSignalLeavesABacktraceAndItsStatus)
{
    const int signals[] = {SIGUSR1, SIGSEGV};
    for (const int signal : signals)
    {
        AgentRun agent;
        const pid_t pid = agent.Start({"-d", "-C", agent.m_config});
        ASSERT_TRUE(agent.LogHas("Logger initialization is done"));
        ASSERT_EQ(::kill(pid, signal), 0);
        EXPECT_EQ(WaitExit(pid), 128 + signal) << "a crash is never a clean stop";
        const std::string log = ReadFile(agent.m_logFile);
        const std::string head = "Signal " + std::to_string(signal) + " Received, Brightwatch will be terminated\n"
                                 "Backtrace:\n 0x";
        EXPECT_NE(log.find(head), std::string::npos) << log;
        EXPECT_NE(log.find("end of Backtrace\n"), std::string::npos) << log;
    }
}

// A crash of a running agent, its private key in memory: no core of the
// kernel's, whatever the size limit and the core pattern allow.
TEST(Telltale, CrashLeavesNoCoreOfTheKernel)
{
    std::cout << testcore::PatternNote() << std::endl;
    for (const int signal : {SIGSEGV, SIGABRT})
    {
        SCOPED_TRACE(signal);
        AgentRun agent;
        const std::string folder = agent.m_dir / "cwd";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const pid_t pid = agent.Start({"-d", "-C", agent.m_config},
                                      [&folder]
                                      {
                                          testcore::AllowCoresInChild();
                                          if (::chdir(folder.c_str()) != 0)
                                              ::_exit(126);
                                      });
        ASSERT_TRUE(agent.Running());
        ASSERT_EQ(::kill(pid, signal), 0);
        int raw = 0;
        ASSERT_TRUE(WaitFor([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }));
        ASSERT_TRUE(WIFSIGNALED(raw)) << raw;
        EXPECT_EQ(WTERMSIG(raw), signal);
        EXPECT_FALSE(WCOREDUMP(raw)) << "the kernel wrote a core";
        EXPECT_TRUE(testcore::KernelCores(folder).empty());
    }
}

TEST(Telltale, ClientCreationFailureIsLogged)
{
    AgentRun agent;
    WriteFile(agent.m_dir / "connector.conf", "MqttHost 127.0.0.1\nMqttProvisionPort 1\nMqttPort 2\n");
    const Result result = agent.Run({"-d", "-C", agent.m_config});
    EXPECT_EQ(result.status, 1);
    const std::string log = ReadFile(agent.m_logFile);
    EXPECT_NE(log.find("\tQXCMI_NewClient failed: 4 (connector file incomplete)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tqxcmiClient creation failed\n"), std::string::npos) << log;
}

// Failures that end the agent say why, whatever the log level holds back.
TEST(Telltale, StartFailuresCarryTheirCauseAtLogLevelZero)
{
    AgentRun agent;
    agent.WriteConfig("LOGLEVEL 0\n");
    ASSERT_EQ(::chmod((agent.m_dir / "sensors.json").c_str(), 0664), 0);
    const Result result = agent.Run({"-d", "-C", agent.m_config});
    EXPECT_EQ(result.status, 1);
    const std::string log = ReadFile(agent.m_logFile);
    EXPECT_NE(log.find("is writable by group or others"), std::string::npos) << log;
    EXPECT_NE(log.find("\tGWConnector initialization failed; the agent stops\n"), std::string::npos) << log;
}

TEST(Telltale, DaemonReportsAnUnusableLogFileBeforeLeavingTheTerminal)
{
    AgentRun agent;
    const std::string path = agent.m_dir / "no-such-folder/agent.log";
    agent.WriteConfig("LOGFILE " + path + "\n");
    const Result result = agent.Run({"-C", agent.m_config});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("\nCannot open/create main log file: " + path + ", error "), std::string::npos)
        << result.err;
    EXPECT_EQ(agent.Daemon(), -1) << "no daemon was started";
}

// The same ignored signal again and again (SIGPIPE at each reconnect) gives
// one stamped line in the log, not a run of them, and none on standard error;
// the agent runs at LOGLEVEL 7 in the foreground, whose trace stays in the log.
TEST(Telltale, RepeatedIgnoredSignalsAreCountedNotRepeated)
{
    AgentRun agent;
    const pid_t pid = agent.Start({"-d", "-C", agent.m_config});
    ASSERT_TRUE(agent.LogHas("Logger initialization is done"));
    // The signal watcher starts after the logger; until it runs, an ignored
    // SIGPIPE is dropped by the kernel. Send until the first one is written.
    ASSERT_TRUE(WaitFor([&] {
        ::kill(pid, SIGPIPE);
        return ReadFile(agent.m_logFile).find("]\tSignal 13 Received. Ignoring\n") != std::string::npos;
    }));
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(::kill(pid, SIGPIPE), 0);
        ASSERT_TRUE(WaitFor([&] {
            return ReadFile("/proc/" + std::to_string(pid) + "/status").find("ShdPnd:\t0000000000000000") !=
                   std::string::npos;
        }));
    }
    ASSERT_TRUE(agent.Running());
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(pid), 0);
    const std::string log = ReadFile(agent.m_logFile);
    EXPECT_EQ(CountOf(log, "]\tSignal 13 Received. Ignoring\n"), 1u) << log;
    // No fault: standard error (the journal) does not hear of it, nor of
    // the packet trace that LOGLEVEL 7 writes into the log.
    EXPECT_NE(log.find("Publish on /v1.0/dev1/sensor/"), std::string::npos);
    const std::string err = ReadFile(agent.m_err);
    EXPECT_EQ(err.find("Signal 13"), std::string::npos) << err;
    EXPECT_EQ(err.find("Publish on "), std::string::npos) << err;
}

namespace
{
const char* const kBrokenSensors = R"({"sensors":[
 {"name":"load","frequency":60,"monitoringService":"loadavgmonn","metrics":[{"key":"load1","name":"load1"}]},
 {"name":"p","frequency":60,"monitoringService":"pluginmon","pluginPath":"/nonexistent/plugin.sh",
  "metrics":[{"key":"a","name":"a","valueType":"integer","valueAnnotation":"x"}]}]})";
} // namespace

// Faults the foreground agent survives reach standard error (the journal
// under the unit) while it goes on, at the shipped log level; a stop while
// it waits for its broker or the cloud is a clean one: status 0, and the
// PID file is gone.
TEST(Telltale, FaultsItSurvivesReachStandardErrorAsTheyHappen)
{
    struct Case
    {
        const char* name;
        std::function<void(AgentRun&)> prepare;
        std::string cause; // CERTS for the certificate folder
        std::string later = std::string(); // said as well, after it
    };
    // Held, not listening, for the whole test: nobody else can take it.
    const qxpeers::ReservedPort closed("refused port");
    const Case cases[] = {
        {"refused port",
         [&closed](AgentRun& a) {
             WriteFile(a.m_dir / "connector.conf",
                       ReadFile(a.m_dir / "connector.conf") + "MqttPort " + std::to_string(closed.Port()) + "\n");
         },
         "Connection attempt failed: Connection refused\n"},
        {"unreadable key", [](AgentRun& a) { WriteFile(a.m_dir / "certs/priv_key.key", "not a key\n"); },
         "Error: Unable to load client key file \"CERTS/priv_key.key\".\n"},
        {"unknown sensor type and missing plug-in", [](AgentRun& a) { WriteFile(a.m_dir / "sensors.json", kBrokenSensors); },
         "SensorsConfig: unknown monitoringService \"loadavgmonn\" is no plugin (the path is not absolute)\n"
         "SensorsConfig: Failed to create a monitoringService \"loadavgmonn\"\n",
         // A plug-in that is not there is a sensor that reports why it cannot run.
         "PluginMon: will not run \"/nonexistent/plugin.sh\" of plugin 'p': its folder /nonexistent does not exist\n"},
        // The provisioning listener takes the connection but passes nothing on.
        {"MqttPort of the provisioning listener",
         [](AgentRun& a) {
             WriteFile(a.m_dir / "connector.conf", ReadFile(a.m_dir / "connector.conf") + "MqttPort " +
                                                       std::to_string(Peers().broker.ProvPort()) + "\n");
         },
         "GWConnector: no answer to the ping from the cloud (1 unanswered so far; is the cloud side connected to "
         "the broker, and is MqttPort its authenticated listener?)\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AgentRun agent;
        agent.WriteConfig("LOGLEVEL " + ShippedValue("monitoragent/telltale.conf", "LOGLEVEL") + "\n");
        c.prepare(agent);
        std::string cause = c.cause;
        for (size_t at = cause.find("CERTS"); at != std::string::npos; at = cause.find("CERTS"))
            cause.replace(at, 5, agent.m_dir / "certs");
        const pid_t pid = agent.Start({"-d", "-C", agent.m_config});
        for (const auto& part : {cause, c.later})
            EXPECT_TRUE(WaitFor([&] { return ReadFile(agent.m_err).find(part) != std::string::npos; },
                                std::chrono::milliseconds(20000)))
                << ReadFile(agent.m_err);
        EXPECT_EQ(::kill(pid, 0), 0) << "the agent goes on";
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        EXPECT_EQ(WaitExit(pid), 0);
        EXPECT_NE(ReadFile(agent.m_err).find("Signal 15 Received, Shutting down.\n"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(agent.m_pidFile));
    }
}

// A stop while the agent still waits for its certificate is a clean stop
// as well.
TEST(Telltale, StopWhileProvisioningIsClean)
{
    AgentRun agent;
    std::filesystem::remove_all(agent.m_dir / "certs");
    Peers().cloud.SetMode(R"({"mute": ["createConnector"]})");
    const size_t before = Peers().cloud.Count("/createConnector");
    const pid_t pid = agent.Start({"-d", "-C", agent.m_config});
    const bool asked = WaitFor([&] { return Peers().cloud.Count("/createConnector") > before; });
    ::kill(pid, SIGTERM);
    const int status = WaitExit(pid);
    Peers().cloud.SetMode("{}");
    ASSERT_TRUE(asked);
    EXPECT_EQ(status, 0) << ReadFile(agent.m_err);
    EXPECT_FALSE(std::filesystem::exists(agent.m_pidFile));
}

// A sensors file that is not JSON ends the start before a device identity
// is made, naming the file, where it goes wrong and why.
TEST(Telltale, SensorsFileThatIsNoJsonStopsTheStartBeforeProvisioning)
{
    AgentRun agent;
    std::filesystem::remove_all(agent.m_dir / "certs");
    WriteFile(agent.m_dir / "sensors.json", "{\"sensors\": [\n  {\"name\": \"cpu\",\n   \"frequency\" 5}]}");
    const size_t before = Peers().cloud.Count("/createConnector");
    const Result result = agent.Run({"-d", "-C", agent.m_config});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("SensorsConfig: the sensors file \"" + agent.m_dir / "sensors.json" +
                              "\" is not valid JSON: line 3, column 16: object property name separator ':' "
                              "expected\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("configura&tion"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(agent.m_dir / "certs"));
    EXPECT_EQ(Peers().cloud.Count("/createConnector"), before);
}

// A QoS 2 value whose exchange is still under way when the agent is stopped
// arrives: the broker is frozen while the agent sends it and thaws once the
// stop has begun; the stop lets the exchange finish before it disconnects.
TEST(Telltale, AValueInFlightAtTheStopArrives)
{
    AgentRun agent;
    WriteFile(agent.m_dir / "sensors.json", R"({"sensors":[{"name":"load","frequency":1,"monitoringService":)"
                                            R"("loadavgmon","metrics":[{"key":"load1","name":"load1"}]}]})");
    const pid_t pid = agent.Start({"-d", "-C", agent.m_config});
    ASSERT_TRUE(agent.Running()) << ReadFile(agent.m_logFile);
    // The trace (LOGLEVEL 7) has a line per value sent (and one per value
    // the agent's subscription receives back).
    const auto sent = [&] { return CountOf(ReadFile(agent.m_logFile), "Publish on /v1.0/dev1/sensor/"); };
    ASSERT_TRUE(WaitFor([&] { return Pushes() > agent.m_pushesBefore + 1; }));
    const pid_t broker = Peers().broker.Pid();
    ASSERT_EQ(::kill(broker, SIGSTOP), 0);
    struct Thaw
    {
        pid_t pid;
        ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{broker};
    const size_t received = Pushes();
    const size_t before = sent();
    ASSERT_TRUE(WaitFor([&] { return sent() > before; })) << ReadFile(agent.m_logFile);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(agent.m_err).find("Shutting down.") != std::string::npos; }));
    ::kill(broker, SIGCONT);
    EXPECT_EQ(WaitExit(pid), 0);
    const size_t inFlight = sent() - before;
    ASSERT_GE(inFlight, 1u);
    EXPECT_TRUE(WaitFor([&] { return Pushes() >= received + inFlight; }))
        << Pushes() - received << " of " << inFlight << " values sent while the broker was frozen arrived";
}

// telltale -r reports what the reset really did, daemon option or not: a
// device without identity is left alone, a reset the cloud refuses fails
// with its certificate files kept, a done one has removed them by the time
// the command returns. The PID file is gone afterwards each time.
TEST(Telltale, ResetReportsItsRealOutcome)
{
    struct Case
    {
        const char* name;
        bool provisioned;
        const char* mode; // the cloud's
        std::vector<std::string> options;
        int status;
        std::string said;
        bool certificatesKept;
    };
    const Case cases[] = {
        {"never provisioned", false, "{}", {"-r"}, 0,
         "GWConnector: the device holds no certificate and key (it was never provisioned, or was reset already): "
         "nothing to reset\n",
         false},
        {"ping refused", true, R"({"errors": {"ping": 7}})", {"-r"}, 1, "GWConnector: CheckConnection: PingState_Error\n",
         true},
        {"done", true, "{}", {"-r"}, 0,
         "GWConnector: the device dev1 was deleted in the cloud, its certificate files removed and the sensors file "
         "reset to the defaults\n",
         false},
        {"done in the foreground", true, "{}", {"-d", "-r"}, 0, "GWConnector: the device dev1 was deleted", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AgentRun agent;
        if (!c.provisioned)
            std::filesystem::remove_all(agent.m_dir / "certs");
        WriteFile(agent.m_dir / "sensors.default", ReadFile(agent.m_dir / "sensors.json"));
        ::chmod((agent.m_dir / "sensors.default").c_str(), 0644);
        const std::string sensorsBefore = ReadFile(agent.m_dir / "sensors.json");
        const size_t provisionings = Peers().cloud.Count("/createConnector");
        const size_t deletes = Peers().cloud.Count("/v1.0/dev1/delete");
        Peers().cloud.SetMode(c.mode);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"-C", agent.m_config});
        const Result result = agent.Run(arguments);
        Peers().cloud.SetMode("{}");
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        EXPECT_EQ(std::filesystem::exists(agent.m_dir / "certs/cert.crt"), c.certificatesKept);
        EXPECT_FALSE(std::filesystem::exists(agent.m_pidFile));
        EXPECT_EQ(Peers().cloud.Count("/createConnector"), provisionings) << "no identity is made";
        EXPECT_EQ(Peers().cloud.Count("/v1.0/dev1/delete"), deletes + (c.status == 0 && c.provisioned ? 1 : 0));
        if (!c.provisioned)
        {
            EXPECT_FALSE(std::filesystem::exists(agent.m_dir / "certs"));
            EXPECT_EQ(ReadFile(agent.m_dir / "sensors.json"), sensorsBefore);
        }
    }
}
