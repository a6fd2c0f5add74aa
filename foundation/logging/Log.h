#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

#include <boost/format.hpp>
#include <boost/uuid/uuid.hpp>

// The logging calls of every component. They are carried out by the process-wide
// logger in foundation/logfile/, which stands above the system helpers so that
// those can log too.

namespace qxhelper
{

// Log levels: a larger number is more severe. Call sites test their level
// against GetLogLevel() before they build the text.
enum LogLevel : std::int32_t
{
    LogLevelDebug = 50,
    LogLevelVerbose = 70,
    LogLevelInfo = 100,
    LogLevelWarning = 200,
    LogLevelError = 300,
    LogLevelCritical = 400,
};

void LogMessage(const std::wstring& text, std::int32_t level);
std::int32_t GetLogLevel();

void LogFormat(const boost::wformat& format, std::int32_t level);
void LogFormat(const boost::format& format, std::int32_t level);

// A line written only when the logger takes its level: the call sites that
// log often test the level first, and this is that test in one place.
inline void LogAtLevel(std::int32_t level, const std::wstring& text)
{
    if (GetLogLevel() <= level)
        LogMessage(text, level);
}

inline void LogAtLevel(std::int32_t level, const boost::wformat& format)
{
    if (GetLogLevel() <= level)
        LogFormat(format, level);
}

// As above, but the format is filled with its arguments only once the level
// is taken: lines on hot paths cost nothing when they are not written.
template <typename First, typename... Rest>
void LogAtLevel(std::int32_t level, const wchar_t* format, const First& first, const Rest&... rest)
{
    if (GetLogLevel() > level)
        return;
    boost::wformat text(format);
    text % first;
    (void)std::initializer_list<int>{((void)(text % rest), 0)...};
    LogFormat(text, level);
}
void LogException(const std::wstring& prefix, const std::exception& e);
void LogException(const boost::wformat& prefix, const std::exception& e);

// Logging set-up; the settings object calls these when its logging settings
// change (directory, maximum size, paused, level, enabled).
void SetLoggingEnabled(bool enabled);
void SetLogLevel(std::int32_t level);
void SetLogDirectory(const std::wstring& directory);
std::wstring GetLogDirectory();
void SetLoggingPaused(bool paused);
// Values below 1 MiB are ignored.
void SetMaxLogFileSize(std::uint32_t bytes);
std::int32_t GetDefaultMaxLogFileSizeMB();
void SetVersionText(const std::wstring& text);

// At most six entries in a burst from one call site; later ones are counted
// and reported with the next entry written after 5 s of quiet. The key names
// the call site: a random UUID kept in a static there, e.g.
//   static const boost::uuids::uuid key = boost::uuids::random_generator()();
void LogRateLimited(std::int32_t level, const boost::uuids::uuid& key, const std::wstring& text);

// For handlers of fatal signals: writes the line with async-signal-safe calls
// only, never waiting for the logger's locks (the interrupted thread may hold
// them). Dropped unless a log file is in use.
void LogFromSignalHandler(std::int32_t level, const char* text);
void LogRateLimited(std::int32_t level, const boost::uuids::uuid& key, const boost::wformat& format);

} // namespace qxhelper
