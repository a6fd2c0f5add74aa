#pragma once

#include <string>

// Detaches the agent from its terminal and holds the locked PID file.
class Daemon
{
public:
    // True in the daemon child. The parent does not return: it waits for
    // the child's start-up result (ReportStartResult) and exits with it, so
    // whoever started the agent learns whether it really started.
    static bool DaemonInit(const std::string& pidFile);

    // Tells the waiting parent how start-up ended (0 running, else failed);
    // only the first call counts, and without a parent it does nothing.
    static void ReportStartResult(int status);

    // How long the parent waits for the child's result.
    static constexpr int kStartTimeoutSeconds = 60;
};
