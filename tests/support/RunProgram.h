#pragma once

// The one way the tests run another program to its end (a python peer, the
// openssl or protoc command line, keysmith): no shell unless a test asks for
// one, the program looked up in PATH, the given bytes on its standard input
// and its output collected in files, so that neither side can block the
// other. A program that cannot be started fails the test at once: an empty
// output must never pass for a witness's answer.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

extern char** environ;

namespace qxpeers
{

struct RunResult
{
    // The exit status; -1 when the program did not start or was killed.
    int status = -1;
    std::string out;
    std::string err;

    // The whole lines of the standard output, without their ends: a last
    // line the program did not end is not an answer yet.
    std::vector<std::string> OutLines() const
    {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start))
        {
            lines.push_back(out.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
};

enum class Stderr
{
    Apart,      // into RunResult::err
    WithOutput, // interleaved with standard output, as a terminal shows them
    Shown       // on the test's own standard error, where ctest keeps it
};

inline RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input = std::string(),
                            Stderr stderrTo = Stderr::Apart)
{
    RunResult result;
    if (argv.empty())
    {
        ADD_FAILURE() << "no program to run";
        return result;
    }
    testfiles::TempDir files("qxrun");
    const std::string in = input.empty() ? std::string("/dev/null") : files.File("in");
    if (!input.empty())
        testfiles::WriteFile(in, input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, files.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (stderrTo == Stderr::WithOutput)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else if (stderrTo == Stderr::Apart)
        posix_spawn_file_actions_addopen(&actions, 2, files.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int started = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
    {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(started);
        return result;
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR)
    {
    }
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = testfiles::ReadFile(files.File("out"));
    result.err = testfiles::ReadFile(files.File("err"));
    return result;
}

// A command line for /bin/sh, for witnesses that are pipelines, redirections
// or need variables set for one command.
inline RunResult RunShell(const std::string& command, const std::string& input = std::string(),
                          Stderr stderrTo = Stderr::Apart)
{
    return RunProgram({"/bin/sh", "-c", command}, input, stderrTo);
}

// Standard output alone (standard error with it when asked, else shown);
// status gets the exit status.
inline std::string Run(const std::vector<std::string>& argv, int* status = nullptr, const std::string& input = "",
                       bool withStderr = false)
{
    RunResult result = RunProgram(argv, input, withStderr ? Stderr::WithOutput : Stderr::Shown);
    if (status != nullptr)
        *status = result.status;
    return result.out;
}

} // namespace qxpeers
