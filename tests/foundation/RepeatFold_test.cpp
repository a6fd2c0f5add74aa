/*
 * Feeds RepeatFold with invented times, so nothing waits for a real clock. Admit returns the lines
 * to write now: none for a folded repeat, and sometimes a line of another cause ahead of the new
 * one. A caller must therefore write everything it returns, with each line's own level.
 * TakePending hands over what is still only counted and resets the state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/logfile/RepeatFold.h"

using qxhelper::RepeatFold;

namespace
{
constexpr std::uint64_t kInterval = 60000;

// Folds (time, text) pairs at level 300 and collects what is to be written.
std::vector<std::wstring> FoldAll(RepeatFold& fold, const std::vector<std::pair<std::uint64_t, std::wstring>>& lines)
{
    // A folded line adds nothing here, so the result holds just what would reach the log, without
    // levels.
    std::vector<std::wstring> written;
    for (const auto& line : lines)
        for (const auto& out : fold.Admit(300, line.second, line.first))
            written.push_back(out.text);
    return written;
}
} // namespace

TEST(RepeatFold, FoldsRepeatsOfACausePerInterval)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::wstring>> lines;
        std::vector<std::wstring> written;
    };
    const std::wstring cmd = L"Command 77 not handled";
    // In the first row the lines at 10, 20 and 59999 are counted, and 60000 is already outside the
    // interval, so it tells of 3. In the second the interval restarts at 60001: 120000 is 59999
    // later and folds, 120001 is 60000 later and is written.
    const std::vector<Case> cases = {
        {"the first is whole, repeats in the interval are counted, the next after it tells them",
         {{0, cmd}, {10, cmd}, {20, cmd}, {59999, cmd}, {60000, cmd}},
         {cmd, cmd + L" (3 more times since)"}},
        {"the interval runs from the line written, not from the last folded",
         {{0, cmd}, {59999, cmd}, {60001, cmd}, {61000, cmd}, {120000, cmd}, {120001, cmd}},
         {cmd, cmd + L" (1 more times since)", cmd + L" (2 more times since)"}},
        {"a lone repeat after the interval has nothing to tell", {{0, cmd}, {70000, cmd}}, {cmd, cmd}},
        {"another text is another cause, said at once",
         {{0, cmd}, {1, L"Link lost"}, {2, cmd}, {3, L"Link lost"}},
         {cmd, L"Link lost"}},
        {"texts that differ only in numbers are one cause, each text whole the first time",
         {{0, L"reconnecting in 250 ms"},
          {1, L"reconnecting in 500 ms"},
          {2, L"reconnecting in 250 ms"},
          {60000, L"reconnecting in 4000 ms"}},
         {L"reconnecting in 250 ms", L"reconnecting in 500 ms", L"reconnecting in 4000 ms (1 more times since)"}},
        {"a clock that went back opens a new interval", {{5000, cmd}, {10, cmd}}, {cmd, cmd}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Up to 8 different texts of a cause are written whole, and up to 16 causes are kept at
        // once.
        RepeatFold fold(kInterval, 8, 16);
        EXPECT_EQ(c.written, FoldAll(fold, c.lines));
    }
}

TEST(RepeatFold, AFloodOfVaryingNumbersWritesItsFirstTextsThenCounts)
{
    // A peer that varies the command type: 8 texts of the cause whole, the rest only counted.
    RepeatFold fold(kInterval, 8, 16);
    std::size_t written = 0;
    // The type doubles as the time, so all 256 lines fall into one interval.
    for (int type = 0; type < 256; ++type)
        written += fold.Admit(300, L"Command " + std::to_wstring(type) + L" not handled", type).size();
    EXPECT_EQ(8u, written);
    const auto next = fold.Admit(300, L"Command 9 not handled", kInterval + 1);
    ASSERT_EQ(1u, next.size());
    // The count belongs to the cause, not to this text: 256 lines less the 8 written leaves 248.
    EXPECT_EQ(L"Command 9 not handled (248 more times since)", next[0].text);
}

TEST(RepeatFold, LevelsAreCausesOfTheirOwn)
{
    RepeatFold fold(kInterval, 8, 16);
    EXPECT_EQ(1u, fold.Admit(300, L"x", 0).size());
    EXPECT_EQ(1u, fold.Admit(200, L"x", 1).size());
    // The line at level 200 in between does not reopen the interval of level 300.
    EXPECT_EQ(0u, fold.Admit(300, L"x", 2).size());
}

TEST(RepeatFold, PendingRepeatsAreToldWhenTakenOrWhenTheirCauseIsPushedOut)
{
    // Room for two causes only, so that the third forces one out.
    RepeatFold fold(kInterval, 8, 2);
    fold.Admit(300, L"a 1", 0);
    fold.Admit(300, L"a 1", 1);
    fold.Admit(300, L"a 1", 2);
    fold.Admit(200, L"b", 3);
    fold.Admit(200, L"b", 4);
    // A third cause pushes out the one opened longest ago, whose folded lines are told first.
    const auto lines = fold.Admit(100, L"c", 5);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(300, lines[0].level);
    // Two lines were folded: one is told as the line itself, the other by the count. A single
    // folded line, like b's below, therefore carries no count.
    EXPECT_EQ(L"a 1 (1 more times since)", lines[0].text);
    EXPECT_EQ(L"c", lines[1].text);
    // What is left: b's one folded line, as it came.
    const auto pending = fold.TakePending();
    ASSERT_EQ(1u, pending.size());
    EXPECT_EQ(200, pending[0].level);
    EXPECT_EQ(L"b", pending[0].text);
    // Everything starts afresh: the next line of a cause is written whole.
    EXPECT_TRUE(fold.TakePending().empty());
    // Time 6 is well within b's old interval, so the line is whole only because TakePending
    // cleared the state.
    ASSERT_EQ(1u, fold.Admit(200, L"b", 6).size());
    EXPECT_EQ(L"a 1", fold.Admit(300, L"a 1", 7)[0].text);
}

TEST(RepeatFold, CauseKeepsTheTextWithDigitRunsAsOne)
{
    // A run counts as one whatever its length, so 8 matches 123. The number of runs still matters:
    // "a1" and "a1 1" stay apart.
    EXPECT_EQ(RepeatFold::CauseOf(300, L"processtype=8 pid 4343"), RepeatFold::CauseOf(300, L"processtype=123 pid 7"));
    EXPECT_NE(RepeatFold::CauseOf(300, L"processtype=8"), RepeatFold::CauseOf(300, L"processtype=x"));
    EXPECT_NE(RepeatFold::CauseOf(300, L"a1"), RepeatFold::CauseOf(300, L"a1 1"));
}
