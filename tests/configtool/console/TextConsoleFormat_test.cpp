// The console's formatting at a given width: word wrapping, alignment, the
// escapes of bold and highlighted text, the plain form off a terminal and
// the question a prompt shows.

#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "configtool/console/TextConsole.h"

namespace
{
using qxviewlayer::Detail::Align;
using qxviewlayer::Detail::WordWrap;

// Checks the console's text layout as pure functions of text, mode and width, and then the same
// operations with standard output redirected. Width 0 stands for output that is no terminal. Mode
// 0 pads on the right, mode 1 on the left, and mode 2 leaves lines as they are. The tables give
// exact results, while one longer text is checked by rules that hold at several widths.
struct WrapRow
{
    unsigned width;
    std::int32_t mode;
    std::string text;
    std::string wrapped;
};

// Spells out line ends, carriage returns and tabs, so that a failed comparison shows them on one
// line and a carriage return cannot overwrite the message.
std::string Visible(const std::string& text)
{
    std::string shown;
    for (const char c : text)
    {
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\t')
            shown += "\\t";
        else
            shown += c;
    }
    return shown;
}

TEST(TextConsoleFormat, WordWrapAtWidthsZeroTenAndEighty)
{
    // The blank between words counts towards the width: "abcd 12345" is 4 + 1 + 5 = 10 and stays,
    // "abcd 123456" is 11 and breaks. A word wider than the line is not cut. A tab separates words
    // like a blank, a leading carriage return is dropped, and one inside a word stays. With
    // padding, an empty line in the middle becomes ten blanks.
    const std::vector<WrapRow> rows = {
        {0, 2, "", ""},
        {10, 0, "", ""},
        // Standard output is no terminal: a word per line, none lost, no
        // empty line before the first.
        {0, 2, "hello world", "hello\nworld"},
        {0, 0, "one two three", "one\ntwo\nthree"},
        {0, 2, "a\n\nb", "a\n\nb"},
        {0, 2,
         "gr\xC3\xBC\xC3\x9F"
         "e welt",
         "gr\xC3\xBC\xC3\x9F"
         "e\nwelt"},
        {0, 2, "\rab cd", "ab\ncd"},
        {0, 2, "ab\rcd ef", "ab\rcd\nef"},
        {0, 2, "tab\there", "tab\nhere"},
        // Ten columns: the line ends before the word that would pass them.
        {10, 2, "hello world", "hello\nworld"},
        {10, 2, "hi there you", "hi there\nyou"},
        {10, 2, "0123456789", "0123456789"},
        {10, 2, "abcd 12345", "abcd 12345"},
        {10, 2, "abcd 123456", "abcd\n123456"},
        {10, 2, "supercalifragilistic is long", "supercalifragilistic\nis long"},
        {10, 2, "is supercalifragilistic ok", "is\nsupercalifragilistic\nok"},
        {10, 2, "a\n\nb", "a\n\nb"},
        {10, 2, "a\nb c", "a\nb c"},
        {10, 2, "\rab cd", "ab cd"},
        {10, 2, "ab\rcd ef", "ab\rcd ef"},
        {10, 2, "tab\there", "tab here"},
        // Characters, not bytes: "\xC3\xA4\xC3\xB6\xC3\xBC" is three columns wide.
        {10, 2, "\xC3\xA4\xC3\xB6\xC3\xBC \xC3\xA4\xC3\xB6\xC3\xBC \xC3\xA4\xC3\xB6\xC3\xBC",
         "\xC3\xA4\xC3\xB6\xC3\xBC \xC3\xA4\xC3\xB6\xC3\xBC\n\xC3\xA4\xC3\xB6\xC3\xBC"},
        // Completed lines are aligned, the last one is not.
        {10, 0, "hello world", "hello     \nworld"},
        {10, 1, "hello world", "     hello\nworld"},
        {10, 0, "a\n\nb", "a         \n          \nb"},
        {10, 0, "supercalifragilistic is", "supercalifragilistic\nis"},
        {80, 2, "hello world", "hello world"},
        {80, 2, "a\n\nb", "a\n\nb"},
        {80, 2, "Line one\nLine two", "Line one\nLine two"},
        {80, 0, "x\ny", std::string("x") + std::string(79, ' ') + "\ny"},
    };
    for (const WrapRow& row : rows)
    {
        SCOPED_TRACE("width " + std::to_string(row.width) + ", mode " + std::to_string(row.mode) + ": \"" +
                     Visible(row.text) + "\"");
        EXPECT_EQ(Visible(WordWrap(row.text, row.mode, row.width)), Visible(row.wrapped));
    }
}

// A long text of single blanks: each line as full as the width allows, no
// character lost, and only a word longer than the width passes it.
TEST(TextConsoleFormat, WrappedLinesHoldEveryWordAndStayWithinTheWidth)
{
    // Plain ASCII without line ends of its own, so the size in bytes below equals the columns, and
    // every break found was made by the wrapping.
    const std::string text =
        "The device is assigned to the account that logs in here; its owner can then manage it from anywhere, "
        "and a word like Donaudampfschifffahrtsgesellschaftskapitaen stands whole on a line of its own.";
    std::vector<std::string> words;
    std::istringstream split(text);
    for (std::string word; split >> word;)
        words.push_back(word);
    for (const unsigned width : {0u, 10u, 40u, 80u})
    {
        SCOPED_TRACE("width " + std::to_string(width));
        // Mode 2 adds no padding; filled lines would defeat the check that the next word had no
        // room.
        const std::string wrapped = WordWrap(text, 2, width);
        std::vector<std::string> lines;
        std::istringstream byLine(wrapped);
        for (std::string line; std::getline(byLine, line);)
            lines.push_back(line);
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < lines.size(); ++i)
        {
            std::istringstream inLine(lines[i]);
            std::vector<std::string> lineWords;
            for (std::string word; inLine >> word;)
                lineWords.push_back(word);
            ASSERT_FALSE(lineWords.empty()) << "empty line " << i;
            // At width 0 only the second condition can hold, which demands exactly one word per
            // line. At width 10 it lets words such as
            // "Donaudampfschifffahrtsgesellschaftskapitaen" pass.
            EXPECT_TRUE(lines[i].size() <= width || lineWords.size() == 1) << lines[i];
            if (i + 1 < lines.size() && width > 0)
            {
                // The next line's first word would not have fitted.
                std::istringstream next(lines[i + 1]);
                std::string first;
                next >> first;
                // The 1 is the blank that would have joined the word to this line. Without this
                // check, wrapping that broke after every word would pass as well.
                EXPECT_GT(lines[i].size() + 1 + first.size(), width) << lines[i];
            }
            seen.insert(seen.end(), lineWords.begin(), lineWords.end());
        }
        // Compares the order too, so a word lost, doubled or moved by the wrapping is found.
        EXPECT_EQ(seen, words);
    }
}

TEST(TextConsoleFormat, AlignPadsToTheWidthAndLeavesLongerTextAlone)
{
    EXPECT_EQ(Align("ab", 0, 5), "ab   ");
    EXPECT_EQ(Align("ab", 1, 5), "   ab");
    EXPECT_EQ(Align("ab", 2, 5), "ab");
    // A mode that is neither 0 nor 1 leaves the text unpadded.
    EXPECT_EQ(Align("ab", -1, 5), "ab");
    EXPECT_EQ(Align("abcdef", 0, 5), "abcdef");
    EXPECT_EQ(Align("abcdef", 1, 5), "abcdef");
    EXPECT_EQ(Align("ab", 0, 0), "ab");
    // Two characters in four bytes: counted in columns they need two blanks to reach 4, counted in
    // bytes they would get none.
    EXPECT_EQ(Align("\xC3\xA4\xC3\xB6", 0, 4), "\xC3\xA4\xC3\xB6  ");
}

TEST(TextConsoleFormat, BoldAndHighlightedCarryTheirEscapes)
{
    // The escapes enclose the wrapped text as a whole, so they take no columns away from it and a
    // break falls between them.
    EXPECT_EQ(qxviewlayer::Detail::Bold("Device assigned", 40), "\033[1mDevice assigned\033[0m");
    EXPECT_EQ(qxviewlayer::Detail::Bold("Device assigned", 0), "\033[1mDevice\nassigned\033[0m");
    // The 14 characters are filled up with 26 blanks to 40, so the inverted bar spans the full
    // width. The line end comes before the reset.
    EXPECT_EQ(qxviewlayer::Detail::Highlighted("Managed device", 40),
              "\033[7mManaged device" + std::string(26, ' ') + "\n\033[0m");
    EXPECT_EQ(qxviewlayer::Detail::Highlighted("Managed device", 0), "\033[7mManaged device\n\033[0m");
}

TEST(TextConsoleFormat, PlainTextKeepsTheTextsOwnLinesOnly)
{
    // Two words of 300 characters and a blank make a line of 601, which has to come out unbroken:
    // the plain form takes no width at all.
    const std::string longLine(300, 'x');
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", ""},
        {"hello world", "hello world"},
        {"a\n\nb c", "a\n\nb c"},
        {"tab\there", "tab here"},
        {"\rab cd", "ab cd"},
        {"ab\rcd ef", "ab\rcd ef"},
        {longLine + " " + longLine, longLine + " " + longLine},
        {"gr\xC3\xBC\xC3\x9F"
         "e welt\n",
         "gr\xC3\xBC\xC3\x9F"
         "e welt\n"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE("\"" + Visible(row.first) + "\"");
        EXPECT_EQ(Visible(qxviewlayer::Detail::PlainText(row.first)), Visible(row.second));
    }
}

// Standard output on a file, as a script or a log takes it: whole lines,
// no escape and no padding, nothing for a screen to clear.
TEST(TextConsoleFormat, OutputOffATerminalIsPlainLines)
{
    using qxviewlayer::TextConsole;
    // The capture sends standard output to a file, so it has to begin before IsTerminal is asked;
    // otherwise the result would depend on where the tests are run.
    testing::internal::CaptureStdout();
    const bool terminal = TextConsole::IsTerminal();
    TextConsole::ClearScreen();
    TextConsole::WriteLine(TextConsole::WordWrap("The device is assigned to the account", 0));
    TextConsole::WriteLine(TextConsole::Bold("*** Monitoring is on ***"));
    TextConsole::WriteHighlighted("Managed device");
    // Padding has no effect without a terminal width, which leaves "ab|cd|ef" with nothing between
    // the bars and the words.
    TextConsole::WriteLine(TextConsole::PadRight("ab") + "|" + TextConsole::PadLeft("cd") + "|" +
                           TextConsole::Align("ef", 0));
    // Text still held in the stream's buffer would be missing from the captured output.
    std::cout.flush();
    const std::string shown = testing::internal::GetCapturedStdout();
    // Checked only after the capture has ended, so that a failure message is not caught along with
    // the output.
    EXPECT_FALSE(terminal);
    EXPECT_EQ(shown, "The device is assigned to the account\n*** Monitoring is on ***\nManaged device\nab|cd|ef\n");
}

TEST(TextConsoleFormat, PromptShowsTheDefaultOnlyWhereTheQuestionAsks)
{
    using qxviewlayer::Detail::PromptText;
    // The placeholder becomes the default in brackets with a blank after it. An empty default
    // removes the placeholder entirely, brackets included.
    EXPECT_EQ(PromptText("Proceed? %1%", "yes"), "Proceed? [yes] ");
    EXPECT_EQ(PromptText("Proceed? %1%", ""), "Proceed? ");
    EXPECT_EQ(PromptText("Proceed?", "yes"), "Proceed?");
    EXPECT_EQ(PromptText("%1%and %1%", "x"), "[x] and [x] ");
    // A lone percent sign is ordinary text, and a default that looks like a placeholder is
    // inserted as it is, not replaced a second time.
    EXPECT_EQ(PromptText("100% sure? %1%", "%1%"), "100% sure? [%1%] ");
}

} // namespace
