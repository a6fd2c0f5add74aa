/*
 * Thins out repeated error lines and writes the remaining ones to a file descriptor. Offer works
 * on m_causes alone and Write on the descriptor and m_broken, so the two can run on different
 * threads without a lock between them.
 */
#include "monitoragent/ErrorEcho.h"

#include "foundation/files/FileIo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

ErrorEcho::ErrorEcho(int fd, std::chrono::seconds interval) : m_fd(fd), m_interval(interval) {}

// A run of digits becomes one "#", so "attempt 9 of 300" and "attempt 10 of 300" both give
// "attempt # of #".
std::string ErrorEcho::KeyOf(const std::string& text)
{
    std::string key;
    key.reserve(text.size());
    for (const char c : text)
    {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            key.push_back(c);
        else if (key.empty() || key.back() != '#')
            key.push_back('#');
    }
    return key;
}

bool ErrorEcho::Offer(const std::string& text, Clock::time_point now, std::string& shown)
{
    const std::string key = KeyOf(text);
    auto cause = std::find_if(m_causes.begin(), m_causes.end(), [&](const Cause& c) { return c.key == key; });
    if (cause == m_causes.end())
    {
        // The evicted cause takes its held-back count with it; if it comes back, it is shown as
        // new.
        if (m_causes.size() >= MaxCauses)
            m_causes.erase(std::min_element(m_causes.begin(), m_causes.end(),
                                            [](const Cause& a, const Cause& b) { return a.shown < b.shown; }));
        m_causes.push_back({key, now, 0});
        shown = text;
        return true;
    }
    // Measured from the last showing, not the last repeat, or a steady error would stay silent for
    // good. At 60 s and one error a second, 59 are held back and the next is shown with that
    // count.
    if (now - cause->shown < m_interval)
    {
        ++cause->heldBack;
        return false;
    }
    shown = text;
    if (cause->heldBack > 0)
    {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - cause->shown).count();
        char count[96];
        std::snprintf(count, sizeof count, " (and %lu more like it in the last %lld s)", cause->heldBack,
                      static_cast<long long>(seconds));
        shown += count;
    }
    cause->shown = now;
    cause->heldBack = 0;
    return true;
}

int ErrorEcho::Write(const std::vector<std::string>& lines)
{
    if (lines.empty() || m_broken.load())
        return 0;
    std::string text;
    for (const auto& line : lines)
        text.append(line).push_back('\n');
    if (qxfiles::FileIo::WriteAll(m_fd, text.data(), text.size()))
        return 0;
    // A failure must not answer 0, which means success, so EIO stands in when errno is unset.
    const int error = errno != 0 ? errno : EIO;
    m_broken = true;
    return error;
}
