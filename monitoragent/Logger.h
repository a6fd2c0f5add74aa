#pragma once

#include "monitoragent/ErrorEcho.h"
#include "monitoragent/ILogger.h"

#include "foundation/locks/CondVar.h"
#include "foundation/locks/Mutex.h"

#include <atomic>
#include <cstdarg>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// File logger with a writer thread. Lines are "[dd/mm/yyyy:HH:MM:SS]\t<text>\n"
// in UTC; the file is rotated to "<path>.old" when it has grown past the
// maximum size. A file moved or removed from outside (a log rotation tool)
// is noticed before the next write: the path is opened again, and the file
// at the path is the one that is sized. Lines are written whole or not at
// all; lines lost to a full file system (which keeps the log and its old
// copy as they are), or to the bound of what is held while the file cannot
// be opened, are counted and the count is written once the file takes lines
// again.
class Logger : public ILogger
{
public:
    // Throws std::runtime_error (after a line on standard output) when the
    // file cannot be opened; no thread is started then. With an echo
    // descriptor every error line (those of Add2LevelledLog at level 1 and
    // below, whatever the configured level, and those given to Add2Log or
    // Add2LogFmt directly) is also written there as it is logged, by
    // ErrorEcho's rule for repeats.
    Logger(const std::string& path, int32_t level, uint64_t maxSize, int echoFd = -1);
    ~Logger() override;

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void SetLogLevel(int32_t level) override;
    void Add2Log(const char* text) override;
    void Add2LogFmt(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void Add2LevelledLog(int32_t level, const char* format, ...) override
        __attribute__((format(printf, 3, 4)));
    void Write2File(const char* text) override;
    void Add2LevelledNote(int32_t level, const char* format, ...) override __attribute__((format(printf, 3, 4)));

    // Logs an error line that the echo descriptor has had already (it was
    // printed before the log existed): written to the file only.
    void AddShown(int32_t level, const std::string& text);
    // A line for the file alone, whatever the level: it tells of no fault
    // (an ignored signal), so standard error does not get it.
    void AddNote(const char* text);
    bool Echoes() const { return m_echo != nullptr; }

    // Error lines (level 1 and below) that the configured level kept out of
    // the file are remembered, the latest MaxHeldBack of them; this queues
    // them for writing, with their own time stamps, and forgets them. The
    // agent calls it before it ends after a failure. Returns their number.
    size_t ReleaseHeldBackErrors();
    static constexpr size_t MaxHeldBack = 16;
    // What is kept in memory while the file cannot be opened; beyond it the
    // oldest lines go.
    static constexpr size_t MaxHeldBytes = 1024 * 1024;

    // The texts (without stamps) of the latest MaxHeldBack error lines,
    // written or held back: those of Add2LevelledLog at level 1 and below
    // and those given to Add2Log or Add2LogFmt directly. Only lines whose
    // number is at least `since` (ErrorCount at an earlier moment) are
    // returned, so that a failure can tell what went wrong after that moment.
    std::vector<std::string> RecentErrors(uint64_t since) const;
    uint64_t ErrorCount() const;

    // The descriptor keeps its number across rotations (the new file is put
    // in its place), so the fatal-signal path may write to it without locks.
    int GetFileDescriptor() const { return m_fd; }

    // Formats printf-style; an empty optional-like result (false) drops the message.
    static bool Format(std::string& out, const char* format, va_list args);

private:
    // The stamped line for a text; false for a null text.
    static bool MakeLine(const char* text, std::string& line);
    // An error line the configured level keeps out of the file.
    void HoldBack(const std::string& text);
    // Add2LevelledLog (fault) and Add2LevelledNote (no fault: no echo).
    void Levelled(int32_t level, bool fault, const char* format, va_list args);
    // Queues the stamped line; an error line is also remembered for
    // RecentErrors and, when echo is set, offered to the echo.
    void Queue(const char* text, bool error, bool echo);
    // True when the writer must be woken.
    bool EchoLocked(const std::string& text) QX_REQUIRES(m_queueMutex);
    void RememberLocked(const std::string& text) QX_REQUIRES(m_queueMutex);
    void WriterThread();
    void RotateIfNeeded() QX_REQUIRES(m_fileMutex);
    // Opens the path again into the descriptor's number; false (with errno)
    // when it cannot be opened.
    bool Reopen() QX_REQUIRES(m_fileMutex);
    // Writes the whole text or nothing of it. False (with errno): not
    // written; nothing is removed or renamed to make room.
    bool WriteOut(const char* data, size_t size) QX_REQUIRES(m_fileMutex);
    // Appends the text; a part written before a failure is cut off again.
    bool AppendWhole(const char* data, size_t size) QX_REQUIRES(m_fileMutex);
    // Writes the batch from its front, taking off what is written (and its
    // bytes from `bytes`); what stays is kept for the next pass. Lines for
    // standard error (why the file is not written, and that it is again)
    // go to `echo`.
    void WriteBatch(std::deque<std::string>& batch, size_t& bytes, std::vector<std::string>& echo)
        QX_EXCLUDES(m_fileMutex);
    // Drops the oldest held lines beyond MaxHeldBytes, counting them.
    void BoundHeld(std::deque<std::string>& batch, size_t& bytes);
    // The count of lost lines as a line of its own, once it can be written
    // (and, after a failed write was said on standard error, there too).
    bool WriteLostCount(std::vector<std::string>& echo) QX_REQUIRES(m_fileMutex);

    std::atomic<bool> m_stop{false};
    std::atomic<int32_t> m_level;
    const std::string m_path;
    const uint64_t m_maxSize;

    mutable qxhelper::Mutex m_queueMutex;
    qxhelper::CondVar m_wake;
    std::vector<std::string> m_queue QX_GUARDED_BY(m_queueMutex);
    std::vector<std::string> m_echoQueue QX_GUARDED_BY(m_queueMutex);
    // Offered lines under m_queueMutex; writes on the writer thread alone.
    const std::unique_ptr<ErrorEcho> m_echo;
    std::deque<std::string> m_heldBack QX_GUARDED_BY(m_queueMutex);
    std::deque<std::string> m_recentErrors QX_GUARDED_BY(m_queueMutex);
    uint64_t m_errorCount QX_GUARDED_BY(m_queueMutex) = 0;

    // Guards the descriptor's file and the open state between the writer
    // thread and Write2File; the number itself never changes after the start.
    qxhelper::Mutex m_fileMutex;
    int m_fd = -1;
    bool m_open QX_GUARDED_BY(m_fileMutex) = false;
    // Lines lost since the last that reached the file, and the cause of the
    // last loss ("No space left on device", "the file could not be opened").
    uint64_t m_lostLines QX_GUARDED_BY(m_fileMutex) = 0;
    std::string m_lostCause QX_GUARDED_BY(m_fileMutex);
    // Why the path could not be opened the last time, and whether standard
    // error has been told that the file is not written.
    std::string m_closedCause QX_GUARDED_BY(m_fileMutex);
    bool m_closedSaid QX_GUARDED_BY(m_fileMutex) = false;
    // Whether standard error has been told that lines are being dropped.
    bool m_fullSaid QX_GUARDED_BY(m_fileMutex) = false;

    std::thread m_writer;
};
