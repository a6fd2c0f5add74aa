#include "monitoragent/Logger.h"

#include "monitoragent/SafeFile.h"

#include "foundation/locks/MutexLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using qxhelper::MutexLock;

namespace
{
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT;
constexpr mode_t kFileMode = 0644;
} // namespace

Logger::Logger(const std::string& path, int32_t level, uint64_t maxSize, int echoFd)
    : m_level(level), m_path(path), m_maxSize(maxSize),
      m_echo(echoFd >= 0 ? std::make_unique<ErrorEcho>(echoFd) : nullptr)
{
    m_fd = SafeFile::OpenLog(m_path, kOpenFlags, kFileMode);
    if (m_fd < 0)
    {
        const int error = errno;
        // A cause that stops the agent: standard error, where a service
        // manager's journal and the person at the terminal look.
        std::fflush(stdout);
        std::fprintf(stderr, "\nCannot open/create main log file: %s, error %d (%s)\n", m_path.c_str(), error,
                     std::strerror(error));
        std::fflush(stderr);
        throw std::runtime_error("cannot open the log file");
    }
    m_open = true;
    m_writer = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "logger");
        WriterThread();
    });
}

Logger::~Logger()
{
    {
        MutexLock lock(m_queueMutex);
        m_stop = true;
    }
    m_wake.SignalAll();
    if (m_writer.joinable())
        m_writer.join();
    ::close(m_fd);
}

void Logger::SetLogLevel(int32_t level)
{
    m_level = level;
}

bool Logger::Format(std::string& out, const char* format, va_list args)
{
    if (format == nullptr)
        return false;
    out.assign(100, '\0');
    for (;;)
    {
        va_list copy;
        va_copy(copy, args);
        const int needed = std::vsnprintf(&out[0], out.size(), format, copy);
        va_end(copy);
        if (needed < 0)
            return false; // an encoding error does not go away with a larger buffer
        if (static_cast<size_t>(needed) < out.size())
        {
            out.resize(static_cast<size_t>(needed));
            return true;
        }
        out.assign(static_cast<size_t>(needed) + 1, '\0');
    }
}

void Logger::Add2Log(const char* text)
{
    // A line given directly counts as an error line.
    Queue(text, true, true);
}

void Logger::AddShown(int32_t level, const std::string& text)
{
    if (level <= m_level.load())
        Queue(text.c_str(), level <= LevelError, false);
}

void Logger::AddNote(const char* text)
{
    Queue(text, false, false);
}

void Logger::Queue(const char* text, bool error, bool echo)
{
    std::string line;
    if (!MakeLine(text, line))
        return;
    bool wake = false;
    {
        MutexLock lock(m_queueMutex);
        if (error)
            RememberLocked(text);
        if (error && echo)
            wake = EchoLocked(text);
        wake = wake || m_queue.empty();
        m_queue.push_back(std::move(line));
    }
    // The writer sleeps until there is something to write.
    if (wake)
        m_wake.Signal();
}

bool Logger::EchoLocked(const std::string& text)
{
    std::string shown;
    if (!m_echo || !m_echo->Offer(text, ErrorEcho::Clock::now(), shown))
        return false;
    m_echoQueue.push_back(std::move(shown));
    return m_echoQueue.size() == 1;
}

void Logger::RememberLocked(const std::string& text)
{
    if (m_recentErrors.size() >= MaxHeldBack)
        m_recentErrors.pop_front();
    m_recentErrors.push_back(text);
    ++m_errorCount;
}

std::vector<std::string> Logger::RecentErrors(uint64_t since) const
{
    MutexLock lock(m_queueMutex);
    const uint64_t first = m_errorCount - m_recentErrors.size();
    const size_t skip =
        since > first ? static_cast<size_t>(std::min<uint64_t>(since - first, m_recentErrors.size())) : 0;
    return std::vector<std::string>(m_recentErrors.begin() + static_cast<std::ptrdiff_t>(skip), m_recentErrors.end());
}

uint64_t Logger::ErrorCount() const
{
    MutexLock lock(m_queueMutex);
    return m_errorCount;
}

bool Logger::MakeLine(const char* text, std::string& line)
{
    if (text == nullptr)
        return false;
    const std::time_t now = std::time(nullptr);
    struct tm utc{};
    if (::gmtime_r(&now, &utc) == nullptr)
        return false;
    char stamp[64];
    const int length = std::snprintf(stamp, sizeof stamp, "[%02d/%02d/%d:%02d:%02d:%02d]\t", utc.tm_mday,
                                     utc.tm_mon + 1, utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (length < 0 || static_cast<size_t>(length) >= sizeof stamp)
        return false;
    line.clear();
    line.reserve(static_cast<size_t>(length) + std::strlen(text) + 1);
    line.append(stamp, static_cast<size_t>(length)).append(text).push_back('\n');
    return true;
}

void Logger::HoldBack(const std::string& text)
{
    std::string line;
    if (!MakeLine(text.c_str(), line))
        return;
    bool wake = false;
    {
        MutexLock lock(m_queueMutex);
        RememberLocked(text);
        // Standard error hears of an error whatever the log file's level.
        wake = EchoLocked(text);
        if (m_heldBack.size() >= MaxHeldBack)
            m_heldBack.pop_front();
        m_heldBack.push_back(std::move(line));
    }
    if (wake)
        m_wake.Signal();
}

size_t Logger::ReleaseHeldBackErrors()
{
    size_t count = 0;
    {
        MutexLock lock(m_queueMutex);
        count = m_heldBack.size();
        for (auto& line : m_heldBack)
            m_queue.push_back(std::move(line));
        m_heldBack.clear();
    }
    m_wake.Signal();
    return count;
}

void Logger::Add2LogFmt(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    const bool ok = Format(text, format, args);
    va_end(args);
    if (ok)
        Add2Log(text.c_str());
}

void Logger::Add2LevelledLog(int32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Levelled(level, true, format, args);
    va_end(args);
}

void Logger::Add2LevelledNote(int32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Levelled(level, false, format, args);
    va_end(args);
}

void Logger::Levelled(int32_t level, bool fault, const char* format, va_list args)
{
    const bool written = level <= m_level.load();
    // Errors below the configured level are kept, so that a failure which
    // ends the agent can still say what led to it.
    if (!written && (!fault || level > LevelError))
        return;
    std::string text;
    if (!Format(text, format, args))
        return;
    if (!written)
        HoldBack(text);
    else if (fault)
        Queue(text.c_str(), level <= LevelError, true);
    else
        Queue(text.c_str(), false, false);
}

void Logger::Write2File(const char* text)
{
    if (text == nullptr)
        return;
    MutexLock lock(m_fileMutex);
    RotateIfNeeded();
    if (m_open)
        WriteOut(text, std::strlen(text));
}

bool Logger::AppendWhole(const char* data, size_t size)
{
    // O_APPEND writes at the end: the size before the write is where a
    // torn line would start.
    struct stat before{};
    const bool sized = ::fstat(m_fd, &before) == 0 && S_ISREG(before.st_mode);
    size_t done = 0;
    while (done < size)
    {
        const ssize_t written = ::write(m_fd, data + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            const int error = written < 0 ? errno : EIO;
            // A part that cannot be cut off again at least ends its line.
            if (done > 0 && sized && ::ftruncate(m_fd, before.st_size) != 0 && ::write(m_fd, "\n", 1) != 1)
            {
                // nothing more can be done about it
            }
            errno = error;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

bool Logger::WriteOut(const char* data, size_t size)
{
    // A full file system drops the line (the caller counts it): what is
    // written stays, the old copy too. Making room by rotating would throw
    // away the history that tells what led to the fill.
    return AppendWhole(data, size);
}

bool Logger::Reopen()
{
    const int fresh = SafeFile::OpenLog(m_path, kOpenFlags, kFileMode);
    if (fresh < 0)
        return false;
    // Keep the descriptor number: the signal path writes to it unlocked.
    if (::dup3(fresh, m_fd, O_CLOEXEC) >= 0)
        m_open = true;
    const int error = errno;
    ::close(fresh);
    errno = error;
    return m_open;
}

void Logger::RotateIfNeeded()
{
    // Only a regular log file is sized and rotated: a device or standard
    // stream the operator named (/dev/stdout) is never renamed.
    struct stat opened{};
    const bool regular = m_open && ::fstat(m_fd, &opened) == 0 && S_ISREG(opened.st_mode);
    if (regular)
    {
        struct stat atPath{};
        const bool there = ::lstat(m_path.c_str(), &atPath) == 0;
        // Moved or removed from outside (logrotate renames the file and
        // creates a new one): the lines belong in the file at the path, and
        // that file is the one the maximum bounds.
        const bool replaced =
            !there || (S_ISREG(atPath.st_mode) && (atPath.st_dev != opened.st_dev || atPath.st_ino != opened.st_ino));
        if (replaced)
            m_open = false;
        else if (static_cast<uint64_t>(opened.st_size) > m_maxSize && S_ISREG(atPath.st_mode))
        {
            const std::string old = m_path + ".old";
            m_open = false;
            ::unlink(old.c_str());
            ::rename(m_path.c_str(), old.c_str());
        }
    }
    if (m_open)
        return;
    if (Reopen())
        return;
    const int error = errno;
    std::string cause = std::strerror(error);
    if (error == EPERM)
        cause += " (a folder that everybody may write to without the sticky bit, or a file of another owner)";
    else if (error == ELOOP)
        cause += " (a symbolic link)";
    else if (error == EINVAL)
        cause += " (not a regular file)";
    m_closedCause = cause;
}

bool Logger::WriteLostCount(std::vector<std::string>& echo)
{
    if (m_lostLines == 0)
        return true;
    char text[256];
    std::snprintf(text, sizeof text, "Logger: %llu line(s) could not be written to the log (%s) and are lost",
                  static_cast<unsigned long long>(m_lostLines), m_lostCause.c_str());
    std::string line;
    if (!MakeLine(text, line) || !WriteOut(line.data(), line.size()))
        return false;
    if (m_fullSaid)
        echo.push_back("Logger: the log file " + m_path + " is written again; " + std::to_string(m_lostLines) +
                       " line(s) were lost meanwhile (" + m_lostCause + ")");
    m_fullSaid = false;
    m_lostLines = 0;
    m_lostCause.clear();
    return true;
}

void Logger::BoundHeld(std::deque<std::string>& batch, size_t& bytes)
{
    uint64_t dropped = 0;
    while (bytes > MaxHeldBytes && !batch.empty())
    {
        bytes -= batch.front().size();
        batch.pop_front();
        ++dropped;
    }
    if (dropped == 0)
        return;
    MutexLock lock(m_fileMutex);
    m_lostLines += dropped;
    m_lostCause = "the file could not be opened";
}

void Logger::WriteBatch(std::deque<std::string>& batch, size_t& bytes, std::vector<std::string>& echo)
{
    if (batch.empty())
        return;
    MutexLock lock(m_fileMutex);
    RotateIfNeeded();
    if (!m_open)
    {
        // Said at once where the operator looks; the lines wait, bounded.
        if (!m_closedSaid)
            echo.push_back("Logger: the log file " + m_path + " cannot be opened: " + m_closedCause +
                           "; lines are held in memory (at most " + std::to_string(MaxHeldBytes / 1024) +
                           " KiB, the oldest dropped) until it can");
        m_closedSaid = true;
        return; // kept and tried again on the next pass
    }
    if (m_closedSaid)
        echo.push_back("Logger: the log file " + m_path + " is written again");
    m_closedSaid = false;
    while (!batch.empty())
    {
        const std::string& line = batch.front();
        if (!WriteLostCount(echo) || !WriteOut(line.data(), line.size()))
        {
            const int error = errno;
            ++m_lostLines;
            m_lostCause = std::strerror(error);
            // Said once where the operator looks, and once more when the
            // file takes lines again.
            if (!m_fullSaid)
                echo.push_back("Logger: the log file " + m_path + " cannot be written (" + m_lostCause +
                               "); new lines are dropped and counted until it can, what it holds is kept");
            m_fullSaid = true;
        }
        bytes -= line.size();
        batch.pop_front();
    }
}

void Logger::WriterThread()
{
    std::deque<std::string> batch;
    size_t bytes = 0;
    std::vector<std::string> echo;
    for (;;)
    {
        bool stopping = false;
        {
            MutexLock lock(m_queueMutex);
            // An idle writer sleeps until a line is queued; only lines kept
            // for a file that could not be opened again are retried, once a
            // second.
            const auto retry = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!m_stop.load() && m_queue.empty() && m_echoQueue.empty())
            {
                if (batch.empty())
                    m_wake.Wait(m_queueMutex);
                else if (!m_wake.WaitUntil(m_queueMutex, retry))
                    break;
            }
            stopping = m_stop;
            for (auto& line : m_queue)
            {
                bytes += line.size();
                batch.push_back(std::move(line));
            }
            m_queue.clear();
            echo.swap(m_echoQueue);
        }
        // Standard error first: it is the faster way to the operator.
        int gone = m_echo ? m_echo->Write(echo) : 0;
        echo.clear();
        BoundHeld(batch, bytes);
        WriteBatch(batch, bytes, echo);
        if (m_echo && gone == 0)
            gone = m_echo->Write(echo);
        echo.clear();
        // Once, in the log: nothing reaches standard error from now on.
        std::string line;
        if (gone != 0 && MakeLine((std::string("Logger: standard error cannot be written any more (") +
                                   std::strerror(gone) + "); error lines are in this log only from now on")
                                      .c_str(),
                                  line))
        {
            bytes += line.size();
            batch.push_back(std::move(line));
            WriteBatch(batch, bytes, echo);
            echo.clear();
        }
        if (stopping)
            return; // the queue was drained above: nothing queued before the stop is lost
    }
}
