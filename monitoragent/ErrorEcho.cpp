#include "monitoragent/ErrorEcho.h"

#include "foundation/files/FileIo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

ErrorEcho::ErrorEcho(int fd, std::chrono::seconds interval) : m_fd(fd), m_interval(interval) {}

std::string ErrorEcho::WithoutPem(const std::string& text)
{
    static const std::string begin = "-----BEGIN ";
    static const std::string end = "-----END ";
    static const std::string dashes = "-----";
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, from))
    {
        out.append(text, from, at - from).append("[PEM text left out]");
        // A block without its end line is cut to the end of the text: what
        // follows its start may be the key itself.
        const size_t closing = text.find(end, at + begin.size());
        const size_t tail = closing == std::string::npos ? std::string::npos
                                                         : text.find(dashes, closing + end.size());
        if (tail == std::string::npos)
            return out;
        from = tail + dashes.size();
    }
    return out.append(text, from, std::string::npos);
}

bool ErrorEcho::Offer(const std::string& text, Clock::time_point now, std::string& shown)
{
    const std::string line = WithoutPem(text);
    auto cause = std::find_if(m_causes.begin(), m_causes.end(), [&](const Cause& c) { return c.text == line; });
    if (cause == m_causes.end())
    {
        if (m_causes.size() >= MaxCauses)
            m_causes.erase(std::min_element(m_causes.begin(), m_causes.end(),
                                            [](const Cause& a, const Cause& b) { return a.shown < b.shown; }));
        m_causes.push_back({line, now, 0});
        shown = line;
        return true;
    }
    if (now - cause->shown < m_interval)
    {
        ++cause->heldBack;
        return false;
    }
    shown = line;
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
    const int error = errno != 0 ? errno : EIO;
    m_broken = true;
    return error;
}
