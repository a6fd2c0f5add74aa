#include "monitoragent/Logger.h"

#include "monitoragent/SafeFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT;
constexpr mode_t kFileMode = 0644;
} // namespace

Logger::Logger(const std::string& path, int32_t level, uint64_t maxSize)
    : m_level(level), m_path(path), m_maxSize(maxSize)
{
    m_fd = SafeFile::OpenLog(m_path, kOpenFlags, kFileMode);
    if (m_fd < 0)
    {
        const int error = errno;
        std::printf("\nCannot open/create main log file: %s, error %d (%s)\n", m_path.c_str(), error,
                    std::strerror(error));
        std::fflush(stdout);
        throw std::runtime_error("cannot open the log file");
    }
    m_open = true;
    m_writer = std::thread([this] { WriterThread(); });
}

Logger::~Logger()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stop = true;
    }
    m_wake.notify_all();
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
    if (text == nullptr)
        return;
    const std::time_t now = std::time(nullptr);
    struct tm utc{};
    if (::gmtime_r(&now, &utc) == nullptr)
        return;
    char stamp[64];
    const int length = std::snprintf(stamp, sizeof stamp, "[%02d/%02d/%d:%02d:%02d:%02d]\t", utc.tm_mday,
                                     utc.tm_mon + 1, utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (length < 0 || static_cast<size_t>(length) >= sizeof stamp)
        return;
    std::string line;
    line.reserve(static_cast<size_t>(length) + std::strlen(text) + 1);
    line.append(stamp, static_cast<size_t>(length)).append(text).push_back('\n');

    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.push_back(std::move(line));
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
    if (level > m_level.load())
        return;
    std::string text;
    va_list args;
    va_start(args, format);
    const bool ok = Format(text, format, args);
    va_end(args);
    if (ok)
        Add2Log(text.c_str());
}

void Logger::Write2File(const char* text)
{
    if (text == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_fileMutex);
    RotateIfNeeded();
    if (m_open)
        SafeFile::WriteAll(m_fd, text, std::strlen(text));
}

void Logger::RotateIfNeeded()
{
    struct stat file{};
    // A log removed from outside cannot be sized: keep writing into the
    // open (removed) file rather than guess. A file closed by a rotation
    // whose reopen failed has no path either, and is opened again below.
    const bool sized = ::lstat(m_path.c_str(), &file) == 0;
    if (!sized && m_open)
        return;
    // Only a regular log file rotates: a device or standard stream the
    // operator named (/dev/stdout) is never renamed.
    if (sized && S_ISREG(file.st_mode) && static_cast<uint64_t>(file.st_size) > m_maxSize)
    {
        const std::string old = m_path + ".old";
        m_open = false;
        ::unlink(old.c_str());
        ::rename(m_path.c_str(), old.c_str());
    }
    if (!m_open)
    {
        const int fresh = SafeFile::OpenLog(m_path, kOpenFlags, kFileMode);
        if (fresh < 0)
            return;
        // Keep the descriptor number: the signal path writes to it unlocked.
        if (::dup3(fresh, m_fd, O_CLOEXEC) >= 0)
            m_open = true;
        ::close(fresh);
    }
}

void Logger::WriteBatch(std::vector<std::string>& batch)
{
    if (batch.empty())
        return;
    std::lock_guard<std::mutex> lock(m_fileMutex);
    RotateIfNeeded();
    if (!m_open)
        return; // kept and tried again on the next pass
    for (const auto& line : batch)
        SafeFile::WriteAll(m_fd, line.data(), line.size());
    batch.clear();
}

void Logger::WriterThread()
{
    std::vector<std::string> batch;
    for (;;)
    {
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            // An idle writer looks at the queue once a second.
            m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stop.load(); });
            stopping = m_stop;
            for (auto& line : m_queue)
                batch.push_back(std::move(line));
            m_queue.clear();
        }
        WriteBatch(batch);
        if (stopping)
            return; // the queue was drained above: nothing queued before the stop is lost
    }
}
