/*
 * Decides for each log line whether it is written now, only counted, or written with a count.
 * Admit looks the line up by its CauseOf key: an unknown key opens an interval, a known one stays
 * in its interval or opens the next. Counts come out through Since and Told once a later line
 * finds the interval over, when a cause is pushed out, or when TakePending empties the table. No
 * timer runs here, so they wait for one of these calls.
 */
#include "foundation/logfile/RepeatFold.h"

#include <algorithm>

namespace qxhelper
{

// Both limits are at least 1: with 0 causes, Admit would dereference the end of an empty map when
// it looks for one to push out.
RepeatFold::RepeatFold(std::uint64_t intervalMs, std::size_t maxTexts, std::size_t maxCauses)
    : m_intervalMs(intervalMs), m_maxTexts(std::max<std::size_t>(maxTexts, 1)),
      m_maxCauses(std::max<std::size_t>(maxCauses, 1))
{
}

// Level 100 with "Command 77 not handled" gives "100:Command 0 not handled". The level's own
// digits are added before the loop, so they stay exact.
std::wstring RepeatFold::CauseOf(std::int32_t level, const std::wstring& text)
{
    std::wstring cause = std::to_wstring(level) + L':';
    cause.reserve(cause.size() + text.size());
    bool inDigits = false;
    for (const wchar_t c : text)
    {
        const bool digit = c >= L'0' && c <= L'9';
        if (!digit || !inDigits)
            cause += digit ? L'0' : c;
        inDigits = digit;
    }
    return cause;
}

std::wstring RepeatFold::Since(std::uint64_t folded)
{
    return folded == 0 ? std::wstring() : L" (" + std::to_wstring(folded) + L" more times since)";
}

// Needs folded to be at least 1, or the subtraction wraps; both callers test it. Five folded lines
// give the last text with "(4 more times since)".
RepeatFold::Line RepeatFold::Told(const Cause& cause)
{
    // The last folded line stands for itself: the count is of the others.
    return Line{cause.level, cause.last + Since(cause.folded - 1)};
}

std::vector<RepeatFold::Line> RepeatFold::Admit(std::int32_t level, const std::wstring& text, std::uint64_t nowMs)
{
    std::vector<Line> lines;
    const std::wstring key = CauseOf(level, text);
    auto found = m_causes.find(key);
    if (found == m_causes.end())
    {
        if (m_causes.size() >= m_maxCauses)
        {
            const auto oldest =
                std::min_element(m_causes.begin(), m_causes.end(),
                                 [](const auto& a, const auto& b) { return a.second.openedMs < b.second.openedMs; });
            if (oldest->second.folded != 0)
                lines.push_back(Told(oldest->second));
            m_causes.erase(oldest);
        }
        found = m_causes.emplace(key, Cause()).first;
        found->second.level = level;
        found->second.openedMs = nowMs;
        found->second.written.insert(text);
        lines.push_back(Line{level, text});
        return lines;
    }
    Cause& cause = found->second;
    // A clock that went back counts as the interval having passed.
    if (nowMs >= cause.openedMs && nowMs - cause.openedMs < m_intervalMs)
    {
        // The size is tested first, so a text past the limit is counted without being inserted.
        if (cause.written.size() < m_maxTexts && cause.written.insert(text).second)
        {
            lines.push_back(Line{level, text});
            return lines;
        }
        ++cause.folded;
        cause.last = text;
        cause.lastMs = nowMs;
        return lines;
    }
    lines.push_back(Line{level, text + Since(cause.folded)});
    cause.openedMs = nowMs;
    // The bare text is remembered, without the count, so that an exact repeat is recognised.
    cause.written = {text};
    cause.folded = 0;
    cause.last.clear();
    return lines;
}

std::vector<RepeatFold::Line> RepeatFold::TakePending()
{
    std::vector<const Cause*> pending;
    for (const auto& entry : m_causes)
        if (entry.second.folded != 0)
            pending.push_back(&entry.second);
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Cause* a, const Cause* b) { return a->lastMs < b->lastMs; });
    std::vector<Line> lines;
    for (const Cause* cause : pending)
        lines.push_back(Told(*cause));
    // The pointers in pending lead into this map, so the lines are built before it is cleared.
    m_causes.clear();
    return lines;
}

} // namespace qxhelper
