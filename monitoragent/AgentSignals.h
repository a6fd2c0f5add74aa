#pragma once

#include <functional>

// The agent's signal handling. The handler itself does only what is safe in
// a signal handler: shutdown and ignored signals are passed through a pipe
// to a watcher thread, which logs them and stops the agent; fatal signals
// write their backtrace straight to the log file and end the process with
// the signal's own status, leaving no core of the kernel's.
class AgentSignals
{
public:
    // Installs SignalHandler for every signal the agent handles and prepares
    // the pipe. False when one of the essential handlers cannot be set.
    static bool CatchSignals();
    static void SignalHandler(int signal);

    // Runs onSignal(signal) on a thread of its own for every shutdown or
    // ignored signal, including those that arrived before the start. Start it
    // after daemonizing: threads do not survive the fork.
    static bool StartWatcher(std::function<void(int)> onSignal);
    static void StopWatcher();

    // Where a fatal signal writes its backtrace; -1 for nowhere.
    static void SetCrashLogFd(int fd);

    static bool IsShutdownSignal(int signal);
    static bool IsFatalSignal(int signal);
};
