#pragma once

#include <string>

// Control groups of plug-in runs, made below the group that the service
// manager delegated to the agent (systemd's Delegate=, which marks the group
// with the attribute trusted.delegate or user.delegate): one per run, which
// its plug-in joins before it can fork, so that whatever the run starts is
// in it and the kernel ends all of it at once.
class PluginRunGroups
{
public:
    // This process's control group, a folder under the cgroup2 mount ("" on
    // a system without one).
    static std::string OwnFolder();

    // The delegated control group of this process (a folder under the
    // cgroup2 mount), or "" when it has none.
    static std::string Delegated();

    // Makes base/plugin-run-<run> and opens its cgroup.procs for writing
    // (fd, close-on-exec). False with the reason (the path and the system's
    // text) when it cannot be made.
    static bool Make(const std::string& base, unsigned long long run, std::string& folder, int& fd, std::string& why);

    // Kills every process in the group and waits, at most waitMs, until
    // none is left. False when some did not end in time.
    static bool Kill(const std::string& folder, int waitMs);

    // Removes the group; false while it still holds a process.
    static bool Remove(const std::string& folder);
};
