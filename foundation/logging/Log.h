#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <boost/format.hpp>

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
void LogException(const std::wstring& prefix, const std::exception& e);
void LogException(const boost::wformat& prefix, const std::exception& e);

} // namespace qxhelper
