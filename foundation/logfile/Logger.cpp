/*
 * Writes log entries to a file that is chosen, reopened and rotated at run time. An entry passes
 * from WriteEntry or WriteRateLimited through Write, which may fold repeats, to WriteUnfolded,
 * which takes the write lock as a WriteTurn, and on to WriteLocked, which buffers, drops or writes
 * it. Methods ending in Locked expect that lock to be held already. Entries logged by the lock's
 * own holder wait in a per-thread queue until the turn ends. Rotation starts from the fileTooLarge
 * signal once the lock is released.
 */
#include "foundation/logfile/Logger.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <boost/format.hpp>

#include "foundation/files/FilePath.h"
#include "foundation/system/CivilDate.h"
#include "foundation/system/FileFunctions.h"
#include "foundation/system/ProcessInfo.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/text/TextConversion.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/version/Flavour.h"

namespace qxhelper
{
namespace
{
constexpr std::uint64_t RateWindowMs = 5000;
constexpr std::int32_t RetryIntervalMs = 300000;

Mutex g_clockLock;
std::function<std::uint64_t()> g_testClock QX_GUARDED_BY(g_clockLock);

std::uint64_t NowMs()
{
    {
        // The test clock runs under g_clockLock, which is not recursive, so it must not call NowMs
        // or SetClockForTesting.
        MutexLock guard(g_clockLock);
        if (g_testClock)
            return g_testClock();
    }
    return GetMillisecondsSinceBoot().first;
}

// Entries logged on a thread while it holds the logger's write lock: the
// helpers the logger calls then (program paths, the user's home folder) may
// log themselves. They wait here and are written once the lock is released;
// a thread that keeps producing them loses those past the bound.
struct NestedEntry
{
    std::int32_t level;
    std::wstring text;
    int errorNumber;
};
constexpr std::size_t MaxNestedEntries = 64;
thread_local bool t_holdsWriteLock = false;
thread_local bool t_writingNested = false;
thread_local std::deque<NestedEntry> t_nested;

// Set only in forked test children (ReplaceInChildForTesting).
std::atomic<Logger*> g_childLogger{nullptr};

// Every marker is three characters wide, so that the texts line up. Only exact levels have one:
// 300 gives two exclamation marks and a blank, 301 just blanks.
const char* MarkerOf(std::int32_t level)
{
    switch (level)
    {
    case 50:
        return "++ ";
    case 70:
        return "+  ";
    case 200:
        return "!  ";
    case 300:
        return "!! ";
    case 400:
        return "!!!";
    default:
        return "   ";
    }
}

// Small formatting helpers usable in signal context (no allocation, no
// locale, no stdio).
struct SignalBuffer
{
    char data[1024];
    std::size_t used = 0;

    void Put(char c)
    {
        if (used < sizeof(data))
            data[used++] = c;
    }
    void Put(const char* text)
    {
        while (text && *text)
            Put(*text++);
    }
    // Decimal, right-aligned in width with blanks or zeros.
    void Number(std::uint64_t value, int width, char fill)
    {
        // Digits come out lowest first and are put in reverse. Number(7, 3, '0') stores one digit,
        // adds two fills and gives 007; a value wider than width is written in full.
        char digits[24];
        int count = 0;
        do
        {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int i = count; i < width; ++i)
            Put(fill);
        while (count > 0)
            Put(digits[--count]);
    }
};
} // namespace

// One hold of m_writeLock by the current thread. A thread must not open a second turn inside the
// first, which is why code under the lock calls ReconfigureLocked rather than Reconfigure.
class QX_SCOPED_CAPABILITY Logger::WriteTurn
{
public:
    explicit WriteTurn(Logger& logger) QX_ACQUIRE(logger.m_writeLock) : m_logger(logger)
    {
        m_logger.m_writeLock.Lock();
        t_holdsWriteLock = true;
    }
    ~WriteTurn() QX_RELEASE()
    {
        // The order matters: WriteNested calls Write, which would queue the entries again if the
        // flag were still set, and would wait for its own lock if that were still held.
        t_holdsWriteLock = false;
        m_logger.m_writeLock.Unlock();
        m_logger.WriteNested();
    }
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;

private:
    Logger& m_logger;
};

Logger& Logger::Instance()
{
    // Never destroyed: objects whose destructors run at exit may still log.
    // Every line is flushed when written, so nothing waits in the stream.
    static Logger* logger = new Logger;
    Logger* const replacement = g_childLogger.load(std::memory_order_acquire);
    return replacement ? *replacement : *logger;
}

void Logger::ReplaceInChildForTesting()
{
    // fork copies only the calling thread, so a lock that another thread held stays locked in the
    // child's copy of the old logger. The new logger starts without it, and without the inherited
    // test clock and queued entries.
    SetClockForTesting({});
    t_nested.clear();
    g_childLogger.store(new Logger, std::memory_order_release);
}

Logger::Logger()
{
    fileTooLarge.connect([this] { RotateFile(); });
    // Called on this object directly: Instance() would enter the initialisation of its static
    // again while that still runs.
    WriteEntry(100, L"Logger started.");
}

void Logger::SetClockForTesting(std::function<std::uint64_t()> clock)
{
    MutexLock guard(g_clockLock);
    g_testClock = std::move(clock);
}

std::int32_t Logger::Tick() const
{
    // Keeps the low 32 bits, so the value turns negative after about 25 days of uptime and wraps
    // after about 50.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(NowMs()));
}

std::string Logger::TimeText()
{
    struct timespec ts = {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm local = {};
    ::localtime_r(&ts.tv_sec, &local);
    // Remembered for WriteFromSignalHandler, since localtime_r must not be called in a signal
    // handler; times written there use the offset of the last call here.
    m_utcOffset.store(local.tm_gmtoff);
    char text[64];
    std::snprintf(text, sizeof(text), "%d/%02d/%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000));
    return text;
}

std::string Logger::FileName(const char* suffix) const
{
    return GetApplicationNameUtf8() + suffix;
}

void Logger::WriteEntry(std::int32_t level, const std::wstring& text)
{
    // Read first, since any later call may change errno.
    const int errorNumber = errno;
    Write(level, text, errorNumber);
}

void Logger::WriteNested()
{
    // The outermost turn of the thread writes them, one after the other.
    if (t_writingNested)
        return;
    // Each Write below opens a turn of its own, whose end comes back here. The flag makes that
    // inner call return, so this loop takes entries added meanwhile and the calls do not nest
    // deeper.
    t_writingNested = true;
    while (!t_nested.empty())
    {
        NestedEntry entry = std::move(t_nested.front());
        t_nested.pop_front();
        try
        {
            Write(entry.level, entry.text, entry.errorNumber);
        }
        catch (...)
        {
            // Runs as a turn ends, also while an exception unwinds it: the
            // entry is lost, nothing else.
        }
    }
    t_writingNested = false;
}

void Logger::Write(std::int32_t level, const std::wstring& text, int errorNumber)
{
    if (t_holdsWriteLock)
    {
        if (t_nested.size() < MaxNestedEntries)
            t_nested.push_back(NestedEntry{level, text, errorNumber});
        return;
    }
    if (!m_folding.load())
    {
        WriteUnfolded(level, text, errorNumber);
        return;
    }
    std::vector<RepeatFold::Line> lines;
    {
        MutexLock guard(m_foldLock);
        // m_folding was read without the lock, so SetRepeatFolding may have removed m_fold since;
        // the entry then goes on unchanged.
        if (m_fold)
            lines = m_fold->Admit(level, text, NowMs());
        else
            lines.push_back(RepeatFold::Line{level, text});
    }
    // Only the line itself carries the error number of its call.
    for (const RepeatFold::Line& line : lines)
        WriteUnfolded(line.level, line.text, &line == &lines.back() ? errorNumber : 0);
}

void Logger::SetRepeatFolding(std::uint64_t intervalMs)
{
    std::vector<RepeatFold::Line> pending;
    {
        MutexLock guard(m_foldLock);
        // What the old fold still holds back is taken out before it is replaced, or it would be
        // lost. An interval of 0 ends folding.
        if (m_fold)
            pending = m_fold->TakePending();
        m_fold =
            intervalMs == 0 ? nullptr : std::make_unique<RepeatFold>(intervalMs, MaxTextsPerCause, MaxFoldedCauses);
        m_folding.store(intervalMs != 0);
    }
    for (const RepeatFold::Line& line : pending)
        WriteUnfolded(line.level, line.text, 0);
}

void Logger::WriteUnfolded(std::int32_t level, const std::wstring& text, int errorNumber)
{
    if (m_fileFailed.load())
    {
        // After a failure, a new attempt waits for an entry five minutes later: last try at tick
        // 1000, next at 301000 or after. The difference is taken in 64 bits, so a wrapped tick
        // gives a huge distance and merely retries early.
        const std::int32_t now = Tick();
        const std::int32_t last = m_lastRetryTick.load();
        const std::int64_t elapsed = std::llabs(static_cast<std::int64_t>(now) - last);
        if (elapsed > RetryIntervalMs - 1)
        {
            Reconfigure();
            m_lastRetryTick.store(Tick());
        }
    }
    bool tooLarge = false;
    {
        WriteTurn turn(*this);
        tooLarge = WriteLocked(level, text, nullptr, errorNumber);
    }
    // Raised after the turn has ended, because the connected RotateFile takes the write lock
    // itself.
    if (tooLarge)
        fileTooLarge();
}

bool Logger::WriteLocked(std::int32_t level, const std::wstring& text, const LogEntry* buffered, int errorNumber)
{
    const std::int32_t mode = m_mode.load();
    // At startup or during a pause, entries are kept with their own time, thread and error number.
    // The level is not tested here: the threshold in force at the flush decides. When the buffer
    // is full, the oldest entry goes.
    if (!buffered && (m_paused.load() || mode == ModeStartup))
    {
        if (m_buffered.size() >= MaxBufferedEntries)
            m_buffered.pop_front();
        m_buffered.push_back(LogEntry{level, text, TimeText(), GetCurrentThreadId(), errorNumber});
        return false;
    }
    bool tooLarge = false;
    // Older entries go out first to keep the order, even when this entry is itself below the
    // threshold.
    if (!buffered && mode == ModeFile && !m_buffered.empty())
        tooLarge = FlushBufferLocked();
    if (level < m_threshold.load() || m_fileFailed.load() || mode != ModeFile)
        return tooLarge;

    std::string line = buffered ? buffered->timeText : TimeText();
    line += (boost::format(" %5d %10d  ") % GetCurrentProcessId() % (buffered ? buffered->threadId : GetCurrentThreadId()))
                .str();
    line += MarkerOf(level);
    line += qxstd::ToUtf8(text);
    // A successful call need not clear errno, so the number may be unrelated to the entry; it
    // shows only from level 300 on.
    if (errorNumber != 0 && level >= 300)
        line += ", Errorcode=" + std::to_string(errorNumber);
    line += '\n';

    if (m_sink.WriteLine(line))
    {
        const std::int64_t size = m_sink.GetSize();
        return tooLarge || (size != -1 && size > static_cast<std::int64_t>(m_maxFileSize.load()));
    }
    // A failed write closes the file, chooses one anew and tries the line once more; if that fails
    // too, the line is lost.
    CloseSink();
    ReconfigureLocked();
    if (m_mode.load() == ModeFile)
        m_sink.WriteLine(line);
    return tooLarge;
}

bool Logger::FlushBufferLocked()
{
    bool tooLarge = false;
    while (!m_buffered.empty())
    {
        // Taken out of the buffer before writing, because a failed write can reach DropBuffer and
        // clear the deque. Passing &entry tells WriteLocked not to buffer it again or start
        // another flush.
        const LogEntry entry = std::move(m_buffered.front());
        m_buffered.pop_front();
        // The call stands left of the ||, otherwise the first true result would keep the remaining
        // entries from being written.
        tooLarge = WriteLocked(entry.level, entry.text, &entry, entry.errorNumber) || tooLarge;
    }
    return tooLarge;
}

void Logger::DropBuffer()
{
    m_buffered.clear();
}

bool Logger::OpenSink(const std::wstring& path)
{
    m_currentPath = path;
    // No log folder (see ComputeLogDirectory) leaves a bare file name, which
    // must not land wherever the process stands.
    if (path.empty() || path.front() != L'/')
        return false;
    if (!m_sink.Open(path))
        return false;
    // The signal handler writes through a duplicate whose number, once obtained, stays the same:
    // dup3 puts the new file under it in one step, so a handler that has just read the number
    // still has a valid descriptor.
    const int fd = m_sink.GetDescriptor();
    int signalFd = m_signalFd.load();
    if (signalFd == -1)
        m_signalFd.store(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    else
        ::dup3(fd, signalFd, O_CLOEXEC);
    m_signalFdLive.store(m_signalFd.load() != -1);
    return true;
}

void Logger::CloseSink()
{
    // Only the flag is cleared. The duplicate stays open, so its number cannot pass to another
    // file while a handler is about to write to it.
    m_signalFdLive.store(false);
    m_sink.Close();
}

void Logger::Reconfigure()
{
    WriteTurn turn(*this);
    ReconfigureLocked();
}

void Logger::ReconfigureLocked()
{
    // A write that fails while the file is chosen comes back here.
    if (m_reconfiguring)
        return;
    m_reconfiguring = true;
    try
    {
        ChooseSinkLocked();
    }
    catch (...)
    {
        // Without this reset every later ReconfigureLocked would return at once and no file would
        // be chosen again.
        m_reconfiguring = false;
        throw;
    }
    m_reconfiguring = false;
}

void Logger::ChooseSinkLocked()
{
    const std::int32_t mode = m_mode.load();
    if (mode == ModeStartup)
        return;
    if (m_paused.load())
    {
        CloseSink();
        return;
    }
    if (mode == ModeFile)
    {
        const std::wstring dir = ComputeLogDirectoryLocked();
        const std::wstring fileName = qxstd::FromUtf8(FileName("_logfile.log"));
        CloseSink();
        bool opened = OpenSink(dir + fileName);
        if (!opened)
            opened = OpenSink(dir + qxstd::FromUtf8(FileName("_logfile2.log")));
        if (!opened)
        {
            // Last attempt: emptying m_logDirectory makes ComputeLogDirectoryLocked work out a
            // default where a folder had been set.
            m_logDirectory.clear();
            opened = OpenSink(ComputeLogDirectoryLocked() + fileName);
        }
        if (!opened)
        {
            m_fileFailed.store(true);
            m_lastRetryTick.store(Tick());
            m_currentPath = dir;
        }
        else
        {
            // exchange clears the failure before WriteLocked runs, which would otherwise drop this
            // message.
            if (m_fileFailed.exchange(false))
                WriteLocked(200, L"Couldn't access Log-File since " + m_accessibleSince, nullptr, errno);
            m_accessibleSince = qxstd::FromUtf8(TimeText());
        }
    }
    if (mode == ModeOff || m_fileFailed.load())
    {
        CloseSink();
        DropBuffer();
    }
}

void Logger::RotateFile()
{
    WriteTurn turn(*this);
    // Two writers may both have seen the file too large: the second finds
    // the new one and must not move it over the one just moved aside.
    const std::int64_t size = m_sink.GetSize();
    if (m_currentPath.empty() || size == -1 || size <= static_cast<std::int64_t>(m_maxFileSize.load()))
        return;
    const std::string current = qxstd::ToUtf8(m_currentPath);
    const std::string old = qxfiles::FilePath::FolderOf(current) + "/" + FileName("_logfile_OLD.log");
    // rename replaces an earlier old file, so only one is kept. If it fails, the current file
    // stays in use and the next line written asks for rotation again.
    if (::rename(current.c_str(), old.c_str()) == 0)
    {
        const std::wstring path = m_currentPath;
        CloseSink();
        if (!OpenSink(path))
        {
            m_fileFailed.store(true);
            m_lastRetryTick.store(Tick());
        }
    }
}

// The flavour decides how the folder is found. The first two branches work it out anew at each
// call and overwrite what SetLogDirectory stored; the last computes one only while m_logDirectory
// is empty.
std::wstring Logger::ComputeLogDirectoryLocked()
{
    const auto exists = [](const std::string& path) { return FileExists(qxstd::FromUtf8(path)); };
    // A root process must not open a predictable name in a folder everyone
    // can write to: without its own log folder it writes no file at all.
    const std::string tmp = ::geteuid() == 0 ? std::string() : Detail::SystemPath("/tmp/");
    const auto userOrInstall = [] {
        return qxversion::IsFlavour1_4_12_24_26_28_29() ? GetInstallLogFolder() : GetLogFolder(true);
    };
    if (qxversion::IsSandovarFlavour())
    {
        std::string dir = GetSystemLogFolder();
        if (!exists(dir))
            dir = GetInstallLogFolder();
        if (!exists(dir))
            dir = tmp;
        m_logDirectory = qxstd::FromUtf8(dir);
    }
    else if (qxversion::IsFlavour26())
    {
        std::string dir;
        if (IsRunningAsSystemService())
        {
            // The log folder goes beside a bin folder, not into it: /opt/x/bin/ becomes
            // /opt/x/logfiles, while /opt/x/app becomes /opt/x/app/logfiles.
            dir = GetInstallFolder();
            while (dir.size() > 1 && dir.back() == '/')
                dir.pop_back();
            const auto slash = dir.rfind('/');
            if (slash != std::string::npos && dir.compare(slash + 1, std::string::npos, "bin") == 0)
                dir = dir.substr(0, slash);
            dir += "/logfiles";
        }
        else
        {
            dir = userOrInstall();
        }
        if (!exists(dir))
            dir = tmp;
        if (dir.back() != '/')
            dir += '/';
        m_logDirectory = qxstd::FromUtf8(dir);
    }
    else if (m_logDirectory.empty())
    {
        std::string dir = IsRunningAsSystemService() ? GetInstallLogFolder() : userOrInstall();
        if (!exists(dir))
            dir = tmp;
        m_logDirectory = qxstd::FromUtf8(dir);
    }
    return m_logDirectory;
}

void Logger::WriteRateLimited(std::int32_t level, const boost::uuids::uuid& key, const std::wstring& text)
{
    const int errorNumber = errno;
    const std::uint64_t now = NowMs();
    std::wstring line;
    {
        MutexLock guard(m_rateLock);
        RateRecord& record = m_rateTable[key];
        // Ten entries in quick succession after a quiet spell: the first resets the count, four
        // more are written plainly, the sixth announces the gap, and the other four only raise the
        // count to 9. The next one after the window reports 9 - 5 = 4 omitted.
        if (now - RateWindowMs > record.lastWrittenTick)
        {
            if (record.count > 5)
                line = (boost::wformat(L"%2% -- %1% previous log entries omitted --") % (record.count - 5) % text).str();
            else
                line = text;
            record.count = 0;
            record.lastWrittenTick = now;
        }
        else if (record.count <= 3)
        {
            line = text;
            ++record.count;
            record.lastWrittenTick = now;
        }
        else if (record.count == 4)
        {
            line = (boost::wformat(L"%1% -- next log entries will be omitted --") % text).str();
            record.count = 5;
            record.lastWrittenTick = now;
        }
        else
        {
            // lastWrittenTick is left alone, so a steady stream gets through again once the window
            // has passed.
            ++record.count;
            return;
        }
    }
    Write(level, line, errorNumber);
}

void Logger::WriteFromSignalHandler(std::int32_t level, const char* text)
{
    // Nothing is buffered from a handler: entries during startup, a pause or without an open file
    // are dropped.
    if (level < m_threshold.load() || m_mode.load() != ModeFile || m_paused.load() || !m_signalFdLive.load())
        return;
    const int fd = m_signalFd.load();
    if (fd < 0)
        return;
    struct timespec ts = {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long long local = static_cast<long long>(ts.tv_sec) + m_utcOffset.load();
    long long days = local / 86400;
    long long secondsOfDay = local % 86400;
    // Division rounds towards zero, so a time before 1970 must move to the previous day: -1 gives
    // day 0 and second -1, corrected to day -1 and second 86399.
    if (secondsOfDay < 0)
    {
        secondsOfDay += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 0;
    unsigned day = 0;
    qxhelper::CivilDate::FromDays(days, year, month, day);

    SignalBuffer out;
    out.Number(static_cast<std::uint64_t>(year), 1, '0');
    out.Put('/');
    out.Number(month, 2, '0');
    out.Put('/');
    out.Number(day, 2, '0');
    out.Put(' ');
    out.Number(static_cast<std::uint64_t>(secondsOfDay / 3600), 2, '0');
    out.Put(':');
    out.Number(static_cast<std::uint64_t>(secondsOfDay / 60 % 60), 2, '0');
    out.Put(':');
    out.Number(static_cast<std::uint64_t>(secondsOfDay % 60), 2, '0');
    out.Put('.');
    out.Number(static_cast<std::uint64_t>(ts.tv_nsec / 1000000), 3, '0');
    out.Put(' ');
    out.Number(static_cast<std::uint64_t>(::getpid()), 5, ' ');
    out.Put(' ');
    out.Number(GetCurrentThreadId(), 10, ' ');
    out.Put("  ");
    out.Put(MarkerOf(level));
    out.Put(text);
    // A full buffer gives up its last byte, so that the newline always fits.
    if (out.used == sizeof(out.data))
        --out.used;
    out.Put('\n');
    const ssize_t written = ::write(fd, out.data, out.used);
    (void)written;
}

void Logger::SetLoggingEnabled(bool enabled)
{
    {
        WriteTurn turn(*this);
        m_mode.store(enabled ? ModeFile : ModeOff);
    }
    Reconfigure();
    // What waited since start-up goes out now rather than with the next
    // entry, which a short-lived program may never write.
    bool tooLarge = false;
    {
        WriteTurn turn(*this);
        if (enabled && !m_paused.load() && m_sink.IsOpen())
            tooLarge = FlushBufferLocked();
    }
    if (tooLarge)
        fileTooLarge();
}

void Logger::SetLogLevel(std::int32_t level)
{
    m_threshold.store(level);
    Reconfigure();
}

void Logger::SetLogDirectory(const std::wstring& directory)
{
    // The folder may come from the device service or a settings file, and
    // this program runs as root: a relative one would land wherever the
    // process happens to stand, so only absolute folders are taken.
    if (!directory.empty() && directory.front() != L'/')
    {
        WriteEntry(300, L"Logger::SetLogDirectory: refused a log folder that is not an absolute path");
        return;
    }
    if (m_detached.load())
        return;
    {
        WriteTurn turn(*this);
        // An empty folder is accepted and leaves the choice to ComputeLogDirectoryLocked.
        m_logDirectory = directory;
    }
    Reconfigure();
}

std::wstring Logger::GetLogDirectory()
{
    WriteTurn turn(*this);
    return ComputeLogDirectoryLocked();
}

void Logger::SetLoggingPaused(bool paused)
{
    if (m_detached.load())
        return;
    bool tooLarge = false;
    {
        // One turn covers flag, file and flush, so that no other thread's entry gets ahead of the
        // buffered ones.
        WriteTurn turn(*this);
        m_paused.store(paused);
        ReconfigureLocked();
        if (!paused && m_mode.load() == ModeFile)
            tooLarge = FlushBufferLocked();
    }
    if (tooLarge)
        fileTooLarge();
}

void Logger::SetMaxLogFileSize(std::uint32_t bytes)
{
    // Sizes under 1 MiB (1048576 bytes) are ignored, and an unchanged one spares closing and
    // reopening the file.
    if (m_detached.load() || bytes == m_maxFileSize.load() || bytes < (1u << 20))
        return;
    m_maxFileSize.store(bytes);
    Reconfigure();
}

// Freezes folder, pause state and size limit: their setters return early from now on.
// SetLoggingEnabled and SetLogLevel still work.
void Logger::Detach()
{
    m_detached.store(true);
}

void Logger::SetVersionText(const std::wstring& text)
{
    WriteTurn turn(*this);
    m_versionText = text;
}

std::wstring Logger::GetVersionText()
{
    WriteTurn turn(*this);
    return m_versionText;
}

std::wstring Logger::GetCurrentPath()
{
    // The path last tried, kept after the file is closed; it is the folder alone when
    // ChooseSinkLocked could open nothing.
    WriteTurn turn(*this);
    return m_currentPath;
}

} // namespace qxhelper
