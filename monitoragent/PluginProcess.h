#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// One run of a plug-in: started without a shell (the parameters are split
// into arguments, nothing in them is interpreted), standard input from
// /dev/null, standard output into a pipe, in a process group of its own so
// that a stop or a time-out ends the plug-in with everything it started.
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
    // A path root may run: absolute, a regular executable file, writable by
    // its owner only. errorText says why not.
    static bool IsRunnable(const std::string& path, std::string& errorText);

    // Starts path with the arguments; errno is kept on failure.
    bool Start(const std::string& path, const std::vector<std::string>& arguments);
    int OutputFd() const { return m_out; }

    enum class ReadResult { Data, End, Woken, TimedOut, Failed };
    // Waits for output, the wake-up descriptor or the deadline; appends what
    // one read gives.
    ReadResult ReadSome(std::string& text, int wakeFd, std::chrono::steady_clock::time_point deadline);

    // Waits for the end of the process (after its output ended) until the
    // deadline; a process still running then is stopped. False for that.
    bool Reap(std::chrono::steady_clock::time_point deadline);
    // Ends the process group (SIGTERM, then SIGKILL after the grace time)
    // and reaps the process.
    void Stop(std::chrono::milliseconds grace);

private:
    bool Exited();
    void Collect();

    pid_t m_pid = -1;
    int m_out = -1;
};
