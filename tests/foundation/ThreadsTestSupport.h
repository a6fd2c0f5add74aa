#pragma once

// Helpers of the thread tests: a log file to read log lines back from,
// bounded waits, a latch and a dispatcher that the test runs by hand.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include "foundation/logging/Log.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/text/TextConversion.h"
#include "foundation/threads/IDispatcher.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/ProgramIdentityScope.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"

namespace qxthreadstest
{

using testwait::WaitUntil;

// A one-time gate: Wait returns once Open has been called, or false after
// the time-out.
class Latch
{
public:
    // Notifies under the mutex: a waiter may destroy the latch as soon as it
    // sees it open.
    void Open()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_open; });
    }
    bool IsOpen()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Sends every level of log line to a file in a private folder and reads the
// lines back. A line is "<time> <pid> <tid>  <marker><text>", the marker
// telling the level.
class LogCapture
{
public:
    LogCapture()
    {
        qxhelper::SetApplicationName(L"threadstest");
        qxhelper::SetLogDirectory(qxstd::FromUtf8(m_dir + "/"));
        qxhelper::SetLogLevel(0);
        qxhelper::SetLoggingEnabled(true);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static std::string Marker(std::int32_t level)
    {
        switch (level)
        {
        case 50: return "++ ";
        case 70: return "+  ";
        case 200: return "!  ";
        case 300: return "!! ";
        case 400: return "!!!";
        default: return "   ";
        }
    }

    std::string Contents() const
    {
        std::ifstream in(m_dir + "/threadstest_logfile.log", std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Lines that carry the text at the level (the text starts right after
    // the marker).
    int Count(std::int32_t level, const std::string& text) const
    {
        const std::string wanted = "  " + Marker(level) + text;
        std::istringstream in(Contents());
        std::string line;
        int count = 0;
        while (std::getline(in, line))
        {
            if (line.find(wanted) != std::string::npos)
                ++count;
        }
        return count;
    }

    // Lines that contain the text at any level.
    int CountAny(const std::string& text) const
    {
        std::istringstream in(Contents());
        std::string line;
        int count = 0;
        while (std::getline(in, line))
        {
            if (line.find(text) != std::string::npos)
                ++count;
        }
        return count;
    }

private:
    // The file's name follows the application name this sets.
    qxtestidentity::ProgramIdentityScope m_identity;
    testfiles::TempDir m_folder{"qxthreads"};
    std::string m_dir = m_folder.Path();
};

using qxtestdispatch::ManualDispatcher;

} // namespace qxthreadstest
