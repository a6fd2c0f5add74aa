// Log sink of the fuzz build: the fuzzers run millions of malformed inputs
// and every refusal logs, so lines are dropped here instead of reaching a
// file logger that the fuzz build does not compile.
#include "foundation/logging/Log.h"

#include <cstring>

namespace qxhelper
{

void LogMessage(const std::wstring&, std::int32_t) {}

// The lowest level: every call site builds its line, so that a format that
// does not fit its arguments shows here as it would in a verbose log.
std::int32_t GetLogLevel()
{
    return LogLevelDebug;
}

void LogFormat(const boost::wformat& format, std::int32_t)
{
    (void)format.str(); // still exercise the formatting of every line
}

void LogFormat(const boost::format& format, std::int32_t)
{
    (void)format.str();
}

void LogException(const std::wstring& prefix, const std::exception& e)
{
    (void)(prefix + L" exception: " + std::wstring(e.what(), e.what() + std::strlen(e.what())));
}

void LogException(const boost::wformat& prefix, const std::exception& e)
{
    LogException(prefix.str(), e);
}

} // namespace qxhelper
