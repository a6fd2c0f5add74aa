#pragma once

#include <string>

// Detaches the agent from its terminal and holds the locked PID file: one
// agent per configuration, in the foreground too.
class Daemon
{
public:
    // True in the daemon child, which holds the PID file's lock. The parent
    // does not return: it waits for the child's start-up result
    // (ReportStartResult) and exits with it, so whoever started the agent
    // learns whether it really started. Until then the child's standard
    // error is still the caller's, so that the cause of a failed start
    // reaches it.
    static bool DaemonInit(const std::string& pidFile);

    // The foreground's share of DaemonInit: opens, checks, locks and writes
    // the PID file in this process and keeps it locked for its life. False
    // after a cause on standard error, also when another agent holds it.
    static bool HoldPidFile(const std::string& pidFile);

    // Removes the PID file this process holds, while it still holds it, and
    // lets go of it. Only a file the path still names is removed. 0, or the
    // system's error number when the removal failed.
    static int ReleasePidFile();

    // Tells the waiting parent how start-up ended (0 running, else failed);
    // only the first call counts, and without a parent it does nothing.
    static void ReportStartResult(int status);

    // How long the parent waits for the child's result.
    static constexpr int kStartTimeoutSeconds = 60;

private:
    // Opens the PID file and checks what it holds; -1 after a cause.
    static int OpenPidFile(const std::string& pidFile);
    // Locks, truncates and writes the own pid; false after a cause.
    static bool LockPidFile(int fd, const std::string& pidFile);
};
