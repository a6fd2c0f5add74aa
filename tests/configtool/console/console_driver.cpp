// Runs one console operation on whatever terminal it is given, for
// console_pty_test.py, which drives it through a pseudo-terminal:
//
//   console_driver <log folder> format <long text> <bold text> <highlighted text>
//       "width=<columns>", the long text wrapped, the bold text, the
//       highlighted line, each after a line end.
//   console_driver <log folder> readline
//       reads one line on the main thread; "line=[<text>] status=<status>".
//   console_driver <log folder> password <question> <expected answer>
//       asks on a second thread, as the wizard does, with the program's
//       signal handlers; the main thread cancels the read once an exit is
//       requested. Prints "matches=<0|1> status=<status> apart=<0|1>", never
//       the answer; apart tells whether it lay in memory no core file holds.
//   console_driver <log folder> password-fatal <question>
//       asks on the main thread; SIGQUIT puts the terminal back from the
//       signal handler and ends the process with the signal.
//   console_driver <log folder> cancel
//       a second thread reads; once "ready" is written, SIGUSR2 makes the
//       main thread cancel it.
//       "status=<status> elapsed_us=<microseconds from the cancel>".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "configtool/console/TextConsole.h"
#include "foundation/logging/Log.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/system/SignalHandlers.h"
#include "foundation/text/TextConversion.h"
#include "tests/support/KernelCore.h"

namespace
{
using qxviewlayer::TextConsole;
using Status = TextConsole::ReadStatus;

const char* StatusName(Status status)
{
    switch (status)
    {
    case Status::Line:
        return "line";
    case Status::EndOfInput:
        return "end";
    case Status::Cancelled:
        return "cancelled";
    case Status::NoTerminal:
        return "noterminal";
    }
    return "?";
}

int Format(const std::string& longText, const std::string& boldText, const std::string& highlighted)
{
    TextConsole::WriteLine("width=" + std::to_string(TextConsole::GetWidth()));
    TextConsole::WriteLine(TextConsole::WordWrap(longText, 0));
    TextConsole::WriteLine(TextConsole::Bold(boldText));
    TextConsole::WriteHighlighted(highlighted);
    TextConsole::WriteLine("done");
    std::cout.flush();
    return 0;
}

int ReadOneLine()
{
    TextConsole::Write("Answer: ");
    Status status = Status::Cancelled;
    const std::string line = TextConsole::ReadLine(status);
    TextConsole::WriteLine("\nline=[" + line + "] status=" + StatusName(status));
    std::cout.flush();
    return 0;
}

// The shape of the tool's own shutdown: the main thread notices the exit
// request and cancels the wizard thread's read.
int Password(const std::string& question, const std::string& expected)
{
    qxhelper::InstallSignalHandlers();
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    qxhelper::SecretString answer;
    Status status = Status::Line;
    std::thread wizard(
        [&]
        {
            Status read = Status::Line;
            qxhelper::SecretString typed = TextConsole::ReadPassword(question, read);
            std::lock_guard<std::mutex> guard(lock);
            answer = std::move(typed);
            status = read;
            done = true;
            changed.notify_all();
        });
    {
        std::unique_lock<std::mutex> guard(lock);
        while (!done)
        {
            // One pass of a main loop: look for an exit request now and then.
            changed.wait_for(guard, std::chrono::milliseconds(20));
            if (!done && qxhelper::IsApplicationExitRequested())
                TextConsole::CancelReadLine();
        }
    }
    wizard.join();
    TextConsole::WriteLine(std::string("\nmatches=") + (std::string_view(answer) == expected ? "1" : "0") + " status=" +
                           StatusName(status) + " apart=" + (testcore::LeftOutOfCores(answer.data()) ? "1" : "0"));
    std::cout.flush();
    return qxhelper::GetApplicationExitCode();
}

void RestoreAndDie(int signalNumber)
{
    TextConsole::RestoreTerminal();
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

int PasswordFatal(const std::string& question)
{
    ::signal(SIGQUIT, RestoreAndDie);
    TextConsole::ReadPassword(question);
    TextConsole::WriteLine("\nnot ended by the signal");
    std::cout.flush();
    return 3;
}

bool WaitsInPoll(long thread)
{
    if (thread == 0)
        return false;
    std::ifstream wchan("/proc/self/task/" + std::to_string(thread) + "/wchan");
    std::string where;
    wchan >> where;
    return where.find("poll") != std::string::npos;
}

int Cancel()
{
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, SIGUSR2);
    // Blocked before the reader starts, so that only sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &wake, nullptr);
    std::atomic<long long> returnedAt{0};
    std::atomic<long> readerThread{0};
    Status status = Status::Line;
    std::string text;
    std::thread reader(
        [&]
        {
            readerThread = ::syscall(SYS_gettid);
            text = TextConsole::ReadLine(status);
            returnedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        });
    TextConsole::WriteLine("ready");
    std::cout.flush();
    int received = 0;
    sigwait(&wake, &received);
    // A cancel reaches only a read that waits: a bounded look at where the
    // reader sleeps.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!WaitsInPoll(readerThread.load()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const auto cancelledAt = std::chrono::steady_clock::now();
    TextConsole::CancelReadLine();
    reader.join();
    const auto elapsed = std::chrono::steady_clock::duration(returnedAt.load()) - cancelledAt.time_since_epoch();
    TextConsole::WriteLine("\ntext=[" + text + "] status=" + StatusName(status) + " elapsed_us=" +
                           std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
    std::cout.flush();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: console_driver <log folder> <command> [arguments]\n";
        return 2;
    }
    qxhelper::SetLogDirectory(qxstd::FromUtf8(std::string(argv[1]) + "/"));
    qxhelper::SetLogLevel(0);
    qxhelper::SetLoggingEnabled(true);
    const std::string command = argv[2];
    if (command == "format" && argc == 6)
        return Format(argv[3], argv[4], argv[5]);
    if (command == "readline" && argc == 3)
        return ReadOneLine();
    if (command == "password" && argc == 5)
        return Password(argv[3], argv[4]);
    if (command == "password-fatal" && argc == 4)
        return PasswordFatal(argv[3]);
    if (command == "cancel" && argc == 3)
        return Cancel();
    std::cerr << "console_driver: unknown command or wrong arguments\n";
    return 2;
}
