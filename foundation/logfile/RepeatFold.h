#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qxhelper
{

// Folds repeated log lines of one cause: the first line of a cause is written
// whole; later ones within the interval that it opened are only counted, and
// the first one after the interval is written with the number folded
// meanwhile, opening the next interval. A peer that repeats a command, or
// varies only a number in it, therefore costs a few lines per interval, not
// one per command.
//
// The cause is the level with the text in which every run of decimal digits
// counts as one digit: "Command 77 not handled" and "Command 78 not handled"
// are one cause, another text is another cause and is written at once. Within
// an interval up to maxTexts different texts of a cause are written whole (the
// growing pauses of a reconnect, the first few commands of a flood); a text
// that came before in the interval, and every text past those, is counted.
// At most maxCauses causes are remembered; a new one pushes out the one whose
// interval began longest ago, and that one's folded lines are told first.
// Not thread-safe: the logger calls it under its own lock.
class RepeatFold
{
public:
    struct Line
    {
        std::int32_t level;
        std::wstring text;
    };

    RepeatFold(std::uint64_t intervalMs, std::size_t maxTexts, std::size_t maxCauses);

    // The lines to write in place of this one, in order: none (folded), the
    // line itself (with " (N more times since)" when N were folded before
    // it), or first the line that tells the folded ones of a cause pushed out.
    std::vector<Line> Admit(std::int32_t level, const std::wstring& text, std::uint64_t nowMs);
    // For every cause with folded lines not yet told: its last line, with the
    // number of the others, in the order of those last lines. Every cause then
    // starts afresh.
    std::vector<Line> TakePending();

    // What a line adds when more lines of its cause were folded before it.
    static std::wstring Since(std::uint64_t folded);
    // The key of a line's cause (its level, then its text with digit runs as one).
    static std::wstring CauseOf(std::int32_t level, const std::wstring& text);

private:
    struct Cause
    {
        std::int32_t level = 0;
        std::uint64_t openedMs = 0;
        std::set<std::wstring> written;
        std::uint64_t folded = 0;
        std::wstring last;
        std::uint64_t lastMs = 0;
    };

    static Line Told(const Cause& cause);

    const std::uint64_t m_intervalMs;
    const std::size_t m_maxTexts;
    const std::size_t m_maxCauses;
    std::map<std::wstring, Cause> m_causes;
};

} // namespace qxhelper
