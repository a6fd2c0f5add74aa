"""halyard's road in a terminal: the run with no options from the licence to monitoring, its variants and its
behaviour at the edges (end of input, a slow second factor, hostile names, Ctrl-C). Each run has its own mount
namespace, folders, host name and stand-in (tests/peers/halyard_pty.py) with a scenario of scenarios/ (see
road_scenarios.py); the texts are id markers "T<id>(arguments)".

  python3 ../../peers/root_unittest.py halyard_road_test.<Group>    (as root, or under unshare -r)
  python3 halyard_road_test.py --measure      wall time, CPU seconds and peak RSS of the road (/usr/bin/time -v)
"""
import os
import re
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get('QX_SOURCE_DIR') or os.path.abspath(os.path.join(HERE, '../../..'))
sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests', 'peers'))
sys.path.insert(0, HERE)

import halyard_pty  # noqa: E402
import road_scenarios  # noqa: E402

HALYARD = os.environ.get('QX_HALYARD', '')
MARKERS = os.environ.get('QX_ROAD_MARKER_LANGUAGE', '')
AUTH = {'verification_value': os.environ.get('QX_IPC_VERIFICATION_VALUE_HEX', '00' * 16),
        'answer_value': os.environ.get('QX_IPC_ANSWER_VALUE_HEX', '00' * 16)}

BOLD, INVERSE, OFF = b'\033[1m', b'\033[7m', b'\033[0m'
ASSIGNED = BOLD + b'*** T1571 ***' + OFF
NOT_OWNER = BOLD + b'*** T1595 ***' + OFF
ABORTED = b'T1584(T170)'
LINK_LOST = b'T4374'
ACCOUNT, NAME, MARROCK = 4711, 'ann@example.test', 123456789
CODE_123456 = '40e20100'


def wide_hex(text):
    return (text.encode('utf-16-le') + b'\0\0').hex()


class Drive:
    """Answers the tool's prompts as they appear: {marker: [answer, ...]}; an answer is a text (typed with
    Enter), raw bytes, or (seconds, text) typed that long after the prompt appeared. The password prompt is
    answered only once the terminal no longer echoes."""

    def __init__(self, run, answers, secret_prompts=(b'T3993',)):
        self.run = run
        self.queues = {marker: list(items) for marker, items in answers.items()}
        self.answered = {marker: 0 for marker in answers}
        self.secret_prompts = secret_prompts
        self.pending = []   # (time, marker, bytes)
        self.unanswered = []

    def keys(self, answer):
        return answer if isinstance(answer, bytes) else (answer + '\r').encode('utf-8')

    def step(self):
        text = self.run.text()
        now = time.monotonic()
        for marker, queue in self.queues.items():
            if text.count(marker) <= self.answered[marker]:
                continue
            if marker in self.secret_prompts and self.run.echo():
                continue  # not reading yet: typing now would show the password
            self.answered[marker] += 1
            if not queue:
                self.unanswered.append(marker)
                continue
            answer = queue.pop(0)
            if isinstance(answer, tuple):
                self.pending.append((now + answer[0], marker, self.keys(answer[1])))
            else:
                self.run.send_keys(self.keys(answer))
        for item in [p for p in self.pending if p[0] <= now]:
            self.pending.remove(item)
            self.run.send_keys(item[2])

    def until_exit(self, timeout):
        deadline = time.monotonic() + timeout
        while self.run.process.poll() is None:
            if time.monotonic() > deadline:
                raise AssertionError('the tool did not end within %.0f s' % timeout)
            try:
                self.step()
            except OSError:
                break
            time.sleep(0.01)
        return self.run.wait(10)


class RoadCase(unittest.TestCase):
    needs_root = True

    def setUp(self):
        if self.needs_root:
            if os.geteuid() != 0:
                self.skipTest('the runs need root for their private mount and host-name namespaces '
                              '(tests/peers/root_unittest.py)')
            for path in (HALYARD, MARKERS):
                if not path or not os.path.exists(path):
                    self.skipTest('built programs not given (QX_HALYARD, QX_ROAD_MARKER_LANGUAGE)')
        self.current = {}

    def start(self, name, *args, changes=None, stdin_bytes=None):
        workspace = halyard_pty.Workspace(HALYARD, MARKERS, prefix='halyard-road-')
        self.addCleanup(workspace.remove)
        scenario = road_scenarios.load(name, os.path.join(workspace.lib, 'global.conf'), workspace.run)
        scenario = road_scenarios.merged(scenario, changes or {})
        self.scenario = scenario
        stand = workspace.start_stand_in(dict(AUTH, **scenario))
        self.addCleanup(stand.stop)
        run = halyard_pty.ToolRun(workspace, args, hostname=scenario.get('host_name'), stdin_bytes=stdin_bytes)
        self.addCleanup(run.close)
        self.addCleanup(lambda: run.process.poll() is None and (run.process.kill(), run.process.wait()))
        self.current = {'workspace': workspace, 'stand': stand, 'run': run, 'name': name}
        return workspace, stand, run

    def answers(self, **changes):
        """The answers of the road with no options, changed where given (marker text -> list)."""
        out = {b'T1566': ['YES'], b'T3992': [NAME], b'T3993': [self.scenario['password']],
               b'T1618': ['abc'], b'T1619': ['', '99999999999', self.scenario['tfa_code']],
               b'T1579(': ['yes']}
        out.update({k.encode(): v for k, v in changes.items()})
        return out

    def drive(self, run, answers, timeout=60):
        drive = Drive(run, answers)
        try:
            status = drive.until_exit(timeout)
        except AssertionError as e:
            raise AssertionError('%s\n%s' % (e, self.diagnostics()))
        sys.stderr.write('\n  run %s: exit %s in %.2f s\n' % (self.current.get('name'), status, run.elapsed()))
        return status, drive

    def diagnostics(self):
        run, stand, workspace = (self.current.get(k) for k in ('run', 'stand', 'workspace'))
        parts = []
        if run:
            parts.append('--- output: %r\n--- status: %r\n--- stderr:\n%s' % (
                run.text()[-3000:], run.status(), run.stderr_text()[-3000:]))
        if stand:
            lines = [r for r in stand.records() if r['kind'] != 'control'][-50:]
            parts.append('--- stand-in record:\n' + '\n'.join(str(r)[:400] for r in lines))
        if workspace:
            parts.append('--- log:\n' + workspace.log_text()[-5000:])
        return '\n'.join(parts)

    def check(self, condition, what):
        if not condition:
            self.fail('%s\n%s' % (what, self.diagnostics()))

    # ---- what the stand-in got ----------------------------------------------------------------------------------
    @staticmethod
    def writes(stand):
        """The settings the tool wrote, (name, value) in arrival order."""
        return [(f['decoded'].get('name'), f['decoded'].get('value')) for f in stand.frames(1, 3)
                if 'decoded' in f and '2' in f['params']]

    @staticmethod
    def functions(stand):
        return [f['decoded'] for f in stand.frames(1, 71) if 'decoded' in f]

    @staticmethod
    def login_steps(stand):
        return [f for f in stand.frames(3, 4)]

    @staticmethod
    def events(stand, name):
        return stand.events(name)

    def settle(self, stand):
        stand.control(op='ping', id='settled')
        stand.wait(kind='event', name='pong', detail='settled')

    def check_status(self, status, expected):
        self.check(status == expected, 'exit status %r, expected %r' % (status, expected))

    def check_shown(self, run, text):
        self.check(text in run.text(), 'not shown: %r' % text)

    def check_not_shown(self, run, text):
        self.check(text not in run.text(), 'shown: %r' % text)

    def check_no_assignment(self, stand):
        self.settle(stand)
        self.check([] == self.events(stand, 'pl_add_buddy'), 'add-buddy sent')
        self.check([] == [d for d in self.functions(stand) if d['fn'] == 2], 'assignment (fn 2) sent')

    def check_secret_kept(self, workspace, stand, run, password):
        """The password in no byte the service got (UTF-8, UTF-16LE), no log line, not on the screen."""
        forms = [password.encode('utf-8'), password.encode('utf-16-le')]
        for record in stand.records():
            if record['kind'] != 'frame':
                continue
            blob = ' '.join(list(record['params'].values()) + [record.get('raw', '')])
            for form in forms:
                self.check(form.hex() not in blob, 'password bytes in %s' % str(record)[:300])
        log = workspace.log_text().encode('utf-8')
        screen = run.text()
        for form in forms:
            self.check(form not in log, 'password in the log')
            self.check(form not in screen, 'password on the screen')


class Scenarios(RoadCase):
    """The scenario files load and the stand-in takes each of them without a complaint (no root needed)."""
    needs_root = False

    def test_every_scenario_starts_the_stand_in(self):
        import tempfile
        import shutil
        for name in road_scenarios.names():
            with self.subTest(name):
                folder = tempfile.mkdtemp(prefix='road-scenario-')
                self.addCleanup(shutil.rmtree, folder, True)
                scenario = road_scenarios.load(name, os.path.join(folder, 'global.conf'), folder)
                stand = halyard_pty.StandIn(dict(AUTH, **scenario), os.path.join(folder, 'service'))
                self.addCleanup(stand.stop)
                stand.control(op='ping', id='up')
                stand.wait(kind='event', name='pong')
                problems = [r for r in stand.records() if r.get('name') in ('control_error', 'stand_in_error')]
                self.assertEqual([], problems)
                self.assertTrue(os.path.exists(os.path.join(folder, 'global.conf')))


class Road(RoadCase):
    """The road with no options, start to end."""

    def test_the_whole_road(self):
        workspace, stand, run = self.start('road')
        status, drive = self.drive(run, self.answers())
        self.check_status(status, 0)
        screen = run.text()
        # Licence: asked with the yes and no words, accepted in capitals, the write seen.
        self.check_shown(run, b'T1566(yes, no)')
        writes = self.writes(stand)
        self.check(('EulaAccepted', True) in writes, 'no licence write: %r' % writes)
        # The service keeps the licence setting: the write goes to it (type 1) with the value it replaces.
        licence = [f for f in stand.frames(1, 3) if f.get('decoded', {}).get('name') == 'EulaAccepted']
        self.check(licence and licence[0].get('to') == 1 and licence[0]['decoded'].get('previous') is False,
                   'licence write %r' % licence[:1])
        # The spinner waits for the service's sign-in and redraws one line in place.
        self.check_shown(run, b'T175')
        spinner = screen[screen.find(b'T175'):screen.find(b'T1623')]
        self.check(spinner.count(b'\n') <= 3, 'the spinner scrolls: %d line ends' % spinner.count(b'\n'))
        # Sign-in: heading, name, password without echo, the request's fields.
        self.check_shown(run, INVERSE + b'T1623')
        step1 = [f for f in self.login_steps(stand) if f['params'].get('201') == '01']
        self.check(step1, 'no login request')
        params = step1[0]['params']
        self.check(params.get('4') in (wide_hex(NAME), NAME.encode('utf-16-le').hex()), 'name %r' % params.get('4'))
        self.check('200' in params and params.get('16') == MARROCK.to_bytes(4, 'little').hex(), 'A or Marrock ID')
        self.check(params.get('54') in (wide_hex('en'), 'en'.encode('utf-16-le').hex()), 'language %r' % params.get('54'))
        # Second factor: three wrong forms asked again, the code sent as a number.
        self.check(screen.count(b'T1619') == 3, 'T1619 %d times' % screen.count(b'T1619'))
        step6 = [f for f in self.login_steps(stand) if f['params'].get('201') == '06']
        self.check(len(step6) == 1 and step6[0]['params'].get('212') == CODE_123456, 'step 6: %r' % step6)
        # The question: machine, the own unshared group, the account, yes, no and the default.
        question = re.search(rb'T1579\(([^)]*)\)', screen)
        self.check(question, 'no assignment question')
        parts = question.group(1).split(b', ')
        self.check(parts == [b'edge-01', b'Edge Devices', b'Ann Example', b'yes', b'no', b'[no] '],
                   'question %r' % question.group(0))
        # Add-buddy in group 9 with the host name, fn 2 with the new computer, the had-connection change.
        added = self.events(stand, 'pl_add_buddy')
        self.check(added and added[0]['group'] == 9 and added[0]['alias'] == 'edge-01', 'add-buddy %r' % added)
        assign = [s for s in self.events(stand, 'md_step') if s['step'] == 'assign_local']
        self.check(assign and assign[0]['computer'] == 1000 and assign[0]['account_ok'], 'fn 2 %r' % assign)
        self.check([s for s in self.events(stand, 'md_step') if s['step'] == 'had_connection'], 'no had-connection')
        # Assigned, then always online and monitoring, in that order.
        self.check_shown(run, ASSIGNED)
        names = [n for n, v in writes if v is True and n in ('Always_Online', 'IoTMonitorEnabled')]
        self.check(names == ['Always_Online', 'IoTMonitorEnabled'], 'writes %r' % writes)
        self.check_secret_kept(workspace, stand, run, self.scenario['password'])
        self.check(drive.unanswered == [], 'prompts asked more often than expected: %r' % drive.unanswered)

    def test_licence_declined_assigns_nothing(self):
        workspace, stand, run = self.start('eula_declined')
        status, _ = self.drive(run, self.answers(T1566=['no']))
        self.check_status(status, 0)
        self.check_not_shown(run, b'T1623')
        self.check(('EulaAccepted', True) not in self.writes(stand), 'licence written')
        self.check_no_assignment(stand)

    def test_other_answers_ask_the_licence_again(self):
        workspace, stand, run = self.start('eula_declined')
        status, _ = self.drive(run, self.answers(T1566=['', 'maybe', 'no']))
        self.check_status(status, 0)
        self.check(run.text().count(b'T1566(') == 3, 'asked %d times' % run.text().count(b'T1566('))


class Owner(RoadCase):
    """A device that is managed already."""

    def test_kept_owner(self):
        workspace, stand, run = self.start('owner_fleet_ops')
        status, _ = self.drive(run, self.answers(T1621=[''], T1622=['']))
        self.check_status(status, 0)
        self.check_shown(run, b'T1586(Fleet Ops)')
        self.check_not_shown(run, b'T1622(')
        self.check_not_shown(run, b'T1623')
        self.check(self.login_steps(stand) == [], 'logged in')
        self.check(('Always_Online', True) in self.writes(stand), 'no always-online write')

    def test_owner_right_missing_is_asked_for(self):
        workspace, stand, run = self.start('owner_right_missing')
        status, _ = self.drive(run, self.answers(T1621=[''], T1622=['']))
        self.check_shown(run, b'T1622(')
        pairs = self.events(stand, 'road_value_pair')
        self.check(pairs and (pairs[0]['p2'], pairs[0]['p3']) == (2, 2), 'fn 7: %r' % pairs)
        self.check_status(status, 0)

    def test_reassignment_removes_the_managers_first(self):
        workspace, stand, run = self.start('reassign')
        status, _ = self.drive(run, self.answers(T1621=['yes']))
        fns = [d['fn'] for d in self.functions(stand) if d['fn'] in (2, 8)]
        self.check(fns[:2] == [8, 2], 'functions %r' % fns)
        self.check_shown(run, ASSIGNED)
        self.check_status(status, 0)

    def test_prevented_removal(self):
        workspace, stand, run = self.start('prevent_removal')
        status, _ = self.drive(run, self.answers(T1621=['yes']))
        self.check_shown(run, b'T1632')
        self.check_status(status, 1)
        self.check([d for d in self.functions(stand) if d['fn'] in (2, 8)] == [], 'managers changed')


class Assignment(RoadCase):
    """Variants of the assignment."""

    def test_local_host_name_gives_the_marrock_id_as_alias(self):
        workspace, stand, run = self.start('localhost')
        status, _ = self.drive(run, self.answers())
        added = self.events(stand, 'pl_add_buddy')
        self.check(added and added[0]['alias'] == str(MARROCK), 'add-buddy %r' % added)
        self.check_status(status, 0)

    def test_no_unshared_group(self):
        workspace, stand, run = self.start('no_unshared_group')
        status, _ = self.drive(run, self.answers())
        self.check_shown(run, b'T1578')
        self.check_status(status, 1)
        self.check('Configuration: No groups (or no unshared group) found' in workspace.log_text(), 'log line')
        self.check_no_assignment(stand)

    def test_failed_computer_creation_stops_at_once(self):
        workspace, stand, run = self.start('computer_refused')
        status, _ = self.drive(run, self.answers())
        added = self.events(stand, 'pl_add_buddy')
        self.check(added, 'no add-buddy')
        self.check(status not in (0, None), 'exit status %r' % status)
        ended = run.ended - stand.our_time(added[0])
        self.check(ended < 5, 'ended %.1f s after the refused add-buddy' % ended)
        self.check([d for d in self.functions(stand) if d['fn'] == 2] == [], 'fn 2 sent')

    def test_names_are_neither_formats_nor_escapes(self):
        workspace, stand, run = self.start('hostile_names')
        status, _ = self.drive(run, self.answers(**{'T1579(': ['no']}))
        screen = run.text()
        at = screen.find(b'T1579(')
        self.check(at >= 0, 'no question')
        line = screen[at:screen.find(b'\n', at) if screen.find(b'\n', at) > 0 else len(screen)]
        self.check(line.startswith(b'T1579(edge-01, 50% %1% %2% '), 'question %r' % line)
        self.check(b'Ann %1% ' in line and b'pwned' in line and b'\x1b]0;' not in line, 'display name %r' % line)
        self.check(b'\x1b[2J' not in line and b'\x07' not in line and b'\x1b[31m' not in line, 'raw: %r' % line)
        self.check(b'\x1b[2J' not in screen[at:], 'an escape from a name reached the terminal')
        # Declined: not assigned, which is no failure.
        self.check_shown(run, b'T1570')
        self.check_status(status, 0)
        self.check_no_assignment(stand)


class AssignmentEnds(RoadCase):
    """Assignments that end in a failure or an abort after the service answered (the slower ones)."""

    def test_refused_assignment(self):
        workspace, stand, run = self.start('assign_refused')
        status, _ = self.drive(run, self.answers())
        self.check_shown(run, b'T1588(T170)')
        self.check_status(status, 1)
        self.check('Configuration: new manager registration unsuccessful' in workspace.log_text(), 'log line')

    def test_no_marrock_id(self):
        workspace, stand, run = self.start('marrock_zero')
        status, _ = self.drive(run, self.answers())
        self.check_shown(run, ABORTED)
        self.check_status(status, 2)
        self.check_no_assignment(stand)

    def test_another_owner_after_the_assignment(self):
        workspace, stand, run = self.start('other_owner')
        status, _ = self.drive(run, self.answers())
        self.check_shown(run, NOT_OWNER)
        self.check_status(status, 2)
        self.check(('IoTMonitorEnabled', True) not in self.writes(stand), 'monitoring written')


class Login(RoadCase):
    """The sign-in's answers."""

    def test_wrong_credentials_ask_both_again(self):
        workspace, stand, run = self.start('login_error_87')
        status, _ = self.drive(run, self.answers(T3992=[NAME, NAME], T3993=[self.scenario['password']] * 2))
        self.check_shown(run, b'T3994')
        self.check(run.text().count(b'T3992') == 2 and run.text().count(b'T3993') == 2, 'prompts not repeated')
        self.check_status(status, 0)

    def test_error_with_a_server_text(self):
        # A code the account knows is shown with the account's own text for it;
        # another code with the server's text.
        for scenario, shown in (('login_error_24', b'T1575(T580)'), ('login_error_text', b'T1575(X)')):
            with self.subTest(scenario=scenario):
                workspace, stand, run = self.start(scenario)
                status, _ = self.drive(run, self.answers(T3992=[NAME, NAME], T3993=[self.scenario['password']] * 2))
                self.check_shown(run, shown)
                self.check_status(status, 0)


class SlowLogin(RoadCase):
    """The 30 s of the sign-in."""

    def test_unanswered_login_times_out(self):
        workspace, stand, run = self.start('login_silent')
        status, _ = self.drive(run, self.answers(), timeout=90)
        self.check_status(status, 1)
        self.check(25 <= run.elapsed() <= 60, 'ended after %.1f s' % run.elapsed())
        # A time-out of the sign-in is told as such, not as a service that is not signed in.
        self.check_not_shown(run, b'T2778')
        self.check_no_assignment(stand)

    def test_second_factor_typed_late_is_not_cut_off(self):
        workspace, stand, run = self.start('road')
        status, _ = self.drive(run, self.answers(T1618=[(32, self.scenario['tfa_code'])], T1619=[]), timeout=120)
        self.check_shown(run, ASSIGNED)
        self.check_status(status, 0)


class Robustness(RoadCase):
    """End of input, piped input, Ctrl-C and a service that restarts, at the prompts."""

    def test_orderly_close_at_the_licence_prompt_is_recovered(self):
        # A service that restarts closes the link in order: the tool says so once, reconnects, and the licence
        # typed once the link is back goes out on the new link; the road goes on to the end.
        workspace, stand, run = self.start('road')
        answers = self.answers()
        licence = answers.pop(b'T1566')
        drive = Drive(run, answers)
        halyard_pty.until(lambda: (drive.step(), b'T1566(' in run.text() or run.process.poll() is not None)[1], 30,
                          'the licence prompt')
        stand.control(op='close')
        halyard_pty.until(lambda: len(stand.events('ipc_connected')) >= 2 or run.process.poll() is not None, 30,
                          'the link back')
        halyard_pty.until(lambda: LINK_LOST in run.text() or run.process.poll() is not None, 10, 'the loss told')
        run.send_keys((licence[0] + '\r').encode())
        status, _ = self.drive(run, answers)
        self.check_status(status, 0)
        self.check_shown(run, ASSIGNED)
        self.check(run.text().count(LINK_LOST) == 1, 'the loss told %d times' % run.text().count(LINK_LOST))
        second = stand.events('ipc_connected')[1]['conn']
        written = [f for f in stand.frames(1, 3) if f.get('decoded', {}).get('name') == 'EulaAccepted'
                   and '2' in f['params']]
        self.check([f['conn'] for f in written] == [second], 'licence writes on connections %r, the link back is %r'
                   % ([f['conn'] for f in written], second))

    def test_end_of_input_at_a_prompt_cancels(self):
        for marker in ('T1566', 'T3992', 'T3993'):
            with self.subTest(marker):
                workspace, stand, run = self.start('road')
                answers = self.answers(**{marker: [b'\x04']})
                if marker == 'T3993':
                    answers[b'T3993'] = [b'\x04']
                status, _ = self.drive(run, answers)
                self.check_shown(run, ABORTED)
                self.check_status(status, 2)
                self.check([f for f in self.login_steps(stand) if f['params'].get('4') in
                            (wide_hex(''), '0000', None)] == [], 'login with empty credentials')
                self.check(run.echo(), 'echo left off')

    def test_piped_input_cancels_at_its_end(self):
        workspace, stand, run = self.start('road', stdin_bytes=b'YES\n' + NAME.encode() + b'\n')
        status, _ = self.drive(run, {})
        self.check_shown(run, ABORTED)
        self.check_status(status, 2)
        self.check(self.login_steps(stand) == [], 'logged in with piped input')

    def test_piped_over_long_lines_are_each_refused(self):
        # Each line over the limit is refused on the terminal and the licence asked again, so the tool writes
        # while it still has input to take: 4,000 refusals are far more than a terminal holds unread (about
        # 20 KB), and the run must neither stall on its terminal nor lose a line.
        count = 4000
        workspace, stand, run = self.start('eula_declined', stdin_bytes=(b'y' * 4096 + b'\n') * count + b'no\n')
        status, _ = self.drive(run, {}, timeout=90)
        self.check_status(status, 0)
        screen = run.text()
        self.check(screen.count(b'T4390(4095)') == count, 'refused %d times' % screen.count(b'T4390(4095)'))
        self.check(screen.count(b'T1566(') == count + 1, 'asked %d times' % screen.count(b'T1566('))
        self.check(('EulaAccepted', True) not in self.writes(stand), 'licence written')
        self.check_no_assignment(stand)

    def test_ctrl_c_at_a_prompt(self):
        # At the password prompt, where the terminal does not echo: the echo must come back.
        workspace, stand, run = self.start('road')
        drive = Drive(run, self.answers(T3993=[]))
        halyard_pty.until(lambda: (drive.step(), (b'T3993' in run.text() and not run.echo())
                                   or run.process.poll() is not None)[1], 30, 'the password prompt')
        run.send_keys(b'\x03')
        sent = time.monotonic()
        status = run.wait(10)
        # Promptly: well inside the shortest of the tool's own waits (5 s), with
        # room for a sanitizer build's exit on a loaded machine.
        self.check(run.ended - sent < 3.0, 'ended %.2f s after Ctrl-C' % (run.ended - sent))
        self.check_status(status, 0)
        self.check(run.echo(), 'echo left off')
        self.check(self.login_steps(stand) == [], 'signed in after Ctrl-C')


def measure():
    """The road with instant answers: wall time, halyard's CPU seconds and peak RSS (/usr/bin/time -v)."""
    if os.geteuid() != 0 or not (HALYARD and MARKERS):
        sys.exit('needs root, QX_HALYARD and QX_ROAD_MARKER_LANGUAGE')
    case = Road('test_the_whole_road')
    case.setUp()
    workspace = halyard_pty.Workspace(HALYARD, MARKERS, prefix='halyard-road-')
    try:
        # The program stays where its language files are; a wrapper in front of it runs it under time.
        report = os.path.join(workspace.root, 'time.txt')
        wrapper = os.path.join(workspace.program_folder, 'timed')
        with open(wrapper, 'w') as f:
            f.write('#!/bin/sh\nexec /usr/bin/time -v -o %s %s "$@"\n' % (report, workspace.program))
        os.chmod(wrapper, 0o755)
        workspace.program = wrapper
        scenario = road_scenarios.load('road', os.path.join(workspace.lib, 'global.conf'), workspace.run)
        scenario['road']['logged_in_after_ms'] = 0
        case.scenario = scenario
        stand = workspace.start_stand_in(dict(AUTH, **scenario))
        run = halyard_pty.ToolRun(workspace, (), hostname=scenario['host_name'])
        answers = case.answers(T1618=[scenario['tfa_code']], T1619=[])
        status = Drive(run, answers).until_exit(60)
        stand.stop()
        run.close()
        with open(report) as f:
            fields = dict(re.findall(r'^\s*([^:]+):\s*(.*)$', f.read(), re.M))
        cpu = float(fields['User time (seconds)']) + float(fields['System time (seconds)'])
        print('exit %s; wall %.2f s (start to exit on the terminal); CPU %.2f s; peak RSS %s kB'
              % (status, run.elapsed(), cpu, fields['Maximum resident set size (kbytes)']))
    finally:
        workspace.remove()


if __name__ == '__main__':
    if '--measure' in sys.argv:
        measure()
    else:
        unittest.main()
