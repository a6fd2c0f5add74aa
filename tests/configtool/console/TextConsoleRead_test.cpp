// The console's reads with standard input replaced by a pipe: a line, an
// empty line told apart from the end of input, the partial line at the end
// of input with its log line, a cancel from another thread (before and after
// some bytes arrived), an exit request, and a password question on input
// that is no terminal; reads in blocks, lines beyond the limit refused with a
// message, whatever their length, and read-ahead that stays with its input.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "configtool/console/TextConsole.h"
#include "foundation/system/ExitRequest.h"
#include "tests/configtool/PipedStdinTest.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

namespace
{
using qxviewlayer::TextConsole;
using Status = TextConsole::ReadStatus;

struct ReadResult
{
    std::string text;
    Status status = Status::Line;
};

// Standard input is the read end of a pipe that the test writes into.
class TextConsoleRead : public qxconfigtooltest::PipedStdinTest
{
protected:
    void SetUp() override
    {
        qxhelper::Detail::ResetExitRequest();
        PipedStdinTest::SetUp();
    }
    void TearDown() override
    {
        PipedStdinTest::TearDown();
        qxhelper::Detail::ResetExitRequest();
    }

    // Nothing left in the pipe: the reader has taken every byte typed.
    bool InputTaken() const
    {
        int pending = -1;
        return ::ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending == 0;
    }

    // A read on a thread of its own, as the wizard's.
    std::future<ReadResult> StartRead()
    {
        m_readerThread = 0;
        return std::async(std::launch::async,
                          [this]
                          {
                              m_readerThread = static_cast<pid_t>(::syscall(SYS_gettid));
                              ReadResult result;
                              result.text = TextConsole::ReadLine(result.status);
                              return result;
                          });
    }
    // The reader sleeps in its wait for input or a cancel.
    bool ReaderWaits() const
    {
        const pid_t thread = m_readerThread.load();
        if (thread == 0)
            return false;
        const std::string task = "/proc/self/task/" + std::to_string(thread);
        std::ifstream wchan(task + "/wchan");
        std::string where;
        wchan >> where;
        return where.find("poll") != std::string::npos || where.find("select") != std::string::npos;
    }
    // Cancels a waiting read (after the given bytes were taken). The reader's
    // wait for input has no time-out of its own, so a read that ends at all,
    // as cancelled, was ended by the cancel: no clock needs to tell.
    void CancelWaitingRead(const std::string& typed)
    {
        auto read = StartRead();
        if (!typed.empty())
            Type(typed);
        if (!testwait::WaitUntil([this] { return InputTaken() && ReaderWaits(); }, std::chrono::seconds(10)))
        {
            ADD_FAILURE() << "the reader did not wait";
            TextConsole::CancelReadLine();
            read.wait();
            return;
        }
        TextConsole::CancelReadLine();
        const ReadResult result = Within(read, std::chrono::seconds(10));
        EXPECT_EQ(result.text, "");
        EXPECT_EQ(result.status, Status::Cancelled);
    }
    static ReadResult Within(std::future<ReadResult>& read, std::chrono::milliseconds timeout)
    {
        if (read.wait_for(timeout) != std::future_status::ready)
        {
            // Unblock the reader so that the test can end, then fail.
            TextConsole::CancelReadLine();
            read.wait();
            ADD_FAILURE() << "the read did not end in time";
            return ReadResult();
        }
        return read.get();
    }

    std::atomic<pid_t> m_readerThread{0};
};

TEST_F(TextConsoleRead, LinesComeWithoutTheirLineEndAndAnEmptyLineIsNoEndOfInput)
{
    Type("first answer\n\nlast");
    Status status = Status::Cancelled;
    EXPECT_EQ(TextConsole::ReadLine(status), "first answer");
    EXPECT_EQ(status, Status::Line);
    EXPECT_EQ(TextConsole::ReadLine(status), "");
    EXPECT_EQ(status, Status::Line);
    qxtestlog::LogCapture log;
    CloseInput();
    EXPECT_EQ(TextConsole::ReadLine(status), "last");
    EXPECT_EQ(status, Status::EndOfInput);
    EXPECT_EQ(log.Count("TextConsole: Error in reading from stdin: 0 "), 1u) << log.Since();
    EXPECT_EQ(TextConsole::ReadLine(status), "");
    EXPECT_EQ(status, Status::EndOfInput);
}

TEST_F(TextConsoleRead, CancelFromAnotherThreadEndsAWaitingReadAtOnce) { CancelWaitingRead(""); }

TEST_F(TextConsoleRead, CancelDropsWhatWasTypedSoFarAndTheNextReadWorks)
{
    CancelWaitingRead("half an ans");

    // The next read makes a new pipe and waits for its own line.
    auto next = StartRead();
    Type("wer\n");
    const ReadResult again = Within(next, std::chrono::seconds(10));
    EXPECT_EQ(again.text, "wer");
    EXPECT_EQ(again.status, Status::Line);
}

TEST_F(TextConsoleRead, AnExitRequestEndsTheReadAndTheNextOneAtOnce)
{
    Type("typed");
    qxhelper::RequestApplicationExit(0);
    Status status = Status::Line;
    EXPECT_EQ(TextConsole::ReadLine(status), "");
    EXPECT_EQ(status, Status::Cancelled);
    // Once the program is ending, a read does not wait for the user either,
    // even if the shutdown's cancel came before it.
    TextConsole::CancelReadLine();
    EXPECT_EQ(TextConsole::ReadLine(status), "");
    EXPECT_EQ(status, Status::Cancelled);
}

std::atomic<int> g_signalsSeen{0};

void CountSignal(int) { ++g_signalsSeen; }

TEST_F(TextConsoleRead, ASignalThatAsksNoExitLeavesTheReadWaiting)
{
    struct sigaction count = {};
    count.sa_handler = CountSignal;
    sigemptyset(&count.sa_mask);
    count.sa_flags = 0; // no restart: the wait sees EINTR
    struct sigaction before = {};
    ASSERT_EQ(::sigaction(SIGUSR1, &count, &before), 0);
    g_signalsSeen = 0;
    auto read = StartRead();
    ASSERT_TRUE(testwait::WaitUntil([this] { return ReaderWaits(); }, std::chrono::seconds(10)));
    ASSERT_EQ(::syscall(SYS_tgkill, ::getpid(), m_readerThread.load(), SIGUSR1), 0);
    ASSERT_TRUE(testwait::WaitUntil([] { return g_signalsSeen.load() == 1; }, std::chrono::seconds(10)));
    Type("still asked\n");
    const ReadResult result = Within(read, std::chrono::seconds(10));
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(result.text, "still asked");
    EXPECT_EQ(result.status, Status::Line);
}

TEST_F(TextConsoleRead, PromptGivesTheDefaultForAnEmptyAnswerOnly)
{
    Type("\nno\n");
    testing::internal::CaptureStdout();
    Status status = Status::Cancelled;
    const std::string first = TextConsole::Prompt("Proceed? %1%", "yes", status);
    const Status firstStatus = status;
    const std::string second = TextConsole::Prompt("Proceed?", "yes", status);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, "yes");
    EXPECT_EQ(firstStatus, Status::Line);
    EXPECT_EQ(second, "no");
    // Standard output is a file here: the questions as they are, unwrapped,
    // the answers not echoed.
    EXPECT_EQ(shown, "Proceed? [yes]  Proceed? ");
}

TEST_F(TextConsoleRead, PasswordOnInputThatIsNoTerminalAsksNothing)
{
    Type("secret\n");
    qxtestlog::LogCapture log;
    testing::internal::CaptureStdout();
    Status status = Status::Line;
    const qxhelper::SecretString answer = TextConsole::ReadPassword("Password:", status);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, "");
    EXPECT_EQ(status, Status::NoTerminal);
    EXPECT_EQ(shown, "");
    EXPECT_EQ(log.Count("TextConsole: Cannot turn off echo for password!!!"), 1u) << log.Since();
    // The typed line is still there for whoever reads next.
    EXPECT_EQ(TextConsole::ReadLine(status), "secret");
}

TEST_F(TextConsoleRead, InputIsReadInBlocksAndTheLinesAheadWaitForTheirReads)
{
    Type("first\nsecond\n\nthird");
    Status status = Status::Cancelled;
    EXPECT_EQ(TextConsole::ReadLine(status), "first");
    // One read took all that was there, not a byte at a time.
    EXPECT_TRUE(InputTaken());
    EXPECT_EQ(TextConsole::ReadLine(status), "second");
    EXPECT_EQ(TextConsole::ReadLine(status), "");
    EXPECT_EQ(status, Status::Line);
    CloseInput();
    EXPECT_EQ(TextConsole::ReadLine(status), "third");
    EXPECT_EQ(status, Status::EndOfInput);
}

TEST_F(TextConsoleRead, ReadAheadOfAReplacedInputIsNotHandedOut)
{
    Type("taken\nleft behind\n");
    EXPECT_EQ(TextConsole::ReadLine(), "taken");
    TearDown();
    SetUp();
    Type("new input\n");
    EXPECT_EQ(TextConsole::ReadLine(), "new input");
}

struct LongLineRow
{
    const char* what;
    std::size_t length;
    bool ended; // a line end follows; otherwise the input ends
};

TEST_F(TextConsoleRead, ALineBeyondTheLimitIsRefusedWithAMessageAndTheNextOneRead)
{
    const std::size_t limit = TextConsole::kLineLimit;
    const std::vector<LongLineRow> rows = {
        {"at the limit", limit, true},
        {"one byte more", limit + 1, true},
        {"over several blocks", 5 * limit + 3, true},
        {"cut by the end of input", limit + 1, false},
    };
    for (const LongLineRow& row : rows)
    {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        const std::string line(row.length, 'x');
        Type(line + (row.ended ? "\nnext\n" : ""));
        if (!row.ended)
            CloseInput();
        testing::internal::CaptureStdout();
        Status status = Status::Cancelled;
        const std::string read = TextConsole::ReadLine(status);
        const std::string shown = testing::internal::GetCapturedStdout();
        if (row.length <= limit)
        {
            EXPECT_EQ(read, line);
            EXPECT_EQ(shown, "");
            continue;
        }
        // Refused whole, the line after it answers; the message names the limit.
        EXPECT_EQ(read, row.ended ? "next" : "");
        EXPECT_EQ(status, row.ended ? Status::Line : Status::EndOfInput);
        EXPECT_NE(shown.find(std::to_string(limit)), std::string::npos) << shown;
        EXPECT_EQ(shown.find('x'), std::string::npos);
    }
}

TEST_F(TextConsoleRead, APromptAsksAgainAfterARefusedLine)
{
    Type(std::string(TextConsole::kLineLimit + 1, 'x') + "\nshort\n");
    testing::internal::CaptureStdout();
    Status status = Status::Cancelled;
    const std::string answer = TextConsole::Prompt("Name:", "", status);
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, "short");
    EXPECT_EQ(status, Status::Line);
    const std::size_t message = shown.find(std::to_string(TextConsole::kLineLimit));
    ASSERT_NE(message, std::string::npos) << shown;
    EXPECT_EQ(shown.rfind("Name:"), shown.find("Name:", message)) << shown;
    EXPECT_EQ(shown.find("Name:"), 0u) << shown;
}

TEST_F(TextConsoleRead, AHugeLineIsRefusedAndTheLineAfterItRead)
{
    // Far more than a pipe holds: a writer feeds it while the read runs.
    constexpr std::size_t huge = 8u << 20;
    std::thread writer(
        [this]
        {
            const std::string block(65536, 'y');
            for (std::size_t sent = 0; sent < huge; sent += block.size())
                Type(block);
            Type("\nafter\n");
        });
    testing::internal::CaptureStdout();
    Status status = Status::Cancelled;
    const std::string read = TextConsole::ReadLine(status);
    testing::internal::GetCapturedStdout();
    writer.join();
    EXPECT_EQ(read, "after");
    EXPECT_EQ(status, Status::Line);
}

} // namespace
