/*
 * Gives the program free functions for logging and hands the work to the one Logger object.
 * Formatted texts and exceptions become a single wide string and pass through LogMessage, while
 * rate-limited and signal-handler entries go to Logger methods of their own. The setters act on
 * that shared Logger, so a change holds for the whole process.
 */
#include "foundation/logging/Log.h"

#include "foundation/logfile/Logger.h"
#include "foundation/text/TextConversion.h"
#include "foundation/version/Flavour.h"

namespace qxhelper
{

void LogMessage(const std::wstring& text, std::int32_t level)
{
    Logger::Instance().WriteEntry(level, text);
}

std::int32_t GetLogLevel()
{
    return Logger::Instance().GetLogLevel();
}

void LogFormat(const boost::wformat& format, std::int32_t level)
{
    LogMessage(format.str(), level);
}

void LogFormat(const boost::format& format, std::int32_t level)
{
    // Narrow text is taken as UTF-8 here, as is what() in LogException.
    LogMessage(qxstd::FromUtf8(format.str()), level);
}

void LogException(const std::wstring& prefix, const std::exception& e)
{
    LogMessage(prefix + L" exception: " + qxstd::FromUtf8(e.what()), LogLevelError);
}

void LogException(const boost::wformat& prefix, const std::exception& e)
{
    LogException(prefix.str(), e);
}

void SetLoggingEnabled(bool enabled)
{
    Logger::Instance().SetLoggingEnabled(enabled);
}

void SetLogLevel(std::int32_t level)
{
    Logger::Instance().SetLogLevel(level);
}

void SetLogDirectory(const std::wstring& directory)
{
    Logger::Instance().SetLogDirectory(directory);
}

std::wstring GetLogDirectory()
{
    return Logger::Instance().GetLogDirectory();
}

void SetLoggingPaused(bool paused)
{
    Logger::Instance().SetLoggingPaused(paused);
}

void SetMaxLogFileSize(std::uint32_t bytes)
{
    Logger::Instance().SetMaxLogFileSize(bytes);
}

// In megabytes, whereas SetMaxLogFileSize takes bytes: 5 has to be passed on as 5242880, since
// Logger ignores sizes below 1048576.
std::int32_t GetDefaultMaxLogFileSizeMB()
{
    return qxversion::IsFlavourSet() && qxversion::IsFlavour28() ? 20 : 5;
}

void SetVersionText(const std::wstring& text)
{
    Logger::Instance().SetVersionText(text);
}

void LogRateLimited(std::int32_t level, const boost::uuids::uuid& key, const std::wstring& text)
{
    Logger::Instance().WriteRateLimited(level, key, text);
}

void LogRateLimited(std::int32_t level, const boost::uuids::uuid& key, const boost::wformat& format)
{
    Logger::Instance().WriteRateLimited(level, key, format.str());
}

void LogFromSignalHandler(std::int32_t level, const char* text)
{
    Logger::Instance().WriteFromSignalHandler(level, text);
}

} // namespace qxhelper
