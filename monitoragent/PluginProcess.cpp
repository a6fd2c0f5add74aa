#include "monitoragent/PluginProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

PluginProcess::~PluginProcess()
{
    Stop(std::chrono::milliseconds(0));
}

bool PluginProcess::SplitParameters(const std::string& parameters, std::vector<std::string>& arguments)
{
    arguments.clear();
    std::string current;
    bool inWord = false;
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const char c = parameters[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        {
            if (inWord)
                arguments.push_back(current);
            current.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'')
        {
            const size_t end = parameters.find('\'', i + 1);
            if (end == std::string::npos)
                return false;
            current.append(parameters, i + 1, end - i - 1);
            i = end;
        }
        else if (c == '"')
        {
            size_t j = i + 1;
            for (; j < parameters.size() && parameters[j] != '"'; ++j)
            {
                if (parameters[j] == '\\' && j + 1 < parameters.size() &&
                    (parameters[j + 1] == '"' || parameters[j + 1] == '\\'))
                    ++j;
                current.push_back(parameters[j]);
            }
            if (j >= parameters.size())
                return false;
            i = j;
        }
        else if (c == '\\')
        {
            if (i + 1 >= parameters.size())
                return false;
            current.push_back(parameters[++i]);
        }
        else
            current.push_back(c);
    }
    if (inWord)
        arguments.push_back(current);
    return true;
}

bool PluginProcess::IsRunnable(const std::string& path, std::string& errorText)
{
    struct stat info{};
    if (path.empty() || path[0] != '/')
        errorText = "the path is not absolute";
    else if (::stat(path.c_str(), &info) != 0)
        errorText = "the file does not exist";
    else if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0)
        errorText = "the file is not an executable file";
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        errorText = "the file is writable by group or others";
    else
        return true;
    return false;
}

bool PluginProcess::Start(const std::string& path, const std::vector<std::string>& arguments)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Whatever the agent holds open (broker socket, log, PID file) stays
    // out of the plug-in.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The agent ignores SIGPIPE; a plug-in gets the usual dispositions.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (rc != 0)
    {
        ::close(fds[0]);
        errno = rc;
        return false;
    }
    m_pid = pid;
    m_out = fds[0];
    return true;
}

PluginProcess::ReadResult PluginProcess::ReadSome(std::string& text, int wakeFd,
                                                  std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return ReadResult::TimedOut;
        pollfd fds[2] = {{m_out, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int timeout = left.count() > 60000 ? 60000 : static_cast<int>(left.count());
        const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeout);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return ReadResult::Failed;
        }
        if (ready == 0)
            continue;
        if (wakeFd >= 0 && (fds[1].revents & POLLIN) != 0)
            return ReadResult::Woken;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(m_out, buffer, sizeof buffer);
        if (got < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return ReadResult::Failed;
        }
        if (got == 0)
            return ReadResult::End;
        text.append(buffer, static_cast<size_t>(got));
        return ReadResult::Data;
    }
}

bool PluginProcess::Reap(std::chrono::steady_clock::time_point deadline)
{
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
    if (m_pid <= 0)
        return true;
    auto pause = std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (Exited())
        {
            Collect();
            return true;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    Stop(std::chrono::milliseconds(0));
    return false;
}

void PluginProcess::Stop(std::chrono::milliseconds grace)
{
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
    if (m_pid <= 0)
        return;
    if (Exited())
    {
        Collect();
        return;
    }
    ::kill(-m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (Exited())
        {
            Collect();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-m_pid, SIGKILL);
    Collect();
}

bool PluginProcess::Exited()
{
    // Looked at without reaping: while the process is a zombie its id
    // cannot name another process group.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid;
}

void PluginProcess::Collect()
{
    // Children the plug-in left in its group go with it.
    ::kill(-m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    m_pid = -1;
}
