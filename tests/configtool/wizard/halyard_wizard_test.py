"""halyard's option runs from outside, on a pseudo terminal against the stand-in device service (see
tests/peers/halyard_pty.py): the licence options, the monitoring and microservice switches, a device that
is not managed, the wait for the service's sign-in. The texts are the marker language's "T<id>".

  python3 ../../peers/root_unittest.py halyard_wizard_test.<Group>    (as root, or under unshare -r)
"""
import os
import sys
import unittest

SOURCE_DIR = os.environ.get('QX_SOURCE_DIR') or os.path.abspath(os.path.join(os.path.dirname(__file__), '../../..'))
sys.path.insert(0, os.path.join(SOURCE_DIR, 'tests', 'peers'))

import halyard_pty  # noqa: E402

HALYARD = os.environ.get('QX_HALYARD', '')
MARKERS = os.environ.get('QX_MARKER_LANGUAGE', '')
AUTH = {'verification_value': os.environ.get('QX_IPC_VERIFICATION_VALUE_HEX', '00' * 16),
        'answer_value': os.environ.get('QX_IPC_ANSWER_VALUE_HEX', '00' * 16)}
BOOL_FLAGS = (0x1000000000).to_bytes(8, 'little').hex()


def bold_line(text):
    return b'\033[1m' + text + b'\033[0m\n'


def wide_hex(text):
    return (text.encode('utf-16-le') + b'\0\0').hex()


def setting_push(name, value):
    """A boolean setting of the service, as the router sends it to the tool."""
    return {'class': 1, 'type': 3, 'params': {'1': wide_hex(name), '2': '01' if value else '00', '5': BOOL_FLAGS,
                                              '243': (1).to_bytes(4, 'little').hex(),
                                              '253': (0x100000).to_bytes(4, 'little').hex()}}



def stand_in_road(road):
    """The stand-in's road reactions for these runs: a write or a switch is
    reported back only where a test asks ({"after": s, "report": "same" |
    "opposite" | "never"}), so that an unconfirmed change is the default."""
    def rule(given):
        return {'do': {'same': 'echo', 'opposite': 'opposite', 'never': 'never'}[given.get('report', 'same')],
                'delay_ms': int(round(float(given.get('after', 0)) * 1000))}
    echo = {'EulaAccepted': {'do': 'never'}, 'IoTMonitorEnabled': {'do': 'never'}}
    echo.update({name: rule(given) for name, given in (road.get('echo') or {}).items()})
    switches = rule(road['switches']) if 'switches' in road else {'do': 'never'}
    return {'echo': echo, 'switches': switches}

class WizardCase(unittest.TestCase):
    """One run of the tool against a stand-in whose machine settings say: licence accepted, device
    managed, service signed in (unless the test says otherwise)."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest('the runs need root for their private mount namespaces (tests/peers/root_unittest.py)')
        for path in (HALYARD, MARKERS):
            if not path or not os.path.exists(path):
                self.skipTest('built programs not given (QX_HALYARD, QX_MARKER_LANGUAGE)')
        self.current = {}

    def run_tool(self, args, settings=None, road=None, signed_in=True, timeout=20):
        run, stand = self.start_tool(args, settings, road, signed_in)
        return run, stand, run.wait(timeout)

    def start_tool(self, args, settings=None, road=None, signed_in=True):
        state = {'EulaAccepted': True, 'IsManagedDevice': True, 'Is_Logged_In': signed_in,
                 'IoTMonitorEnabled': False, 'IotRuleEngineEnabled': False, 'IotEdgeManagementEnabled': False}
        state.update(settings or {})
        workspace = halyard_pty.Workspace(HALYARD, MARKERS)
        self.addCleanup(workspace.remove)
        # The service's settings come with its answer to the tool's challenge, so the tool holds them
        # before its wizard starts.
        scenario = dict(AUTH, road=stand_in_road(road or {}),
                        auth_reply_extra=[setting_push(k, v) for k, v in sorted(state.items())])
        stand = workspace.start_stand_in(scenario)
        self.addCleanup(stand.stop)
        run = halyard_pty.ToolRun(workspace, args)
        self.addCleanup(run.close)
        self.current = {'run': run, 'stand': stand, 'workspace': workspace}
        return run, stand

    def diagnostics(self):
        run, stand, workspace = (self.current.get(k) for k in ('run', 'stand', 'workspace'))
        parts = []
        if run:
            parts.append('--- output: %r\n--- status: %r\n--- stderr:\n%s' % (run.text(), run.status(),
                                                                          run.stderr_text()[-3000:]))
        if stand:
            parts.append('--- stand-in record:\n' + '\n'.join(map(str, stand.records()[-40:])))
        if workspace:
            parts.append('--- log:\n' + workspace.log_text()[-4000:])
        return '\n'.join(parts)

    def setting_writes(self, stand, name):
        return [f for f in stand.frames(cls=1, ctype=3) if f.get('decoded', {}).get('name') == name]

    def switches(self, stand):
        return stand.frames(cls=1, ctype=128)


class Licence(WizardCase):
    def test_show_writes_nothing(self):
        run, stand, status = self.run_tool(['--license', 'show'], settings={'EulaAccepted': False})
        self.assertEqual(0, status, self.diagnostics())
        out = run.text()
        self.assertTrue(out.startswith(b'\033[2J'), self.diagnostics())
        self.assertIn(b'T3038', out)
        self.assertIn(bold_line(b'T1567'), out)
        self.assertEqual([], self.setting_writes(stand, 'EulaAccepted'), self.diagnostics())

    def test_accept_ends_once_the_service_confirms(self):
        run, stand, status = self.run_tool(['--license', 'accept'], settings={'EulaAccepted': False},
                                           road={'echo': {'EulaAccepted': {'after': 0.2}}})
        self.assertEqual(0, status, self.diagnostics())
        writes = self.setting_writes(stand, 'EulaAccepted')
        self.assertEqual(1, len(writes), self.diagnostics())
        self.assertEqual('01', writes[0]['params']['2'])
        self.assertNotIn(b'T4365', run.text())

    def test_accept_already_accepted_sends_nothing(self):
        run, stand, status = self.run_tool(['--license', 'accept'])
        self.assertEqual(0, status, self.diagnostics())
        self.assertIn(b'T1617', run.text())
        self.assertEqual([], self.setting_writes(stand, 'EulaAccepted'))

    def test_accept_unconfirmed_fails_after_5_s(self):
        run, stand, status = self.run_tool(['--license', 'accept'], settings={'EulaAccepted': False})
        self.assertEqual(1, status, self.diagnostics())
        self.assertIn(bold_line(b'T4365'), run.text())
        self.assertEqual(1, len(self.setting_writes(stand, 'EulaAccepted')))
        self.assertGreaterEqual(run.elapsed(), 5.0)


    def at_the_question(self, run):
        halyard_pty.until(lambda: b'T1566' in run.text() or run.process.poll() is not None, 20, 'the question')

    def test_declined_at_the_question_ends_with_0(self):
        run, stand = self.start_tool([], settings={'EulaAccepted': False})
        self.at_the_question(run)
        run.send_keys(b'what?\r')
        halyard_pty.until(lambda: run.text().count(b'T1566') == 2, 20, 'the question again')
        run.send_keys(b'T1583\r')
        self.assertEqual(0, run.wait(20), self.diagnostics())
        self.assertIn(bold_line(b'T1568'), run.text())
        self.assertEqual([], self.setting_writes(stand, 'EulaAccepted'))
        self.assertNotIn(b'T175', run.text(), 'nothing after the licence step')

    def test_end_of_input_at_the_question_aborts_with_2(self):
        run, stand = self.start_tool([], settings={'EulaAccepted': False})
        self.at_the_question(run)
        run.send_keys(b'\x04')
        self.assertEqual(2, run.wait(20), self.diagnostics())
        self.assertIn(b'T1584', run.text())
        self.assertEqual(1, run.text().count(b'T1566'), 'not asked again')
        self.assertEqual([], self.setting_writes(stand, 'EulaAccepted'))


class Monitoring(WizardCase):
    def test_enable_confirmed_after_1_s(self):
        run, stand, status = self.run_tool(['-m', 'enable'],
                                           road={'echo': {'IoTMonitorEnabled': {'after': 1.0}}})
        self.assertEqual(0, status, self.diagnostics())
        writes = self.setting_writes(stand, 'IoTMonitorEnabled')
        self.assertEqual(1, len(writes), self.diagnostics())
        params = writes[0]['params']
        self.assertEqual(wide_hex('IoTMonitorEnabled'), params['1'])
        self.assertEqual('01', params['2'])
        self.assertEqual(BOOL_FLAGS, params['5'])
        self.assertEqual((4).to_bytes(4, 'little').hex(), params['253'])
        # Ends with the report (1 s after the write): the 5 s time-out would
        # end it with T4003 and exit code 1.
        self.assertIn(bold_line(b'T4001'), run.text())
        report = [e for e in stand.events('road_push') if e.get('detail') == 'IoTMonitorEnabled'][0]
        self.assertGreaterEqual(report['t'] - writes[0]['t'], 0.99)

    def test_already_on_sends_nothing(self):
        run, stand, status = self.run_tool(['-m', 'enable'], settings={'IoTMonitorEnabled': True})
        self.assertEqual(0, status, self.diagnostics())
        self.assertIn(b'\n' + bold_line(b'T4005') + b'\n', run.text())
        self.assertEqual([], self.setting_writes(stand, 'IoTMonitorEnabled'))

    def test_not_managed_changes_nothing(self):
        run, stand, status = self.run_tool(['-m', 'enable'], settings={'IsManagedDevice': False})
        self.assertEqual(0, status, self.diagnostics())
        self.assertIn(b'\n\033[1m*** T1592 ***\033[0m\n\n', run.text())
        self.assertEqual([], self.setting_writes(stand, 'IoTMonitorEnabled'))

    def test_unanswered_fails_after_5_s(self):
        run, stand, status = self.run_tool(['-m', 'enable'])
        self.assertEqual(1, status, self.diagnostics())
        self.assertIn(bold_line(b'T4003'), run.text())
        write = self.setting_writes(stand, 'IoTMonitorEnabled')[0]
        self.assertGreaterEqual(run.ended - stand.our_time(write), 4.9)


class MicroServices(WizardCase):
    def test_switches_and_their_reports(self):
        cases = [
            (['-r', 'enable'], {}, ('00000000', '01000000'), b'T4366'),
            (['-e', 'disable'], {'IotEdgeManagementEnabled': True}, ('01000000', '00000000'), b'T4372'),
            (['-r', 'enable'], {'IotRuleEngineEnabled': True}, None, b'T4367'),
            (['-e', 'disable'], {}, None, b'T4373'),
        ]
        for args, settings, command, text in cases:
            with self.subTest(' '.join(args), settings=settings):
                run, stand, status = self.run_tool(args, settings=settings,
                                                   road={'switches': {'after': 2.0}})
                self.assertEqual(0, status, self.diagnostics())
                self.assertIn(b'\n\n' + bold_line(text) + b'\n', run.text())
                frames = self.switches(stand)
                if command is None:
                    self.assertEqual([], frames)
                    continue
                self.assertEqual(1, len(frames), self.diagnostics())
                self.assertEqual(command, (frames[0]['params']['1'], frames[0]['params']['2']))
                # The text comes with the report 2 s after the command (the
                # time-out's would be T4365 and exit code 1).
                self.assertGreaterEqual(run.ended - stand.our_time(frames[0]), 1.95)

    def test_no_change_in_10_s_fails(self):
        run, stand, status = self.run_tool(['-r', 'enable'], road={'switches': {'report': 'never'}})
        self.assertEqual(1, status, self.diagnostics())
        self.assertIn(bold_line(b'T4365'), run.text())
        self.assertGreaterEqual(run.ended - stand.our_time(self.switches(stand)[0]), 9.9)


class SignIn(WizardCase):
    def test_spinner_on_one_line_then_given_up_after_30_s(self):
        run, stand, status = self.run_tool(['-m', 'enable'], signed_in=False, timeout=60)
        self.assertEqual(1, status, self.diagnostics())
        out = run.text()
        spinner = out[out.index(b'\r\033[7mT175'):]
        end = spinner.index(b'\n')
        frames = spinner[:end].split(b'\r')[1:]
        # One line, redrawn in place: the four frames in turn, about five redraws a second.
        self.assertGreaterEqual(len(frames), 20, self.diagnostics())
        self.assertEqual([b' - ', b' \\ ', b' | ', b' / ', b' - '],
                         [f[len(b'\033[7mT175'):len(b'\033[7mT175') + 3] for f in frames[:5]])
        self.assertTrue(all(len(f) == len(frames[0]) for f in frames), 'full-width redraws')
        self.assertIn(b'\nT2778\n', spinner[end:])
        self.assertGreaterEqual(run.elapsed(), 30.0)
        self.assertEqual([], self.setting_writes(stand, 'IoTMonitorEnabled'))


if __name__ == '__main__':
    unittest.main()
