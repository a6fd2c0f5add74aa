#!/usr/bin/env python3
"""halyard's resident memory while a hostile device service misbehaves: the stand-in
(tests/peers/device_service/) in one of its hostile modes for a given time, halyard (a Release
build, as shipped) running its wizard against it on a pseudo terminal in a private mount namespace
(tests/peers/halyard_pty.py; needs root).

  python3 bench/halyard_hostile_memory.py HALYARD LANGUAGE_FILE [--seconds N] [--mode M ...]
      [--max-rss-mib X] [--max-growth-mib Y]

Modes: initipc-flood (InitIPC flooded once the link is up and never read: the tool drops and rebuilds
the link again and again), unhandled-flood (commands the tool has no handler for), unanswered
(the announcement never answered), half-frame (half of a 16 MiB frame sent after the proof, the
rest never). Prints per mode the peak RSS (VmHWM), the RSS in the first and the last quarter of the
run, the links the tool made and its log's size. Exits 1 when a peak is over --max-rss-mib, or the
last quarter's RSS is more than --max-growth-mib above the first quarter's (a run that climbs)."""
import argparse
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'peers'))

import halyard_pty  # noqa: E402



def build_default(name):
    """The authentication value a build takes unless its cmake line overrides it."""
    with open(os.path.join(HERE, '..', 'ipc', 'CMakeLists.txt')) as f:
        return re.search(r'set\(%s "([0-9a-f]{32})"' % name, f.read()).group(1)


AUTH = {'verification_value': os.environ.get('QX_IPC_VERIFICATION_VALUE_HEX') or
        build_default('QX_IPC_VERIFICATION_VALUE_HEX'),
        'answer_value': os.environ.get('QX_IPC_ANSWER_VALUE_HEX') or build_default('QX_IPC_ANSWER_VALUE_HEX')}
MODES = {
    'initipc-flood': {'keep_alive': {'interval': 0}, 'flood': {'kind': 'initipc'}},
    'unhandled-flood': {'keep_alive': {'interval': 0}, 'flood': {'kind': 'unhandled'}},
    'unanswered': {'mode': 'unanswered_announcement'},
    'half-frame': {'mode': 'half_frame_after_auth'},
}


def status_kib(pid, field):
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith(field + ':'):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def measure(halyard, language, mode, seconds):
    workspace = halyard_pty.Workspace(halyard, language)
    scenario = dict(AUTH, **MODES[mode])
    if 'flood' in scenario:
        scenario['flood'] = dict(scenario['flood'], seconds=seconds + 30)
    stand = workspace.start_stand_in(scenario)
    run = halyard_pty.ToolRun(workspace)
    samples = []
    peak = 0
    try:
        end = time.monotonic() + seconds
        while time.monotonic() < end and run.process.poll() is None:
            rss = status_kib(run.process.pid, 'VmRSS')
            hwm = status_kib(run.process.pid, 'VmHWM')
            if rss is not None:
                samples.append((time.monotonic(), rss))
                peak = max(peak, hwm or rss)
            time.sleep(0.25)
        alive = run.process.poll() is None
        links = len(stand.events('ipc_connected'))
        connects = len(stand.events('connect'))
    finally:
        if run.process.poll() is None:
            run.process.terminate()
            try:
                run.wait(30)
            except AssertionError:
                pass
        run.close()
        stand.stop()
    log = os.path.getsize(os.path.join(workspace.log, 'halyard_logfile.log')) \
        if os.path.exists(os.path.join(workspace.log, 'halyard_logfile.log')) else 0
    workspace.remove()
    quarter = max(1, len(samples) // 4)
    first = max(r for _, r in samples[:quarter]) if samples else 0
    last = max(r for _, r in samples[-quarter:]) if samples else 0
    return {'mode': mode, 'peak_kib': peak, 'first_quarter_kib': first, 'last_quarter_kib': last,
            'connects': connects, 'links': links, 'log_bytes': log, 'alive': alive}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('halyard')
    parser.add_argument('language')
    parser.add_argument('--seconds', type=float, default=60)
    parser.add_argument('--mode', action='append', choices=sorted(MODES))
    parser.add_argument('--max-rss-mib', type=float)
    parser.add_argument('--max-growth-mib', type=float)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print('needs root (private mount namespaces)', file=sys.stderr)
        return 77
    failed = False
    print('%-16s %9s %9s %9s %9s %6s %11s' % ('mode', 'peak MiB', 'first q', 'last q', 'connects', 'links',
                                             'log bytes'))
    for mode in args.mode or sorted(MODES):
        r = measure(args.halyard, args.language, mode, args.seconds)
        print('%-16s %9.1f %9.1f %9.1f %9d %6d %11d%s' % (
            mode, r['peak_kib'] / 1024, r['first_quarter_kib'] / 1024, r['last_quarter_kib'] / 1024,
            r['connects'], r['links'], r['log_bytes'], '' if r['alive'] else '  (the tool ended)'), flush=True)
        if args.max_rss_mib is not None and r['peak_kib'] > args.max_rss_mib * 1024:
            failed = True
        if args.max_growth_mib is not None and \
                r['last_quarter_kib'] - r['first_quarter_kib'] > args.max_growth_mib * 1024:
            failed = True
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
