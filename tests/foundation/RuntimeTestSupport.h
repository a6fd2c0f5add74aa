#pragma once

// Helpers of the runtime tests: private temporary roots, child processes that
// start with fresh process-wide state, and bounded waits.

#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "foundation/logfile/Logger.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"

namespace qxtest
{

// A fresh directory below /tmp, removed with everything in it at the end.
using TempRoot = testfiles::TempDir;

using testfiles::ReadFile;
using testfiles::WriteFile;

inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Waits for a child with a time-out; a child still running then is killed.
// Answers the raw wait status, or -1 on time-out.
inline int WaitChild(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;)
    {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0)
            return -1;
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs body in a forked child, which starts with a logger of its own, as a
// process that never logged (the parent's earlier tests logged, and lines of
// theirs wait in its logger), and with the other process-wide objects as the
// parent left them. Answers the child's exit code; body returning normally
// gives 0, a non-zero value from body that value.
inline int RunInChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        qxhelper::Logger::ReplaceInChildForTesting();
        int code = 99;
        try
        {
            code = body();
        }
        catch (...)
        {
            code = 98;
        }
        ::_exit(code);
    }
    const int status = WaitChild(pid);
    if (status == -1)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Polls a condition until it holds or the time-out passes.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return testwait::WaitUntil(condition, timeout);
}

} // namespace qxtest

#include <fcntl.h>
#include <poll.h>

namespace qxtest
{

// A child program with its stdin and stdout on pipes, for line-by-line
// conversations with a peer (python3 scripts).
class PeerProcess
{
public:
    explicit PeerProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = std::vector<std::string>())
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            for (const auto& assignment : environment)
                ::putenv(const_cast<char*>(assignment.c_str()));
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_toChild = in[1];
        m_fromChild = out[0];
    }
    ~PeerProcess()
    {
        if (m_toChild >= 0)
            ::close(m_toChild);
        if (m_fromChild >= 0)
            ::close(m_fromChild);
        if (m_pid > 0 && !m_waited)
            WaitChild(m_pid, std::chrono::seconds(5));
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t Pid() const { return m_pid; }

    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        const ssize_t written = ::write(m_toChild, text.data(), text.size());
        (void)written;
    }

    // One line without its line feed; empty on time-out or end of output.
    std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            const auto newline = m_pending.find('\n');
            if (newline != std::string::npos)
            {
                std::string line = m_pending.substr(0, newline);
                m_pending.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::string();
            struct pollfd p = {m_fromChild, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[512];
            const ssize_t got = ::read(m_fromChild, buffer, sizeof(buffer));
            if (got <= 0)
                return std::string();
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Everything up to the end of the output (or the time-out).
    std::string ReadAll(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string all;
        all.swap(m_pending);
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return all;
            struct pollfd p = {m_fromChild, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(m_fromChild, buffer, sizeof(buffer));
            if (got <= 0)
                return all;
            all.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Closes stdin and waits for the exit; answers the wait status or -1.
    int Finish()
    {
        if (m_toChild >= 0)
        {
            ::close(m_toChild);
            m_toChild = -1;
        }
        m_waited = true;
        return WaitChild(m_pid);
    }

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    bool m_waited = false;
    std::string m_pending;
};

inline std::string BinaryDir()
{
    const char* binary = std::getenv("QX_BINARY_DIR");
    return binary ? binary : QX_BINARY_DIR;
}

// The runtime helper program installed as <root>/qx_bin/halyard, so that its
// installation folder is <root>/ and its dumps go to <root>/logfiles/ (0700).
inline std::string InstallRuntimeChild(const std::string& root)
{
    boost::filesystem::create_directories(root + "/qx_bin");
    boost::filesystem::create_directories(root + "/logfiles");
    // Dumps go only into a folder nobody else may enter.
    boost::filesystem::permissions(root + "/logfiles", boost::filesystem::owner_all);
    boost::filesystem::create_directories(root + "/var/log/halyard");
    boost::filesystem::create_directories(root + "/tmp");
    const std::string target = root + "/qx_bin/halyard";
    boost::filesystem::copy_file(BinaryDir() + "/tests/foundation/foundation_runtime_child", target,
                                 boost::filesystem::copy_options::overwrite_existing);
    return target;
}

inline std::string PeerScript(const std::string& name)
{
    const char* source = std::getenv("QX_SOURCE_DIR");
    return std::string(source ? source : QX_SOURCE_DIR) + "/tests/peers/" + name;
}

} // namespace qxtest
