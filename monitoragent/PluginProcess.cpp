/*
 * Runs one plug-in from launch to clean-up and hands its standard output to the caller piece by
 * piece. Start makes the pipe and lets PluginProcessTree spawn the program; the caller then
 * repeats ReadSome until it returns something other than Data, and finishes with Reap or Stop.
 * Both of these go through Collect, which has the tree end the run and keeps the wait status. The
 * process id and the two descriptors are -1 while nothing is held, which lets the ending calls be
 * repeated.
 */
#include "monitoragent/PluginProcess.h"

#include "monitoragent/PluginProcessTree.h"

#include "foundation/files/TrustedPath.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
// A negative result does not fail the start: WaitOnce and WaitForExit then look for the end at
// intervals instead.
int OpenPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Each Take* appends what the quote or escape at text[i] stands for and
// leaves i on its last character; false where it is left open.
bool TakeSingleQuoted(const std::string& text, size_t& i, std::string& word)
{
    const size_t end = text.find('\'', i + 1);
    if (end == std::string::npos)
        return false;
    // For 'a b' with i at 0, end is 4, so three characters from index 1 are appended.
    word.append(text, i + 1, end - i - 1);
    i = end;
    return true;
}

// Inside double quotes only a quote and a backslash are escaped, as in a shell.
bool TakeDoubleQuoted(const std::string& text, size_t& i, std::string& word)
{
    size_t j = i + 1;
    for (; j < text.size() && text[j] != '"'; ++j)
    {
        // A backslash before any other character stays in the word: "a\n" keeps both the backslash
        // and the n, while "a\"b" gives a"b.
        if (text[j] == '\\' && j + 1 < text.size() && (text[j + 1] == '"' || text[j + 1] == '\\'))
            ++j;
        word.push_back(text[j]);
    }
    if (j >= text.size())
        return false;
    i = j;
    return true;
}

bool TakeEscaped(const std::string& text, size_t& i, std::string& word)
{
    if (i + 1 >= text.size())
        return false;
    // The increment steps onto the kept character, so a blank after a backslash never reaches the
    // blank test of SplitParameters.
    word.push_back(text[++i]);
    return true;
}

// One call takes one part, and parts that touch join into one word: a'b c'"d" becomes the single
// argument ab cd.
bool TakeWordPart(const std::string& text, size_t& i, std::string& word)
{
    switch (text[i])
    {
    case '\'':
        return TakeSingleQuoted(text, i, word);
    case '"':
        return TakeDoubleQuoted(text, i, word);
    case '\\':
        return TakeEscaped(text, i, word);
    default:
        word.push_back(text[i]);
        return true;
    }
}
} // namespace

void PluginProcess::AdoptOrphans(bool reapEveryOrphan)
{
    PluginProcessTree::Adopt(reapEveryOrphan);
}

void PluginProcess::EndAllRuns()
{
    PluginProcessTree::EndAll();
}

std::string PluginProcess::TakeNote() { return PluginProcessTree::TakeNote(); }

PluginProcess::~PluginProcess()
{
    Stop(std::chrono::milliseconds(0));
}

// When this returns false, arguments still holds the words completed before the fault, so the
// result has to be checked before they are used.
bool PluginProcess::SplitParameters(const std::string& parameters, std::vector<std::string>& arguments)
{
    arguments.clear();
    std::string current;
    // Kept apart from current being empty, so that a quoted empty string counts: -n '' x gives
    // three arguments, the second one empty.
    bool inWord = false;
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        if (IsBlank(parameters[i]))
        {
            if (inWord)
                arguments.push_back(current);
            current.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (!TakeWordPart(parameters, i, current))
            return false;
    }
    // The last word has no blank after it to close it.
    if (inWord)
        arguments.push_back(current);
    return true;
}

bool PluginProcess::IsRunnable(const std::string& path, std::string& errorText)
{
    // Root runs it: whoever could change the file, or any folder on the way
    // to it, could make root run what they like.
    if (path.empty() || path[0] != '/')
    {
        errorText = "the path is not absolute";
        return false;
    }
    using qxfiles::TrustedPath;
    // The verdict tells whether the fault lies with the file itself or with something else on its
    // path; the fixed texts below are for the file, and the rest is left to Describe. Execute
    // permission is asked for only once the path has passed. errorText is written only on a
    // refusal.
    const auto verdict = TrustedPath::CheckWholePath(path, TrustedPath::Kind::File);
    const bool itself = verdict.subject == TrustedPath::Subject::Itself;
    if (itself && verdict.problem == TrustedPath::Problem::Missing)
        errorText = "the file does not exist";
    else if (itself && verdict.problem == TrustedPath::Problem::Writable)
        errorText = "the file is writable by group or others";
    else if ((itself && verdict.problem == TrustedPath::Problem::WrongKind) ||
             (verdict && ::access(path.c_str(), X_OK) != 0))
        errorText = "the file is not an executable file";
    else if (!verdict)
        errorText = verdict.Describe(); // a folder on the way, an owner, a link
    else
        return true;
    return false;
}

bool PluginProcess::Start(const std::string& path, const std::vector<std::string>& arguments)
{
    // Cleared first, so that FailureLine does not tell of an earlier step when the pipe or the
    // spawn fails.
    m_failure = Failure::None;
    int fds[2];
    // Close-on-exec keeps other programs started by this process from inheriting the write end,
    // which would hold back the end of output.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // The agent's end only: the plug-in writes to a blocking pipe. Output that
    // is still there after the plug-in ended is read without waiting for it.
    const int flags = ::fcntl(fds[0], F_GETFL);
    if (flags < 0 || ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) != 0)
    {
        // Saved because the two closes may overwrite it.
        const int error = errno;
        m_failure = flags < 0 ? Failure::GetFlags : Failure::SetFlags;
        ::close(fds[0]);
        ::close(fds[1]);
        errno = error;
        return false;
    }
    std::vector<char*> argv;
    // These pointers borrow from path and arguments, which must stay unchanged until Spawn
    // returns.
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    PluginProcessTree::Launch launch;
    launch.path = path.c_str();
    launch.argv = argv.data();
    launch.envp = environ;
    launch.output = fds[1];
    int error = 0;
    // Spawn also sets m_run, the key by which Collect ends this run. The write end is closed here
    // whatever the outcome, since read could not report end of file while this process held it.
    const pid_t pid = PluginProcessTree::Spawn(launch, m_run, error);
    ::close(fds[1]);
    if (pid <= 0)
    {
        ::close(fds[0]);
        errno = error;
        return false;
    }
    m_pid = pid;
    m_out = fds[0];
    // The end of the plug-in is watched on its own: a descendant that keeps
    // the output open must not hold the run.
    m_exitFd = OpenPidFd(pid);
    return true;
}

// A plug-in name too long for the buffer is cut off, not overrun.
std::string PluginProcess::FailureLine(const std::string& pluginName) const
{
    char line[512];
    switch (m_failure)
    {
    case Failure::GetFlags:
        std::snprintf(line, sizeof line, "fcntl: F_GETFL: Adding error result for plugin '%s'", pluginName.c_str());
        break;
    case Failure::SetFlags:
        std::snprintf(line, sizeof line, "fcntl: F_SETFL: Adding error result for plugin '%s'", pluginName.c_str());
        break;
    case Failure::Unhandled:
        std::snprintf(line, sizeof line, "Unhandled error for plugin '%s': errno - %d", pluginName.c_str(),
                      m_failureErrno);
        break;
    default:
        return std::string();
    }
    return line;
}

PluginProcess::Wait PluginProcess::WaitOnce(int wakeFd, std::chrono::milliseconds left)
{
    // Without a process descriptor the end is looked for every 100 ms.
    const int most = m_exitFd >= 0 ? 60000 : 100;
    // poll skips negative descriptors, so a missing wake-up or process descriptor can stay in its
    // slot.
    pollfd fds[3] = {{m_out, POLLIN, 0}, {m_exitFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // With 90 s left and a process descriptor this waits 60 s at most, then returns Again, and
    // ReadSome works out the rest from the deadline.
    const int timeout = left.count() > most ? most : static_cast<int>(left.count());
    const int ready = ::poll(fds, 3, timeout);
    if (ready < 0)
        return errno == EINTR ? Wait::Again : Wait::Failed;
    // Looked at before the output, so that a plug-in that writes without pause cannot delay the
    // wake-up.
    if (wakeFd >= 0 && (fds[2].revents & POLLIN) != 0)
        return Wait::Woken;
    if (((fds[0].revents | fds[1].revents) & POLLNVAL) != 0)
    {
        // A descriptor closed under the run: waiting again would return at
        // once, for ever.
        m_failure = Failure::Unhandled;
        m_failureErrno = EBADF;
        errno = EBADF;
        return Wait::Failed;
    }
    // A hang-up counts as readable: the read that follows returns 0, which ReadSome reports as
    // End.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        return Wait::Readable;
    // Reached only when this poll showed no output. The flag sends the next round of ReadSome to
    // DrainAfterExit.
    if ((m_exitFd >= 0 && (fds[1].revents & POLLIN) != 0) || (m_exitFd < 0 && m_pid > 0 && Exited()))
        m_exited = true;
    return Wait::Again;
}

PluginProcess::ReadResult PluginProcess::ReadSome(std::string& text, int wakeFd,
                                                  std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                 std::chrono::steady_clock::now());
        // The deadline comes before any reading, and less than a whole millisecond counts as
        // nothing left: the result is TimedOut even if output is waiting.
        if (left.count() <= 0)
            return ReadResult::TimedOut;
        if (m_exited)
            return DrainAfterExit(text);
        switch (WaitOnce(wakeFd, left))
        {
        case Wait::Again:
            continue;
        case Wait::Woken:
            return ReadResult::Woken;
        case Wait::Failed:
            return ReadResult::Failed;
        case Wait::Readable:
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(m_out, buffer, sizeof buffer);
        if (got < 0)
        {
            // The pipe does not block on this side, so a read that finds nothing goes back to
            // waiting.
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

// Makes one successful read per call; m_exited stays set, so the next ReadSome continues here. The
// limit is checked before reading, so the total can pass MaxDrain by less than one buffer.
PluginProcess::ReadResult PluginProcess::DrainAfterExit(std::string& text)
{
    // What the plug-in wrote before it ended is in the pipe already; what a
    // descendant may still write is not waited for.
    if (m_drained >= MaxDrain)
        return ReadResult::End;
    char buffer[4096];
    for (;;)
    {
        const ssize_t got = ::read(m_out, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // An empty pipe that a descendant still holds open gives EAGAIN, which ends the output
        // just as end of file does.
        if (got <= 0)
            return ReadResult::End;
        m_drained += static_cast<size_t>(got);
        text.append(buffer, static_cast<size_t>(got));
        return ReadResult::Data;
    }
}

// The output is closed before the wait, so a plug-in still writing gets SIGPIPE or EPIPE instead
// of blocking on a full pipe. With no process held it returns true at once.
bool PluginProcess::Reap(std::chrono::steady_clock::time_point deadline)
{
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
    if (m_pid <= 0)
        return true;
    if (WaitForExit(deadline))
    {
        Collect(std::chrono::milliseconds(0));
        return true;
    }
    // No grace time: EndRun goes straight to SIGKILL.
    Stop(std::chrono::milliseconds(0));
    return false;
}

void PluginProcess::Stop(std::chrono::milliseconds grace)
{
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
    if (m_pid > 0)
        Collect(grace);
}

bool PluginProcess::WaitForExit(std::chrono::steady_clock::time_point deadline)
{
    // The process descriptor tells of the end; without one it is looked for
    // at growing intervals.
    auto pause = std::chrono::microseconds(200);
    for (;;)
    {
        if (Exited())
            return true;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        if (m_exitFd >= 0)
        {
            // Rounded up, because 0.4 ms left would become a poll of 0 and the loop would spin
            // until the deadline.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
            pollfd end = {m_exitFd, POLLIN, 0};
            ::poll(&end, 1, ms > 60000 ? 60000 : static_cast<int>(ms));
            // The result of the poll is not needed: after an end, an interruption or a time-out,
            // Exited decides.
            continue;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, left));
        // The pauses double from 0.2 ms up to 12.8 ms, then stay at 20 ms.
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
}

std::string PluginProcess::DescribeExit(int waitStatus)
{
    // EndRun gives -1 when waitpid did not return the plug-in.
    if (waitStatus < 0)
        return "ended in a way that could not be read";
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus) == 0 ? std::string() : "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus))
    {
        // The abbreviation comes without its prefix (KILL for 9) and is null for a number without
        // a name.
        const char* name = ::sigabbrev_np(WTERMSIG(waitStatus));
        return "was ended by signal " + std::to_string(WTERMSIG(waitStatus)) +
               (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
    }
    return "ended with wait status " + std::to_string(waitStatus);
}

bool PluginProcess::Exited()
{
    // Looked at without reaping: while the process is a zombie its id
    // cannot name another process group.
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 when nothing has ended; si_pid then stays 0, so it has
    // to be compared.
    return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid;
}

void PluginProcess::Collect(std::chrono::milliseconds grace)
{
    if (m_exitFd >= 0)
        ::close(m_exitFd);
    m_exitFd = -1;
    // The plug-in must not have been reaped before this call, as EndRun signals its process group
    // by this id and then waits for it. m_pid is dropped only afterwards, which makes a later Stop
    // or the destructor do nothing.
    m_waitStatus = PluginProcessTree::EndRun(m_run, m_pid, grace);
    m_pid = -1;
}
