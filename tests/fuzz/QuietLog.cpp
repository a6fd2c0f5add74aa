// Log sink of the fuzz build: the fuzzers run millions of malformed inputs
// and every refusal logs, so lines are dropped here instead of reaching a
// file logger that the fuzz build does not compile.
#include "foundation/logging/Log.h"

namespace qxhelper
{

void LogMessage(const std::wstring&, std::int32_t) {}

std::int32_t GetLogLevel()
{
    return LogLevelCritical;
}

void LogFormat(const boost::wformat& format, std::int32_t)
{
    (void)format.str(); // still exercise the formatting of every line
}

void LogFormat(const boost::format& format, std::int32_t)
{
    (void)format.str();
}

} // namespace qxhelper
