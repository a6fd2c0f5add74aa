#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>

// The processes of plug-in runs, and the clean-up that ends what a run left
// behind. Each plug-in starts in a session of its own as the reaper of its
// descendants' orphans (PluginLaunch), and this process is the reaper of
// what its plug-ins leave when they end. So while a plug-in runs, all its
// run has started is below it (the kernel's lists of children, followed
// down); once it has ended, what is left are this process's children in
// sessions that are neither this process's own nor that of a child it had
// before its first run, started after the first run began. No process can
// take that from itself: a process leaves its session only for a new one,
// its start time is the kernel's, and clearing its environment, leaving its
// group or losing its parents change nothing here. Where the service
// manager delegated a control group to this process, each run also gets a
// group of its own, and the kernel ends all that is in it.
//
// Nothing else is ever signalled, and a clean-up costs what the run left,
// however many processes the machine has (it lists no /proc folder but the
// run's and this process's children), and takes no lock that other runs wait
// for while it looks at processes.
class PluginProcessTree
{
public:
    // Makes this process the reaper of its descendants' orphans and records
    // the children it has before its first run, which are never a run's.
    // With reapEveryOrphan (the agent) an orphan that ended is reaped whoever
    // it came from, except such a child; without (a program with children of
    // its own, such as a test) only a run's are. Runs get control groups of
    // their own below the group the service manager delegated, if any.
    static void Adopt(bool reapEveryOrphan);

    // The folder below which each run gets a control group of its own ("":
    // none); Adopt sets the delegated one.
    static void UseRunGroupsBelow(const std::string& folder);

    struct Launch
    {
        const char* path = nullptr;
        char* const* argv = nullptr;
        char* const* envp = nullptr;
        int output = -1;
    };
    // Starts a run; the plug-in's pid, or -1 with error set (errno of the
    // failed step). The run's number is set when it started.
    static pid_t Spawn(const Launch& launch, uint64_t& run, int& error);

    // Ends the run's processes and reaps the plug-in; answers its wait
    // status (-1 when it could not be read). A plug-in still running gets
    // SIGTERM, with everything below it and its process group, and the grace
    // time to end before SIGKILL (at once without a grace time).
    static int EndRun(uint64_t run, pid_t plugin, std::chrono::milliseconds grace);

    // Ends what is left of every run (at the agent's exit).
    static void EndAll();

    // A fault the runs survive, once: a run whose control group could not be
    // made or joined is cleaned up without one. "" when there is none new.
    static std::string TakeNote();
};
