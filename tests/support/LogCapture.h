#pragma once

// Reads back what the process-wide logger wrote while a test ran: the log goes
// to a private folder at every level, and the test looks at the lines written
// since it started watching.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "tests/support/TestFiles.h"

namespace qxtestlog
{

class LogCapture
{
public:
    LogCapture() : m_dir("qxlog")
    {
        qxhelper::SetLogDirectory(qxstd::FromUtf8(m_dir.Path() + "/"));
        qxhelper::SetLogLevel(0);
        qxhelper::SetLoggingEnabled(true);
        Mark();
    }
    ~LogCapture() { qxhelper::SetLoggingEnabled(false); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Forgets what was written so far.
    void Mark() { m_offset = ReadAll().size(); }
    std::string Since() const
    {
        const std::string all = ReadAll();
        return all.size() > m_offset ? all.substr(m_offset) : std::string();
    }
    bool Contains(const std::string& text) const { return Since().find(text) != std::string::npos; }
    std::size_t Count(const std::string& text) const
    {
        const std::string since = Since();
        std::size_t count = 0;
        for (std::size_t at = since.find(text); at != std::string::npos; at = since.find(text, at + 1))
            ++count;
        return count;
    }
    // The lines written since Mark.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        const std::string since = Since();
        std::size_t start = 0;
        for (std::size_t end = since.find('\n'); end != std::string::npos; end = since.find('\n', start))
        {
            lines.push_back(since.substr(start, end - start));
            start = end + 1;
        }
        if (start < since.size())
            lines.push_back(since.substr(start));
        return lines;
    }

private:
    std::string ReadAll() const
    {
        // In name order, the same on every run.
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path(), error))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        std::string all;
        for (const std::string& name : names)
            all += testfiles::ReadFile(name);
        return all;
    }

    testfiles::TempDir m_dir;
    std::size_t m_offset = 0;
};

// How often a line or phrase stands in a log text (overlaps counted once).
inline std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

} // namespace qxtestlog
