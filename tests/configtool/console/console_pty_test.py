#!/usr/bin/env python3
"""The text console on a real terminal: console_driver runs on the slave side
of a pseudo-terminal of a chosen width, with the terminal as its controlling
terminal, and this test types on the master side and reads what appears.

Checked here: wrapping and the exact escapes at the terminal's width (the
expected wrap is worked out by Python's textwrap), a password that never
shows and a terminal that echoes again afterwards - after Enter, after
Ctrl-C, and after a fatal signal that the handler answers by putting the
terminal back -, Ctrl-D with and without a partial line (with the log line),
and a cancel from another thread after some typed characters.

Usage: console_pty_test.py <console_driver>
"""

import fcntl
import os
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import textwrap
import time
import unittest

DRIVER = None
TIMEOUT = 20.0


class Terminal:
    """console_driver on a fresh pseudo-terminal of the given width."""

    def __init__(self, arguments, columns=40):
        self.log_dir = tempfile.mkdtemp(prefix="qxconsole-")
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        self.output = b""
        self.status = None
        pid = os.fork()
        if pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
                for fd in (0, 1, 2):
                    os.dup2(self.slave, fd)
                os.close(self.master)
                os.close(self.slave)
                os.execv(DRIVER, [DRIVER, self.log_dir] + arguments)
            finally:
                os._exit(127)
        self.pid = pid

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(self.pid, 0)
            self.status = -1
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.log_dir, ignore_errors=True)

    def type(self, data):
        os.write(self.master, data)

    def _drain(self, wait):
        ready, _, _ = select.select([self.master], [], [], wait)
        if ready:
            try:
                self.output += os.read(self.master, 65536)
            except OSError:
                pass

    def read_until(self, needle, after=0):
        """Reads until the needle shows (at or after the given offset)."""
        deadline = time.monotonic() + TIMEOUT
        while self.output.find(needle, after) < 0:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{needle!r} did not appear; output so far: {self.output!r}")
            self._drain(left)
        return self.output.find(needle, after)

    def wait_exit(self):
        """The wait status once the driver ended; reads its output meanwhile."""
        deadline = time.monotonic() + TIMEOUT
        while self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
                break
            if time.monotonic() >= deadline:
                raise AssertionError(f"the driver did not end; output so far: {self.output!r}")
            self._drain(0.02)
        self._drain(0)
        return self.status

    def echoes(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def log(self):
        text = ""
        for name in sorted(os.listdir(self.log_dir)):
            with open(os.path.join(self.log_dir, name), encoding="utf-8", errors="replace") as file:
                text += file.read()
        return text


def terminal_lines(text):
    """What a terminal with output processing makes of the driver's line ends."""
    return text.replace(b"\n", b"\r\n")


def wrapped(text, width):
    """The console's wrap as a second implementation: greedy, words kept
    whole, every completed line padded to the width, the last one not."""
    lines = textwrap.wrap(text, width, break_long_words=False, break_on_hyphens=False) or [""]
    return "\n".join(line.ljust(width) for line in lines[:-1]) + ("\n" if len(lines) > 1 else "") + lines[-1]


class ConsoleOnATerminal(unittest.TestCase):
    def run_driver(self, arguments, columns=40):
        terminal = Terminal(arguments, columns)
        self.addCleanup(terminal.close)
        return terminal

    def test_wraps_at_the_terminals_width_with_exact_escapes(self):
        long_text = ("T1609 The device service cannot be reached right now, so this device cannot be "
                     "assigned to an account; check that the service runs and try again, or see "
                     "https://docs.example.com/halyard/usage/with/a/long/address for help.")
        bold_text = "Device assigned"
        title = "Managed device"
        for columns in (40, 100):
            with self.subTest(columns=columns):
                terminal = self.run_driver(["format", long_text, bold_text, title], columns)
                self.assertEqual(terminal.wait_exit(), 0)
                expected = (f"width={columns}\n" + wrapped(long_text, columns) + "\n" +
                            "\033[1m" + wrapped(bold_text, columns) + "\033[0m\n" +
                            "\033[7m" + title.ljust(columns) + "\n\033[0m" + "done\n")
                self.assertEqual(terminal.output, terminal_lines(expected.encode()))
                # No line of the wrapped text passes the width, save the long word.
                for line in wrapped(long_text, columns).split("\n"):
                    self.assertTrue(len(line) <= columns or " " not in line.strip(), line)

    def test_a_terminal_of_no_columns_gets_the_text_as_off_a_terminal(self):
        # A terminal that reports 0 columns (a serial console, a pseudo-terminal
        # nobody sized) tells no width: the text is not wrapped word by word.
        long_text = "one two three four five six seven eight nine ten"
        terminal = self.run_driver(["format", long_text, "Device assigned", "Managed device"], 0)
        self.assertEqual(terminal.wait_exit(), 0)
        expected = "width=0\n" + long_text + "\nDevice assigned\nManaged device\ndone\n"
        self.assertEqual(terminal.output, terminal_lines(expected.encode()))

    def test_password_never_shows_and_echo_is_back_after_enter(self):
        terminal = self.run_driver(["password", "Password:", "hunter2x"])
        terminal.read_until(b"Password: ")
        self.assertFalse(terminal.echoes())
        terminal.type(b"hunter2x\r")
        terminal.read_until(b"status=")
        self.assertEqual(terminal.wait_exit(), 0)
        self.assertIn(b"matches=1 status=line apart=1", terminal.output)
        self.assertNotIn(b"hunter2x", terminal.output)
        self.assertTrue(terminal.echoes())

    def test_ctrl_c_at_the_password_prompt_cancels_and_echo_is_back(self):
        terminal = self.run_driver(["password", "Password:", "hunter2x"])
        terminal.read_until(b"Password: ")
        self.assertFalse(terminal.echoes())
        terminal.type(b"hunt")
        terminal.type(b"\x03")
        terminal.read_until(b"status=")
        status = terminal.wait_exit()
        self.assertTrue(os.WIFEXITED(status), status)
        self.assertEqual(os.WEXITSTATUS(status), 0)
        self.assertIn(b"matches=0 status=cancelled", terminal.output)
        self.assertNotIn(b"hunt", terminal.output)
        self.assertTrue(terminal.echoes())

    def test_a_fatal_signal_at_the_password_prompt_leaves_echo_on(self):
        terminal = self.run_driver(["password-fatal", "Password:"])
        terminal.read_until(b"Password: ")
        self.assertFalse(terminal.echoes())
        terminal.type(b"hunt")
        terminal.type(b"\x1c")  # Ctrl-\: SIGQUIT
        status = terminal.wait_exit()
        self.assertTrue(os.WIFSIGNALED(status), status)
        self.assertEqual(os.WTERMSIG(status), signal.SIGQUIT)
        self.assertNotIn(b"hunt", terminal.output)
        self.assertTrue(terminal.echoes())

    def test_end_of_input_is_told_apart_from_an_empty_line(self):
        # typed, the line that comes back, how the read ended, the log line
        rows = [
            (b"\r", b"line=[] status=line", False),
            (b"\x04", b"line=[] status=end", True),
            (b"abc\x04\x04", b"line=[abc] status=end", True),
            (b"abc\r", b"line=[abc] status=line", False),
        ]
        for typed, result, logged in rows:
            with self.subTest(typed=typed):
                terminal = self.run_driver(["readline"])
                terminal.read_until(b"Answer: ")
                terminal.type(typed)
                terminal.read_until(b"status=")
                self.assertEqual(terminal.wait_exit(), 0)
                self.assertIn(result, terminal.output)
                self.assertEqual("TextConsole: Error in reading from stdin: 0 " in terminal.log(), logged,
                                 terminal.log())

    def test_cancel_from_another_thread_after_typed_characters(self):
        # The fastest of a few tries counts: a busy machine may deschedule the
        # reader at any one of them, a slow cancel would show in all.
        fastest = None
        for _ in range(5):
            terminal = self.run_driver(["cancel"])
            terminal.read_until(b"ready")
            terminal.type(b"abc")
            terminal.read_until(b"abc", terminal.output.find(b"ready"))
            os.kill(terminal.pid, signal.SIGUSR2)
            at = terminal.read_until(b"elapsed_us=")
            self.assertEqual(terminal.wait_exit(), 0)
            self.assertIn(b"text=[] status=cancelled", terminal.output)
            elapsed = int(terminal.output[at + len(b"elapsed_us="):].split()[0])
            fastest = elapsed if fastest is None else min(fastest, elapsed)
            if fastest < 50000:
                break
        self.assertLess(fastest, 50000)

if __name__ == "__main__":
    DRIVER = sys.argv[1]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
