#pragma once

#include <csignal>
#include <cstdint>

namespace qxhelper
{

// Termination signals (SIGINT, SIGHUP, SIGTERM, SIGQUIT) are only recorded
// and become an exit request at the next poll (IsApplicationExitRequested).
// Fatal signals (SIGABRT, SIGILL, SIGSEGV, SIGFPE) write the crash dump and a
// log line, then end the process with the signal's default action, so the
// exit status shows the signal. The kernel then writes no core file of its
// own, unless the tool wrote none and never held a secret. SIGPIPE is ignored: a peer closing a socket
// shows up as EPIPE from the write. SIGCHLD reaps the child; SIGUSR1 is
// recorded and logged without an exit.
void InstallSignalHandlers();
void RestoreDefaultSignalHandlers();
void HandleSignal(int signalNumber, siginfo_t* info, void* machineContext);
// Run by the handler of a fatal signal after the dump, before the process
// ends: puts back what must not outlive the process (a terminal left without
// echo). Must be async-signal-safe; null for none.
void SetFatalSignalCleanup(void (*cleanup)());
// The signal recorded last (logged and cleared), or 0.
int TakePendingSignal();
bool IsExitSignal(int signalNumber);

} // namespace qxhelper
