// Interim log facade: writes to stderr until the file logger lands.
#include "foundation/logging/Log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "foundation/text/TextConversion.h"

namespace qxhelper
{
namespace
{
std::atomic<std::int32_t> g_threshold{0};
std::mutex g_lock;
} // namespace

// The level is tested before the lock is taken, so a dropped line neither waits for other threads
// nor pays for the UTF-8 conversion.
void LogMessage(const std::wstring& text, std::int32_t level)
{
    if (level < g_threshold.load())
        return;
    std::lock_guard<std::mutex> guard(g_lock);
    std::fprintf(stderr, "[%d] %s\n", level, qxstd::ToUtf8(text).c_str());
}

std::int32_t GetLogLevel()
{
    return g_threshold.load();
}

// The text is built before the level is tested. By default str() throws when arguments are still
// missing, and then nothing is logged.
void LogFormat(const boost::wformat& format, std::int32_t level)
{
    LogMessage(format.str(), level);
}

void LogFormat(const boost::format& format, std::int32_t level)
{
    LogMessage(qxstd::FromUtf8(format.str()), level);
}

// The text of what() is read as UTF-8, and the line goes out at error level.
void LogException(const std::wstring& prefix, const std::exception& e)
{
    LogMessage(prefix + L" exception: " + qxstd::FromUtf8(e.what()), LogLevelError);
}

void LogException(const boost::wformat& prefix, const std::exception& e)
{
    LogException(prefix.str(), e);
}

} // namespace qxhelper
