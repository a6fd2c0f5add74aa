// The telltale program itself, run as a child process: command line,
// configuration errors, daemon with its locked PID file, signals.
#include "AgentTestSupport.h"
#include "tests/support/KernelCore.h"
#include "tests/support/PeerHarness.h"

#include <gtest/gtest.h>

#include <csignal>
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
    const std::string usage = "\nUsage: program-name [-C configuration file] [-d] [-r] [-V] [-h]\n\n";
    const std::string version = "\nIOT Monitoring Agent 1.1.24\nBuilt on ";
    const Case cases[] = {
        {{}, usage, "IOT", ""},
        {{"-d", "-C", ""}, usage, "IOT", ""},
        {{"-V", "-C", "x"}, version, "Usage", ""},
        {{"-C", "x", "-V"}, version, "Usage", ""},
        {{"--version"}, version, "Usage", ""},
        {{"-C", ""}, usage, "Current configuration", ""},
        {{"-q", "-C", "x"}, usage, "Wrong Argument", "invalid option"},
        {{"-C"}, usage, "Current configuration", "requires an argument"},
        {{"-h"}, "Program usage:\nUsage: program-name", "", ""},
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
        EXPECT_EQ(result.out, "Can not open main configuration file for reading, No such file or directory\n"
                              "Main configuration file: " + agent.m_dir / "missing.conf" + "\n"
                              "\n\nSomething wrong with main configuration file.\n\n");
    }
    {
        AgentRun agent;
        WriteFile(agent.m_config, "LOGFILE /tmp/x.log\nPIDFILE /tmp/x.pid\n");
        const Result result = agent.Run({"-C", agent.m_config});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find("Current configuration:\n"), std::string::npos);
        EXPECT_NE(result.out.find("     Old System Monitors:\tN/A\n"), std::string::npos);
        EXPECT_NE(result.out.find("Main configuration file " + agent.m_config +
                                  " lacks a value for: SYSTEMMONITORS, OLDSYSTEMMONITORS, DEFAULTSYSTEMMONITORS, "
                                  "CONNECTORCONFFILE, LOGFILEMAXSIZE\n"),
                  std::string::npos)
            << result.out;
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

    // A second start is refused: its child names the holder and the parent
    // reports the failure.
    const Result second = agent.Run({"-C", agent.m_config});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.out.find("PID File \"" + agent.m_pidFile + "\", " + std::to_string(daemon) + "."),
              std::string::npos)
        << second.out;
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
        std::string message = c.message;
        message.replace(message.find("PIDFILE"), 7, agent.m_pidFile);
        EXPECT_NE(result.out.find(message), std::string::npos) << c.name << ": " << result.out;
        // Refused before the fork: nothing was started, nothing logged.
        struct stat info{};
        EXPECT_NE(::stat(agent.m_logFile.c_str(), &info), 0) << c.name;
    }
}

TEST(Telltale, ParentReportsTheChildsStartFailure)
{
    AgentRun agent;
    agent.WriteConfig("LOGFILE " + (agent.m_dir / "no-such-folder/agent.log") + "\n");
    const Result result = agent.Run({"-C", agent.m_config});
    // The logger's own complaint goes to the daemon's /dev/null; the status
    // is what the caller learns.
    EXPECT_EQ(result.status, 1) << result.out;
    struct stat info{};
    EXPECT_NE(::stat(agent.m_logFile.c_str(), &info), 0);
}

TEST(Telltale, ForegroundStopsWithStatusZero)
{
    AgentRun agent;
    const pid_t pid = agent.Start({"-d", "-C", agent.m_config});
    ASSERT_TRUE(agent.Running());
    struct stat info{};
    EXPECT_NE(::stat(agent.m_pidFile.c_str(), &info), 0) << "no PID file in the foreground";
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
    EXPECT_NE(result.out.find("\nCannot open/create main log file: " + path + ", error "), std::string::npos)
        << result.out;
    EXPECT_EQ(agent.Daemon(), -1) << "no daemon was started";
}

// The same ignored signal again and again (SIGPIPE at each reconnect) gives
// one stamped line, not a run of them.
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
}
