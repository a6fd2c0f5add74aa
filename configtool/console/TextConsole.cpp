#include "configtool/console/TextConsole.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/system/SecretMemory.h"
#include "foundation/locks/MutexLock.h"

namespace qxviewlayer
{
namespace
{
const char* const kBoldOn = "\033[1m";
const char* const kInverseOn = "\033[7m";
const char* const kAttributesOff = "\033[0m";
const char* const kClearScreen = "\033[2J";
constexpr std::int32_t kTextLineTooLong = 4390;

std::atomic<Detail::TerminalForm> g_pinnedForm{Detail::TerminalForm::Unpinned};

// The cancel pipe. CancelReadLine closes the read end from any thread (or a
// signal handler); the reader sees that as an error condition on the write
// end it polls. -1, never 0, means "none": 0 is standard input.
constexpr int kNoPipe = -1;
std::atomic<int> g_cancelReadEnd{kNoPipe};
std::atomic<int> g_cancelWriteEnd{kNoPipe};
static_assert(std::atomic<int>::is_always_lock_free, "CancelReadLine must be usable in a signal handler");

// One read of standard input at a time.
qxhelper::Mutex g_readMutex;

// The terminal as it was before ReadPassword turned echo off. The flag is
// set only after the copy is complete, so a signal handler that sees it
// reads a whole state.
struct termios g_savedTerminal;
std::atomic<bool> g_terminalSaved{false};
static_assert(std::atomic<bool>::is_always_lock_free, "RestoreTerminal must be usable in a signal handler");

void RestoreTerminalAtExit() { TextConsole::RestoreTerminal(); }

void CloseIfOpen(int fd)
{
    if (fd != kNoPipe)
        ::close(fd);
}

// A pipe whose read end is still open, made anew after every cancel.
bool EnsureCancelPipe()
{
    if (g_cancelWriteEnd.load() != kNoPipe && g_cancelReadEnd.load() != kNoPipe)
        return true;
    CloseIfOpen(g_cancelWriteEnd.exchange(kNoPipe));
    CloseIfOpen(g_cancelReadEnd.exchange(kNoPipe));
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    g_cancelWriteEnd.store(ends[1]);
    g_cancelReadEnd.store(ends[0]);
    return true;
}

qxhelper::SecretString Cancelled(TextConsole::ReadStatus& status)
{
    CloseIfOpen(g_cancelWriteEnd.exchange(kNoPipe));
    status = TextConsole::ReadStatus::Cancelled;
    return qxhelper::SecretString();
}

qxhelper::SecretString EndOfInput(qxhelper::SecretString line, long result, int error, TextConsole::ReadStatus& status)
{
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
        qxhelper::LogFormat(boost::wformat(L"TextConsole: Error in reading from stdin: %1% %2%") % result % error,
                            qxhelper::LogLevelError);
    status = TextConsole::ReadStatus::EndOfInput;
    return line;
}

// Bytes read from standard input and not yet handed out, with the input they
// came from: standard input is read in blocks, and what follows a line waits
// here for the next read. Bytes of an input that was replaced since are
// dropped. Handed-out bytes are overwritten. The block may hold a password,
// and so do the lines made from it: both live in memory no core file holds.
constexpr std::size_t kReadAheadBytes = 16384;

struct ReadAhead
{
    char* bytes = nullptr;
    std::size_t begin = 0;
    std::size_t end = 0;
    dev_t device = 0;
    ino_t inode = 0;
};
ReadAhead g_readAhead QX_GUARDED_BY(g_readMutex);

void DropReadAhead() QX_REQUIRES(g_readMutex)
{
    explicit_bzero(g_readAhead.bytes, kReadAheadBytes);
    g_readAhead.begin = 0;
    g_readAhead.end = 0;
}

void KeepReadAheadOfThisInputOnly() QX_REQUIRES(g_readMutex)
{
    if (g_readAhead.begin == g_readAhead.end)
        return;
    struct stat input = {};
    if (::fstat(STDIN_FILENO, &input) != 0 || input.st_dev != g_readAhead.device || input.st_ino != g_readAhead.inode)
        DropReadAhead();
}

// Moves the read-ahead up to the next line end into the line; true when the
// line end was among it. A line that passes the limit is wiped and only
// counted from then on.
bool TakeReadAhead(qxhelper::SecretString& line, bool& tooLong) QX_REQUIRES(g_readMutex)
{
    ReadAhead& ahead = g_readAhead;
    const char* from = ahead.bytes + ahead.begin;
    const std::size_t available = ahead.end - ahead.begin;
    const void* lineEnd = std::memchr(from, '\n', available);
    const std::size_t length = lineEnd ? static_cast<std::size_t>(static_cast<const char*>(lineEnd) - from) : available;
    if (!tooLong && line.size() + length > TextConsole::kLineLimit)
    {
        tooLong = true;
        qxhelper::WipeString(line);
    }
    if (!tooLong)
        line.append(from, length);
    const std::size_t taken = length + (lineEnd ? 1 : 0);
    explicit_bzero(ahead.bytes + ahead.begin, taken);
    ahead.begin += taken;
    if (ahead.begin == ahead.end)
        ahead.begin = ahead.end = 0;
    return lineEnd != nullptr;
}

// Waits only when no line is ready in the read-ahead, so that a cancel is
// seen between any two blocks. A line longer than the limit is read to its
// end and comes back empty, tooLong set, so that a line of any length costs
// no more memory than the limit.
qxhelper::SecretString ReadLineLocked(TextConsole::ReadStatus& status, bool& tooLong) QX_REQUIRES(g_readMutex)
{
    tooLong = false;
    if (!g_readAhead.bytes)
        g_readAhead.bytes = static_cast<char*>(qxhelper::SecretMemory::Allocate(kReadAheadBytes));
    // Without a pipe there is nothing a cancel could wake; refuse rather
    // than wait beyond the reach of a shutdown.
    if (!EnsureCancelPipe())
        return Cancelled(status);
    const int watchedEnd = g_cancelWriteEnd.load();
    KeepReadAheadOfThisInputOnly();
    // Never outgrown, so that no copy of a password is left behind.
    qxhelper::SecretString line = qxhelper::MakeSecretString(std::string_view(), TextConsole::kLineLimit);
    for (;;)
    {
        // Checked before each wait too: a shutdown that requested the exit
        // and cancelled before this read made its pipe would otherwise go
        // unnoticed.
        if (qxhelper::IsApplicationExitRequested())
        {
            qxhelper::WipeString(line);
            return Cancelled(status);
        }
        if (g_readAhead.begin < g_readAhead.end)
        {
            if (TakeReadAhead(line, tooLong))
            {
                status = TextConsole::ReadStatus::Line;
                return line;
            }
            continue;
        }
        struct pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {watchedEnd, 0, 0}};
        if (::poll(watched, 2, -1) < 0)
        {
            // A signal ends the read only when it asks the program to end,
            // which the check above sees; a child that exits (SIGCHLD) must
            // not answer a question for the user.
            if (errno == EINTR)
                continue;
            return EndOfInput(std::move(line), -1, errno, status);
        }
        if (watched[1].revents != 0)
        {
            qxhelper::WipeString(line);
            return Cancelled(status);
        }
        if (watched[0].revents == 0)
            continue;
        errno = 0;
        const ssize_t result = ::read(STDIN_FILENO, g_readAhead.bytes, kReadAheadBytes);
        if (result > 0)
        {
            struct stat input = {};
            ::fstat(STDIN_FILENO, &input);
            g_readAhead.device = input.st_dev;
            g_readAhead.inode = input.st_ino;
            g_readAhead.end = static_cast<std::size_t>(result);
            continue;
        }
        const int error = errno;
        if (result < 0 && (error == EINTR || error == EAGAIN))
            continue;
        return EndOfInput(std::move(line), static_cast<long>(result), error, status);
    }
}

// The refusal of a line beyond the limit; English when no language is loaded.
std::string LineTooLongText()
{
    std::string text = qxhelper::GetLocalizedTextUtf8(kTextLineTooLong);
    if (text.empty())
        text = "The line is longer than %1% bytes and was not used. Please type it again.";
    try
    {
        return (boost::format(text) % TextConsole::kLineLimit).str();
    }
    catch (const boost::io::format_error&)
    {
        return text;
    }
}

// Reads until a line within the limit comes; each refused line gets its
// message and then the question again.
qxhelper::SecretString ReadFittingLine(TextConsole::ReadStatus& status, const std::string& question)
{
    std::cout.flush();
    qxhelper::MutexLock lock(g_readMutex);
    for (;;)
    {
        bool tooLong = false;
        qxhelper::SecretString line = ReadLineLocked(status, tooLong);
        if (!tooLong)
            return line;
        qxhelper::LogMessage(L"TextConsole: a line beyond the limit was refused", qxhelper::LogLevelInfo);
        TextConsole::NewLines(1);
        TextConsole::WriteLine(TextConsole::WordWrap(LineTooLongText(), 0));
        if (status != TextConsole::ReadStatus::Line)
            return line;
        TextConsole::Write(question);
        std::cout.flush();
    }
}

// Writes the question and reads the answer.
qxhelper::SecretString Ask(const std::string& question, const std::string& defaultAnswer,
                           TextConsole::ReadStatus& status)
{
    const std::string shown = TextConsole::WordWrap(Detail::PromptText(question, defaultAnswer) + " ", 0);
    TextConsole::Write(shown);
    return ReadFittingLine(status, shown);
}

std::string Plain(const qxhelper::SecretString& line) { return std::string(line.data(), line.size()); }

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Off a terminal nothing is padded: a width of 0 leaves every text alone.
unsigned PaddingWidth() { return TextConsole::IsTerminal() ? TextConsole::GetWidth() : 0; }
} // namespace

namespace Detail
{
std::size_t CharacterCount(const std::string& text)
{
    std::size_t count = 0;
    for (const char c : text)
    {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

std::string Align(const std::string& text, std::int32_t mode, unsigned width)
{
    const std::size_t length = CharacterCount(text);
    if ((mode != 0 && mode != 1) || length >= width)
        return text;
    const std::string blanks(width - length, ' ');
    return mode == 0 ? text + blanks : blanks + text;
}

std::string WordWrap(const std::string& text, std::int32_t mode, unsigned width)
{
    std::string result;
    if (text.empty())
        return result;
    std::string line;
    std::size_t count = 0;
    std::size_t at = 0;
    for (bool first = true;; first = false)
    {
        // A step takes the character at "at" (a separator, or the first
        // character of the text) and the word after it.
        const std::size_t next = text.find_first_of(" \t\n", at + 1);
        const std::size_t end = next == std::string::npos ? text.size() : next;
        const std::string word = text.substr(at + 1, end - (at + 1));
        const std::size_t length = CharacterCount(word);
        const char lead = text[at];
        if (count + length + 1 > width)
        {
            if (first && !IsSeparator(lead))
            {
                // The text's first word; no line to end before it. A
                // carriage return at the very start is dropped here as
                // well as on a wide terminal.
                line = lead == '\r' ? word : text.substr(0, end);
                count = CharacterCount(line);
            }
            else
            {
                result += Align(line, mode, width) + "\n";
                line = word;
                count = length;
            }
        }
        else
        {
            if (lead == '\n')
            {
                result += Align(line, mode, width) + "\n";
                line.clear();
                count = 0;
            }
            else if (lead == ' ' || lead == '\t')
            {
                line.push_back(' ');
                ++count;
            }
            else if (lead != '\r')
            {
                // Only the text's first character comes here; a multi-byte
                // one continues in the word.
                line.push_back(lead);
                ++count;
            }
            line += word;
            count += length;
        }
        if (next == std::string::npos)
            break;
        at = next;
    }
    return result + line;
}

std::string Bold(const std::string& text, unsigned width)
{
    return kBoldOn + WordWrap(text, 0, width) + kAttributesOff;
}

std::string Highlighted(const std::string& text, unsigned width)
{
    return kInverseOn + Align(text, 0, width) + "\n" + kAttributesOff;
}

std::string PromptText(const std::string& question, const std::string& defaultAnswer)
{
    static const std::string placeholder = "%1%";
    std::string shown = question;
    const std::string fill = defaultAnswer.empty() ? std::string() : "[" + defaultAnswer + "] ";
    for (std::size_t at = shown.find(placeholder); at != std::string::npos;
         at = shown.find(placeholder, at + fill.size()))
        shown.replace(at, placeholder.size(), fill);
    return shown;
}

std::string PlainText(const std::string& text)
{
    // The terminal's wrapping at a width no line reaches, without padding.
    return WordWrap(text, 2, std::numeric_limits<unsigned>::max());
}

void PinTerminalForm(TerminalForm form) { g_pinnedForm.store(form); }
} // namespace Detail

unsigned TextConsole::GetWidth()
{
    struct winsize size = {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

bool TextConsole::IsTerminal()
{
    const Detail::TerminalForm pinned = g_pinnedForm.load();
    if (pinned != Detail::TerminalForm::Unpinned)
        return pinned == Detail::TerminalForm::Terminal;
    return ::isatty(STDOUT_FILENO) == 1 && GetWidth() != 0;
}

void TextConsole::Write(const std::string& text) { std::cout << text; }

void TextConsole::WriteLine(const std::string& text) { std::cout << text + "\n"; }

void TextConsole::NewLines(unsigned count) { std::cout << std::string(count, '\n'); }

std::string TextConsole::PadRight(const std::string& text) { return Detail::Align(text, 0, PaddingWidth()); }

std::string TextConsole::PadLeft(const std::string& text) { return Detail::Align(text, 1, PaddingWidth()); }

std::string TextConsole::Align(const std::string& text, std::int32_t mode)
{
    return Detail::Align(text, mode, PaddingWidth());
}

std::string TextConsole::WordWrap(const std::string& text, std::int32_t mode)
{
    if (!IsTerminal())
        return Detail::PlainText(text);
    return Detail::WordWrap(text, mode, GetWidth());
}

std::string TextConsole::Bold(const std::string& text)
{
    if (!IsTerminal())
        return Detail::PlainText(text);
    return Detail::Bold(text, GetWidth());
}

void TextConsole::WriteHighlighted(const std::string& text)
{
    if (!IsTerminal())
        std::cout << Detail::PlainText(text) + "\n";
    else
        std::cout << Detail::Highlighted(text, GetWidth());
}

void TextConsole::ClearScreen()
{
    if (IsTerminal())
        std::cout << kClearScreen;
}

std::string TextConsole::ReadLine()
{
    ReadStatus status = ReadStatus::Line;
    return ReadLine(status);
}

std::string TextConsole::ReadLine(ReadStatus& status) { return Plain(ReadFittingLine(status, std::string())); }

void TextConsole::CancelReadLine() { CloseIfOpen(g_cancelReadEnd.exchange(kNoPipe)); }

std::string TextConsole::Prompt(const std::string& question, const std::string& defaultAnswer)
{
    ReadStatus status = ReadStatus::Line;
    return Prompt(question, defaultAnswer, status);
}

std::string TextConsole::Prompt(const std::string& question, const std::string& defaultAnswer, ReadStatus& status)
{
    const qxhelper::SecretString answer = Ask(question, defaultAnswer, status);
    if (answer.empty())
        return defaultAnswer;
    return Plain(answer);
}

qxhelper::SecretString TextConsole::ReadPassword(const std::string& question)
{
    ReadStatus status = ReadStatus::Line;
    return ReadPassword(question, status);
}

qxhelper::SecretString TextConsole::ReadPassword(const std::string& question, ReadStatus& status)
{
    struct termios before = {};
    bool echoOff = ::tcgetattr(STDIN_FILENO, &before) == 0;
    if (echoOff)
    {
        // Saved before the change, so that no signal finds echo off with
        // nothing to put back.
        g_savedTerminal = before;
        g_terminalSaved.store(true);
        static std::once_flag atExit;
        std::call_once(atExit, [] { std::atexit(RestoreTerminalAtExit); });
        struct termios silent = before;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        echoOff = ::tcsetattr(STDIN_FILENO, TCSANOW, &silent) == 0;
        if (!echoOff)
            g_terminalSaved.store(false);
    }
    if (!echoOff)
    {
        qxhelper::LogMessage(L"TextConsole: Cannot turn off echo for password!!!", qxhelper::LogLevelCritical);
        status = ReadStatus::NoTerminal;
        return qxhelper::SecretString();
    }
    qxhelper::SecretString answer = Ask(question, std::string(), status);
    g_terminalSaved.store(false);
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &before) != 0)
        qxhelper::LogMessage(L"TextConsole: Cannot turn on echo after query for password", qxhelper::LogLevelError);
    return answer;
}

void TextConsole::RestoreTerminal()
{
    if (g_terminalSaved.load())
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
}

} // namespace qxviewlayer
