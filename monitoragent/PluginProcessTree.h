#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

// The processes of plug-in runs, and the clean-up that ends what a run left
// behind. A run's processes are the plug-in, what the kernel lists below it
// (/proc/<pid>/task/<tid>/children, followed down), the orphans that carry its
// mark in their environment or stay in its process group, and what is listed
// below those. Nothing else is ever signalled: a clean-up costs what the run
// left, however many processes the machine has, and takes no lock that
// other runs wait for while it looks at processes.
class PluginProcessTree
{
public:
    // Makes this process the reaper of its descendants' orphans. With
    // reapEveryOrphan (the agent) an orphan that ended is reaped whoever it
    // came from, except a child the process had before this call; without (a
    // program with children of its own, such as a test) only a run's are.
    static void Adopt(bool reapEveryOrphan);

    // Starts a run under the runs' lock: spawn gets the environment entry
    // that marks the run's processes and answers the plug-in's pid, or -1.
    // The run's number is set when the spawn succeeded.
    static pid_t Spawn(const std::function<pid_t(const std::string& mark)>& spawn, uint64_t& run);

    // Ends the run's processes and reaps the plug-in; answers its wait
    // status (-1 when it could not be read). A plug-in still running gets
    // SIGTERM, with everything below it and its process group, and the grace
    // time to end before SIGKILL (at once without a grace time).
    static int EndRun(uint64_t run, pid_t plugin, std::chrono::milliseconds grace);

    // Ends what is left of every run (at the agent's exit).
    static void EndAll();

    // The name of the environment entry that marks a run's processes.
    static constexpr char kMarkName[] = "TELLTALE_PLUGIN_RUN";
};
