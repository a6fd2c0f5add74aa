#pragma once

#include <sys/types.h>

// Starts the process of a plug-in run as the root of everything the run
// will start: in a session of its own (no process of the run can ever be in
// the agent's session or in that of a process the agent had before, since a
// process can only leave a session for a new one of its own), as the reaper
// of its descendants' orphans (so that they stay below it for as long as it
// runs, whatever they do with their parents), and in the run's control group
// when it has one, joined before the plug-in can fork. Standard input is
// /dev/null, standard output the given descriptor; every other descriptor
// is closed and every signal has its default action.
class PluginLaunch
{
public:
    struct Request
    {
        const char* path = nullptr;
        char* const* argv = nullptr;
        char* const* envp = nullptr;
        int output = -1;
        // cgroup.procs of the run's control group, open for writing; -1 for none.
        int groupProcs = -1;
    };
    struct Outcome
    {
        pid_t pid = -1;
        // Why the start failed (errno of the step), when pid is -1.
        int error = 0;
        // The plug-in runs, but outside its control group: why it could not join.
        int groupError = 0;
    };

    // The process is started when the call returns: it has either begun the
    // plug-in's program or failed (and been reaped) before.
    static Outcome Start(const Request& request);
};
