"""halyard from outside: start-up refusals, the connection to the device service, the running tool's
shutdown on signals. Each run has its own mount namespace, folders and stand-in (see
tests/peers/halyard_pty.py), so the groups run side by side.

  python3 ../../peers/root_unittest.py halyard_startup_test.<Group>    (as root, or under unshare -r)
  python3 halyard_startup_test.py --measure     (start-to-handshake and SIGINT-to-exit, median of 5)
"""
import os
import re
import signal
import statistics
import sys
import time
import unittest

SOURCE_DIR = os.environ.get('QX_SOURCE_DIR') or os.path.abspath(os.path.join(os.path.dirname(__file__), '../../..'))
sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests', 'peers'))

import halyard_pty  # noqa: E402

HALYARD = os.environ.get('QX_HALYARD', '')
TESTVIEW = os.environ.get('QX_HALYARD_TESTVIEW', '')
MARKERS = os.environ.get('QX_MARKER_LANGUAGE', '')
AUTH = {'verification_value': os.environ.get('QX_IPC_VERIFICATION_VALUE_HEX', '00' * 16),
        'answer_value': os.environ.get('QX_IPC_ANSWER_VALUE_HEX', '00' * 16)}
HELP_GOLDEN = os.path.join(SOURCE_DIR, 'tests', 'configtool', 'app', 'halyard_help.golden')

TOOL = 0x100000
UNREACHABLE = b'\n\033[1mT1609\033[0m\n'
LINK_LOST = b'\n\033[1mT4374\033[0m\n'
# The service's pid file says it does not run: the console gets text 1609 in bold between line ends, standard
# error the file and what was found there.
NOT_RUNNING_TEXT = b'\n\033[1mT1609\033[0m\n\n'
NOT_RUNNING = 'halyard: the device service is not running (/run/halyard.pid: %s)\n'
NO_PID_FILE = NOT_RUNNING % 'No such file or directory'
# Log lines of the IPC object's destructor that only a skipped shutdown leaves.
SKIPPED_SHUTDOWN = ('IPC deleted without calling ShutdownIPC', 'IPC deleted but thread or timer still alive')
# Stand-in modes whose handshake never ends, each with the event that shows the tool in it.
UNFINISHED_HANDSHAKES = (('silent', 'auth_ignored'), ('unanswered_announcement', 'announcement_unanswered'),
                         ('half_frame_after_auth', 'half_frame'))
ATTEMPT_CALLED_OFF = 'InterProcessBase::CancelInitIPC(): calling off the start'
ATTEMPT_FAILED = 'Service is running but IPC connection failed'
# The tool's bound of answers waiting for a peer that does not read (CTcpProcessConnector::MaxOutgoingFrames).
MAX_OUTGOING_FRAMES = 16384
RELEASE_ORDER = ['message boxes cleared', 'command processing stopped', 'backend root released',
                 'dispatcher released', 'message-box handler released', 'logger detached', 'shutdown notified',
                 'IPC shut down', 'main-thread calls shut down', 'io service stopped', 'IPC object released',
                 'io service destroyed', 'event hub destroyed', 'settings released']


def u32_hex(value):
    return value.to_bytes(4, 'little').hex()


def wide_hex(text):
    return (text.encode('utf-16-le') + b'\0\0').hex()


class ToolCase(unittest.TestCase):
    """A run of the tool with its workspace and stand-in, cleaned up after the test."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest('the runs need root for their private mount namespaces (tests/peers/root_unittest.py)')
        for path in (HALYARD, TESTVIEW, MARKERS):
            if not path or not os.path.exists(path):
                self.skipTest('built programs not given (QX_HALYARD, QX_HALYARD_TESTVIEW, QX_MARKER_LANGUAGE)')

    def workspace(self, binary=None, language=True, build_tree=False, log_folder=True):
        workspace = halyard_pty.Workspace(binary or HALYARD, MARKERS if language else None, build_tree=build_tree,
                                          log_folder=log_folder)
        self.addCleanup(workspace.remove)
        self.current = {'workspace': workspace}
        return workspace

    def stand_in(self, workspace, **scenario):
        stand = workspace.start_stand_in(dict(AUTH, **scenario))
        self.addCleanup(stand.stop)
        self.current['stand'] = stand
        return stand

    def start(self, workspace, *args, **options):
        run = halyard_pty.ToolRun(workspace, args, **options)
        self.addCleanup(run.close)
        self.addCleanup(lambda: run.process.poll() is None and (run.process.kill(), run.process.wait()))
        self.current['run'] = run
        return run

    def diagnostics(self):
        parts = []
        run, stand, workspace = (self.current.get(k) for k in ('run', 'stand', 'workspace'))
        if run:
            parts.append('--- output: %r\n--- status: %r\n--- stderr:\n%s' % (run.text(), run.status(),
                                                                          run.stderr_text()[-4000:]))
        if stand:
            parts.append('--- stand-in record:\n' + '\n'.join(map(str, stand.records()[-60:])))
        if workspace:
            parts.append('--- log:\n' + workspace.log_text()[-6000:])
        return '\n'.join(parts)

    def check_clean_log(self, workspace):
        log = workspace.log_text()
        for line in SKIPPED_SHUTDOWN:
            self.assertNotIn(line, log, self.diagnostics())

    def check_attempt_ended(self, workspace):
        """The connection attempt was called off and its thread ended before the shutdown began: the thread's
        InitIPC returned (its last line) before the main thread went on to shut the process down."""
        log = workspace.log_text()
        for line in (ATTEMPT_CALLED_OFF, ATTEMPT_FAILED, 'ConfigMain: Shutdown initiated'):
            self.assertIn(line, log, self.diagnostics())
        self.assertLess(log.index(ATTEMPT_CALLED_OFF), log.index(ATTEMPT_FAILED), self.diagnostics())
        self.assertLess(log.index(ATTEMPT_FAILED), log.index('ConfigMain: Shutdown initiated'), self.diagnostics())

    def no_connection(self, stand):
        stand.control(op='ping', id='end')
        stand.wait(kind='event', name='pong')
        self.assertEqual([], stand.events('connect'), self.diagnostics())

    def wait_connected(self, stand, timeout=30):
        try:
            return stand.wait(timeout=timeout, kind='event', name='ipc_connected')
        except AssertionError as e:
            raise AssertionError('%s\n%s' % (e, self.diagnostics()))

    def wait_output(self, run, expected, timeout):
        halyard_pty.until(lambda: expected in run.text() or run.process.poll() is not None, timeout,
                          'output %r' % expected)
        return time.monotonic()


class Refusals(ToolCase):
    """Start-ups that end before the tool connects, and the handshakes the service refuses."""

    def test_service_not_running(self):
        for case, scenario, found in (('no pid file', None, 'No such file or directory'),
                                      ('pid file not locked', {'runtime_unlocked': True}, 'no process holds a lock on it'),
                                      ('pid file with pid 0', {'runtime_pid': 0}, 'it holds no process id')):
            with self.subTest(case):
                workspace = self.workspace()
                stand = self.stand_in(workspace, **scenario) if scenario is not None else None
                run = self.start(workspace)
                status = run.wait(30)
                self.assertEqual((NOT_RUNNING_TEXT, 1), (run.text(), status), self.diagnostics())
                self.assertEqual(NOT_RUNNING % found, run.stderr_text(), self.diagnostics())
                self.assertIn('Configuration: Daemon not running', workspace.log_text(), self.diagnostics())
                if stand:
                    self.no_connection(stand)
                self.check_clean_log(workspace)

    def test_not_root_is_refused_before_anything_else(self):
        # Neither the log (set up before the language files) nor the language files are reached: the
        # log folder is open to the user here, so a later check would leave a log file behind.
        if not halyard_pty.nobody_is_mapped():
            self.skipTest('user 65534 does not exist in this user namespace')
        for language in (True, False):
            with self.subTest(language_files=language):
                workspace = self.workspace(language=language)
                os.chmod(workspace.log, 0o777)
                stand = self.stand_in(workspace)
                run = self.start(workspace, as_nobody=True)
                status = run.wait(30)
                self.assertEqual((b'', 1), (run.text(), status), self.diagnostics())
                self.assertEqual('halyard: must be run as root\n', run.stderr_text(), self.diagnostics())
                self.assertEqual([], workspace.log_files(), self.diagnostics())
                self.no_connection(stand)

    def test_no_language_files(self):
        workspace = self.workspace(language=False)
        stand = self.stand_in(workspace)
        run = self.start(workspace)
        status = run.wait(30)
        self.assertEqual((b'', 1), (run.text(), status), self.diagnostics())
        self.assertIn('Failed to load resources.', workspace.log_text(), self.diagnostics())
        # The cause, with every folder searched, on standard error; the same line in the log.
        stderr = run.stderr_text()
        line = 'halyard: cannot load the language resources (QXResource_en.so or QXResource.so'
        self.assertTrue(stderr.startswith(line), self.diagnostics())
        for folder in (workspace.program_folder + '/resources/', workspace.program_folder + '/',
                       workspace.root + '/resources/'):
            self.assertIn(folder, stderr, self.diagnostics())
        self.assertIn(line[len('halyard: '):], workspace.log_text(), self.diagnostics())
        self.no_connection(stand)
        self.check_clean_log(workspace)

    def test_build_tree_layout_finds_the_language_files(self):
        # Run from the build folder: the program in its own folder, the language files built once in
        # resources/ beside it. Start-up goes on to the service check.
        workspace = self.workspace(build_tree=True)
        run = self.start(workspace)
        status = run.wait(30)
        self.assertEqual((NOT_RUNNING_TEXT, 1), (run.text(), status), self.diagnostics())
        self.assertEqual(NO_PID_FILE, run.stderr_text(), self.diagnostics())
        self.check_clean_log(workspace)

    def test_missing_log_folder_is_named(self):
        # Without its own folder the log goes to the installation's logfiles/ (where the package's link to
        # the crash dumps is), or nowhere: a root process writes no log in a folder others may write. Either
        # way standard error says so and the tool carries on.
        for case in ('no logfiles folder', 'logfiles folder'):
            with self.subTest(case):
                workspace = self.workspace(log_folder=False)
                expected = 'running without a log file'
                if case == 'logfiles folder':
                    logfiles = os.path.join(workspace.root, 'logfiles')
                    os.mkdir(logfiles, 0o700)
                    expected = 'the log goes to %s/halyard_logfile.log' % logfiles
                run = self.start(workspace)
                status = run.wait(30)
                self.assertEqual((NOT_RUNNING_TEXT, 1), (run.text(), status), self.diagnostics())
                self.assertEqual('halyard: no log folder /var/log/halyard/: %s\n%s' % (expected, NO_PID_FILE),
                                 run.stderr_text(), self.diagnostics())
                if case == 'logfiles folder':
                    with open(os.path.join(logfiles, 'halyard_logfile.log'), encoding='utf-8') as f:
                        self.assertIn('Configuration: Daemon not running', f.read(), self.diagnostics())

    def test_refused_handshake_is_reported_at_once(self):
        for mode in ('wrong_digest', 'disconnect8'):
            with self.subTest(mode):
                workspace = self.workspace()
                stand = self.stand_in(workspace, mode=mode)
                run = self.start(workspace)
                status = run.wait(30)
                self.assertEqual((UNREACHABLE, 1), (run.text(), status), self.diagnostics())
                # Well before the 15 s give-up of an unanswered challenge.
                self.assertLess(run.elapsed(), 8.0, self.diagnostics())
                self.assertTrue(stand.events('connect'), self.diagnostics())
                self.check_clean_log(workspace)

    def test_output_on_a_pipe_is_plain_lines(self):
        # Whole lines without escapes for a script or a log; the terminal's form is the other tests' business.
        workspace = self.workspace()
        self.stand_in(workspace, mode='wrong_digest')
        run = self.start(workspace, stdout_pipe=True)
        status = run.wait(30)
        self.assertEqual((b'\nT1609\n', 1), (run.text(), status), self.diagnostics())
        workspace = self.workspace()
        self.stand_in(workspace)
        run = self.start(workspace, '--license', 'show', stdout_pipe=True)
        status = run.wait(30)
        self.assertEqual(0, status, self.diagnostics())
        self.assertIn(b'T1567', run.text(), self.diagnostics())
        self.assertNotIn(b'\033', run.text(), self.diagnostics())

    def test_signal_during_the_connection_wait(self):
        # Start-up has not finished: the exit is a failure, whatever the signal asks for. The connection
        # attempt is called off and its thread joined before the tool shuts down.
        for mode, event in UNFINISHED_HANDSHAKES:
            with self.subTest(mode):
                workspace = self.workspace()
                stand = self.stand_in(workspace, mode=mode)
                run = self.start(workspace)
                stand.wait(kind='event', name=event)
                sent = time.monotonic()
                run.signal(signal.SIGINT)
                status = run.wait(30)
                self.assertEqual((b'', 1), (run.text(), status), self.diagnostics())
                self.assertLess(run.ended - sent, 5.5, self.diagnostics())
                self.check_attempt_ended(workspace)
                self.check_clean_log(workspace)

    def test_help(self):
        if not os.path.exists(HELP_GOLDEN):
            self.skipTest('no help golden file yet')
        with open(HELP_GOLDEN, 'rb') as f:
            golden = f.read()
        for option in ('-h', '--help'):
            with self.subTest(option):
                workspace = self.workspace()
                stand = self.stand_in(workspace)
                run = self.start(workspace, option)
                status = run.wait(30)
                self.assertEqual((golden, 1), (run.text(), status), self.diagnostics())
                self.assertEqual([], workspace.log_files(), self.diagnostics())
                self.no_connection(stand)


class GiveUp(ToolCase):
    def test_unfinished_handshake_gives_up_after_15_s(self):
        # An unanswered challenge; a proof taken and the announcement never answered; half of a 16 MiB
        # frame after the proof, the rest never sent.
        for mode, event in UNFINISHED_HANDSHAKES:
            with self.subTest(mode):
                workspace = self.workspace()
                stand = self.stand_in(workspace, mode=mode)
                run = self.start(workspace)
                connect = stand.wait(kind='event', name='connect', conn=1)
                stand.wait(kind='event', name=event, conn=1)
                shown = self.wait_output(run, UNREACHABLE, 30)
                status = run.wait(30)
                self.assertEqual((UNREACHABLE, 1), (run.text(), status), self.diagnostics())
                # Each bound is measured so that a busy machine can only move it the safe way. The 15 s
                # start before the first connect and end before the text is read, so the start of the run
                # is a firm lower bound. The upper one is the service's own view, from the first connect
                # to the close of the give-up; the retries alone would close the third connection at
                # about 24 s.
                self.assertGreaterEqual(shown - run.started, 15.0, self.diagnostics())
                last_close = max(r['t'] for r in stand.events('closed'))
                self.assertLessEqual(last_close - connect['t'], 16.0, self.diagnostics())
                self.check_attempt_ended(workspace)
                self.check_clean_log(workspace)


class LateSocket(ToolCase):
    def test_socket_opened_10_s_late_connects(self):
        workspace = self.workspace()
        stand = self.stand_in(workspace, listen_after=10)
        # The licence notice: a run that ends by itself once connected.
        run = self.start(workspace, '--license', 'show')
        connected = self.wait_connected(stand, timeout=40)
        status = run.wait(30)
        self.assertGreaterEqual(connected['t'], 10.0, self.diagnostics())
        self.assertNotIn(b'T1609', run.text(), self.diagnostics())
        self.assertEqual(0, status, self.diagnostics())
        self.check_clean_log(workspace)


class NormalStart(ToolCase):
    def test_handshake_in_order_then_logoff(self):
        workspace = self.workspace()
        stand = self.stand_in(workspace, keep_alive={'interval': 0})
        # The licence notice: a run that ends by itself once connected.
        run = self.start(workspace, '--license', 'show')
        status = run.wait(30)
        self.assertEqual(0, status, self.diagnostics())
        # Settings the tool queued while connecting go out between its announcement and type 60.
        frames = [f for f in stand.frames(cls=1) if f['type'] in (45, 1, 60)]
        self.assertEqual([45, 45, 1, 60], [f['type'] for f in frames[:4]], self.diagnostics())
        challenge, answer, announce = frames[0]['params'], frames[1]['params'], frames[2]['params']
        self.assertEqual(32, len(challenge['9']))
        self.assertEqual(32, len(answer['10']))
        self.assertEqual(u32_hex(TOOL), announce['2'])
        self.assertEqual([wide_hex(t) for t in ('14', '1', '75')], [announce[k] for k in ('9', '10', '11')])
        self.assertEqual(u32_hex(1337), announce['17'])
        self.assertEqual(wide_hex('T2052'), announce['6'])
        goodbye = [f for f in stand.frames(cls=1, ctype=22)]
        self.assertEqual(1, len(goodbye), self.diagnostics())
        self.assertEqual({'reason': 2, 'reason_name': 'Logoff', 'process_type': TOOL},
                         {k: goodbye[0]['decoded'][k] for k in ('reason', 'reason_name', 'process_type')})
        self.assertTrue(run.text().startswith(b'\033[2J'), self.diagnostics())
        self.check_clean_log(workspace)


def release_lines(log):
    prefix = 'ConfigMain: ReleaseGlobals: '
    return [line.split(prefix, 1)[1].strip() for line in log.splitlines() if prefix in line]


class RunningTool(ToolCase):
    """The tests' build, whose step-0 view waits for the exit request."""

    def running(self):
        """The tool at its password prompt: echo off, a read waiting."""
        workspace = self.workspace(TESTVIEW)
        stand = self.stand_in(workspace, keep_alive={'interval': 0})
        run = self.start(workspace)
        self.wait_connected(stand)
        halyard_pty.until(lambda: b'T-password' in run.text() and not run.echo(), 20, 'the password prompt')
        return workspace, stand, run

    def test_termination_signals_end_with_0_in_order(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal.Signals(number).name):
                workspace, stand, run = self.running()
                sent = time.monotonic()
                run.signal(number)
                status = run.wait(30)
                self.assertEqual(0, status, self.diagnostics())
                self.assertLessEqual(run.ended - sent, 5.5, self.diagnostics())
                self.assertTrue(run.echo(), 'the terminal was left without echo')
                goodbye = stand.frames(cls=1, ctype=22)
                self.assertEqual([(2, 'Logoff', TOOL)], [(g['decoded']['reason'], g['decoded']['reason_name'],
                                                          g['decoded']['process_type']) for g in goodbye])
                log = workspace.log_text()
                self.assertLess(log.index('ConfigMain: Shutdown initiated'), log.index('ConfigMain: Wizard shut down'))
                self.assertEqual(RELEASE_ORDER, release_lines(log), self.diagnostics())
                self.check_clean_log(workspace)

    def test_fatal_signals_end_with_128_plus_the_number(self):
        for number in (signal.SIGSEGV, signal.SIGABRT):
            with self.subTest(signal.Signals(number).name):
                workspace, stand, run = self.running()
                run.signal(number)
                self.assertEqual(128 + number, run.wait(30), self.diagnostics())
                self.assertTrue(run.echo(), 'the terminal was left without echo')

    def test_lost_link_is_told_once_while_it_is_re_established(self):
        workspace, stand, run = self.running()
        # The service goes away abortively and refuses connects for a while.
        stand.control(op='mode', mode='refuse')
        stand.control(op='close', reset=True)
        halyard_pty.until(lambda: workspace.log_text().count('GetRetryPause(): reconnecting in') >= 3, 20,
                          'three reconnects')
        stand.control(op='mode', mode='normal')
        halyard_pty.until(lambda: len(stand.events('ipc_connected')) >= 2, 20, 'the link back')
        self.wait_output(run, LINK_LOST, 10)
        self.assertEqual(1, run.text().count(b'T4374'), self.diagnostics())
        self.assertIsNone(run.process.poll(), self.diagnostics())
        run.signal(signal.SIGTERM)
        self.assertEqual(0, run.wait(30), self.diagnostics())

    def test_sigpipe_is_ignored(self):
        workspace, stand, run = self.running()
        run.send_keys(b'secret\n')
        halyard_pty.until(lambda: 'TestStepView: waiting for the exit request' in workspace.log_text(), 20,
                          'the wizard past its prompt')
        self.assertNotIn(b'secret', run.text())
        run.signal(signal.SIGPIPE)
        # The tool still answers a wake-up sent after the signal.
        stand.control(op='send', **{'class': 13, 'type': 5, 'params': {'1': u32_hex(0x7123)}})
        stand.wait(kind='frame', type=70)
        self.assertIsNone(run.process.poll(), self.diagnostics())
        run.signal(signal.SIGTERM)
        self.assertEqual(0, run.wait(30), self.diagnostics())


class Floods(ToolCase):
    """A peer that floods the running tool (the tests' build, waiting at its prompt) once the link is up."""

    def running(self, flood):
        workspace = self.workspace(TESTVIEW)
        stand = self.stand_in(workspace, keep_alive={'interval': 0}, flood=flood)
        run = self.start(workspace)
        self.wait_connected(stand)
        return workspace, stand, run

    def lines_with(self, log, text):
        return [line for line in log.splitlines() if text in line]

    def test_announcements_never_read_make_the_tool_rebuild_the_link_with_a_short_log(self):
        # Each announcement is answered; unread, the answers pile up until the tool drops the link at
        # its outgoing bound, and rebuilds it, again and again.
        workspace, stand, run = self.running({'kind': 'initipc', 'process_type': 8})
        halyard_pty.until(lambda: len(stand.events('ipc_connected')) >= 3, 120, 'two rebuilt links')
        self.assertIsNone(run.process.poll(), self.diagnostics())
        run.signal(signal.SIGTERM)
        self.assertEqual(0, run.wait(30), self.diagnostics())
        ended = [r for r in stand.events('flood_ended') if r['detail'].startswith('closed')]
        self.assertGreaterEqual(len(ended), 2, self.diagnostics())
        # Each dropped link carried more announcements than the tool keeps answers for.
        for record in ended[:2]:
            self.assertGreater(record['frames'], MAX_OUTGOING_FRAMES, self.diagnostics())
        # The goodbye waits behind the answers the peer never reads, so the link is still there when the
        # IPC object goes (its destructor says so): not checked here.
        self.check_folded(workspace.log_text(), 'Received Control_InitIPC processtype=8', run.elapsed())
        self.assertLess(len(workspace.log_text()), 256 * 1024, self.diagnostics())

    def check_folded(self, log, text, elapsed):
        """The line once whole, then one line per interval of 60 s and the last at the exit, each with the
        number of the lines folded before it: not a line per command."""
        # An error line carries the error number its call found, whatever it was.
        errno = r'(, Errorcode=\d+)?$'
        lines = self.lines_with(log, text)
        self.assertTrue(lines, self.diagnostics())
        self.assertRegex(lines[0], re.escape(text) + errno)
        self.assertLessEqual(len(lines), 2 + int(elapsed // 60), self.diagnostics())
        self.assertGreaterEqual(len(lines), 2, self.diagnostics())
        for line in lines[1:]:
            self.assertRegex(line, re.escape(text) + r' \(\d+ more times since\)' + errno)
        return lines

    def test_unhandled_commands_are_logged_once_with_their_count(self):
        count = 50000
        workspace, stand, run = self.running({'kind': 'unhandled', 'class': 1, 'type': 200, 'frames': count})
        stand.wait(timeout=60, kind='event', name='flood_ended', detail='bound')
        # Commands are handled in order: the wake-up's answer comes after the whole flood was.
        stand.control(op='send', **{'class': 13, 'type': 5, 'params': {'1': u32_hex(0x7124)}})
        halyard_pty.until(lambda: [f for f in stand.frames(cls=1, ctype=70) if f['params'].get('1') ==
                                   u32_hex(0x7124)], 60, 'the answer to the wake-up')
        self.assertLess(len(workspace.log_text()), 64 * 1024, self.diagnostics())
        run.signal(signal.SIGTERM)
        self.assertEqual(0, run.wait(30), self.diagnostics())
        text = 'InterProcessBase::ProcessControlCommand Command 200 not handled'
        told = self.check_folded(workspace.log_text(), text, run.elapsed())
        # Every command counted: each told line stands for itself and the number it names.
        folded = sum(1 + int(re.search(r'\((\d+) more', line).group(1)) for line in told[1:])
        self.assertEqual(count, 1 + folded, self.diagnostics())
        self.check_clean_log(workspace)


def measure(times=5):
    """Start-to-handshake (the tool started until the service sees Control_IPC_Connected) and
    SIGINT-to-exit of the running tool, median of `times` runs each."""
    case = RunningTool('test_sigpipe_is_ignored')
    case.setUp()
    handshakes, exits = [], []
    try:
        for _ in range(times):
            workspace = halyard_pty.Workspace(TESTVIEW, MARKERS)
            stand = workspace.start_stand_in(dict(AUTH, keep_alive={'interval': 0}))
            try:
                run = halyard_pty.ToolRun(workspace)
                connected = stand.wait(timeout=30, kind='event', name='ipc_connected')
                handshakes.append(stand.our_time(connected) - run.started)
                halyard_pty.until(lambda: b'T-password' in run.text() and not run.echo(), 20, 'the prompt')
                sent = time.monotonic()
                run.signal(signal.SIGINT)
                assert run.wait(30) == 0
                exits.append(run.ended - sent)
            finally:
                run.close()
                stand.stop()
                workspace.remove()
    finally:
        case.doCleanups()
    print('start-to-handshake: median %.3f s of %s' % (statistics.median(handshakes),
                                                      ', '.join('%.3f' % v for v in handshakes)))
    print('SIGINT-to-exit:     median %.3f s of %s' % (statistics.median(exits), ', '.join('%.3f' % v for v in exits)))


if __name__ == '__main__':
    if '--measure' in sys.argv:
        measure()
    else:
        unittest.main()
