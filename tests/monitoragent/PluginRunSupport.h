#pragma once

// What the tests of plug-in runs share: the shapes of helpers that try to
// escape their run, the processes' own witness of their pids, and a control
// group marked as delegated, as the service manager marks one.

#include "monitoragent/PluginRunGroups.h"
#include "tests/support/TestFiles.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pluginrun
{
// A way to start a helper that leaves its run's session, group and
// environment behind. Each helper appends its own pid to the file once it is
// in place (the path is written out: the helpers clear their environment).
struct Shape
{
    const char* what;
    // Shell lines that start the helpers; @PIDS@ stands for the pid file,
    // @DIR@ for a folder the shape may keep scripts in (WriteTree).
    std::string spawn;
    size_t count;      // pids written per run
    bool waits = true; // the plug-in goes on until they are written
};

inline std::vector<Shape> EscapingShapes()
{
    const std::string helper = "sh -c 'echo $$ >> @PIDS@; exec sleep 600'";
    return {
        {"env -i setsid, the plug-in going on", "env -i setsid " + helper + " &", 1},
        {"a double fork with env -i setsid", "( env -i setsid " + helper + " & )", 1},
        {"a Python daemon that forks, setsids and clears its environment",
         "/usr/bin/python3 -c 'import os, time\nif os.fork(): os._exit(0)\nos.setsid()\nif os.fork(): os._exit(0)\n"
         "os.environ.clear()\nopen(\"@PIDS@\", \"a\").write(\"%d\\n\" % os.getpid())\ntime.sleep(600)'",
         1},
        {"the quick env -i form", "env -i setsid sleep 600 &\necho $! >> @PIDS@", 1, false},
        {"a 128-leaf fork tree", "@DIR@/tree.sh 7 @PIDS@", 128},
    };
}

// The tree's script: each node below the root starts its two halves, one
// by a double fork in a session of its own, one without its environment,
// and ends; the leaves stay.
inline void WriteTree(const std::string& folder)
{
    const std::string tree = folder + "/tree.sh";
    testfiles::WriteFile(tree, "#!/bin/sh\nif [ \"$1\" -eq 0 ]; then echo $$ >> \"$2\"; exec sleep 600; fi\n"
                               "( env -i setsid " +
                                   tree + " $(($1 - 1)) \"$2\" & )\nenv -i " + tree + " $(($1 - 1)) \"$2\" &\n");
    ::chmod(tree.c_str(), 0755);
}

inline std::string Replaced(std::string text, const std::string& token, const std::string& by)
{
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
        text.replace(at, token.size(), by);
    return text;
}

inline std::string Filled(const std::string& text, const std::string& pids, const std::string& folder)
{
    return Replaced(Replaced(text, "@PIDS@", pids), "@DIR@", folder);
}

// A plug-in's script: the shapes' helpers, the wait until those that wait
// are in place, then tail (its output and what it does after).
inline std::string Plugin(const std::vector<Shape>& shapes, const std::string& pids, const std::string& folder,
                          const std::string& tail)
{
    std::string body = "#!/bin/sh\nbefore=$(cat " + pids + " 2>/dev/null | wc -l)\n";
    // One that does not wait wrote its pid itself; it is counted all the same.
    size_t count = 0;
    bool waits = false;
    for (const Shape& shape : shapes)
    {
        body += Filled(shape.spawn, pids, folder) + "\n";
        count += shape.count;
        waits = waits || shape.waits;
    }
    if (waits)
        body += "until [ $(cat " + pids + " 2>/dev/null | wc -l) -ge $((before + " + std::to_string(count) +
                ")) ]; do sleep 0.01; done\n";
    return body + tail + "\n";
}

inline std::vector<pid_t> ReadPids(const std::string& path)
{
    std::vector<pid_t> pids;
    std::istringstream lines(testfiles::ReadFile(path));
    for (long pid = 0; lines >> pid;)
        pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// Still running: there, and no zombie.
inline bool Running(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    const std::string stat = testfiles::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 3, ") Z") != 0;
}

// A process's start time (clock ticks since boot); 0 when it is gone.
inline unsigned long long StartOf(pid_t pid)
{
    const std::string stat = testfiles::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    unsigned long long start = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &start) != 1)
        return 0;
    return start;
}

// The helpers a pid file names, each known by its pid and its start time
// as first seen, so that a pid given anew meanwhile is not taken for it.
class Witness
{
public:
    explicit Witness(std::string path) : m_path(std::move(path)) {}
    // Reads the lines written since; answers how many there are.
    size_t Update()
    {
        const auto pids = ReadPids(m_path);
        for (size_t i = m_seen.size(); i < pids.size(); ++i)
            m_seen.push_back({pids[i], StartOf(pids[i])});
        return m_seen.size();
    }
    size_t Size() const { return m_seen.size(); }
    pid_t Pid(size_t i) const { return m_seen[i].first; }
    bool Running(size_t i) const
    {
        const auto& seen = m_seen[i];
        return seen.second != 0 && StartOf(seen.first) == seen.second && pluginrun::Running(seen.first);
    }

private:
    std::string m_path;
    std::vector<std::pair<pid_t, unsigned long long>> m_seen;
};

// The control group folder a process is in ("0::" line), below the mount.
inline std::string GroupOf(pid_t pid)
{
    const std::string text = testfiles::ReadFile("/proc/" + std::to_string(pid) + "/cgroup");
    const size_t at = text.find("0::");
    return at == std::string::npos ? std::string() : text.substr(at + 3, text.find('\n', at) - at - 3);
}

// A control group below this process's own, marked as delegated; it goes
// again at the end, after whatever is left in it is killed. Not usable
// where the system has no cgroup2 hierarchy or this process may not make
// groups in it (Why says so).
class DelegatedGroup
{
public:
    DelegatedGroup()
    {
        const std::string own = PluginRunGroups::OwnFolder();
        if (own.empty())
        {
            m_why = "no cgroup2 hierarchy";
            return;
        }
        static int made = 0;
        m_name = "telltale-test-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
        const std::string folder = own + "/" + m_name;
        if (::mkdir(folder.c_str(), 0755) != 0)
        {
            m_why = folder + ": " + std::strerror(errno);
            return;
        }
        m_folder = folder;
        if (::setxattr(folder.c_str(), "trusted.delegate", "1", 1, 0) != 0)
            m_why = folder + ": the delegation mark: " + std::strerror(errno);
    }
    ~DelegatedGroup()
    {
        if (m_folder.empty())
            return;
        for (const std::string& run : Runs())
        {
            PluginRunGroups::Kill(m_folder + "/" + run, 5000);
            PluginRunGroups::Remove(m_folder + "/" + run);
        }
        PluginRunGroups::Kill(m_folder, 5000);
        PluginRunGroups::Remove(m_folder);
    }
    DelegatedGroup(const DelegatedGroup&) = delete;
    DelegatedGroup& operator=(const DelegatedGroup&) = delete;

    bool Usable() const { return !m_folder.empty() && m_why.empty(); }
    const std::string& Why() const { return m_why; }
    const std::string& Folder() const { return m_folder; }
    // The folder as /proc/<pid>/cgroup names it.
    std::string Path() const { return Relative() + "/" + m_name; }
    // The names of the run groups in it now.
    std::vector<std::string> Runs() const
    {
        std::vector<std::string> runs;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder, error))
            if (entry.is_directory() && entry.path().filename().string().rfind("plugin-run-", 0) == 0)
                runs.push_back(entry.path().filename().string());
        return runs;
    }

private:
    // This process's own group as /proc names it.
    static std::string Relative()
    {
        const std::string own = GroupOf(::getpid());
        return own == "/" ? std::string() : own;
    }

    std::string m_name;
    std::string m_folder;
    std::string m_why;
};
} // namespace pluginrun
