#pragma once

// Lines that callbacks on any thread add, taken by the test in the order they
// came: how a test sees which outcomes ran and in what order.

#include <mutex>
#include <string>
#include <vector>

namespace testsupport
{

class LineLog
{
public:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(line);
    }
    // The lines so far; the log keeps them.
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }
    // The lines so far; the log starts empty again.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> lines;
        lines.swap(m_lines);
        return lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace testsupport
