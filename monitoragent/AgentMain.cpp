#include "monitoragent/AgentMain.h"

#include "monitoragent/AgentConfig.h"
#include "monitoragent/AgentFactory.h"
#include "monitoragent/AgentSignals.h"
#include "monitoragent/Arguments.h"
#include "monitoragent/Daemon.h"
#include "monitoragent/Logger.h"
#include "monitoragent/PluginProcess.h"
#include "monitoragent/QxcmiClient.h"

#include "foundation/locks/CondVar.h"
#include "foundation/locks/MutexLock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using qxhelper::MutexLock;

namespace
{
// Process-wide objects. g_objectsMutex guards the pointers themselves, which
// the signal watcher reads while main may be releasing them.
qxhelper::Mutex g_objectsMutex;
std::shared_ptr<Logger> g_logger QX_GUARDED_BY(g_objectsMutex);
std::shared_ptr<AgentConfig> g_agentConfig QX_GUARDED_BY(g_objectsMutex);
std::shared_ptr<IGWConnector> g_connector QX_GUARDED_BY(g_objectsMutex);
bool g_libraryInitialised = false;

qxhelper::Mutex g_stopMutex;
qxhelper::CondVar g_stopCondition;
std::atomic<bool> g_stopRequested{false};

// A signal that comes again within a minute is counted, not written.
qxhelper::Mutex g_repeatsMutex;
int g_lastSignal QX_GUARDED_BY(g_repeatsMutex) = 0;
std::chrono::steady_clock::time_point g_lastWritten QX_GUARDED_BY(g_repeatsMutex);
unsigned long g_repeats QX_GUARDED_BY(g_repeatsMutex) = 0;

// The log's count of error lines when the start-up began: what comes after
// it explains a failed start.
uint64_t g_errorsAtStart = 0;

std::shared_ptr<Logger> CurrentLogger()
{
    MutexLock lock(g_objectsMutex);
    return g_logger;
}

// A failure that ends the agent: the error lines the log level held back go
// into the log first (they carry the cause), then the failure itself, so
// that the reason is there whatever LOGLEVEL says. The same lines go to
// standard error, where a service manager's journal and the person at the
// terminal look for the cause: in the foreground the log's echo has put
// them there as they came; a daemon that has not reported its start yet
// prints them now, and one that has let go of its terminal leaves them in
// its log alone.
void LogFailure(const char* text)
{
    auto logger = CurrentLogger();
    if (!logger)
    {
        std::fprintf(stderr, "%s\n", text);
        return;
    }
    logger->ReleaseHeldBackErrors();
    logger->Add2Log(text);
    if (logger->Echoes())
        return;
    std::fflush(stdout);
    for (const auto& line : logger->RecentErrors(g_errorsAtStart))
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}
struct StartOptions
{
    std::string confFile;
    bool resetProvision = false;
    bool nonDaemon = false;
};

bool ReadArguments(int argc, char* argv[], StartOptions& options)
{
    Arguments arguments;
    if (!arguments.ProcessArguments(argc, argv))
        return false;
    options.confFile = arguments.GetAgentConfFile();
    options.resetProvision = arguments.GetResetProvision();
    // A reset is one task that ends: it runs in the foreground, so that its
    // caller gets its real outcome and sees its causes, not the word of a
    // parent that has forked it off.
    options.nonDaemon = arguments.GetNonDaemon() || options.resetProvision;
    return true;
}

// The agent's configuration, or null after its message; the connector
// file's repeated keys are printed here and kept for the log.
std::shared_ptr<AgentConfig> LoadConfiguration(const std::string& confFile, std::vector<std::string>& connectorRepeats)
{
    auto config = std::make_shared<AgentConfig>();
    {
        MutexLock lock(g_objectsMutex);
        g_agentConfig = config;
    }
    if (!config->Load(confFile))
    {
        std::printf("\n\nSomething wrong with main configuration file.\n\n");
        return nullptr;
    }
    // The main file's repeats were printed by Load; the connector file's
    // follow, before anything is started.
    connectorRepeats = QxcmiClient::ConnectorFileRepeats(config->GetConnectorConfFile());
    for (const auto& line : connectorRepeats)
        std::fprintf(stderr, "%s\n", line.c_str());
    return config;
}

// A daemon's standard output goes to /dev/null: a log file that cannot be
// opened is found before the fork, while the message still reaches the
// person who started it. The logger is opened again after the fork, since
// its thread would not survive it.
bool LogFileOpens(const AgentConfig& config)
{
    // A file made only by this test goes again: a start refused later (the
    // PID file) leaves no empty log behind.
    struct stat before{};
    const bool existed = ::lstat(config.GetLogFile().c_str(), &before) == 0;
    try
    {
        Logger probe(config.GetLogFile(), config.GetLogLevel(), config.GetLogFileMaxSize());
    }
    catch (const std::exception&)
    {
        return false;
    }
    if (!existed)
        ::unlink(config.GetLogFile().c_str());
    return true;
}

// The process becomes the agent: its signals, its PID file, the fork of a
// daemon, the signal watcher and the reaping of what plug-ins leave.
bool TakeTheProcess(const AgentConfig& config, bool nonDaemon, void (*onSignal)(int))
{
    if (!AgentSignals::CatchSignals())
    {
        LogFailure("The signal handlers could not be installed; the agent stops");
        return false;
    }
    // One agent per configuration: the PID file is held before anything is
    // provisioned or connected, in the foreground as well; a second agent
    // would register a device identity of its own and fight the first one
    // for the broker connection.
    if (nonDaemon && !Daemon::HoldPidFile(config.GetLockFile()))
        return false;
    if (!nonDaemon && (!LogFileOpens(config) || !Daemon::DaemonInit(config.GetLockFile())))
        return false;
    if (!AgentSignals::StartWatcher(onSignal))
    {
        LogFailure("The signal watcher thread could not be started; the agent stops");
        return false;
    }
    // After the fork: the daemon itself must be the reaper of what plug-ins
    // leave behind, so that nothing they start outlives their run.
    PluginProcess::AdoptOrphans(true);
    return true;
}

std::shared_ptr<Logger> StartLogger(const AgentConfig& config, bool nonDaemon,
                                    const std::vector<std::string>& connectorRepeats)
{
    std::shared_ptr<Logger> logger;
    try
    {
        // In the foreground standard error is the journal or a terminal:
        // every error line goes there too, as it happens.
        logger = std::make_shared<Logger>(config.GetLogFile(), config.GetLogLevel(), config.GetLogFileMaxSize(),
                                          nonDaemon ? STDERR_FILENO : -1);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
    AgentSignals::SetCrashLogFd(logger->GetFileDescriptor());
    {
        MutexLock lock(g_objectsMutex);
        g_logger = logger;
    }
    logger->AddNote("Logger initialization is done");
    // Both configuration files say when a key repeats with another value: the
    // operator who appends a line learns whether it counts. Standard error
    // has had them already.
    for (const auto* lines : {&config.GetWarnings(), &connectorRepeats})
        for (const auto& line : *lines)
            logger->AddShown(ILogger::LevelAlways, line);
    g_errorsAtStart = logger->ErrorCount();
    return logger;
}

// After the connector's start-up: the status, once a running agent is asked
// to stop.
int RunUntilStopped(bool initialised, bool resetProvision)
{
    if (!initialised)
    {
        // A stop asked for while the agent waits for its broker or the
        // cloud is a clean stop; a reset it cut short was not done.
        if (!g_stopRequested.load())
            LogFailure("GWConnector initialization failed; the agent stops");
        else if (resetProvision)
            LogFailure("The reset was stopped before it was done; the device keeps its certificate files");
        return g_stopRequested.load() && !resetProvision ? 0 : 1;
    }
    if (resetProvision)
        return 0;
    // libmosquitto sets SIGPIPE to "ignore" when it connects; the agent's
    // own handler (which logs it) goes back in.
    AgentSignals::CatchSignals();
    MutexLock lock(g_stopMutex);
    while (!g_stopRequested.load())
        g_stopCondition.Wait(g_stopMutex);
    return 0;
}

// The cloud side's objects, made, started and, once the agent stops,
// stopped again; they are released in the reverse order of creation, and
// the connector keeps what it still needs.
int Work(const std::shared_ptr<AgentConfig>& config, const std::shared_ptr<Logger>& logger,
         const std::shared_ptr<IGWConnector>& connector, bool resetProvision)
{
    std::shared_ptr<IQxcmiClient> client =
        QxcmiClient::CreateQxcmiClient(config->GetConnectorConfFile(), logger, connector);
    if (!client)
    {
        LogFailure("qxcmiClient creation failed");
        return 1;
    }
    auto sensorsConfig = AgentFactory::CreateSensorsConfig(client, logger);
    if (!sensorsConfig)
    {
        LogFailure("SensorsConfig creation failed");
        return 1;
    }
    auto manager = AgentFactory::CreateSensorManager(client, logger, config, sensorsConfig);
    if (!manager)
    {
        LogFailure("SensorManager creation failed");
        return 1;
    }
    // Every object is in place: the start went well as far as the caller of
    // the daemon can tell; what follows may wait for the cloud.
    Daemon::ReportStartResult(0);
    const bool initialised = connector->Init(logger, client, config, manager, resetProvision);
    const int status = RunUntilStopped(initialised, resetProvision);
    // The threads that call into these objects end while all of them are
    // still held here: a callback that happened to hold the last reference
    // would otherwise take them down on its own thread, joining itself.
    manager->StopMonitoring();
    client->Close();
    return status;
}
} // namespace

void AgentMain::StopWorking()
{
    bool expected = false;
    if (!g_stopRequested.compare_exchange_strong(expected, true))
        return;
    std::shared_ptr<IGWConnector> connector;
    {
        MutexLock lock(g_objectsMutex);
        connector = g_connector;
    }
    if (connector)
        connector->Exit();
    // The library is cleaned up by main once the client is gone, not here
    // while its threads may still run.
    {
        MutexLock lock(g_stopMutex);
    }
    g_stopCondition.SignalAll();
}

void AgentMain::OnSignal(int signal)
{
    // This runs on the signal watcher's thread, not in the handler: the
    // texts go through the queue as stamped lines of their own.
    auto logger = CurrentLogger();
    if (AgentSignals::IsShutdownSignal(signal))
    {
        if (logger)
            logger->Add2LogFmt("Signal %d Received, Shutting down.", signal);
        StopWorking();
        return;
    }
    // A broken connection may raise SIGPIPE at every reconnect attempt: the
    // same signal again within a minute is counted, not written each time.
    MutexLock lock(g_repeatsMutex);
    const auto now = std::chrono::steady_clock::now();
    if (signal == g_lastSignal && now - g_lastWritten < std::chrono::minutes(1))
    {
        ++g_repeats;
        return;
    }
    // An ignored signal is no fault: the log keeps it, standard error (the
    // journal) does not.
    char text[96];
    if (logger && g_repeats > 0 && g_lastSignal != 0)
    {
        std::snprintf(text, sizeof text, "Signal %d was received %lu more times after its last line", g_lastSignal,
                      g_repeats);
        logger->AddNote(text);
    }
    g_repeats = 0;
    g_lastSignal = signal;
    g_lastWritten = now;
    std::snprintf(text, sizeof text, "Signal %d Received. Ignoring", signal);
    if (logger)
        logger->AddNote(text);
}

// Every way out of Run after daemonizing: tell a waiting parent, then take
// the objects down in order. The client (held by the connector) goes before
// the library's clean-up; the logger goes last and writes what is queued.
int AgentMain::Finish(int status)
{
    Daemon::ReportStartResult(status);
    std::shared_ptr<IGWConnector> connector;
    {
        MutexLock lock(g_objectsMutex);
        connector.swap(g_connector);
    }
    connector.reset();
    PluginProcess::EndAllRuns();
    if (g_libraryInitialised)
    {
        QXCMI_LibCleanup();
        g_libraryInitialised = false;
    }
    AgentSignals::StopWatcher();
    AgentSignals::SetCrashLogFd(-1);
    // Nothing runs any more: the PID file goes, so that it never names a
    // process that has ended.
    const int pidFileError = Daemon::ReleasePidFile();
    if (pidFileError != 0)
        if (auto logger = CurrentLogger())
            logger->Add2LogFmt("The PID file could not be removed: %s", std::strerror(pidFileError));
    std::shared_ptr<Logger> logger;
    {
        MutexLock lock(g_objectsMutex);
        g_agentConfig.reset();
        logger.swap(g_logger);
    }
    logger.reset();
    std::fflush(nullptr);
    return status;
}

int AgentMain::Run(int argc, char* argv[])
{
    StartOptions options;
    if (!ReadArguments(argc, argv, options))
        return 1;
    std::vector<std::string> connectorRepeats;
    const auto config = LoadConfiguration(options.confFile, connectorRepeats);
    if (!config || !TakeTheProcess(*config, options.nonDaemon, &AgentMain::OnSignal))
        return Finish(1);
    const auto logger = StartLogger(*config, options.nonDaemon, connectorRepeats);
    if (!logger)
        return Finish(1);

    QXCMI_LibInit();
    g_libraryInitialised = true;
    auto connector = AgentFactory::CreateGWConnector();
    if (!connector)
    {
        LogFailure("GWConnector creation failed");
        return Finish(1);
    }
    {
        MutexLock lock(g_objectsMutex);
        g_connector = connector;
    }
    const int status = Work(config, logger, connector, options.resetProvision);
    connector.reset();
    return Finish(status);
}
