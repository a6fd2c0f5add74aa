#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>
#include <boost/uuid/uuid.hpp>

#include "foundation/locks/Mutex.h"
#include "foundation/logfile/LogFile.h"
#include "foundation/logfile/RepeatFold.h"

namespace qxhelper
{

// The process-wide logger behind the free functions of Log.h. Entries made
// before logging is set up, or while it is paused, wait in memory.
class Logger
{
public:
    enum Mode : std::int32_t
    {
        ModeOff = 0,
        ModeFile = 1,
        ModeStartup = 2,
    };

    static Logger& Instance();

    void WriteEntry(std::int32_t level, const std::wstring& text);
    void WriteRateLimited(std::int32_t level, const boost::uuids::uuid& key, const std::wstring& text);

    // Writes one line with only async-signal-safe calls, for the handler of a
    // fatal signal: it never takes the logger's locks, because the thread it
    // interrupted may hold them. Dropped unless a log file is in use.
    void WriteFromSignalHandler(std::int32_t level, const char* text);

    // For the shutdown: from now on the settings no longer steer the logger
    // (folder, size, pause), so releasing them cannot move or pause the file
    // the last lines go to. The logger keeps writing.
    void Detach();
    bool IsDetached() const { return m_detached.load(); }

    void SetLoggingEnabled(bool enabled);
    void SetLogLevel(std::int32_t level);
    std::int32_t GetLogLevel() const { return m_threshold.load(std::memory_order_relaxed); }
    void SetLogDirectory(const std::wstring& directory);
    std::wstring GetLogDirectory();
    void SetLoggingPaused(bool paused);
    void SetMaxLogFileSize(std::uint32_t bytes);
    std::uint32_t GetMaxLogFileSize() const { return m_maxFileSize.load(); }
    void SetVersionText(const std::wstring& text);
    std::wstring GetVersionText();
    // Full path of the log file last tried.
    std::wstring GetCurrentPath();

    // Raised after a write that left the file larger than the maximum size,
    // on the writing thread once the logger's lock is released. The logger
    // connects its own handler, which moves the file aside to the
    // "_logfile_OLD.log" name (replacing an older one) and starts a new file,
    // so the log never holds more than two files' worth.
    boost::signals2::signal<void()> fileTooLarge;

    // Folds repeated lines of one cause (RepeatFold): the first is written
    // whole, the others within intervalMs after it only counted, and the
    // next one after that says how many were folded. 0 switches folding off
    // (the state at start), which first writes what is still folded. A
    // program that a peer can make log per command switches it on.
    void SetRepeatFolding(std::uint64_t intervalMs);
    // Different texts of a cause written whole per interval, and causes
    // remembered at most (RepeatFold).
    static constexpr std::size_t MaxTextsPerCause = 8;
    static constexpr std::size_t MaxFoldedCauses = 256;

    // Replaces the millisecond clock of the rate limit and the open retry
    // (milliseconds since boot); an empty function restores the real one.
    static void SetClockForTesting(std::function<std::uint64_t()> clock);
    // Gives a forked test child a logger of its own, as a process that never
    // logged has it (start-up mode, only "Logger started." waiting): the
    // parent's tests left theirs set up and holding lines. The one the child
    // inherited is left as it is, since another thread of the parent may
    // have held its lock at the fork. Only in a child that runs one thread.
    static void ReplaceInChildForTesting();

    // Entries kept in memory at most before the oldest are dropped.
    static constexpr std::size_t MaxBufferedEntries = 20000;

private:
    struct LogEntry
    {
        std::int32_t level;
        std::wstring text;
        std::string timeText;
        std::uint64_t threadId;
        // Kept so that an error logged during start-up still shows its code.
        int errorNumber;
    };
    struct RateRecord
    {
        std::uint64_t lastWrittenTick = 0;
        std::int32_t count = 0;
    };

    // Holds m_writeLock; what the logger's helpers log meanwhile on the same
    // thread is written once it is released.
    class WriteTurn;

    Logger();
    void Write(std::int32_t level, const std::wstring& text, int errorNumber);
    void WriteUnfolded(std::int32_t level, const std::wstring& text, int errorNumber);
    void WriteNested();
    // These answer whether the file grew past the maximum size: the caller
    // raises fileTooLarge once it has released the lock.
    bool WriteLocked(std::int32_t level, const std::wstring& text, const LogEntry* buffered, int errorNumber)
        QX_REQUIRES(m_writeLock);
    bool FlushBufferLocked() QX_REQUIRES(m_writeLock);
    void Reconfigure();
    void ReconfigureLocked() QX_REQUIRES(m_writeLock);
    void ChooseSinkLocked() QX_REQUIRES(m_writeLock);
    void DropBuffer() QX_REQUIRES(m_writeLock);
    bool OpenSink(const std::wstring& path) QX_REQUIRES(m_writeLock);
    void CloseSink() QX_REQUIRES(m_writeLock);
    void RotateFile();
    std::wstring ComputeLogDirectoryLocked() QX_REQUIRES(m_writeLock);
    std::string FileName(const char* suffix) const;
    std::string TimeText();
    std::int32_t Tick() const;

    std::atomic<std::int32_t> m_mode{ModeStartup};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_detached{false};
    std::atomic<bool> m_fileFailed{false};
    std::atomic<std::int32_t> m_threshold{0};
    std::atomic<std::uint32_t> m_maxFileSize{5u << 20};
    std::atomic<std::int32_t> m_lastRetryTick{0};
    // Guards the file, its folder and the entries waiting for it. Not taken
    // twice on one thread: the logger's own writes under it go to the
    // *Locked functions, everything else that logs meanwhile waits for the
    // end of the turn.
    Mutex m_writeLock;
    std::wstring m_accessibleSince QX_GUARDED_BY(m_writeLock) = L"startup";
    std::wstring m_logDirectory QX_GUARDED_BY(m_writeLock);
    std::wstring m_currentPath QX_GUARDED_BY(m_writeLock);
    std::wstring m_versionText QX_GUARDED_BY(m_writeLock);
    LogFile m_sink QX_GUARDED_BY(m_writeLock);
    std::deque<LogEntry> m_buffered QX_GUARDED_BY(m_writeLock);
    // A write that fails while the file is chosen chooses no second time.
    bool m_reconfiguring QX_GUARDED_BY(m_writeLock) = false;
    Mutex m_rateLock;
    std::map<boost::uuids::uuid, RateRecord> m_rateTable QX_GUARDED_BY(m_rateLock);
    // Taken before m_writeLock, never inside it.
    Mutex m_foldLock;
    std::unique_ptr<RepeatFold> m_fold QX_GUARDED_BY(m_foldLock);
    std::atomic<bool> m_folding{false};

    // State the signal-context writer reads without locks: a duplicate of
    // the open file's descriptor that stays valid while files are swapped,
    // and the UTC offset of local time taken at the last ordinary line.
    std::atomic<int> m_signalFd{-1};
    std::atomic<bool> m_signalFdLive{false};
    std::atomic<long> m_utcOffset{0};
};

} // namespace qxhelper
