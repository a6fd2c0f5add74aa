#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/system/SecretMemory.h"

namespace qxviewlayer
{

// The tool's only user interface: UTF-8 text on standard output, wrapped to
// the terminal's width, with ANSI escapes for bold and inverse video, and
// answers read from standard input. Output that goes to a pipe or a file is
// read by scripts and kept in logs: it is written as plain lines, each text
// with its own line breaks only, without escapes or padding. A read runs on
// the wizard thread and can be ended from any other thread, so that a wizard
// waiting for a line never holds up a shutdown. Output is not locked: every
// call writes its whole text in one stream operation.
class TextConsole
{
public:
    // How a read ended. Callers that must not loop on a closed input (a
    // prompt that asks again on a wrong answer) look at this: an empty text
    // alone cannot tell an empty line from the end of input.
    enum class ReadStatus
    {
        Line,       // a line ended by the Enter key (the text may be empty)
        EndOfInput, // standard input is closed or failed; the text is what came before
        Cancelled,  // CancelReadLine, a signal or an exit request; the text is empty
        NoTerminal, // ReadPassword only: echo could not be turned off, nothing was asked
    };

    // The longest line a read takes, in bytes without the line end: what a
    // terminal keeps of a line, so that piped input is bound the same way.
    static constexpr std::size_t kLineLimit = 4095;

    TextConsole() = delete;

    // Columns of the terminal on standard output; 0 when it is no terminal.
    static unsigned GetWidth();
    // Whether output is formatted for a terminal: whether standard output is
    // one, unless a test pinned the form (Detail::PinTerminalForm).
    static bool IsTerminal();

    static void Write(const std::string& text);
    static void WriteLine(const std::string& text);
    static void NewLines(unsigned count);

    // Blanks after (PadRight) or before (PadLeft) the text up to the width;
    // a longer text is kept as it is. Align: mode 0 PadRight, 1 PadLeft,
    // any other mode leaves the text alone. Off a terminal no text is padded
    // and none is wrapped.
    static std::string PadRight(const std::string& text);
    static std::string PadLeft(const std::string& text);
    static std::string Align(const std::string& text, std::int32_t mode);
    // Breaks the text at blanks, tabs and line ends so that no line is wider
    // than the terminal (a longer word stands whole on a line of its own).
    // Completed lines are aligned with the mode and end with "\n"; the last
    // line is neither.
    static std::string WordWrap(const std::string& text, std::int32_t mode);

    static std::string Bold(const std::string& text);
    // One full-width line in inverse video; off a terminal the plain line.
    static void WriteHighlighted(const std::string& text);
    // Clears the screen; the cursor stays where it is. Off a terminal there
    // is no screen to clear and nothing is written.
    static void ClearScreen();

    // One line from standard input without its line end. Flushes standard
    // output first. Only one read runs at a time. A line longer than
    // kLineLimit is refused with a message on standard output and the read
    // goes on with the next line; Prompt asks its question again then.
    static std::string ReadLine();
    static std::string ReadLine(ReadStatus& status);
    // Ends a pending ReadLine from any thread; it then answers "". Safe in a
    // signal handler. A cancel while no read waits is not kept for the next.
    static void CancelReadLine();

    // Writes the question (a "%1%" in it shows "[default] ", or nothing for
    // an empty default) and reads the answer; an empty answer gives the
    // default.
    static std::string Prompt(const std::string& question, const std::string& defaultAnswer);
    static std::string Prompt(const std::string& question, const std::string& defaultAnswer, ReadStatus& status);
    // Prompt with an empty default while the terminal does not echo. When
    // echo cannot be turned off (no terminal) nothing is asked and "" comes
    // back. The answer stays in memory that no core file holds.
    static qxhelper::SecretString ReadPassword(const std::string& question);
    static qxhelper::SecretString ReadPassword(const std::string& question, ReadStatus& status);

    // Puts back the terminal state that ReadPassword changed, if it is still
    // changed; does nothing otherwise. Async-signal-safe (one tcsetattr), for
    // the shutdown path and signal handlers. Also runs at normal exit.
    static void RestoreTerminal();
};

namespace Detail
{
// The width-taking forms behind TextConsole's formatting, which reads the
// width from the terminal.
std::size_t CharacterCount(const std::string& text);
std::string Align(const std::string& text, std::int32_t mode, unsigned width);
std::string WordWrap(const std::string& text, std::int32_t mode, unsigned width);
std::string Bold(const std::string& text, unsigned width);
std::string Highlighted(const std::string& text, unsigned width);
// The question as Prompt shows it before wrapping.
std::string PromptText(const std::string& question, const std::string& defaultAnswer);
// The form of a text off a terminal: tabs as blanks, a carriage return at
// the start dropped, the text's own line ends kept, no line broken.
std::string PlainText(const std::string& text);

// Pins the form TextConsole::IsTerminal reports, for tests whose standard
// output is whatever runs them; Unpinned asks standard output again.
enum class TerminalForm
{
    Unpinned,
    Terminal,
    Plain,
};
void PinTerminalForm(TerminalForm form);
} // namespace Detail

} // namespace qxviewlayer
