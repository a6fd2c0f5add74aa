#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// One run of a plug-in: started without a shell (the parameters are split
// into arguments, nothing in them is interpreted), standard input from
// /dev/null, standard output into a pipe, in a session of its own as the
// reaper of what its descendants leave, so that the end of the run, by
// itself, by a stop or a time-out, ends everything it started
// (PluginProcessTree).
class PluginProcess
{
public:
    PluginProcess() = default;
    ~PluginProcess();
    PluginProcess(const PluginProcess&) = delete;
    PluginProcess& operator=(const PluginProcess&) = delete;

    // Splits parameters into arguments: blanks separate them; '...' keeps its
    // text as it is; "..." keeps its text, where \" and \\ stand for " and \;
    // outside quotes a backslash keeps the next character. False for an
    // unterminated quote or a trailing backslash.
    static bool SplitParameters(const std::string& parameters, std::vector<std::string>& arguments);
    // A path root may run: absolute, a regular executable file that only root
    // or this process's user owns and may change, in folders of which the
    // same holds all the way up (qxfiles::TrustedPath::CheckWholePath).
    // errorText says why not ("its folder /opt/x is writable by its group or
    // by others").
    static bool IsRunnable(const std::string& path, std::string& errorText);

    // Makes this process the reaper of the orphans of its descendants, so
    // that what a plug-in leaves behind can be found and ended with its run
    // (PluginProcessTree). reapEveryOrphan: an orphan that ended is reaped
    // whoever it came from (the agent); otherwise only a run's are (a program
    // with children of its own, such as a test). Only a run's processes are
    // ever signalled. Each run gets a control group of its own where the
    // service manager delegated one to this process.
    static void AdoptOrphans(bool reapEveryOrphan);
    // Ends what is left of every run (at the agent's exit).
    static void EndAllRuns();

    // Starts path with the arguments; errno is kept on failure.
    bool Start(const std::string& path, const std::vector<std::string>& arguments);
    // The log line of a failed Start or ReadSome whose step has a text of its
    // own (the output's flags, a wait that can tell nothing), for the
    // plug-in named; "" for the others.
    std::string FailureLine(const std::string& pluginName) const;
    int OutputFd() const { return m_out; }

    enum class ReadResult { Data, End, Woken, TimedOut, Failed };
    // Waits for output, the wake-up descriptor or the deadline; appends what
    // one read gives. End: the output was closed, or the plug-in ended and
    // what it wrote has been read (a descendant may still hold the pipe).
    ReadResult ReadSome(std::string& text, int wakeFd, std::chrono::steady_clock::time_point deadline);

    // Waits for the end of the process (after its output ended) until the
    // deadline; a process still running then is stopped. False for that.
    bool Reap(std::chrono::steady_clock::time_point deadline);
    // Ends the run: the process group and everything below the plug-in get
    // SIGTERM, then SIGKILL after the grace time; the process is reaped and
    // what the run left is ended.
    void Stop(std::chrono::milliseconds grace);

    // Output still read after the plug-in ended, at most.
    static constexpr size_t MaxDrain = 1024 * 1024;

    // A fault the runs survived since the last call (a control group that
    // could not be made), for the log; "" for none.
    static std::string TakeNote();

    // How the plug-in ended, as waitpid told it once Reap or Stop reaped it;
    // -1 before.
    int WaitStatus() const { return m_waitStatus; }
    // "" for an exit with status 0, else "exited with status 3", "was ended
    // by signal 9 (SIGKILL)".
    static std::string DescribeExit(int waitStatus);

private:
    enum class Failure { None, GetFlags, SetFlags, Unhandled };

    bool Exited();
    // Waits for the process to end, without reaping it; false at the deadline.
    bool WaitForExit(std::chrono::steady_clock::time_point deadline);
    // Ends what is left of the run and reaps the plug-in (a running one gets
    // the grace time after SIGTERM).
    void Collect(std::chrono::milliseconds grace);
    ReadResult DrainAfterExit(std::string& text);
    // One wait of ReadSome, at most left long: the output is readable, the
    // wake-up came, the wait failed, or it is to be waited again (an
    // interruption, the process's end seen, the poll's own time-out).
    enum class Wait { Again, Readable, Woken, Failed };
    Wait WaitOnce(int wakeFd, std::chrono::milliseconds left);

    pid_t m_pid = -1;
    int m_out = -1;
    int m_exitFd = -1;
    bool m_exited = false;
    size_t m_drained = 0;
    uint64_t m_run = 0;
    int m_waitStatus = -1;
    Failure m_failure = Failure::None;
    int m_failureErrno = 0;
};
